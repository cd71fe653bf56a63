/*
 * Runs the picture jobs on several threads and delivers their results one by one in job order.
 * Workers draw job numbers from a shared counter and store each result in its slot under the
 * mutex. The calling thread waits for the slots in turn and empties each one before reporting it.
 */
#include "cli/picture_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace qelt::cli {

void segmentInOrder(const std::vector<batch::PictureJob>& jobs, int workers,
                    const std::function<void(int done)>& waiting,
                    const std::function<void(std::size_t index, batch::PictureResult result)>& report)
{
    const std::size_t count = jobs.size();
    std::vector<std::optional<batch::PictureResult>> results(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    int done = 0;
    // Each worker takes the next picture not yet taken until none is left.
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            batch::PictureResult result = batch::segmentPicture(jobs[i]);
            const std::lock_guard lock(mutex);
            results[i] = std::move(result);
            ++done;
            changed.notify_one();
        }
    };
    std::vector<std::jthread> threads;
    // At least one thread, and no more than there are jobs.
    for (int t = 0; t < std::clamp<int>(workers, 1, static_cast<int>(std::max<std::size_t>(count, 1))); ++t)
        threads.emplace_back(work);

    for (std::size_t i = 0; i < count; ++i) {
        batch::PictureResult result;
        {
            std::unique_lock lock(mutex);
            while (!results[i]) {
                // The lock is held from reading done until wait releases it, so a picture finished
                // meanwhile can't slip by unnoticed.
                const int seen = done;
                waiting(seen);
                changed.wait(lock, [&] { return done != seen; });
            }
            waiting(done);
            result = std::move(*results[i]);
            results[i].reset();
        }
        report(i, std::move(result));
    }
}

}  // namespace qelt::cli
