// Channel lists the default component never states: pairs of every shape a host must expand,
// formats accepted with a gap, and a list with no usable pair.
#include "fixture.hpp"

#include <ostream>
#include <string>

using namespace host_test;

namespace {

std::string faulty(const std::string& variant) {
    return std::string(FAULTY_DIR) + "/faulty-" + variant + "/Faulty.so";
}

TEST(QeltHostChannelLists, InfoListsTheAcceptedCountsAroundAGap) {
    const HostRun run = run_host({"info", faulty("lists_channels")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string accepted = "1, 2";
    for (int n = 4; n <= 64; ++n)
        accepted += ", " + std::to_string(n);
    EXPECT_NE(run.out.find("(formats accepted: " + accepted + " channels)"), std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find(
            "channels      0 in, 0 out; 0 in, any out; any in, 0 out; 2 in, 2 out; 1 in, 1 out; "
            "1 in, any out; any in, 4 out; any in, 1 out"),
        std::string::npos)
        << run.out;
}

struct ListCase {
    const char* variant;
    const char* configurations; // as the check's name states them
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.variant;
}

class QeltHostChannelPairs : public ::testing::TestWithParam<ListCase> {};

// The pairs validate renders, each once: the unusable {0, 0}, {0, -1} and {-1, 0} passed over, 2->2
// and 1->1 kept, "1 in, any out" adding 1->2 .. 1->64 and "any in, 4 out" 2->4 .. 64->4, "any in, 1
// out" 2->1 .. 64->1 (none with 0 channels).
TEST_P(QeltHostChannelPairs, ValidateExpandsTheListIntoThePairsItRenders) {
    const HostRun run = run_host({"validate", faulty(GetParam().variant)});
    const std::string line =
        std::string("every supported channel configuration (") + GetParam().configurations + ")";
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Lists, QeltHostChannelPairs,
                         ::testing::Values(ListCase{"lists_channels", "191 pairs"},
                                           ListCase{"lists_no_channels", "none"}));

} // namespace
