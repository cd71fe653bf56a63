#include "run/npy_file.h"

#include "base/atomic_file.h"

#include <algorithm>
#include <vector>

namespace qelt {

std::string npyHeader(int rows, int cols)
{
    std::string dict = "{'descr': '<i4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(cols) + "), }";
    // Magic (6), version (2) and length (2) come first; the whole header ends in a newline
    // at a multiple of 64 bytes, so the data starts aligned.
    const std::size_t unpadded = 10 + dict.size() + 1;
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict += '\n';
    std::string header("\x93NUMPY\x01\x00", 8);
    header += static_cast<char>(dict.size() & 0xFF);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

Outcome<> writeNpyFile(const std::string& path, std::span<const std::int32_t> values, int rows, int cols)
{
    AtomicFile file;
    const std::string header = npyHeader(rows, cols);
    bool ok = file.open(path) && file.write(header.data(), header.size());
    // Little-endian bytes whatever the machine, a block of rows at a time.
    std::vector<char> block;
    constexpr std::size_t kBlockValues = 1 << 16;
    for (std::size_t at = 0; ok && at < values.size(); at += kBlockValues) {
        const std::size_t count = std::min(kBlockValues, values.size() - at);
        block.resize(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint32_t>(values[at + i]);
            block[4 * i] = static_cast<char>(v);
            block[4 * i + 1] = static_cast<char>(v >> 8);
            block[4 * i + 2] = static_cast<char>(v >> 16);
            block[4 * i + 3] = static_cast<char>(v >> 24);
        }
        ok = file.write(block.data(), block.size());
    }
    if (!ok || !file.commit())
        return Failure{path + ": cannot be written (" + file.reason() + ")"};
    return {};
}

}  // namespace qelt
