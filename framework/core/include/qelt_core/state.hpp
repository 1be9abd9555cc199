// The state blob: a set's parameter values as bytes, and back.
#pragma once

#include "qelt_core/param.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qelt_core {

// [host thread] "QELT", version 1, one record of slots per parameter, little-endian.
[[nodiscard]] std::vector<std::uint8_t> save(const ParamSet& set);

// [host thread] Reads the whole blob before applying any of it: a refused blob (false)
// changes nothing. Values are sanitised; meter records are skipped.
[[nodiscard]] bool load(const ParamSet& set, std::span<const std::uint8_t> bytes);

} // namespace qelt_core
