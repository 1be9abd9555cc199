// How a harness call that cannot go on says so: in a test binary a non-fatal gtest failure, in
// a benchmark or fuzz target a message and abort. Which one is chosen by the library linked
// (qelt_testing or qelt_testing_abort).
#pragma once

#include <string_view>

namespace qelt_testing {

void fail(std::string_view what);

} // namespace qelt_testing
