/*
 * Collects a run's text in one string and passes on only the part not yet forwarded, so a line may
 * arrive in several pieces.
 */
#include "batch/run_log.h"

namespace qelt::batch {

RunLog::RunLog(std::FILE* forward) : forward_(forward) {}

ProgressSink RunLog::sink()
{
    return ProgressSink([this](std::string_view text) { write(text); });
}

void RunLog::write(std::string_view text)
{
    text_.append(text);
    forwardLines(false);
}

const std::string& RunLog::text()
{
    forwardLines(true);
    return text_;
}

void RunLog::forwardLines(bool all)
{
    if (forward_ == nullptr)
        return;
    const std::size_t end = all ? text_.size() : text_.rfind('\n') + 1;
    // Without a newline rfind's npos plus 1 wraps to 0.
    if (end == std::string::npos + 1 || end <= forwarded_)
        return;
    std::fwrite(text_.data() + forwarded_, 1, end - forwarded_, forward_);
    std::fflush(forward_);
    forwarded_ = end;
}

}  // namespace qelt::batch
