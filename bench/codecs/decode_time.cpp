// Times the reading of picture files as the programs read them: each file decoded to the
// 3-byte pixels of a run, best of the repetitions. Prints one line per file: name, pixels,
// best milliseconds. Usage: decode_time [--repetitions N] FILE...
#include "picture/picture_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    int repetitions = 10;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--repetitions") {
        repetitions = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    for (int a = first; a < argc; ++a) {
        double best = 1e300;
        double pixels = 0;
        for (int rep = 0; rep < repetitions; ++rep) {
            const auto start = std::chrono::steady_clock::now();
            const qelt::Outcome<qelt::DecodedPicture> read = qelt::ReadBitmapFile(argv[a]);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!read.ok()) {
                std::fprintf(stderr, "%s\n", read.error().c_str());
                return 1;
            }
            pixels = double(read->width) * read->height;
            best = std::min(best, ms);
        }
        std::printf("%s %.0f %.3f\n", argv[a], pixels, best);
    }
    return 0;
}
