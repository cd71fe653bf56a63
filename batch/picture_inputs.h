#pragma once

#include "base/outcome.h"
#include "batch/picture_job.h"
#include "picture/picture_format.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qelt::batch {

// The name endings of the picture files a folder is taken to hold, compared in any case: those
// of the formats read.
inline constexpr const auto& kPictureSuffixes = kReadableSuffixes;

// The pictures that a run's names stand for.
struct PictureList {
    std::vector<std::string> pictures;
    bool fromFolder = false;  // a name was a folder
};

// A file name (or '-') stands for itself; a folder for the files directly in it whose names
// end in one of kPictureSuffixes, and with `recursive` for those of its subfolders too, in
// name order. Entries whose names start with '.' are left out, and links to folders are not
// followed. Fails, naming the folder, for a folder that cannot be read or holds no picture;
// for the latter, without `recursive`, the failure adds that `subfolders` (the caller's way
// to take subfolders, if it has one) takes its subfolders too.
Outcome<PictureList> listPictures(const std::vector<std::string>& names, bool recursive,
                                  const std::string& subfolders = {});

// Refused when a file a job would write is one of the pictures the jobs read, under any name,
// with a message naming both. The picture '-' is the file on the standard input, if it is a
// file. The region files of an export are those already in the output folder under a region
// file's name, since which of them a run writes depends on its result.
Outcome<> checkNoOutputOverPicture(const std::vector<PictureJob>& jobs);

}  // namespace qelt::batch
