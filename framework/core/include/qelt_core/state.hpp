// The state blob: a set's parameter values as bytes, and back; and the state of no blob.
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

// [host thread] Every slot of every parameter but the meters back to its default: the state a
// host restores when it restores nothing. Calls the load callback afterwards, as load does.
void reset_to_defaults(const ParamSet& set);

} // namespace qelt_core
