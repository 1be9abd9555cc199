/*
 * Draws a 40-cell bar with a percentage on one terminal line, rewriting it in place after a
 * carriage return; last_ holds the percent on screen, or -1 for none.
 */
#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace qelt_host {

Progress::Progress(std::FILE* stream) : stream_(stream), shown_(isatty(fileno(stream)) != 0) {}

Progress::~Progress() {
    clear();
}

void Progress::clear() {
    if (shown_ && last_ >= 0) {
        // Fifty spaces cover the 47 columns that "[", 40 cells, "] " and "100%" take.
        std::fprintf(stream_, "\r%50s\r", "");
        std::fflush(stream_);
    }
    last_ = -1;
}

void Progress::update(double fraction) {
    if (!shown_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stream_, "\r[%s] %3d%%", bar.c_str(), percent);
    std::fflush(stream_);
}

} // namespace qelt_host
