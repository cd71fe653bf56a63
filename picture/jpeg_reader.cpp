// JPEG through libjpeg-turbo: every warning it gives comes to us as it happens, whatever
// its trace level, and those about the coded data refuse the file.
#include "picture/decoding.h"
#include "picture/jpeg_stream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <iterator>

// jpeglib.h first: its configuration decides which of jerror.h's codes exist.
#include <jpeglib.h>
#include <jerror.h>

namespace qelt {
namespace {

// What the codec said, and where to jump on an error.
struct Errors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    std::string error;  // the reason the read stopped
    std::vector<std::string> notes;
};

std::string messageOf(j_common_ptr codec)
{
    char text[JMSG_LENGTH_MAX] = {};
    codec->err->format_message(codec, text);
    return text;
}

// Warnings about the coded data itself: the picture decoded past them is made up in part.
constexpr int kDamageCodes[] = {JWRN_EXTRANEOUS_DATA, JWRN_HIT_MARKER,     JWRN_HUFF_BAD_CODE,     JWRN_JPEG_EOF,
                                JWRN_MUST_RESYNC,     JWRN_NOT_SEQUENTIAL, JWRN_BOGUS_PROGRESSION, JWRN_ARITH_BAD_CODE};

bool isDamage(int code) { return std::find(std::begin(kDamageCodes), std::end(kDamageCodes), code) != std::end(kDamageCodes); }

void onError(j_common_ptr codec)
{
    Errors& errors = *reinterpret_cast<Errors*>(codec->err);
    errors.error = "not a picture that can be read (" + messageOf(codec) + ")";
    std::longjmp(errors.jump, 1);
}

void onMessage(j_common_ptr codec, int level)
{
    if (level >= 0)
        return;  // trace messages
    Errors& errors = *reinterpret_cast<Errors*>(codec->err);
    if (isDamage(codec->err->msg_code)) {
        errors.error = "the picture's data is damaged (" + messageOf(codec) + ")";
        std::longjmp(errors.jump, 1);
    }
    errors.notes.push_back(messageOf(codec));
}

struct Made {
    Decoding decoding;
    std::vector<std::uint8_t> row;
};

bool read(jpeg_decompress_struct& codec, Errors& errors, Made& made, std::span<const std::uint8_t> file,
          std::int64_t maxPixels, const PixelSink& sink)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&codec, TRUE);
    const JDIMENSION width = codec.image_width, height = codec.image_height;
    if (static_cast<std::int64_t>(width) * height > maxPixels) {
        made.decoding.outcome = Failure{tooManyPixels(width, height, maxPixels)};
        return false;
    }
    // Huffman coding gives each 8 x 8 block of the full-size component at least one bit (its
    // DC code): fewer coded bytes cannot hold the picture the header announces, and nothing of
    // its size is made for it.
    if (!codec.arith_code) {
        const std::uint64_t coded = jpegCodedBytes(file.data(), file.size());
        const std::uint64_t blocks = (std::uint64_t{width} + 7) / 8 * ((std::uint64_t{height} + 7) / 8);
        if (coded * 8 < blocks) {
            made.decoding.outcome = Failure{"not a picture that can be read (its " + std::to_string(coded) +
                                            " bytes of coded data cannot hold a picture of " + std::to_string(width) +
                                            " x " + std::to_string(height) + " pixels)"};
            return false;
        }
    }
    // Four-channel files hold inverted CMYK (as Adobe writes it): each colour is scaled by K.
    const bool cmyk = codec.jpeg_color_space == JCS_CMYK || codec.jpeg_color_space == JCS_YCCK;
    codec.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&codec);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::uint8_t* out = sink(static_cast<int>(width), static_cast<int>(height));
    if (cmyk)
        made.row.resize(static_cast<std::size_t>(width) * 4);
    while (codec.output_scanline < height) {
        // The file's first row is the top one; ours is the bottom one.
        std::uint8_t* to = out + (height - 1 - codec.output_scanline) * rowBytes;
        JSAMPROW target = cmyk ? made.row.data() : to;
        if (jpeg_read_scanlines(&codec, &target, 1) != 1) {
            errors.error = "the picture's data is damaged (the decoder gave no more rows)";
            return false;
        }
        if (cmyk)
            for (JDIMENSION x = 0; x < width; ++x) {
                const unsigned k = made.row[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    to[x * 3 + c] = static_cast<std::uint8_t>(k * made.row[x * 4 + c] / 255);
            }
    }
    jpeg_finish_decompress(&codec);
    made.decoding.width = static_cast<int>(width);
    made.decoding.height = static_cast<int>(height);
    return true;
}

}  // namespace

bool isJpegDamage(std::string_view message)
{
    jpeg_error_mgr manager{};
    jpeg_std_error(&manager);
    for (const int code : kDamageCodes) {
        if (code > manager.last_jpeg_message)
            continue;
        const std::string_view format = manager.jpeg_message_table[code];
        const std::string_view fixed = format.substr(0, format.find('%'));
        if (!fixed.empty() && message.substr(0, fixed.size()) == fixed)
            return true;
    }
    return false;
}

Decoding decodeJpeg(std::span<const std::uint8_t> file, std::int64_t maxPixels, const PixelSink& sink)
{
    Made made;
    if (const Outcome<> complete = checkJpegComplete(file.data(), file.size()); !complete) {
        made.decoding.outcome = Failure{complete.error()};
        return made.decoding;
    }
    Errors errors;
    jpeg_decompress_struct codec{};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    if (!read(codec, errors, made, file, maxPixels, sink) && made.decoding.outcome)
        made.decoding.outcome = Failure{errors.error};
    jpeg_destroy_decompress(&codec);
    made.decoding.notes = std::move(errors.notes);
    return made.decoding;
}

}  // namespace qelt
