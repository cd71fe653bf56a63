#pragma once

#include "batch/picture_job.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace qelt::cli {

// Segments the jobs on `workers` threads at once and hands each result to `report` on the
// calling thread, in the order of the jobs, whatever order they finish in. While it waits
// for the next result in order it calls `waiting` with the number of pictures done so far.
void segmentInOrder(const std::vector<batch::PictureJob>& jobs, int workers,
                    const std::function<void(int done)>& waiting,
                    const std::function<void(std::size_t index, batch::PictureResult result)>& report);

}  // namespace qelt::cli
