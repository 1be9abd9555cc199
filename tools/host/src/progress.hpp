// A progress bar on a terminal; nothing at all when the stream is not one.
#pragma once

#include <cstdio>

namespace qelt_host {

class Progress {
public:
    explicit Progress(std::FILE* stream);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress(); // clears the bar
    void update(double fraction);
    // Removes the bar from the terminal, before anything else is printed there.
    void clear();

private:
    std::FILE* stream_;
    bool shown_;
    int last_ = -1;
};

} // namespace qelt_host
