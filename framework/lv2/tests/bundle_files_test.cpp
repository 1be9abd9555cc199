// The build-time program that writes a bundle's Turtle, as the build calls it: with and without
// a UI binary, and with a command line it cannot use, which must write nothing.
#include "hosted.hpp"
#include "qelt_lv2/bundle_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The identity brings no variants of its own; the three the bundle has come in through
// lv2_test::trim_bundle, passed beside it in the call below.
inline constexpr std::array<qelt_core::Lv2Variant, 0> no_variants{};
constexpr qelt_core::Identity identity{.name = "Trim",
                                       .maker = "Qelt",
                                       .description = "Offsets each channel",
                                       .licence = "http://opensource.org/licenses/ISC",
                                       .bundle_id = "com.qelt.test.Trim",
                                       .version = {},
                                       .au_type = "aufx",
                                       .au_subtype = "Trim",
                                       .au_manufacturer = "Qelt",
                                       .lv2_uri = "urn:qelt:test:trim",
                                       .lv2_class = "UtilityPlugin",
                                       .lv2_variants = no_variants};
// One preset that sets the trim to 0.5; its name, "Up", is what the test looks for in presets.ttl.
constexpr std::array<qelt_core::Setting, 1> up_settings{{{"trim", 0.5f}}};
constexpr std::array<qelt_core::Preset, 1> presets{{{"Up", "up", up_settings}}};

// A file that is missing or cannot be opened reads as an empty string, so a lookup in it fails the
// expectation instead of throwing.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Lv2BundleFiles, WritesWithOrWithoutAUiAndNothingForAnUnusableCommandLine) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir =
        fs::temp_directory_path() / ("qelt-bundle-files-" + std::to_string(::getpid()));
    // With the program's name in front, the usable commands have an argc of 3 or 4; 1, 2 and 5 are
    // one short of, or past, those and must give status 2.
    const struct {
        std::vector<std::string> args; // after the program's name
        int status;
        bool ui;
    } cases[] = {
        {{dir.string(), "Trim.so"}, 0, false},
        {{dir.string(), "Trim.so", "TrimUi.so"}, 0, true},
        {{}, 2, false},
        {{dir.string()}, 2, false},
        {{dir.string(), "Trim.so", "TrimUi.so", "extra"}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        // Each case starts from an empty directory. Files left by a successful case would
        // otherwise satisfy the next one's lookups, or break the check that a refused command
        // wrote nothing.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> words{"make-trim-bundle"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // These pointers lead into the strings in words, so they are taken only once words is
        // complete, since growing it could move the strings. The loop takes non-const references
        // because argv needs writable char pointers.
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        testing::internal::CaptureStderr();
        const int status = qelt_lv2::write_bundle_files(
            static_cast<int>(argv.size()), argv.data(), lv2_test::trim_bundle, identity,
            qelt_testing::kPerChannelTable, presets, false);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(said, "");
            const std::string manifest = read(dir / "manifest.ttl");
            // "Trim.so" is not part of "TrimUi.so", so the UI binary's name alone cannot satisfy
            // this.
            EXPECT_NE(manifest.find("Trim.so"), std::string::npos);
            // Compared with the flag, this checks both ways: the UI binary is named when given and
            // absent when not.
            EXPECT_EQ(manifest.find("TrimUi.so") != std::string::npos, c.ui);
            EXPECT_NE(read(dir / "plugins.ttl").find("urn:qelt:test:trim"), std::string::npos);
            EXPECT_NE(read(dir / "presets.ttl").find("Up"), std::string::npos);
        } else {
            // The usage names the program as it was called, and no file is left behind.
            EXPECT_NE(said.find("make-trim-bundle"), std::string::npos) << said;
            EXPECT_TRUE(fs::is_empty(dir));
        }
    }
    // The checks above are all EXPECT, which carry on after a failure, so the directory is removed
    // then too.
    fs::remove_all(dir);
}

} // namespace
