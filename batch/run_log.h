#pragma once

#include "base/progress.h"

#include <cstdio>
#include <memory>
#include <string>

namespace qelt::batch {

// Keeps the progress lines of a run and, if given a stream to forward to, passes each line
// on as soon as it is complete.
class RunLog {
public:
    explicit RunLog(std::FILE* forward);
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The sink that writes into this log; it must not outlive the log.
    ProgressSink sink();
    // Adds a piece of text, as the sink does.
    void write(std::string_view text);
    // Everything written so far; a last line still open is passed on to the stream now.
    const std::string& text();

private:
    void forwardLines(bool all);

    std::string text_;
    std::FILE* forward_;
    std::size_t forwarded_ = 0;  // bytes of text_ passed on already
};

}  // namespace qelt::batch
