#include "batch/setting_table.h"

#include "batch/picture_job.h"
#include "picture/picture_file.h"

#include <cstdio>
#include <limits>

namespace qelt::batch {
namespace {

constexpr long long kIntMost = std::numeric_limits<int>::max();
constexpr long long kIntLeast = std::numeric_limits<int>::min();

template <std::size_t N>
std::vector<std::string> listOf(const std::array<const char*, N>& names)
{
    return {names.begin(), names.end()};
}

// "a, b or c"
std::string eitherOf(const std::vector<std::string>& values)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + values[i];
    return out;
}

std::string joined(const std::vector<std::string>& values, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : separator) + values[i];
    return out;
}

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The allowed values of an option, for messages, when its table row does not say them.
std::string meaningOf(const Setting& s)
{
    switch (s.kind) {
    case SettingKind::Number: return "a positive finite number";
    case SettingKind::Choice:
    case SettingKind::List: return "one of " + joined(s.values, ", ");
    case SettingKind::Whole:
        if (s.lowest == kIntLeast && s.highest == kIntMost)
            return "a whole number";
        if (s.highest == kIntMost)
            return "a whole number of " + std::to_string(s.lowest) + " or more";
        return "a whole number from " + std::to_string(s.lowest) + " to " + std::to_string(s.highest);
    case SettingKind::Text:
    case SettingKind::Flag: break;
    }
    return "";
}

// A help line with its fields filled in.
std::string filled(std::string line, const Setting& s)
{
    for (const auto& [field, text] : helpFields(s))
        for (std::size_t at = line.find(field); at != std::string::npos; at = line.find(field, at + text.size()))
            line.replace(at, field.size(), text);
    return line;
}

std::vector<Setting> makeTable()
{
    const SegmentationSettings settings{};
    const PictureJob job{};
    const char* segmentation = "Segmentation";
    const char* output = "Output";
    const char* running = "Running";
    using K = SettingKind;
    std::vector<Setting> table{
        {"q", 'q', "VALUE", K::Number, {}, 0, 0, numberText(settings.q), "", segmentation,
         {"complexity parameter Q, a positive finite number",
          "(default {default}). The larger Q, the stricter the merge test:",
          "it accepts fewer merges, which up to a point leaves more,",
          "smaller regions. Past that point most regions are tiny,",
          "and tiny regions are joined to their left neighbours",
          "whatever their colours, so the count falls again (a",
          "451 x 300 photograph: 20 regions at Q 32, 691 at 4096,", "179 at 1000000)"}},
        {"connexity", 'c', "SHAPE", K::Choice, listOf(kConnexityNames), 0, 0, nameOf(settings.connexity), "",
         segmentation, {"{choices} (default {default})"}},
        {"noise", 'n', "KIND", K::Choice, listOf(kNoiseNames), 0, 0, nameOf(settings.noise), "", segmentation,
         {"{choices} (default {default})"}},
        {"amount", 'a', "N", K::Whole, {}, kIntLeast, kIntMost, std::to_string(settings.noiseAmount), "", segmentation,
         {"percentage of pixels for transmission and salt-pepper,",
          "0 to 100; deviation in colour levels for normal, 0 or", "more (default {default})"}},
        {"occlusions", 'm', "MODE", K::Choice, listOf(kOcclusionNames), 0, 0, nameOf(settings.occlusions), "",
         segmentation, {"{choices}: whether regions that do not", "touch may merge (default {default})"}},
        {"seed", 0, "N", K::Whole, {}, 0, std::numeric_limits<std::uint32_t>::max(), std::to_string(job.seed), "",
         segmentation, {"where each picture's random stream starts, {lowest} to {highest}", "(default {default})"}},

        {"out-dir", 'o', "DIR", K::Text, {}, 0, 0, job.outDir, "a folder name", output,
         {"folder of the results (default: the current folder); with",
          "several pictures, or a FOLDER's, each picture's files go to",
          "DIR/<stem>/, numbered on (DIR/<stem>-2/, ...) for pictures",
          "sharing a stem ('-' has the stem stdin)"}},
        {"write", 'w', "LIST", K::List, listOf(kWritableNames), 0, 0, joined(kDefaultWriteSet.names(), ","), "",
         output,
         {"comma list of {list}; several", "-w write all they name (default {default}):",
          "  segments  segments.png, every region in a colour of its own",
          "  mean      mean.png, every pixel in its region's mean colour",
          "  noisy     noisy.png, the picture as it was segmented",
          "  region    region.png, the region of rank --region",
          "  labels    labels.npy, int32 array (height, width) of region numbers"}},
        {"region", 0, "RANK", K::Whole, {}, 0, kIntMost, std::to_string(job.chosenRegion), "", output,
         {"size rank of the region in region.png, 0 the largest (default {default})"}},
        {"export-regions", 'x', "", K::Flag, {}, 0, 0, settings.exportRegions ? "on" : "off", "", output,
         {"also write the largest regions as QELT-RegionNN.tif (default {default})"}},

        {"recursive", 'r', "", K::Flag, {}, 0, 0, "", "", running,
         {"a FOLDER's subfolders too (links to folders are not followed)"}},
        {"jobs", 'j', "N", K::Whole, {}, 0, kIntMost, std::to_string(kDefaultJobs), "", running,
         {"pictures segmented at once, 0 for one per core this process may",
          "use: those of its affinity mask, within its CPU quota (default {default})"}},
        {"threads", 0, "N", K::Whole, {}, 0, kMaxThreads, std::to_string(kDefaultThreads), "", running,
         {"threads of each picture's segmentation, {lowest} to {highest}; 0 for the",
          "cores this process may use divided by the pictures segmented at",
          "once, at least 1 (default {default}); the results are the same for every N"}},
        {"max-pixels", 0, "N", K::Whole, {}, 1, kMaxPicturePixels, std::to_string(job.maxPixels), "", running,
         {"refuse pictures of more than N pixels, from their headers,", "before reading them (default and most {highest})"}},
        {"json", 0, "", K::Flag, {}, 0, 0, "", "", running, {"one JSON object per picture per line on standard output"}},
        {"verbose", 'v', "", K::Flag, {}, 0, 0, "", "", running,
         {"the decoder's notes and the segmentation's progress", "lines on standard error"}},
        {"help", 'h', "", K::Flag, {}, 0, 0, "", "", running, {"this text"}},
        {"version", 0, "", K::Flag, {}, 0, 0, "", "", running, {"the program's version"}},
    };
    for (Setting& s : table) {
        if (s.meaning.empty())
            s.meaning = meaningOf(s);
        s.helpTemplate = s.help;
        for (std::string& line : s.help)
            line = filled(line, s);
    }
    return table;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> helpFields(const Setting& s)
{
    return {
        {"{default}", s.defaultValue},
        {"{lowest}", std::to_string(s.lowest)},
        {"{highest}", std::to_string(s.highest)},
        {"{choices}", eitherOf(s.values)},
        {"{list}", joined(s.values, ", ")},
    };
}

std::span<const Setting> settingTable()
{
    static const std::vector<Setting> table = makeTable();
    return table;
}

const Setting* settingNamed(std::string_view name)
{
    for (const Setting& s : settingTable())
        if (name == s.name)
            return &s;
    return nullptr;
}

const Setting* settingWithShortName(char shortName)
{
    for (const Setting& s : settingTable())
        if (shortName != 0 && s.shortName == shortName)
            return &s;
    return nullptr;
}

}  // namespace qelt::batch
