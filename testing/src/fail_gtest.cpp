/*
 * Records a gtest failure and returns, so the caller carries on.
 */
#include "qelt_testing/fail.hpp"

#include <gtest/gtest.h>

namespace qelt_testing {

void fail(std::string_view what) {
    ADD_FAILURE() << what;
}

} // namespace qelt_testing
