// Times QELT's whole run on pictures, as the desktop program runs it: the four display
// buffers allocated, Planar, no noise, no export; Q = 32, no occlusions and one thread unless
// --q, --occlusions and --threads (0 for one per core) say otherwise. Prints one line per
// picture: name, pixels, best milliseconds of the runs, peak bytes per pixel.
#include "bench/memory_counter.h"
#include "base/pixel_array.h"
#include "picture/picture_file.h"
#include "run/segmentation_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    int repetitions = 5;
    double q = 32.0;
    int occlusions = 0;
    int threads = 1;
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-') {
        const std::string option = argv[first];
        if (option == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[first + 1]));
        else if (option == "--q")
            q = std::atof(argv[first + 1]);
        else if (option == "--occlusions")
            occlusions = std::atoi(argv[first + 1]);
        else if (option == "--threads")
            threads = std::atoi(argv[first + 1]);
        else
            break;
        first += 2;
    }
    for (int a = first; a < argc; ++a) {
        qelt::Outcome<qelt::DecodedPicture> read = qelt::ReadBitmapFile(argv[a]);
        if (!read.ok()) {
            std::fprintf(stderr, "%s\n", read.error().c_str());
            return 1;
        }
        double best = 1e300;
        double bytesPerPixel = 0;
        const double pixels = double(read->width) * read->height;
        for (int rep = 0; rep < repetitions; ++rep) {
            qelt::SegmentationSettings settings;
            qelt::applyDefaultSettings(settings);
            settings.q = q;
            settings.occlusions = static_cast<qelt::Occlusions>(occlusions);
            qelt::RandomStream random;
            // The first run hands released memory back at once, so that its peak shows what a
            // run needs; later runs reuse memory as a program segmenting again does.
            qelt::setBlockCacheLimit(rep == 0 ? 0 : qelt::defaultBlockCacheLimit());
            const std::size_t before = qelt::bench::allocatedBytes();
            qelt::bench::resetPeakAllocatedBytes();
            {
                qelt::ImageState state;
                qelt::loadPicture(state, read->width, read->height, read->data);
                qelt::RunContext context;
                context.threads = threads;
                const auto start = std::chrono::steady_clock::now();
                const qelt::StageTimes stages = qelt::runSegmentation(state, settings, random, context).seconds;
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (ms < best && std::getenv("QELT_STAGES"))
                    std::fprintf(stderr, "grid %.1f merging %.1f absorption %.1f occlusions %.1f painting %.1f ms\n",
                                 stages.grid * 1e3, stages.merging * 1e3, stages.absorption * 1e3, stages.occlusions * 1e3,
                                 stages.painting * 1e3);
                best = std::min(best, ms);
            }
            if (rep == 0)
                bytesPerPixel = double(qelt::bench::peakAllocatedBytes() - before) / pixels;
        }
        std::printf("%s %.0f %.1f %.1f\n", argv[a], pixels, best, bytesPerPixel);
    }
    return 0;
}
