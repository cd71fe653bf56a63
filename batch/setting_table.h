#pragma once

#include "batch/picture_job.h"
#include "run/setting_table.h"

#include <span>
#include <string_view>

namespace qelt::batch {

// qelt-segment's pictures at once by default (0: one per core).
inline constexpr int kDefaultJobs = 1;

using qelt::kMaxThreads;
using qelt::Setting;
using qelt::SettingKind;
using qelt::SettingRow;

// What a command of the tool or the Python package is asked, besides its pictures: each
// picture's job (all of it but the picture) and how the command runs them.
struct CommandOptions {
    PictureJob job;
    int jobs = kDefaultJobs;  // pictures segmented at once
    bool recursive = false;   // a folder's subfolders too
    bool json = false;        // one JSON line per picture on standard output
    bool verbose = false;     // the decoder's notes and the progress lines on standard error
    bool help = false;
    bool version = false;
};

// Every option of a picture's run and of the commands, declared once: the run's settings
// (runSettingTable) and those of the files and the commands. The tool parses its command line
// and prints its --help from this; the Python package takes its checks, defaults, keywords and
// the options of its commands from it; the JSON line names the recorded ones. Listed by
// sections (Segmentation, Output, Running), within a section the run's first.
std::span<const SettingRow<CommandOptions>> settingTable();

// The rows of settingTable() that are not the run's, in their own order.
std::span<const SettingRow<CommandOptions>> fileSettingTable();

// The option of that long name, or null.
const SettingRow<CommandOptions>* settingNamed(std::string_view name);
// The option of that short name, or null.
const SettingRow<CommandOptions>* settingWithShortName(char shortName);

}  // namespace qelt::batch
