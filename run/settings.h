#pragma once

#include "engine/couples.h"
#include "engine/pixel_grid.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qelt {

// Synthetic noise added before segmenting.
enum class Noise : int {
    None = 0,
    Transmission = 1,  // a percentage of pixels replaced by random colours
    SaltPepper = 2,    // a percentage of pixels replaced by black or white
    Normal = 3,        // additive Gaussian noise of a given deviation
};

// Merging of regions that do not touch, after the merging pass.
enum class Occlusions : int {
    NoMerge = 0,
    Merge = 1,      // every pair of regions, in the order of their labels
    MergeSort = 2,  // every pair of regions, most alike first
};

// What the next segmentation will do. Only the options dialog changes it after start-up.
struct SegmentationSettings {
    double q = 2.0 * 16.0;                        // complexity parameter Q of the merge test: 2 * sqrt(256)
    Connexity connexity = Connexity::Planar;      // shape of the image domain
    int regionIndex = -1;                         // which regions the export writes: -1 the largest ones
    Occlusions occlusions = Occlusions::NoMerge;  // merging of regions that do not touch
    Noise noise = Noise::None;                    // noise added before segmenting
    int noiseAmount = 0;                          // percentage of pixels, or the deviation of Normal noise
    int exportRegions = 0;                        // 1: every run writes the largest regions as TIFF files
};

// A run asked for: what it segments with, where its random stream starts, its threads and
// its Qs. Declared once, with the tool's, Python's and the window's faces of each field, in
// runSettingTable() (run/setting_table.h).
struct RunRequest {
    SegmentationSettings settings;
    std::uint32_t seed = 1;  // the start of the run's own random stream
    // Threads of the grid build, the couples, their sort and the painting; 0 is one per core.
    // The results are the same for every number.
    int threads = 0;
    // Several Qs segmented from one sort of the couples, each replacing settings.q; empty:
    // settings.q alone.
    std::vector<double> qs;
};

// Puts the settings back to their defaults, those a fresh record holds. Q's default is
// 2 * sqrt(256), exactly 32.
void applyDefaultSettings(SegmentationSettings& settings);

// W x H pixels of 3 bytes (R, G, B), rows without padding, row 0 the bottom row of the
// picture. Empty when there is no buffer.
using ImageBuffer = PixelVector<std::uint8_t>;

// The loaded picture, its four display buffers, the grid of the last run and the region
// browsing counters.
struct ImageState {
    int imageWidth = 0;
    int imageHeight = 0;
    bool imageLoaded = false;
    std::uint64_t pictureNumber = 0;  // pictures loaded so far: tells the one held from the ones before
    ImageBuffer inputBuffer;
    ImageBuffer outputBuffer;
    ImageBuffer noiseBuffer;
    ImageBuffer regionBuffer;
    int chosenRegion = 0;
    int regionCount = 0;
    std::unique_ptr<PixelGrid> grid;  // the grid slot
};

// Fills the image state with a picture of width x height pixels, as a load leaves it: the
// input and noise buffers hold the picture, the output and region buffers are allocated
// (black), no grid, region 0 chosen, the picture number moved on.
void loadPicture(ImageState& state, int width, int height, ImageBuffer pixels);

}  // namespace qelt
