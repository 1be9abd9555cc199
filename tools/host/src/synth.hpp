// The demo's built-in example: a synthesised funk bass riff with accents and ghost notes, so
// that an envelope-driven effect has dynamics to follow.
#pragma once

#include "audio_file.hpp"

namespace qelt_host {

// About five seconds of mono audio at `sample_rate`, peaking near -2 dBFS.
[[nodiscard]] Audio funk_bass_riff(double sample_rate);

} // namespace qelt_host
