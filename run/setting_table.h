#pragma once

#include "base/outcome.h"
#include "run/settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qelt {

// A value of a setting: the name the tool, the JSON lines and Python give it, and the text
// the window shows for it.
struct ValueName {
    const char* name;
    const char* display;
};

// The values of each setting, in the order of the values.
inline constexpr std::array<ValueName, 3> kConnexityValues{
    {{"planar", "Planar"}, {"cylindrical", "Cylindrical"}, {"spherical", "Spherical"}}};
inline constexpr std::array<ValueName, 4> kNoiseValues{
    {{"none", "None"}, {"transmission", "Transmission"}, {"salt-pepper", "Salt/Pepper"}, {"normal", "Normal"}}};
inline constexpr std::array<ValueName, 3> kOcclusionValues{
    {{"none", "No Merge"}, {"merge", "Merge"}, {"merge-sort", "MergeSort"}}};

template <std::size_t N>
constexpr std::array<const char*, N> namesOf(const std::array<ValueName, N>& values)
{
    std::array<const char*, N> names{};
    for (std::size_t i = 0; i < N; ++i)
        names[i] = values[i].name;
    return names;
}

inline constexpr std::array<const char*, 3> kConnexityNames = namesOf(kConnexityValues);
inline constexpr std::array<const char*, 4> kNoiseNames = namesOf(kNoiseValues);
inline constexpr std::array<const char*, 3> kOcclusionNames = namesOf(kOcclusionValues);

// The most threads one picture's run takes.
inline constexpr int kMaxThreads = 1024;

const char* nameOf(Connexity connexity);
const char* nameOf(Noise noise);
const char* nameOf(Occlusions occlusions);
// The window's texts of the values: "Planar", "Salt/Pepper", "No Merge".
const char* displayTextOf(Connexity connexity);
const char* displayTextOf(Noise noise);
const char* displayTextOf(Occlusions occlusions);

std::optional<Connexity> connexityNamed(std::string_view name);
std::optional<Noise> noiseNamed(std::string_view name);
std::optional<Occlusions> occlusionsNamed(std::string_view name);

// The noise amounts a model means: a percentage of pixels for transmission and salt-pepper
// noise, a deviation in colour levels for normal noise; without noise the amount is unused.
struct AmountRange {
    int lowest;
    int highest;
    const char* meaning;  // for messages: "a percentage of pixels from 0 to 100", ...
};
AmountRange amountRange(Noise noise);

// Whether the noise takes the amount, and if not why.
Outcome<> checkAmount(Noise noise, long long amount);

// What a setting takes.
enum class SettingKind {
    Number,  // a positive finite number
    Whole,   // a whole number from lowest to highest
    Choice,  // one of the value names
    List,    // a comma list of the value names
    Text,    // any text but the empty one
    Flag,    // nothing: given or not ("on" or "off" where a value is written)
};

// What a setting is, for every face that shows, takes or checks it: the tool's options and
// --help, the Python keywords, checks and stubs, the JSON line, the window's texts and ranges.
struct Setting {
    const char* name;       // the long option; the Python keyword is the same with '_' for '-'
    char shortName;         // 0: none
    const char* metavar;    // what --help calls its value; "" for a flag
    SettingKind kind;
    std::vector<std::string> values;    // the names a choice or a list takes, in the order of the values
    std::vector<std::string> displays;  // the window's texts of those values, where it shows them
    long long lowest;       // the range of a whole number
    long long highest;
    const char* section;    // the heading of --help it is listed under
    std::vector<std::string> help;  // its lines in --help, the first beside the option, with fields
                                    // ({default}, {lowest}, {highest}, {choices}, {list}) filled
    // Part of what a result is made from: the JSON line of a result names its value.
    bool recorded = false;
    std::string meaning{};       // the allowed values, for messages: "a whole number of 0 or more"
    std::string defaultValue{};  // as the tool takes it: the formatted value of a fresh record
    // The help lines as written, with the fields still in them: the Python commands fill them
    // with their own defaults.
    std::vector<std::string> helpTemplate{};
};

// The fields a help line may hold ({default}, {lowest}, {highest}, {choices}, {list}) and
// their text for this setting.
std::vector<std::pair<std::string, std::string>> helpFields(const Setting& s);

