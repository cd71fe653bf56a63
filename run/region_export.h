#pragma once

#include "base/outcome.h"
#include "engine/pixel_grid.h"
#include "base/progress.h"
#include "engine/region_entries.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelt {

// Where region files are written. Each is written under a temporary name in the same
// directory and renamed into place once complete, so no reader ever sees a partial file.
struct RegionFileOptions {
    // The directory of the files; "." (or nothing) names them bare, as the desktop program does.
    std::string directory = ".";
};

// A file that could not be written, and the system's reason.
struct FileFailure {
    std::string path;
    std::string reason;
};

// The region files an export wrote, in the order written, and those it could not write.
struct ExportResult {
    std::vector<std::string> written;
    std::vector<FileFailure> failed;
};

// How many of the largest regions an export writes, and a batch result reports the sizes of.
constexpr int kLargestRegions = 15;

// The file name of a region's image, from its label: "QELT-Region07.tif" for label 7.
std::string regionFileName(int label);

// Where the file of a region's image goes.
std::string regionFilePath(int label, const RegionFileOptions& options);

// Ranks the regions (which relabels the grid) and writes region files: with regionIndex
// -1 those of the 15 largest regions (all, when there are fewer), with a regionIndex of 0
// or more only the region of that rank, if there is one. A file that fails does not stop
// the others. The picture is the one the grid was built from (3 bytes a pixel, in the
// grid's order), before any noise.
ExportResult exportLargestRegions(PixelGrid& grid, const std::uint8_t* picture, int regionIndex,
                                  const RegionFileOptions& options, const ProgressSink& progress);

// The same from regions already ranked by rankRegions on this grid, largest first.
ExportResult exportRankedRegions(PixelGrid& grid, const std::vector<RegionEntry>& ranked, const std::uint8_t* picture,
                                 int regionIndex, const RegionFileOptions& options, const ProgressSink& progress);

// Writes the file of the region that carries label: the region in the picture's colours,
// everything else white, all inside a one-pixel black frame; alpha is 0 throughout.
// Fails with the system's reason if the file could not be written.
Outcome<> writeRegionImage(int label, PixelGrid& grid, const std::uint8_t* picture, const RegionFileOptions& options,
                           const ProgressSink& progress);

// Writes W x H pixels of 4 bytes (R, G, B, A; block row 0 the bottom row of the picture)
// as an uncompressed RGBA TIFF file at path, the top row of the picture first. A failure
// prints its line on the progress sink and fails with the system's reason; nothing is left
// under path then, and an earlier file of that name stays.
Outcome<> writeRgbaTiff(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels,
                        const ProgressSink& progress);

// Writes a label map of rows x cols values, row 0 the top row (as labelsTopRowFirst gives
// them), as a greyscale TIFF of unsigned 32-bit samples, each pixel its label, so that every
// count of regions fits; a negative label is refused. The file appears complete or not at all.
// Returns the reason of a failure, naming the file.
Outcome<> writeLabelTiffFile(const std::string& path, std::span<const std::int32_t> labels, int rows, int cols);

}  // namespace qelt
