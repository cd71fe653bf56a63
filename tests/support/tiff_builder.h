#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qelt::test {

// TIFF field types used by the builder.
constexpr std::uint16_t kTiffShort = 3, kTiffLong = 4;

// One field of a TIFF directory: SHORT or LONG values.
struct TiffField {
    std::uint16_t tag = 0;
    std::uint16_t type = kTiffShort;
    std::vector<std::uint32_t> values;
};

// Where buildTiff puts the pixel data: right after the 8-byte header.
constexpr std::uint32_t kTiffDataAt = 8;

// A little-endian TIFF file as a careless or hostile writer may make it: the header, `data`
// (at kTiffDataAt), then one directory of exactly the fields given, in tag order, with the
// values that do not fit in an entry after it. Nothing is checked or added.
inline std::vector<std::uint8_t> buildTiff(std::vector<TiffField> fields, const std::vector<std::uint8_t>& data)
{
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto putAt = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out = {'I', 'I', 42, 0};
    const std::uint32_t directory = kTiffDataAt + static_cast<std::uint32_t>(data.size() + data.size() % 2);
    put(directory, 4);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(directory, 0);
    put(static_cast<std::uint32_t>(fields.size()), 2);
    std::vector<std::pair<std::size_t, const TiffField*>> later;  // entries whose values follow
    for (const TiffField& f : fields) {
        const int size = f.type == kTiffShort ? 2 : 4;
        put(f.tag, 2);
        put(f.type, 2);
        put(static_cast<std::uint32_t>(f.values.size()), 4);
        const std::size_t valueAt = out.size();
        put(0, 4);
        if (f.values.size() * static_cast<std::size_t>(size) <= 4) {
            for (std::size_t i = 0; i < f.values.size(); ++i)
                for (int b = 0; b < size; ++b)
                    out[valueAt + i * static_cast<std::size_t>(size) + static_cast<std::size_t>(b)] =
                        static_cast<std::uint8_t>(f.values[i] >> (8 * b));
        } else {
            later.emplace_back(valueAt, &f);
        }
    }
    put(0, 4);  // no next directory
    for (const auto& [valueAt, f] : later) {
        putAt(valueAt, static_cast<std::uint32_t>(out.size()));
        for (const std::uint32_t v : f->values)
            put(v, f->type == kTiffShort ? 2 : 4);
    }
    return out;
}

// The fields of a one-strip 8-bit page of width x height pixels of `samples` samples each,
// uncompressed, its strip of `stripBytes` bytes at kTiffDataAt.
inline std::vector<TiffField> oneStripTiff(std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                           std::uint32_t photometric, std::uint32_t stripBytes)
{
    return {{256, kTiffLong, {width}},
            {257, kTiffLong, {height}},
            {258, kTiffShort, std::vector<std::uint32_t>(samples, 8)},
            {259, kTiffShort, {1}},
            {262, kTiffShort, {photometric}},
            {273, kTiffLong, {kTiffDataAt}},
            {277, kTiffShort, {samples}},
            {278, kTiffLong, {height}},
            {279, kTiffLong, {stripBytes}}};
}

// The fields with the one of `tag` left out, or its values replaced.
inline std::vector<TiffField> without(std::vector<TiffField> fields, std::uint16_t tag)
{
    fields.erase(std::remove_if(fields.begin(), fields.end(), [tag](const TiffField& f) { return f.tag == tag; }),
                 fields.end());
    return fields;
}

inline std::vector<TiffField> with(std::vector<TiffField> fields, TiffField field)
{
    fields = without(std::move(fields), field.tag);
    fields.push_back(std::move(field));
    return fields;
}

// The positions of the values of a field of a little-endian classic TIFF's first directory
// (as libtiff writes on this machine), and their size in bytes: to change a written file as a
// careless or hostile writer would.
struct StoredField {
    std::vector<std::size_t> at;
    int size = 0;
};

inline StoredField storedField(const std::vector<std::uint8_t>& file, std::uint16_t tag)
{
    auto get = [&file](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint32_t>(file.at(at + static_cast<std::size_t>(i))) << (8 * i);
        return v;
    };
    const std::size_t directory = get(4, 4);
    const std::uint32_t entries = get(directory, 2);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t entry = directory + 2 + e * 12;
        if (get(entry, 2) != tag)
            continue;
        StoredField field;
        field.size = get(entry + 2, 2) == kTiffShort ? 2 : 4;
        const std::uint32_t count = get(entry + 4, 4);
        const std::size_t first = count * static_cast<std::size_t>(field.size) <= 4 ? entry + 8 : get(entry + 8, 4);
        for (std::uint32_t i = 0; i < count; ++i)
            field.at.push_back(first + i * static_cast<std::size_t>(field.size));
        return field;
    }
    return {};
}

inline std::uint32_t storedValue(const std::vector<std::uint8_t>& file, std::uint16_t tag, std::size_t index = 0)
{
    const StoredField field = storedField(file, tag);
    std::uint32_t v = 0;
    for (int i = 0; i < field.size; ++i)
        v |= static_cast<std::uint32_t>(file.at(field.at.at(index) + static_cast<std::size_t>(i))) << (8 * i);
    return v;
}

inline void setStoredValue(std::vector<std::uint8_t>& file, std::uint16_t tag, std::size_t index, std::uint32_t value)
{
    const StoredField field = storedField(file, tag);
    for (int i = 0; i < field.size; ++i)
        file.at(field.at.at(index) + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace qelt::test
