#pragma once

#include <cstdio>

namespace qelt::cli {

// A one-line bar of pictures done on a terminal, redrawn in place. Drawn only when enabled.
class ProgressBar {
public:
    ProgressBar(std::FILE* out, int total, bool enabled);

    // Draws the bar for the number of pictures done.
    void show(int done);
    // Removes the bar, so that other lines can be written; show draws it again.
    void clear();

private:
    std::FILE* out_;
    int total_;
    bool enabled_;
    bool drawn_ = false;
};

}  // namespace qelt::cli
