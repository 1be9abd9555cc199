// What validate renders at the corners of the parameter space: every writable parameter set, the
// first of the table included.
#include "fixture.hpp"

#include <string>

using namespace host_test;

namespace {

TEST(QeltHostValidateCorners, FindsAFaultOnlyTheFirstParametersTopReaches) {
    const HostRun run = run_host(
        {"validate", std::string(FAULTY_DIR) + "/faulty-nan_for_loud_dc_at_full_gain/Faulty.so"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string line = "FAIL  finite output: DC at full scale";
    const auto at = run.out.find(line);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string rest = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_NE(rest.find("not finite at gain 6"), std::string::npos) << rest;
}

} // namespace
