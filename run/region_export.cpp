#include "run/region_export.h"

#include "engine/couples.h"
#include "base/row_order.h"
#include "base/atomic_file.h"
#include "run/result_images.h"

#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace qelt {

namespace {

// libtiff writes through the atomic file, so that every write is checked and the file
// takes its name only when complete. Closing is left to the AtomicFile.
tsize_t readFile(thandle_t handle, tdata_t data, tsize_t size)
{
    return ::read(static_cast<AtomicFile*>(handle)->descriptor(), data, static_cast<std::size_t>(size));
}

tsize_t writeFile(thandle_t handle, tdata_t data, tsize_t size)
{
    // Success is reported as the full size and failure as -1, so libtiff is never told of a partly
    // written block.
    return static_cast<AtomicFile*>(handle)->write(data, static_cast<std::size_t>(size)) ? size : -1;
}

toff_t seekFile(thandle_t handle, toff_t offset, int whence)
{
    return static_cast<toff_t>(::lseek(static_cast<AtomicFile*>(handle)->descriptor(), static_cast<off_t>(offset), whence));
}

// TIFFClose calls this before writeRgbaTiff reaches commit(), so the descriptor has to stay open
// here.
int closeFile(thandle_t) { return 0; }

toff_t fileSize(thandle_t handle)
{
    struct stat status {};
    // A failed fstat is reported as an empty file, since the callback has no separate error value.
    return ::fstat(static_cast<AtomicFile*>(handle)->descriptor(), &status) == 0 ? static_cast<toff_t>(status.st_size)
                                                                                 : 0;
}

// Returning 0 tells libtiff that the file cannot be memory mapped, so it uses the read callback
// instead.
int mapFile(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapFile(thandle_t, tdata_t, toff_t) {}

// Closes the TIFF when the scope ends, unless it was closed already.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

}  // namespace

std::string regionFileName(int label)
{
    char name[64];
    // The precision pads to at least two digits and cuts nothing: 7 gives 07 and 123 stays 123.
    // Even the longest int fits well within the 64 bytes.
    std::snprintf(name, sizeof name, "QELT-Region%.2d.tif", label);
    return name;
}

std::string regionFilePath(int label, const RegionFileOptions& options)
{
    const std::string name = regionFileName(label);
    if (options.directory.empty() || options.directory == ".")
        return name;
    // A trailing slash is not doubled: "out" and "out/" both lead to "out/QELT-Region07.tif" for
    // label 7.
    if (options.directory.back() == '/')
        return options.directory + name;
    return options.directory + "/" + name;
}

ExportResult exportLargestRegions(PixelGrid& grid, const std::uint8_t* picture, int regionIndex,
                                  const RegionFileOptions& options, const ProgressSink& progress)
{
    // Ranking relabels the grid, and the entries hold those new labels, so it has to happen before
    // any region is looked up by label.
    return exportRankedRegions(grid, rankRegions(grid), picture, regionIndex, options, progress);
}

ExportResult exportRankedRegions(PixelGrid& grid, const std::vector<RegionEntry>& entries, const std::uint8_t* picture,
                                 int regionIndex, const RegionFileOptions& options, const ProgressSink& progress)
{
    // The half-open range [first, end) starts as the leading ranks: 4 entries give 0 to 4, 40
    // entries give 0 to 15.
    std::size_t first = 0, end = std::min(entries.size(), static_cast<std::size_t>(kLargestRegions));
    if (regionIndex >= 0) {
        first = static_cast<std::size_t>(regionIndex);
        // A single rank is not bound by kLargestRegions: with 18 entries, index 16 writes one
        // file. Index 20 gives first 20 and end 18, so the loop does not run and both result lists
        // stay empty.
        end = std::min(entries.size(), first + 1);
    } else if (regionIndex != -1) {
        // Negative values other than -1 select nothing.
        end = 0;
    }
    ExportResult result;
    for (std::size_t rank = first; rank < end; ++rank) {
        const int label = entries[rank].label;
        const std::string path = regionFilePath(label, options);
        if (const Outcome<> written = writeRegionImage(label, grid, picture, options, progress); written)
            result.written.push_back(path);
        else
            result.failed.push_back({path, written.error()});
    }
    return result;
}

Outcome<> writeRegionImage(int label, PixelGrid& grid, const std::uint8_t* picture, const RegionFileOptions& options,
                           const ProgressSink& progress)
{
    const int w = grid.width;
    const int h = grid.height;
    PixelVector<std::uint8_t> block(grid.pixelCount() * 4);
    std::uint8_t* out = block.data();
    for (int r = 0; r < h; ++r) {
        const bool frameRow = r == 0 || r == h - 1;
        for (int c = 0; c < w; ++c, out += 4) {
            const std::uint32_t node = grid.index(r, c);
            Rgb colour{255, 255, 255};
            // The label is read at the root, not at the pixel itself, because the root stands for
            // the whole region.
            if (grid.label[findRoot(grid, node)] == label)
                colour = pictureColour(picture, node);
            // The frame is applied last, so it covers region pixels that lie on the border.
            if (frameRow || c == 0 || c == w - 1)
                colour = Rgb{0, 0, 0};
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
            // The clean alpha, 0 for every pixel.
            out[3] = 0;
        }
    }
    return writeRgbaTiff(regionFilePath(label, options), w, h, block, progress);
}

namespace {

// The samples of a TIFF file, with which writeTiff starts its directory.
struct TiffShape {
    int bitsPerSample = 8;
    int samplesPerPixel = 4;
    int photometric = PHOTOMETRIC_RGB;
    int sampleFormat = SAMPLEFORMAT_UINT;
    bool describe = true;         // with the program's image description
    bool tagSampleFormat = false;  // says the sample format (else unsigned, as readers assume)
};

// Writes a TIFF file of width x height pixels, one row a strip, through the atomic file:
// writeRows(tif) writes every scanline, false when one failed. The file takes its name only
// when complete.
Outcome<> writeTiff(const std::string& path, int width, int height, const TiffShape& shape,
                    const std::function<bool(TIFF*)>& writeRows, const ProgressSink& progress)
{
    AtomicFile file;
    std::unique_ptr<TIFF, TiffCloser> tif;
    if (file.open(path))
        tif.reset(TIFFClientOpen(path.c_str(), "w", &file, readFile, writeFile, seekFile, closeFile, fileSize, mapFile,
                                 unmapFile));
    if (!tif) {
        progress.print("Error in opening file %s\n", path.c_str());
        return Failure{file.failed() ? file.reason() : std::string("the TIFF file cannot be started")};
    }

    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, shape.bitsPerSample);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, shape.photometric);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, shape.samplesPerPixel);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1);
    if (shape.tagSampleFormat)
        TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, shape.sampleFormat);
    if (shape.describe)
        TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, "QELT, Dorvane");

    if (!writeRows(tif.get())) {
        progress.print("Probably an error, I close the image file.\n");
        return Failure{file.failed() ? file.reason() : std::string("a row cannot be written")};
    }
    // The last strip and the directory go out here, then the file is synced and renamed;
    // on a full disk this is where a file whose every row was accepted is lost.
    const bool flushed = TIFFFlush(tif.get()) == 1;
    tif.reset();
    if (!flushed || !file.commit()) {
        progress.print("Error in writing file %s\n", path.c_str());
        return Failure{file.failed() ? file.reason() : std::string("the TIFF directory cannot be written")};
    }
    return {};
}

}  // namespace

