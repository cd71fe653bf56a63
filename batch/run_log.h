#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace qelt::batch {

// A stdio stream that keeps everything written to it and, if given a stream to forward
// to, passes each line on as it is completed.
class RunLog {
public:
    explicit RunLog(std::FILE* forward);
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog();

    // The stream to write to; null if it could not be made.
    std::FILE* stream() const { return file_.get(); }
    // Everything written so far.
    const std::string& text() const;

private:
    struct Sink {
        std::string text;
        std::FILE* forward = nullptr;
    };
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::unique_ptr<Sink> sink_;
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace qelt::batch
