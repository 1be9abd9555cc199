// Faults validate must find by what it does itself: every writable parameter set at the corners
// of the parameter space (the first of the table too), a value offered to a read-only meter,
// buffers without data handed back as they were.
#include "fixture.hpp"

#include <ostream>
#include <string>

using namespace host_test;

namespace {

struct FindingCase {
    const char* fault;
    const char* check;   // the one failing line starts with it
    const char* finding; // and names this
};

void PrintTo(const FindingCase& c, std::ostream* os) {
    *os << c.fault;
}

class QeltHostValidateFinds : public ::testing::TestWithParam<FindingCase> {};

TEST_P(QeltHostValidateFinds, TheFaultOnTheLineOfItsCheckAndNoOther) {
    const FindingCase& c = GetParam();
    const HostRun run =
        run_host({"validate", std::string(FAULTY_DIR) + "/faulty-" + c.fault + "/Faulty.so"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string line = std::string("\nFAIL  ") + c.check;
    const auto at = run.out.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << run.out;
    EXPECT_EQ(occurrences(run.out, "\nFAIL  "), 1u) << run.out;
    const std::string rest = run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(rest.find(c.finding), std::string::npos) << rest;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QeltHostValidateFinds,
    ::testing::Values(FindingCase{"nan_for_loud_dc_at_full_gain", "finite output: DC at full scale",
                                  "not finite at gain 6"},
                      FindingCase{"accepts_meter_value", "random and non-finite values refused",
                                  "Level: a read-only meter accepted a value"},
                      FindingCase{"hands_back_null", "buffers with null data",
                                  "the unit left a buffer without data"}));

} // namespace
