#pragma once

#include "batch/picture_job.h"

#include <string>
#include <string_view>

namespace qelt::batch {

// A JSON string literal, quotes included, in UTF-8. A byte that is not part of well-formed
// UTF-8 (a file name in another encoding) is written \udcXX, the lone surrogate U+DC00 + the
// byte, which is how Python's "surrogateescape" error handler reads it.
std::string jsonString(std::string_view text);

// A JSON number that reads back as the same double.
std::string jsonNumber(double value);

// One line (without its newline) describing a picture's result: file, width, height,
// settings, region count, the sizes of the largest regions, seconds per stage, warnings
// (MergeSort skipped) and files written; or, for a failed picture, the file and its error.
std::string pictureJson(const PictureResult& result, const PictureJob& job);

}  // namespace qelt::batch
