#include "batch/json_line.h"

#include "batch/names.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qelt::batch {

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string pictureJson(const PictureResult& result, const PictureJob& job)
{
    std::string out = "{\"file\":" + jsonString(result.path);
    if (!result.ok)
        return out + ",\"error\":" + jsonString(result.error) + "}";

    const SegmentationSettings& s = job.settings;
    out += ",\"width\":" + std::to_string(result.width) + ",\"height\":" + std::to_string(result.height);
    out += ",\"settings\":{\"q\":" + jsonNumber(s.q) + ",\"connexity\":" + jsonString(nameOf(s.connexity)) +
           ",\"noise\":" + jsonString(nameOf(s.noise)) + ",\"amount\":" + std::to_string(s.noiseAmount) +
           ",\"occlusions\":" + jsonString(nameOf(s.occlusions)) +
           ",\"exportRegions\":" + (s.exportRegions == 1 ? "true" : "false") +
           ",\"seed\":" + std::to_string(job.seed) + ",\"region\":" + std::to_string(job.regionRank) + "}";
    out += ",\"regionCount\":" + std::to_string(result.regionCount);
    out += ",\"largestRegions\":[";
    for (std::size_t i = 0; i < result.largestRegions.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(result.largestRegions[i]);
    }
    out += "]";
    out += ",\"seconds\":{";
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
