/*
 * Builds, once, the table of settings that a run request takes, and converts each setting between
 * its text and its typed value. Each row pairs a description with a field that parses a text into
 * the request and formats the stored value back, so one table serves options, messages and help.
 * Parsing a row goes through the checkers here, whose refusals quote the setting's meaning; that
 * text, like the default and the help lines, is filled in while the table is built, before a
 * caller can see a row. Choices are tied to their enums by position: the index of a name in its
 * list is the enumerator's number.
 */
#include "run/setting_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qelt {
namespace {

// The int limits held as long long, the type of Setting's bounds; meaningOf takes a bound equal to
// one of them as no bound worth telling the user.
constexpr long long kIntMost = std::numeric_limits<int>::max();
constexpr long long kIntLeast = std::numeric_limits<int>::min();

// The index found is cast straight to the enum, so the list must stand in the order of the
// enumerators: "salt-pepper" is at index 2 of kNoiseValues and gives the Noise numbered 2. The
// match is exact, so the display text "Planar" finds nothing.
template <typename Value, std::size_t N>
std::optional<Value> valueNamed(const std::array<ValueName, N>& values, std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == values[i].name)
            return static_cast<Value>(i);
    return std::nullopt;
}

// The value's entry; a value outside the list (the window's settings store any number) has
// the first one's.
template <std::size_t N>
const ValueName& entryAt(const std::array<ValueName, N>& values, int value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? values[static_cast<std::size_t>(value)] : values[0];
}

// Keeps the order of the list, because parseChoice returns a position in the result as the enum's
// value.
template <std::size_t N>
std::vector<std::string> names(const std::array<ValueName, N>& values)
{
    std::vector<std::string> out;
    for (const ValueName& value : values)
        out.emplace_back(value.name);
    return out;
}

template <std::size_t N>
std::vector<std::string> displays(const std::array<ValueName, N>& values)
{
    std::vector<std::string> out;
    for (const ValueName& value : values)
        out.emplace_back(value.display);
    return out;
}

