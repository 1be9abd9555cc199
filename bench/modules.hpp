// The two modules bench/run names for the benchmarks that load them:
// GLOAMER_COMPONENTS="<installed module>:<Release module>".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace bench {

struct ModulePaths {
    std::string installed;
    std::string release;
};

// None without the variable; a value that does not name both stops the run.
inline std::optional<ModulePaths> module_paths() {
    const char* value = std::getenv("GLOAMER_COMPONENTS");
    if (value == nullptr) return std::nullopt;
    const std::string both(value);
    const std::size_t colon = both.find(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "GLOAMER_COMPONENTS is <installed module>:<Release module>\n");
        std::abort();
    }
    return ModulePaths{both.substr(0, colon), both.substr(colon + 1)};
}

} // namespace bench
