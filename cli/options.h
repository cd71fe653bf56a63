#pragma once

#include "batch/picture_job.h"
#include "batch/setting_table.h"
#include "run/settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qelt::cli {

// Everything the command line decides: the options of the table, and the pictures.
struct ToolOptions : batch::CommandOptions {
    std::vector<std::string> images;  // files and folders, as given
};

// What the command line asks for.
struct ParseOutcome {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    ToolOptions options;
    std::string message;  // the usage error, when there is one
    // Settings that are allowed but probably not meant, for standard error.
    std::vector<std::string> warnings;
};

// Reads the arguments that follow the program's name.
ParseOutcome parseArguments(const std::vector<std::string>& args);

// The threads of each picture's run: the number asked for, or for 0 the cores divided among
// the pictures segmented at once, at least 1.
int threadsPerPicture(int requested, int workers, unsigned cores);

// The text of --help: every option with its default and allowed values.
std::string helpText();

}  // namespace qelt::cli