// "a, b or c"
std::string eitherOf(const std::vector<std::string>& values)
{
    std::string out;
    // The test for the first value comes before the one for the last, so a single value gets no "
    // or "; two give "a or b", and an empty list gives an empty text.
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

// The allowed values of a setting, for messages, when its row does not say them.
std::string meaningOf(const Setting& s)
{
    switch (s.kind) {
    case SettingKind::Number: return "a positive finite number";
    case SettingKind::Choice:
    case SettingKind::List: return "one of " + joined(s.values, ", ");
    case SettingKind::Whole:
        // Both limits must be tested before the upper one alone, or an unbounded setting such as
        // the noise amount would read "a whole number of -2147483648 or more". The thread count, 0
        // to 1024, falls through to the last form.
        if (s.lowest == kIntLeast && s.highest == kIntMost)
            return "a whole number";
        if (s.highest == kIntMost)
            return "a whole number of " + std::to_string(s.lowest) + " or more";
        return "a whole number from " + std::to_string(s.lowest) + " to " + std::to_string(s.highest);
    case SettingKind::Text: return "a name";
    case SettingKind::Flag: return "on or off";
    }
    return "";
}

// A help line with its fields filled in.
std::string filled(std::string line, const Setting& s)
{
    // Replaces every occurrence of each field. The search resumes behind the inserted text, so a
    // replacement that held its own field name could not loop for ever.
    for (const auto& [field, text] : helpFields(s))
        for (std::size_t at = line.find(field); at != std::string::npos; at = line.find(field, at + text.size()))
            line.replace(at, field.size(), text);
    return line;
}

// Needs s.meaning, so the setting must have been through completeSetting; a Q of "0" then gives
// "'0' is not a positive finite number".
Failure refused(const Setting& s, std::string_view text)
{
    std::string reason = "'";
    reason.append(text).append("' is not ").append(s.meaning);
    return Failure{std::move(reason)};
}

template <auto Member>
SettingRow<RunRequest> settingRow(Setting setting)
{
    SettingRow<RunRequest> row{std::move(setting), fieldOf<Member>()};
    return row;
}

// A field of the request's settings.
template <auto Member>
SettingRow<RunRequest> settingsRow(Setting setting)
{
    // The lambda is generic and returns a reference because lifted calls it both on a mutable
    // request, to store a parsed value, and on a const one, to format it.
    return {std::move(setting),
            lifted<RunRequest>(fieldOf<Member>(), [](auto& request) -> auto& { return request.settings; })};
}

std::vector<SettingRow<RunRequest>> makeTable()
{
    const char* segmentation = "Segmentation";
    const char* output = "Output";
    const char* running = "Running";
    using K = SettingKind;
    using S = SegmentationSettings;
    // The Setting values are given by position, so their order must follow the struct. The closing
    // true sets recorded; the threads row leaves it out and so stays unrecorded, as the thread
    // count does not change a result.
    std::vector<SettingRow<RunRequest>> table{
        settingsRow<&S::q>({"q", 'q', "VALUE", K::Number, {}, {}, 0, 0, segmentation,
                            {"complexity parameter Q, a positive finite number",
                             "(default {default}). The larger Q, the stricter the merge test:",
                             "it accepts fewer merges, which up to a point leaves more,",
                             "smaller regions. Past that point most regions are tiny,",
                             "and tiny regions are joined to their left neighbours",
                             "whatever their colours, so the count falls again (a",
                             "451 x 300 photograph: 20 regions at Q 32, 691 at 4096,", "179 at 1000000)"},
                            true}),
        settingsRow<&S::connexity>({"connexity", 'c', "SHAPE", K::Choice, names(kConnexityValues),
                                    displays(kConnexityValues), 0, 0, segmentation,
                                    {"{choices} (default {default})"}, true}),
        settingsRow<&S::noise>({"noise", 'n', "KIND", K::Choice, names(kNoiseValues), displays(kNoiseValues), 0, 0,
                                segmentation, {"{choices} (default {default})"}, true}),
        settingsRow<&S::noiseAmount>({"amount", 'a', "N", K::Whole, {}, {}, kIntLeast, kIntMost, segmentation,
                                      {"percentage of pixels for transmission and salt-pepper,",
                                       "0 to 100; deviation in colour levels for normal, 0 or", "more (default {default})"},
                                      true}),
        settingsRow<&S::occlusions>({"occlusions", 'm', "MODE", K::Choice, names(kOcclusionValues),
                                     displays(kOcclusionValues), 0, 0, segmentation,
                                     {"{choices}: whether regions that do not", "touch may merge (default {default})"},
                                     true}),
        settingsRow<&S::exportRegions>({"export-regions", 'x', "", K::Flag, {}, {}, 0, 0, output,
                                        {"also write the 15 largest regions as QELT-RegionNN.tif, NN",
                                         "the region's label; they are listed largest first",
                                         "(default {default})"},
                                        true}),
        settingRow<&RunRequest::seed>({"seed", 0, "N", K::Whole, {}, {}, 0, std::numeric_limits<std::uint32_t>::max(),
                                       segmentation,
                                       {"where each picture's random stream starts, {lowest} to {highest}",
                                        "(default {default})"},
                                       true}),
        settingRow<&RunRequest::threads>({"threads", 0, "N", K::Whole, {}, {}, 0, kMaxThreads, running,
                                          {"threads of each picture's segmentation, {lowest} to {highest}; 0 for the",
                                           "cores this process may use divided by the pictures segmented at",
                                           "once, at least 1 (default {default}); the results are the same for every N"}}),
    };
    // Defaults are formatted from a freshly made request by each row's own field, so the help
    // follows the initial values in RunRequest without a second copy to keep in step.
    const RunRequest fresh{};
    for (SettingRow<RunRequest>& row : table)
        completeSetting(row.setting, row.field.format(row.setting, fresh));
    return table;
}

}  // namespace

const char* nameOf(Connexity connexity) { return entryAt(kConnexityValues, static_cast<int>(connexity)).name; }
const char* nameOf(Noise noise) { return entryAt(kNoiseValues, static_cast<int>(noise)).name; }
const char* nameOf(Occlusions occlusions) { return entryAt(kOcclusionValues, static_cast<int>(occlusions)).name; }
const char* displayTextOf(Connexity connexity)
{
    return entryAt(kConnexityValues, static_cast<int>(connexity)).display;
}
const char* displayTextOf(Noise noise) { return entryAt(kNoiseValues, static_cast<int>(noise)).display; }
const char* displayTextOf(Occlusions occlusions)
{
    return entryAt(kOcclusionValues, static_cast<int>(occlusions)).display;
}

std::optional<Connexity> connexityNamed(std::string_view name) { return valueNamed<Connexity>(kConnexityValues, name); }
std::optional<Noise> noiseNamed(std::string_view name) { return valueNamed<Noise>(kNoiseValues, name); }
std::optional<Occlusions> occlusionsNamed(std::string_view name)
{
    return valueNamed<Occlusions>(kOcclusionValues, name);
}

