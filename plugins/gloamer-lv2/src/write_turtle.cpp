// Build step: writes the bundle's Turtle from the effect's parameter table.
// Usage: gloamer-lv2-turtle BUNDLE_DIR BINARY_FILE_NAME MINOR MICRO
#include "bundle.hpp"
#include "gloamer/gloamer.hpp"
#include "presets.hpp"

#include <qelt_lv2/turtle.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Turns the command line, the parameter table and the presets into one description, renders that
// as three Turtle texts and writes them into the bundle directory. The exit status tells the build
// what happened: 0 when all three were written, 1 when a write failed, 2 for a wrong argument
// count.
bool write(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a full disk sets the failure state before the check below.
    file.close();
    if (file) return true;
    std::fprintf(stderr, "gloamer-lv2-turtle: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: gloamer-lv2-turtle BUNDLE_DIR BINARY MINOR MICRO\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const qelt_lv2::Description description{
        .bundle = gloamer_lv2::bundle,
        .params = Gloamer::table,
        .project_uri = gloamer_lv2::project_uri,
        .project_name = "Gloamer",
        .maker = "Qelt",
        .plugin_class = "FilterPlugin",
        .binary = argv[2],
        .minor_version = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
        .micro_version = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)),
        .presets = gloamer_lv2::presets,
    };
    // The chain stops at the first failed write; files written before it stay in place.
    const bool ok =
        write(dir + "manifest.ttl", qelt_lv2::manifest_ttl(description)) &&
        write(dir + std::string(qelt_lv2::plugins_file), qelt_lv2::plugins_ttl(description)) &&
        write(dir + std::string(qelt_lv2::presets_file), qelt_lv2::presets_ttl(description));
    return ok ? 0 : 1;
}
