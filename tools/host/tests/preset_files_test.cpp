// Preset files as they come from other machines: binary property lists, and damaged ones that
// must end in one clear line rather than a crash.
#include "fixture.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>type</key><integer>1635083896</integer>"
    "<key>subtype</key><integer>1198288242</integer>"
    "<key>manufacturer</key><integer>1365601396</integer>";
const std::string kTail = "</dict></plist>\n";

struct DamagedCase {
    const char* name;
    std::function<void(const fs::path&)> write; // writes the preset file
    const char* message;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class QeltHostDamagedPreset : public QeltHost, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(QeltHostDamagedPreset, OneLineAndExitOne) {
    const DamagedCase& c = GetParam();
    const fs::path preset = dir / "damaged.aupreset";
    c.write(preset);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"preset", "show", preset},
          std::vector<std::string>{"render",
                                   input(1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 441),
                                   dir / "out.wav", "--preset", preset}}) {
        const HostRun run = run_host(args);
        EXPECT_EQ(run.status, 1) << args[0] << ": " << run.err;
        EXPECT_EQ(lines(run.err), 1) << run.err;
        EXPECT_EQ(run.err.rfind("qelt-host: " + preset.string() + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QeltHostDamagedPreset,
    ::testing::Values(
        DamagedCase{"invalid_utf8_string",
                    [](const fs::path& f) {
                        write_text(f,
                                   kHead + "<key>name</key><string>Fun\xff\xfeky</string>" + kTail);
                    },
                    "not valid UTF-8"},
        DamagedCase{"invalid_utf8_key",
                    [](const fs::path& f) {
                        write_text(f, kHead + "<key>na\xc3me</key><string>Funky</string>" + kTail);
                    },
                    "not valid UTF-8"},
        DamagedCase{"nested_50000_deep",
                    [](const fs::path& f) {
                        std::string deep;
                        for (int i = 0; i < 50000; ++i)
                            deep += "<array>";
                        for (int i = 0; i < 50000; ++i)
                            deep += "</array>";
                        write_text(f, kHead + "<key>deep</key>" + deep + kTail);
                    },
                    "nested deeper than"},
        DamagedCase{"a_folder", [](const fs::path& f) { fs::create_directories(f); },
                    "a folder, not a preset file"},
        DamagedCase{"a_date",
                    [](const fs::path& f) {
                        write_text(f, kHead + "<key>when</key><date>2024-01-01T00:00:00Z</date>" +
                                          kTail);
                    },
                    "a date"},
        DamagedCase{"date_deep_in_a_dictionary",
                    [](const fs::path& f) {
                        write_text(f, kHead +
                                          "<key>a</key><dict><key>b</key><array><dict>"
                                          "<key>c</key><date>2024-01-01T00:00:00Z</date>"
                                          "</dict></array></dict>" +
                                          kTail);
                    },
                    "a date"},
        DamagedCase{"empty_file", [](const fs::path& f) { write_text(f, ""); },
                    "not a property list"},
        DamagedCase{
            "binary_garbage",
            [](const fs::path& f) { write_text(f, std::string("bplist00\x01\x02\x03", 11)); },
            "not a property list"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(QeltHost, BinaryPresetRestoresAsItsXmlDoes) {
    const fs::path xml = dir / "Funky.aupreset";
    ASSERT_EQ(run_host(with({"preset", "save", xml}, kSettings)).status, 0);
    const std::string text = read_text(xml);
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    ASSERT_NE(root, nullptr);
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    write_text(dir / "Binary.aupreset", std::string(bin, length));
    std::free(bin);
    ASSERT_EQ(read_text(dir / "Binary.aupreset").rfind("bplist00", 0), 0u);

    const fs::path in = input();
    const HostRun a = run_host({"render", in, dir / "a.wav", "--preset", xml, "--no-tail"});
    const HostRun b =
        run_host({"render", in, dir / "b.wav", "--preset", dir / "Binary.aupreset", "--no-tail"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(
        max_difference(read_sound(dir / "a.wav").channels, read_sound(dir / "b.wav").channels),
        0.0);
    const HostRun show = run_host({"preset", "show", dir / "Binary.aupreset"});
    EXPECT_NE(show.out.find("release = 250.00 ms"), std::string::npos) << show.out;
}

TEST_F(QeltHost, SavingAPresetReplacesTheOldOneWhole) {
    const fs::path preset = dir / "Funky.aupreset";
    write_text(preset, std::string(100000, 'x')); // longer than any preset
    ASSERT_EQ(run_host({"preset", "save", preset}).status, 0);
    EXPECT_EQ(run_host({"preset", "show", preset}).status, 0);
    EXPECT_LT(fs::file_size(preset), 2000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

} // namespace
