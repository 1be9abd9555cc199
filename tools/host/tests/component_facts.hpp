// The component the tests drive, as the build made it: its path comes from the build, and what
// it is (name, identity, factory) from the Info.plist beside it, so no test names an effect.
#pragma once

#include <filesystem>
#include <string>

namespace host_test {

struct ComponentFacts {
    std::filesystem::path module;            // the library (on Apple systems, the bundle)
    std::string name;                        // the AudioComponents entry's name, "Maker: Effect"
    std::string type, subtype, manufacturer; // four-character codes
    std::string factory;                     // the exported factory's name
    unsigned version = 0;

    // "aufx Glmr Qelt" style, with `separator` between the codes.
    [[nodiscard]] std::string identity(const std::string& separator = " ") const {
        return type + separator + subtype + separator + manufacturer;
    }
    // The module's file name ("Name.so").
    [[nodiscard]] std::string file_name() const { return module.filename().string(); }
    // A four-character code as a preset stores it: a signed 32-bit number.
    [[nodiscard]] static long long code_number(const std::string& code);
};

// The build's default component. Throws std::runtime_error when its Info.plist cannot be read.
[[nodiscard]] const ComponentFacts& built_component();

// Any component's, from the Info.plist beside `module` (inside it, for a bundle).
[[nodiscard]] ComponentFacts component_facts(const std::filesystem::path& module);

} // namespace host_test
