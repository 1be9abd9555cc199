// Preset files as they come from other machines: binary property lists, and damaged ones that
// must end in one clear line rather than a crash.
#include "fixture.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

// Presets are written to disk, as XML between kHead and kTail, as hand-built binary lists from
// shared_arrays, or by saving one and converting or patching it, and the host is then run on them.
// The damaged cases share one test that expects the same form of refusal from both "preset show"
// and "render". The remaining tests save presets and read them back, through files, binary copies
// and the standard streams. Each judges the host from outside, by its exit status, its output and
// the files it leaves.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>type</key><integer>1635083896</integer>"
    "<key>subtype</key><integer>1198288242</integer>"
    "<key>manufacturer</key><integer>1365601396</integer>";
// Closes what kHead leaves open, so a case only has to put its keys and values between the two.
const std::string kTail = "</dict></plist>\n";

// A binary property list of arrays, each holding `refs` references to the one below, `levels`
// deep, ending in an integer: tiny as bytes, astronomically large once its references are
// expanded into copies. With `loop`, the top array holds itself instead.
std::string shared_arrays(int levels, int refs, bool loop = false) {
    // The bytes follow the binary format's order: header, objects, offset table, trailer. An
    // object's number is its index in offsets, so each object must record its start there before
    // its bytes are added.
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    const auto add = [&](std::uint8_t b) { bytes.push_back(static_cast<char>(b)); };
    if (loop) {
        offsets.push_back(bytes.size());
        // An array of one element, whose only reference is object 0: the array itself.
        add(0xA1);
        add(0x00);
    } else {
        for (int level = 0; level < levels; ++level) {
            // Array number `level` refers only to object level + 1, the next one written. Both the
            // count and the references are single bytes, so neither refs nor levels may pass 255.
            // With 6 levels of 200 references the arrays take 1218 bytes, yet expand to 200^6,
            // about 6.4 * 10^13, integers.
            offsets.push_back(bytes.size());
            add(0xAF); // an array whose count follows as a one-byte integer
            add(0x10);
            add(static_cast<std::uint8_t>(refs));
            for (int r = 0; r < refs; ++r)
                add(static_cast<std::uint8_t>(level + 1));
        }
        // The integer 1 that ends the chain. It is object number `levels`, which is what the last
        // array refers to.
        offsets.push_back(bytes.size());
        add(0x10);
        add(0x01);
    }
    const std::size_t table = bytes.size();
    for (const std::size_t offset : offsets) {
        // Two bytes, high one first, so every object must start below 65536. One byte would not
        // do: with 200 levels of one reference the integer starts at 808, stored as 03 28.
        add(static_cast<std::uint8_t>(offset >> 8));
        add(static_cast<std::uint8_t>(offset & 0xFF));
    }
    const auto add64 = [&](std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            add(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    };
    // The trailer is always 32 bytes and is read from the end of the file: these six zeros, the
    // two sizes, then three 64-bit numbers.
    for (int i = 0; i < 6; ++i)
        add(0);
    add(2); // offset size
    add(1); // reference size
    // In this order: the number of objects, the number of the top object, and where the offset
    // table starts.
    add64(offsets.size());
    add64(0);
    add64(table);
    return bytes;
}

struct DamagedCase {
    const char* name;
    std::function<void(const fs::path&)> write; // writes the preset file
    // A part of the expected message, searched for anywhere in the line.
    const char* message;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

// QeltHost is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class QeltHostDamagedPreset : public QeltHost, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(QeltHostDamagedPreset, OneLineAndExitOne) {
    const DamagedCase& c = GetParam();
    const fs::path preset = dir / "damaged.aupreset";
    c.write(preset);
    // Both commands read the same file and must refuse it alike.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"preset", "show", preset},
          std::vector<std::string>{"render",
                                   input(1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 441),
                                   dir / "out.wav", "--preset", preset}}) {
        const HostRun run = run_host(args);
        EXPECT_EQ(run.status, 1) << args[0] << ": " << run.err;
        EXPECT_EQ(lines(run.err), 1) << run.err;
        // Finding the prefix at position 0 means the line begins with the program's name and the
        // path of the preset at fault.
        EXPECT_EQ(run.err.rfind("qelt-host: " + preset.string() + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The refusal must leave no output file behind from the render.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// The binary cases separate the limits: shared_arrays(6, 200) is only six arrays deep, so it has
// to be stopped by the count of values, while shared_arrays(200, 1) holds few values and has to be
// stopped by its depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, QeltHostDamagedPreset,
    ::testing::Values(
        DamagedCase{"invalid_utf8_string",
                    [](const fs::path& f) {
                        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
                        write_text(f,
                                   kHead + "<key>name</key><string>Fun\xff\xfeky</string>" + kTail);
                    },
                    "not valid UTF-8"},
        DamagedCase{"invalid_utf8_key",
                    [](const fs::path& f) {
                        // 0xC3 opens a two-byte character, but the "m" after it is no continuation
                        // byte. Here the damage is in a key, not a value.
                        write_text(f, kHead + "<key>na\xc3me</key><string>Funky</string>" + kTail);
                    },
                    "not valid UTF-8"},
        DamagedCase{"nested_50000_deep",
                    [](const fs::path& f) {
                        // About 750 kB of nested tags. Code that calls itself once per level could
                        // run out of stack at such a depth.
                        std::string deep;
                        for (int i = 0; i < 50000; ++i)
                            deep += "<array>";
                        for (int i = 0; i < 50000; ++i)
                            deep += "</array>";
                        write_text(f, kHead + "<key>deep</key>" + deep + kTail);
                    },
                    "nested deeper than"},
        DamagedCase{"nested_300000_deep",
                    [](const fs::path& f) {
                        // Six times as deep, about 4.5 MB of tags, and still to be refused with
                        // the same message.
                        std::string deep;
                        for (int i = 0; i < 300000; ++i)
                            deep += "<array>";
                        for (int i = 0; i < 300000; ++i)
                            deep += "</array>";
                        write_text(f, kHead + "<key>deep</key>" + deep + kTail);
                    },
                    "nested deeper than 128 levels"},
        DamagedCase{"binary_shared_references",
                    [](const fs::path& f) { write_text(f, shared_arrays(6, 200)); },
                    "values once expanded"},
        DamagedCase{"binary_array_inside_itself",
                    [](const fs::path& f) { write_text(f, shared_arrays(0, 0, true)); },
                    "inside itself"},
        DamagedCase{"binary_nested_200_deep",
                    [](const fs::path& f) { write_text(f, shared_arrays(200, 1)); },
                    "nested deeper than 128 levels"},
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
                        // The date lies under a dictionary, an array and another dictionary, so it
                        // is found only by descending through both kinds of container.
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
    // The binary form is a buffer of its own, so the tree can be freed right after. The buffer is
    // released only once its bytes have been copied out.
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    write_text(dir / "Binary.aupreset", std::string(bin, length));
    std::free(bin);
    // Makes sure the second preset really is binary; otherwise the test would compare XML with
    // XML.
    ASSERT_EQ(read_text(dir / "Binary.aupreset").rfind("bplist00", 0), 0u);

    const fs::path in = input();
    const HostRun a = run_host({"render", in, dir / "a.wav", "--preset", xml, "--no-tail"});
    const HostRun b =
        run_host({"render", in, dir / "b.wav", "--preset", dir / "Binary.aupreset", "--no-tail"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // No tolerance: the same settings on the same input must give identical samples.
    EXPECT_EQ(
        max_difference(read_sound(dir / "a.wav").channels, read_sound(dir / "b.wav").channels),
        0.0);
    // Two renders that both ignored their presets would match as well, so this checks that a
    // setting was read from the binary file.
    const HostRun show = run_host({"preset", "show", dir / "Binary.aupreset"});
    EXPECT_NE(show.out.find("release = 250.00 ms"), std::string::npos) << show.out;
}

// The saved preset as a binary property list, with `from` replaced by `to` of the same length.
std::string binary_preset(const TempDir& dir, const std::string& from, const std::string& to) {
    const fs::path xml = dir / "saved.aupreset";
    // EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(run_host({"preset", "save", xml, "--name", "Funky"}).status, 0);
    const std::string text = read_text(xml);
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    std::string bytes(bin, length);
    std::free(bin);
    // The first match is patched in place. The list stores string lengths and object offsets, so a
    // replacement of another length would shift what follows and leave them wrong.
    const auto at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

TEST_F(QeltHost, BinaryPresetWithUPlus0000InAStringOrKeyIsRead) {
    // libplist's own getters abort on these; a binary list can hold them.
    write_text(dir / "string.aupreset", binary_preset(dir, "Funky", std::string("Fu\0ky", 5)));
    const HostRun string = run_host({"preset", "show", dir / "string.aupreset"});
    EXPECT_EQ(string.status, 0) << string.err;
    // The name is shown only up to the zero byte.
    EXPECT_NE(string.out.find("name       Fu\n"), std::string::npos) << string.out;

    write_text(dir / "key.aupreset", binary_preset(dir, "name", std::string("na\0e", 4)));
    const HostRun key = run_host({"preset", "show", dir / "key.aupreset"});
    EXPECT_EQ(key.status, 0) << key.err;
    // With a zero byte in it the key is no longer "name", so the preset counts as having none.
    EXPECT_NE(key.out.find("name       (none)"), std::string::npos) << key.out;

    // Two "type" entries, the second a string: refused as damaged, whichever is taken.
    write_text(dir / "twice.aupreset", binary_preset(dir, "name", "type"));
    const HostRun twice = run_host({"preset", "show", dir / "twice.aupreset"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(lines(twice.err), 1) << twice.err;
    EXPECT_NE(twice.err.find("twice.aupreset: damaged; "), std::string::npos) << twice.err;
}

TEST_F(QeltHost, SavingAPresetReplacesTheOldOneWhole) {
    const fs::path preset = dir / "Funky.aupreset";
    write_text(preset, std::string(100000, 'x')); // longer than any preset
    // Kept private by its owner, and private it stays.
    fs::permissions(preset, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(run_host({"preset", "save", preset}).status, 0);
    EXPECT_EQ(run_host({"preset", "show", preset}).status, 0);
    // Writing over the old file without cutting it short would leave it at 100000 bytes.
    EXPECT_LT(fs::file_size(preset), 2000u);
    // A newly created file put in the old one's place would not have these permissions by itself,
    // so they have to be carried over.
    EXPECT_EQ(fs::status(preset).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The preset is the only entry in the folder: saving leaves no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A name for standard output, which the shell opened onto a log to append to: the preset joins
// what the log holds rather than replacing the file.
TEST_F(QeltHost, SavingToANameOfStandardOutputAppendsWhereTheShellPointedIt) {
    // Two names for the same open descriptor.
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        const fs::path log = dir / "presets.log";
        // Rewritten on each round, so the second name starts from the same single line as the
        // first.
        write_text(log, "earlier presets\n");
        HostOptions appending;
        appending.stdout_path = log;
        appending.stdout_appends = true;
        const HostRun save = run_host({"preset", "save", name, "--set", "mix=0.25"}, appending);
        ASSERT_EQ(save.status, 0) << save.err;
        const std::string held = read_text(log);
        // The old line must still come first, with the preset straight after it.
        EXPECT_EQ(held.rfind("earlier presets\n<?xml", 0), 0u) << held;
        EXPECT_NE(held.find("</plist>"), std::string::npos) << held;
        // Still the log alone, so nothing was left next to it by the save.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST_F(QeltHost, DashSavesAPresetToStandardOutputAndShowsOneFromStandardInput) {
    const HostRun save = run_host({"preset", "save", "-", "--set", "mix=0.25"});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(save.out.rfind("<?xml", 0), 0u) << "the preset alone on standard output";
    // The report goes to standard error, which keeps standard output fit to be piped into another
    // command.
    EXPECT_NE(save.err.find("saved standard output"), std::string::npos) << save.err;
    // A dash taken as a path would leave a file of that name.
    EXPECT_FALSE(fs::exists("-"));
    HostOptions piped;
    // The saved bytes go back in unchanged, so the 0.25 shown below has been through both
    // directions.
    piped.stdin_bytes = save.out;
    const HostRun show = run_host({"preset", "show", "-"}, piped);
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("mix = 0.25"), std::string::npos) << show.out;
}

} // namespace
