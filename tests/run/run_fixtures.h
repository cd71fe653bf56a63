#pragma once

#include "engine/progress.h"
#include "run/settings.h"
#include "tests/engine/progress_capture.h"
#include "tests/engine/test_pictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace qelt::test {

// A fresh empty directory, removed with everything in it at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() / ("qelt-test-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::vector<std::string> fileNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// An image state loaded with a picture, as the loading step leaves it.
inline ImageState loadedState(const std::vector<std::uint8_t>& image, int width, int height)
{
    ImageState state;
    loadPicture(state, width, height, image);
    return state;
}

// Fills rows r0..r1 and columns c0..c1 (both included) with one colour.
inline void fillBlock(std::vector<std::uint8_t>& image, int width, int r0, int r1, int c0, int c1, Rgb colour)
{
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            setPixel(image, width, r, c, colour.red, colour.green, colour.blue);
}

}  // namespace qelt::test
