#pragma once

#include "engine/pixel_grid.h"
#include "engine/region_entries.h"
#include "run/settings.h"

#include <vector>

namespace qelt {

// The colour paintBuffer gives each pixel.
enum class PaintMode {
    MeanColour,    // the mean of the region's sums, each divided by its size (truncating)
    RandomColour,  // the random colour of the region's root
};

// Paints every pixel of the buffer from its region's colour, bands of rows on up to
// `threads` threads. The buffer is sized to the grid if it is not already. Afterwards every
// pixel links straight to its root.
void paintBuffer(ImageBuffer& buffer, PixelGrid& grid, PaintMode mode, int threads = 1);

// Numbers the regions, makes one entry per region and orders the entries largest first
// (by the couple sort on the sizes, then reversed). Entry r describes the region of rank r.
// The number of regions is the number of entries.
std::vector<RegionEntry> rankRegions(PixelGrid& grid);

// Ranks the regions of state.grid, stores their number in state.regionCount and paints
// state.regionBuffer for the region of the given size rank (0 = largest). A rank beyond
// the last region shows the last (smallest) region; a negative rank shows the largest.
void showRegion(ImageState& state, int rank, int threads = 1);

// The same from regions already ranked by rankRegions on state.grid, largest first.
void showRankedRegion(ImageState& state, const std::vector<RegionEntry>& ranked, int rank, int threads = 1);

// Paints the region that carries label in the picture's colours (the picture the grid was
// built from, before any noise) on white, inside a one-pixel black frame, bands of rows on up
// to `threads` threads. The buffer is sized to the grid if it is not already.
void paintRegion(ImageBuffer& buffer, int label, PixelGrid& grid, const ImageBuffer& picture, int threads = 1);

// Every pixel's region number into out (width x height values), the top row of the picture
// first: the one numbering of the saved label maps (labels.npy, Python's labels, the window's
// "Save labels as..."), the grid's labels, which number the regions in the order of their
// first pixels from the bottom row upwards. The grid must have just been labelled.
void labelsTopRowFirst(PixelGrid& grid, std::int32_t* out);

}  // namespace qelt
