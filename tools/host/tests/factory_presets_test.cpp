// Factory presets of a component with no preset files beside it: the host asks the unit itself.
#include "fixture.hpp"

#include <string>

using namespace host_test;

namespace {

TEST_F(QeltHost, FactoryPresetsComeFromTheUnitWhenNoPresetFilesLieBesideIt) {
    const std::string lister = std::string(FAULTY_DIR) + "/faulty-lists_presets/Faulty.so";
    const HostRun run = run_host(
        {"--component", lister, "render", input(), dir / "out.wav", "--preset", "no such preset"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("has no factory preset of that name; it has \"Warm\", \"Cold\""),
              std::string::npos)
        << run.err;
}

} // namespace
