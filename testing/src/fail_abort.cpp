/*
 * Prints the message to stderr and aborts, so fail never returns here.
 */
#include "qelt_testing/fail.hpp"

#include <cstdio>
#include <cstdlib>

namespace qelt_testing {

void fail(std::string_view what) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

} // namespace qelt_testing
