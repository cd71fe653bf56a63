#include "batch/run_log.h"

#include <sys/types.h>

namespace qelt::batch {
RunLog::RunLog(std::FILE* forward) : sink_(std::make_unique<Sink>())
{
    sink_->forward = forward;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        Sink* sink = static_cast<Sink*>(cookie);
        sink->text.append(data, size);
        if (sink->forward) {
            std::fwrite(data, 1, size, sink->forward);
            std::fflush(sink->forward);
        }
        return static_cast<ssize_t>(size);
    };
    file_.reset(fopencookie(sink_.get(), "w", io));
    // Whole lines reach the forward stream as soon as they are complete.
    if (file_)
        std::setvbuf(file_.get(), nullptr, _IOLBF, 4096);
}

RunLog::~RunLog() = default;

const std::string& RunLog::text() const
{
    if (file_)
        std::fflush(file_.get());
    return sink_->text;
}

}  // namespace qelt::batch