AmountRange amountRange(Noise noise)
{
    constexpr int most = std::numeric_limits<int>::max();
    // No noise, and any number outside the enum, leave the switch for the unrestricted range at
    // the end, since the amount is then unused.
    switch (noise) {
    case Noise::Transmission:
    case Noise::SaltPepper:
        return {0, 100, "a percentage of pixels from 0 to 100"};
    case Noise::Normal:
        return {0, most, "a deviation of 0 or more colour levels"};
    case Noise::None:
        break;
    }
    return {std::numeric_limits<int>::min(), most, "a whole number"};
}

// Complements the table's amount row, which takes any int because a row cannot see which noise is
// chosen. Taking long long lets an amount beyond int be compared before it is narrowed. For
// transmission and 150 the failure reads "150 is not a percentage of pixels from 0 to 100, as
// transmission noise takes".
Outcome<> checkAmount(Noise noise, long long amount)
{
    const AmountRange range = amountRange(noise);
    if (amount >= range.lowest && amount <= range.highest)
        return {};
    return Failure{std::to_string(amount) + " is not " + range.meaning + ", as " + nameOf(noise) + " noise takes"};
}

std::string numberText(double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars writes
    // no terminating zero, hence the string is built up to its end pointer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

Outcome<double> parseNumber(const Setting& s, std::string_view text)
{
    // strtod needs a zero-terminated text, which a string_view does not promise.
    const std::string whole(text);
    // strtod would skip leading white space, so " 5" has to be refused beforehand.
    if (whole.empty() || std::isspace(static_cast<unsigned char>(whole[0])))
        return refused(s, text);
    char* end = nullptr;
    // "12x" stops at the x and is refused by the test of *end; "1e400" overflows to infinity,
    // which isfinite refuses along with "inf" and "nan".
    const double value = std::strtod(whole.c_str(), &end);
    // Q divides the merge test's bound: 0 would accept every merge, a negative Q none.
    if (!std::isfinite(value) || *end != '\0' || value <= 0)
        return refused(s, text);
    return value;
}

Outcome<long long> parseWhole(const Setting& s, std::string_view text)
{
    const std::string whole(text);
    // Without the test for empty, strtoll would read "" as 0 with end at the terminator, and a
    // setting whose range includes 0 would accept it.
    if (whole.empty() || std::isspace(static_cast<unsigned char>(whole[0])))
        return refused(s, text);
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(whole.c_str(), &end, 10);
    // A number too long for long long is caught by errno, "1.5" by the character left at end, and
    // 5000 threads by the range. The range also has to fit the member's type, because fieldOf
    // casts the result to it unchecked.
    if (errno != 0 || *end != '\0' || value < s.lowest || value > s.highest)
        return refused(s, text);
    return value;
}

// Returns the position in s.values, which fieldOf casts to the setting's enum.
Outcome<int> parseChoice(const Setting& s, std::string_view text)
{
    for (std::size_t i = 0; i < s.values.size(); ++i)
        if (text == s.values[i])
            return static_cast<int>(i);
    return refused(s, text);
}

// Takes exactly the two words that fieldOf's format writes for a flag; "true" or "1" is refused.
Outcome<bool> parseFlag(const Setting& s, std::string_view text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return refused(s, text);
}

// Reads s.defaultValue, so the default must be set first. A field that does not suit the setting
// still has a text: {choices} is empty for a number.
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

// The order matters: the default is stored before the lines that quote it are filled, and the
// template is copied before help is overwritten. Call it once per setting, since a second call
// would save the filled lines as the template.
void completeSetting(Setting& s, std::string defaultValue)
{
    s.defaultValue = std::move(defaultValue);
    if (s.meaning.empty())
        s.meaning = meaningOf(s);
    s.helpTemplate = s.help;
    for (std::string& line : s.help)
        line = filled(line, s);
}

std::span<const SettingRow<RunRequest>> runSettingTable()
{
    // Built on the first call; the language makes concurrent first calls wait for it. The vector
    // is const, so spans and row pointers into it stay valid until the program ends.
    static const std::vector<SettingRow<RunRequest>> table = makeTable();
    return table;
}

// Takes the long name as the table writes it, such as "export-regions" with its hyphen. The row
// returned belongs to the static table and must not be freed.
const SettingRow<RunRequest>* runSettingNamed(std::string_view name)
{
    for (const SettingRow<RunRequest>& row : runSettingTable())
        if (name == row.setting.name)
            return &row;
    return nullptr;
}

}  // namespace qelt
