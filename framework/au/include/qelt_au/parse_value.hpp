// Text a user typed to a value of a parameter.
#pragma once

#include "qelt_core/param.hpp"

#include <optional>
#include <string_view>

namespace qelt_au {

// [any thread] pure. Absent when the text gives no value. The result is not clamped: it may
// lie outside the range, be a fraction for a Choice, or be infinite or NaN.
[[nodiscard]] std::optional<float> parse_value(const qelt_core::ParamInfo& info,
                                               std::string_view text);

} // namespace qelt_au