Outcome<> writeRgbaTiff(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels,
                        const ProgressSink& progress)
{
    // Block row 0 is the bottom of the picture and goes to the last scanline, so the
    // file's first scanline is the top row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    return writeTiff(path, width, height, TiffShape{}, [&](TIFF* tif) {
        for (int row = height - 1; row >= 0; --row) {
            const std::size_t blockRow = static_cast<std::size_t>(turnedRow(row, height));
            // libtiff does not change the row it is given.
            void* data = const_cast<std::uint8_t*>(pixels.data() + blockRow * rowBytes);
            if (TIFFWriteScanline(tif, data, static_cast<std::uint32_t>(row), 0) < 0)
                return false;
        }
        return true;
    }, progress);
}

Outcome<> writeLabelTiffFile(const std::string& path, std::span<const std::int32_t> labels, int rows, int cols)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (rows <= 0 || cols <= 0 || labels.size() != count)
        return Failure{path + ": cannot be written (the label map has no pixels)"};
    for (const std::int32_t label : labels)
        if (label < 0)
            return Failure{path + ": cannot be written (label " + std::to_string(label) + " is negative)"};
    const TiffShape shape{.bitsPerSample = 32, .samplesPerPixel = 1, .photometric = PHOTOMETRIC_MINISBLACK,
                          .sampleFormat = SAMPLEFORMAT_UINT, .describe = false, .tagSampleFormat = true};
    const Outcome<> written = writeTiff(path, cols, rows, shape, [&](TIFF* tif) {
        // Labels are not negative, so their bytes are those of unsigned 32-bit samples.
        std::vector<std::uint32_t> row(static_cast<std::size_t>(cols));
        for (int y = 0; y < rows; ++y) {
            const std::int32_t* first = labels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
            std::copy(first, first + cols, row.begin());
            if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
                return false;
        }
        return true;
    }, ProgressSink{});
    if (!written)
        return Failure{path + ": cannot be written (" + written.error() + ")"};
    return {};
}

}  // namespace qelt
