// An AudioComponents entry that leaves out what it may: the host's own defaults show.
#include "component_facts.hpp"
#include "fixture.hpp"

#include <regex>
#include <string>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

// Edits a copy of the component under the fixture's directory, so the built Info.plist keeps its
// version.
TEST_F(QeltHost, AnEntryWithoutAVersionIsVersionZero) {
    const ComponentFacts& built = built_component();
    const fs::path folder = dir / "component";
    fs::create_directories(folder);
    const fs::path module = folder / built.file_name();
    fs::copy_file(built.module, module);
    const std::string plist = read_text(built.module.parent_path() / "Info.plist");
    const std::regex version(R"(<key>version</key>\s*<integer>[0-9]+</integer>)");
    // With no match, regex_replace would hand back the text unchanged and the host would be shown
    // a plist that still has its version.
    ASSERT_TRUE(std::regex_search(plist, version));
    write_text(folder / "Info.plist", std::regex_replace(plist, version, ""));

    const HostRun run = run_host({"info", module.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The newlines at both ends pin the whole line, so 0.0.01 would not pass.
    EXPECT_NE(run.out.find("\n  version       0.0.0\n"), std::string::npos) << run.out;
}

} // namespace