// Fills in the setting's meaning (when empty), its default and its help lines.
void completeSetting(Setting& s, std::string defaultValue);

// A setting's value in a record: parse checks a text as the setting allows it and stores it
// (failing with the reason, "'0' is not a positive finite number"); format writes the stored
// value as parse takes it back.
template <typename Record>
struct SettingField {
    std::function<Outcome<>(const Setting&, std::string_view, Record&)> parse;
    std::function<std::string(const Setting&, const Record&)> format;
};

// One row of a table of settings: what the setting is and where its value lives.
template <typename Record>
struct SettingRow {
    Setting setting;
    SettingField<Record> field;
};

// The value a text stands for, checked as the setting allows it; the failure is the reason.
Outcome<double> parseNumber(const Setting& s, std::string_view text);
Outcome<long long> parseWhole(const Setting& s, std::string_view text);
Outcome<int> parseChoice(const Setting& s, std::string_view text);
Outcome<bool> parseFlag(const Setting& s, std::string_view text);
// The shortest text that parseNumber reads back as the same double.
std::string numberText(double value);

namespace detail {
template <typename>
struct MemberOf;
template <typename Class, typename Value>
struct MemberOf<Value Class::*> {
    using Record = Class;
    using Type = Value;
};
}  // namespace detail

// The field of a record's member, parsed and formatted by the setting's kind: a double is a
// number, an integer a whole number, an enum a choice (its value the index of the name), a
// bool or int flag "on" or "off", a string a text.
template <auto Member>
SettingField<typename detail::MemberOf<decltype(Member)>::Record> fieldOf()
{
    using Record = typename detail::MemberOf<decltype(Member)>::Record;
    using Value = typename detail::MemberOf<decltype(Member)>::Type;
    SettingField<Record> field;
    field.parse = [](const Setting& s, std::string_view text, Record& record) -> Outcome<> {
        if constexpr (std::is_same_v<Value, double>) {
            const Outcome<double> value = parseNumber(s, text);
            if (!value)
                return Failure{value.error()};
            record.*Member = value.value();
        } else if constexpr (std::is_enum_v<Value>) {
            const Outcome<int> value = parseChoice(s, text);
            if (!value)
                return Failure{value.error()};
            record.*Member = static_cast<Value>(value.value());
        } else if constexpr (std::is_same_v<Value, std::string>) {
            if (text.empty())
                return Failure{std::string("'' is not ").append(s.meaning)};
            record.*Member = std::string(text);
        } else {
            static_assert(std::is_integral_v<Value>);
            if (s.kind == SettingKind::Flag) {
                const Outcome<bool> value = parseFlag(s, text);
                if (!value)
                    return Failure{value.error()};
                record.*Member = static_cast<Value>(value.value() ? 1 : 0);
            } else {
                const Outcome<long long> value = parseWhole(s, text);
                if (!value)
                    return Failure{value.error()};
                record.*Member = static_cast<Value>(value.value());
            }
        }
        return {};
    };
    field.format = [](const Setting& s, const Record& record) -> std::string {
        const Value& value = record.*Member;
        if constexpr (std::is_same_v<Value, double>)
            return numberText(value);
        else if constexpr (std::is_enum_v<Value>)
            return nameOf(value);
        else if constexpr (std::is_same_v<Value, std::string>)
            return value;
        else if (s.kind == SettingKind::Flag)
            return value ? "on" : "off";
        else
            return std::to_string(value);
    };
    return field;
}

// The same field seen from an outer record, which holds the inner one where `inner` finds it
// ([](auto& outer) -> auto& { return outer.request; }).
template <typename Outer, typename Inner, typename Find>
SettingField<Outer> lifted(const SettingField<Inner>& field, Find inner)
{
    return {[parse = field.parse, inner](const Setting& s, std::string_view text, Outer& outer) {
                return parse(s, text, inner(outer));
            },
            [format = field.format, inner](const Setting& s, const Outer& outer) { return format(s, inner(outer)); }};
}

// Every setting of a run, in the order --help lists them within their sections and the JSON
// line names them: Q, the connexity, the noise and its amount, the occlusion mode, the export
// of the largest regions, the seed, the threads.
std::span<const SettingRow<RunRequest>> runSettingTable();

// The run's setting of that name, or null.
const SettingRow<RunRequest>* runSettingNamed(std::string_view name);

}  // namespace qelt
