#pragma once

#include "batch/names.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qelt::batch {

// The most threads one picture's run takes.
inline constexpr int kMaxThreads = 1024;
// qelt-segment's pictures at once, and threads of each picture's run (0: the cores shared
// among the pictures run at once).
inline constexpr int kDefaultJobs = 1;
inline constexpr int kDefaultThreads = 0;

// What an option takes.
enum class SettingKind {
    Number,  // a positive finite number
    Whole,   // a whole number from lowest to highest
    Choice,  // one of the value names
    List,    // a comma list of the value names
    Text,    // any text but the empty one
    Flag,    // nothing: given or not
};

// One option of a picture's run or of the tool, declared once: qelt-segment parses it and
// prints its --help from this, and the Python package takes its checks, defaults and the
// options of its commands from it.
struct Setting {
    const char* name;       // the long option; the Python keyword is the same with '_' for '-'
    char shortName;         // 0: none
    const char* metavar;    // what --help calls its value; "" for a flag
    SettingKind kind;
    std::vector<std::string> values;  // the names a choice or a list takes, in the order of the values
    long long lowest;       // the range of a whole number
    long long highest;
    std::string defaultValue;  // as given on the command line; "" when there is none to show
    std::string meaning;       // the allowed values, for messages: "a whole number of 0 or more"
    const char* section;       // the heading of --help it is listed under
    std::vector<std::string> help;  // its lines in --help, the first beside the option
    // The help lines as written, with the fields of helpFields() still in them: the Python
    // commands fill them with their own defaults.
    std::vector<std::string> helpTemplate{};
};

// The fields a help line may hold ({default}, {lowest}, {highest}, {choices}, {list}) and
// their text for this option.
std::vector<std::pair<std::string, std::string>> helpFields(const Setting& s);

// Every option, in the order --help lists them.
std::span<const Setting> settingTable();

// The option of that long name, or null.
const Setting* settingNamed(std::string_view name);
// The option of that short name, or null.
const Setting* settingWithShortName(char shortName);

}  // namespace qelt::batch
