/*
 * Draws a text bar over itself by starting with a carriage return, and erases it only if one was
 * drawn.
 */
#include "cli/progress_bar.h"

#include <string>

namespace qelt::cli {

namespace {
constexpr int kBarWidth = 30;
}

ProgressBar::ProgressBar(std::FILE* out, int total, bool enabled) : out_(out), total_(total), enabled_(enabled) {}

void ProgressBar::show(int done)
{
    if (!enabled_ || total_ <= 0)
        return;
    // Rounded down: 7 of 20 fills 7 * 30 / 20 = 10 places. done must not exceed the total.
    const int filled = done * kBarWidth / total_;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(out_, "\r[%s] %d/%d pictures", bar.c_str(), done, total_);
    std::fflush(out_);
    drawn_ = true;
}

void ProgressBar::clear()
{
    if (!drawn_)
        return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace qelt::cli
