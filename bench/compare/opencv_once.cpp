// One picture as a user would segment it with OpenCV's graph-based segmentation (sigma 0.8,
// k 300, min size 20) in a program of its own: read the file, segment it on one thread, write
// the labels as an int32 .npy file, as qelt-segment -w labels does. Usage: opencv_once IN OUT.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/ximgproc/segmentation.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: opencv_once PICTURE LABELS.npy\n");
        return 2;
    }
    cv::setNumThreads(1);
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    cv::Mat labels;
    cv::ximgproc::segmentation::createGraphSegmentation(0.8, 300, 20)->processImage(image, labels);

    // The .npy header, padded so that the data starts at a multiple of 64 bytes.
    std::string header = "{'descr': '<i4', 'fortran_order': False, 'shape': (" + std::to_string(labels.rows) + ", " +
                         std::to_string(labels.cols) + "), }";
    header.append(64 - (10 + header.size() + 1) % 64, ' ');
    header += '\n';
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    const unsigned char magic[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    const unsigned short length = static_cast<unsigned short>(header.size());
    bool written = std::fwrite(magic, 1, 8, file) == 8 && std::fwrite(&length, 2, 1, file) == 1 &&
                   std::fwrite(header.data(), 1, header.size(), file) == header.size();
    for (int row = 0; written && row < labels.rows; ++row)
        written = std::fwrite(labels.ptr<int>(row), sizeof(int), labels.cols, file) == std::size_t(labels.cols);
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
