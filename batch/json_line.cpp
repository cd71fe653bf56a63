/*
 * Turns text, numbers and the result of one picture into JSON. Every string goes through the
 * escaping of jsonString, which hands each byte from 0x80 up to the UTF-8 check, and the seconds
 * go through jsonNumber. pictureJson builds the object by appending piece by piece: a failed
 * picture ends early with only its path and error, while a good one walks the two setting tables
 * and then the lists of the result. The commas are placed by hand, so a new member must bring its
 * own.
 */
#include "batch/json_line.h"

#include "batch/names.h"
#include "batch/setting_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qelt::batch {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 if it is not one
// (a stray continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text)
{
    // text must not be empty, since the lead byte is read before any size check. Bytes are read as
    // unsigned so that the comparisons with 0x80 and above hold where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    // Only the second byte has a range that depends on the lead: after E0 it starts at A0 and
    // after F0 at 90, which shuts out overlong forms; after ED it ends at 9F, which shuts out
    // surrogates; after F4 it ends at 8F, the last below U+110000.
    unsigned lowest, highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, lowest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, lowest = lead == 0xE0 ? 0xA0 : 0x80, highest = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, lowest = lead == 0xF0 ? 0x90 : 0x80, highest = lead == 0xF4 ? 0x8F : 0xBF;
    else
        return 0;
    // The size is tested first, so byte(1) is not read past the end: a lone C3 at the end of a
    // name has length 2 but size 1, and gives 0.
    if (text.size() < length || byte(1) < lowest || byte(1) > highest)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char ch = text[at];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            // Well-formed UTF-8 goes as it is; any other byte b becomes the lone surrogate
            // U+DC00 + b, as Python's "surrogateescape" decodes it, so that the line stays
            // UTF-8 and os.fsencode gives the name's bytes back.
            if (const std::size_t length = utf8SequenceLength(text.substr(at))) {
                out.append(text.substr(at, length));
                // The loop's own ++at steps over the last byte of the sequence.
                at += length - 1;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
                out += escaped;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value)
{
    // JSON has no infinities or NaN.
    if (!std::isfinite(value))
        return "null";
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // so the buffer cannot run out and the error code is not looked at. It writes no closing zero,
    // hence the string made from two pointers.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string pictureJson(const PictureResult& result, const PictureJob& job)
{
    std::string out = "{\"file\":" + jsonString(result.path);
    if (!result.outcome)
        return out + ",\"error\":" + jsonString(result.outcome.error()) + "}";

    out += ",\"width\":" + std::to_string(result.width) + ",\"height\":" + std::to_string(result.height);
    out += ",\"settings\":{";
    // The rows of the file settings format from a CommandOptions, so the job is copied into one;
    // the rows of the run settings read job.request directly.
    CommandOptions options;
    options.job = job;
    bool first = true;
    // first is cleared only for a setting that is recorded, so skipped ones leave no stray comma.
    const auto add = [&](const Setting& s, const std::string& value) {
        if (!s.recorded)
            return;
        std::string key = s.name;
        std::replace(key.begin(), key.end(), '-', '_');
        if (!first)
            out += ',';
        first = false;
        out.append(jsonString(key)).append(":");
        // Number and Whole go in without quotes, so their formatters must return text that is
        // valid JSON as it stands. For a Flag, any text other than "on" counts as false.
        switch (s.kind) {
        case SettingKind::Number:
        case SettingKind::Whole: out += value; break;
        case SettingKind::Flag: out += value == "on" ? "true" : "false"; break;
        case SettingKind::Choice:
        case SettingKind::List:
        case SettingKind::Text: out += jsonString(value); break;
        }
    };
    // The run's settings, then those of its files.
    for (const SettingRow<RunRequest>& row : runSettingTable())
        add(row.setting, row.field.format(row.setting, job.request));
    for (const SettingRow<CommandOptions>& row : fileSettingTable())
        add(row.setting, row.field.format(row.setting, options));
    out += "}";
    out += ",\"regions\":" + std::to_string(result.regionCount);
    out += ",\"largest_regions\":[";
    for (std::size_t i = 0; i < result.largestRegions.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(result.largestRegions[i]);
    }
    out += "]";
    out += ",\"seconds\":{";
    // Value i is written under kStageNames[i], so the order in byStage and the order of the names
    // must change together.
    const auto seconds = result.seconds.byStage();
    for (std::size_t i = 0; i < seconds.size(); ++i)
        out += (i ? ",\"" : "\"") + std::string(kStageNames[i]) + "\":" + jsonNumber(seconds[i]);
    out += "},\"warnings\":[";
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        if (i)
            out += ',';
        out += jsonString(result.warnings[i]);
    }
    out += "],\"written\":[";
    for (std::size_t i = 0; i < result.written.size(); ++i) {
        if (i)
            out += ',';
        out += jsonString(result.written[i]);
    }
    return out + "]}";
}

}  // namespace qelt::batch
