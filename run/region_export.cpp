#include "run/region_export.h"

#include "engine/couples.h"
#include "run/result_images.h"

#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace qelt {

namespace {

// At most this many files per export of the largest regions.
constexpr std::size_t kLargestRegionFiles = 15;

std::string regionFilePath(int label, const RegionFileOptions& options)
{
    const std::string name = regionFileName(label);
    if (options.directory.empty() || options.directory == ".")
        return name;
    if (options.directory.back() == '/')
        return options.directory + name;
    return options.directory + "/" + name;
}

// Reserves a fresh name beside path for a file that is renamed into place later; empty if
// no name could be made. The file is created with the usual permissions.
std::string reserveTemporaryName(const std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

// Closes the file when the scope ends, unless it was closed already.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

}  // namespace

std::string regionFileName(int label)
{
    char name[64];
    std::snprintf(name, sizeof name, "QELT-Region%.2d.tif", label);
    return name;
}

void exportLargestRegions(PixelGrid& grid, int regionIndex, const RegionFileOptions& options,
                          const ProgressSink& progress)
{
    const std::vector<Couple> entries = rankRegions(grid);
    if (regionIndex == -1) {
        const std::size_t files = std::min(entries.size(), kLargestRegionFiles);
        for (std::size_t rank = 0; rank < files; ++rank)
            writeRegionImage(entries[rank].row2, grid, options, progress);
    } else if (regionIndex >= 0 && static_cast<std::size_t>(regionIndex) < entries.size()) {
        writeRegionImage(entries[static_cast<std::size_t>(regionIndex)].row2, grid, options, progress);
    }
}

void writeRegionImage(int label, PixelGrid& grid, const RegionFileOptions& options, const ProgressSink& progress)
{
    const int w = grid.width;
    const int h = grid.height;
    std::vector<std::uint8_t> block(grid.pixelCount() * 4);
    std::uint8_t* out = block.data();
    for (int r = 0; r < h; ++r) {
        const bool frameRow = r == 0 || r == h - 1;
        for (int c = 0; c < w; ++c, out += 4) {
            const std::uint32_t node = grid.index(r, c);
            Rgb colour{255, 255, 255};
            if (grid.label[findRoot(grid, node)] == label)
                colour = grid.clean[node];
            if (frameRow || c == 0 || c == w - 1)
                colour = Rgb{0, 0, 0};
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
            // The clean alpha, 0 for every pixel.
            out[3] = 0;
        }
    }
    writeRgbaTiff(regionFilePath(label, options), w, h, block, options.atomic, progress);
}

void writeRgbaTiff(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels,
                   bool atomic, const ProgressSink& progress)
{
    // Written in place, or under a temporary name that becomes path only when complete.
    const std::string target = atomic ? reserveTemporaryName(path) : path;
    if (target.empty()) {
        progress.print("Error in opening file %s\n", path.c_str());
        return;
    }
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(target.c_str(), "w"));
    if (!tif) {
        progress.print("Error in opening file %s\n", path.c_str());
        if (atomic)
            std::remove(target.c_str());
        return;
    }

    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, "QELT, Dorvane");

    // Block row 0 is the bottom of the picture and goes to the last scanline, so the
    // file's first scanline is the top row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    bool complete = true;
    for (int row = height - 1; row >= 0; --row) {
        const std::size_t blockRow = static_cast<std::size_t>(height - 1 - row);
        // libtiff does not change the row it is given.
        void* data = const_cast<std::uint8_t*>(pixels.data() + blockRow * rowBytes);
        if (TIFFWriteScanline(tif.get(), data, static_cast<std::uint32_t>(row), 0) < 0) {
            progress.print("Probably an error, I close the image file.\n");
            complete = false;
            break;
        }
    }
    // The last strip and the directory go out here; on a full disk this is where a file
    // whose every row was accepted is lost.
    if (complete && TIFFFlush(tif.get()) != 1) {
        progress.print("Error in writing file %s\n", path.c_str());
        complete = false;
    }
    if (!atomic)
        return;

    // Only a file that was written and closed in full takes the final name.
    tif.reset();
    if (complete && std::rename(target.c_str(), path.c_str()) == 0)
        return;
    if (complete)
        progress.print("Error in writing file %s\n", path.c_str());
    std::remove(target.c_str());
}

}  // namespace qelt
