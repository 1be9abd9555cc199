/*
 * Turns the command line of a small build tool into a bundle's Turtle files. The arguments and the
 * plug-in's constant tables are gathered into one Description, the three texts are built from it
 * in memory, and only then are they written one after another. The exit code is 2 for a wrong
 * argument count, 1 for a failed table or write, and 0 when every file is complete.
 */
#include "qelt_lv2/bundle_files.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace qelt_lv2 {
namespace {

bool write(const char* program, const std::string& path, const std::string& text) {
    // Truncated, so a shorter text leaves no tail of an earlier build behind.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the test: buffered bytes may reach the disk only here, so a full disk shows in
    // the stream's state now.
    file.close();
    if (file) return true;
    std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
    return false;
}

} // namespace

int write_bundle_files(int argc, char** argv, const Bundle& bundle,
                       const qelt_core::Identity& identity,
                       std::span<const qelt_core::ParamInfo> params,
                       std::span<const Preset> presets, bool transport) {
    const char* program = argc > 0 ? argv[0] : "bundle-files";
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR BINARY_FILE_NAME [UI_BINARY_FILE_NAME]\n",
                     program);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const Description description{.bundle = bundle,
                                  .identity = identity,
                                  .params = params,
                                  .binary = argv[2],
                                  .presets = presets,
                                  .transport = transport,
                                  .ui_binary = argc == 4 ? argv[3] : ""};
    try {
        // Every text made before any file is written: a malformed preset leaves no half bundle.
        const std::string manifest = manifest_ttl(description);
        const std::string plugins = plugins_ttl(description);
        const std::string preset_text = presets_ttl(description);
        // The first write that fails stops the rest, and the files already written stay.
        const bool ok = write(program, dir + "manifest.ttl", manifest) &&
                        write(program, dir + std::string(plugins_file), plugins) &&
                        write(program, dir + std::string(presets_file), preset_text);
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
}

} // namespace qelt_lv2
