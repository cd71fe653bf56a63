#pragma once

#include "engine/pixel_grid.h"
#include "engine/progress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qelt {

// Where and how region files are written.
struct RegionFileOptions {
    // The directory of the files; "." (or nothing) names them bare, as the desktop program does.
    std::string directory = ".";
    // Write each file under a temporary name in the same directory and rename it into
    // place once it is complete, so that no reader ever sees a partial file.
    bool atomic = false;
};

// The file name of a region's image, from its label: "QELT-Region07.tif" for label 7.
std::string regionFileName(int label);

// Ranks the regions (which relabels the grid) and writes region files: with regionIndex
// -1 those of the 15 largest regions (all, when there are fewer), with a regionIndex of 0
// or more only the region of that rank, if there is one.
void exportLargestRegions(PixelGrid& grid, int regionIndex, const RegionFileOptions& options,
                          const ProgressSink& progress);

// Writes the file of the region that carries label: the region in its clean colours,
// everything else white, all inside a one-pixel black frame; alpha is 0 throughout.
void writeRegionImage(int label, PixelGrid& grid, const RegionFileOptions& options, const ProgressSink& progress);

// Writes W x H pixels of 4 bytes (R, G, B, A; block row 0 the bottom row of the picture)
// as an uncompressed RGBA TIFF file at path, the top row of the picture first. Failures
// are reported on the progress sink only.
void writeRgbaTiff(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels,
                   bool atomic, const ProgressSink& progress);

}  // namespace qelt
