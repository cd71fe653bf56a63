// Times OpenCV's graph-based segmentation (sigma 0.8, k 300, min size 20) on pictures,
// inside the process, best of the runs. Prints: name, milliseconds.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/ximgproc/segmentation.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    int repetitions = 5;
    int first = 1;
    // The value must be present for the option to count. Text that is no number becomes 0 and is
    // raised to 1, so at least one run is timed.
    if (argc > 2 && std::string(argv[1]) == "--repetitions") {
        repetitions = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    // Holds OpenCV's own parallel loops to one thread.
    cv::setNumThreads(1);
    for (int a = first; a < argc; ++a) {
        const cv::Mat image = cv::imread(argv[a], cv::IMREAD_COLOR);
        // imread reports failure by an empty image; the program then stops without timing the
        // remaining pictures.
        if (image.empty()) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[a]);
            return 1;
        }
        auto segmenter = cv::ximgproc::segmentation::createGraphSegmentation(0.8, 300, 20);
        double best = 1e300;
        for (int rep = 0; rep < repetitions; ++rep) {
            // Declared inside the loop, so each run starts without an output array and its time
            // includes allocating one.
            cv::Mat labels;
            const auto start = std::chrono::steady_clock::now();
            segmenter->processImage(image, labels);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("%s %.1f\n", argv[a], best);
    }
    return 0;
}
