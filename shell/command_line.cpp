/*
 * Turns the program's arguments into one record saying whether to run, print something or refuse.
 * The same reader serves two passes: with complete false it reports only help and version
 * requests, and with it true it also takes the file and refuses what it does not know.
 */
#include "shell/command_line.h"

namespace qelt {

std::string desktopUsage()
{
    return "Usage: qelt [--explore] [FILE]\n"
           "Segments colour pictures by merging regions, in a window.\n"
           "\n"
           "  FILE       a picture to load at start, as File > Load an image does\n"
           "  --explore  add the inspector dock and the Explore menu: live Q, zoom and pan,\n"
           "             boundaries, pinned results, saving the picture and the labels\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n";
}

DesktopCommandLine readDesktopCommandLine(const std::vector<std::string>& arguments, bool complete)
{
    DesktopCommandLine line;
    bool optionsEnd = false;
    for (const std::string& argument : arguments) {
        // A lone "-" is taken as a file name, and so is everything after "--".
        const bool option = !optionsEnd && argument.size() > 1 && argument[0] == '-';
        if (option && argument == "--") {
            optionsEnd = true;
        } else if (option && (argument == "--help" || argument == "-h")) {
            line.action = DesktopCommandLine::Action::Help;
            return line;
        } else if (option && argument == "--version") {
            line.action = DesktopCommandLine::Action::Version;
            return line;
        } else if (!complete) {
            // Qt's own options may still be present in this pass, so nothing else is judged yet.
            // "--" has already been honoured above: in "-- --help" the second word is a file.
            continue;
        } else if (option && argument == "--explore") {
            line.explore = true;
        } else if (option) {
            line.action = DesktopCommandLine::Action::Refuse;
            line.refusal = "unknown option '" + argument + "'";
            return line;
        } else if (!line.file.empty()) {
            line.action = DesktopCommandLine::Action::Refuse;
            line.refusal = "one picture at a time: '" + line.file + "' and '" + argument + "'";
            return line;
        } else {
            line.file = argument;
        }
    }
    return line;
}

}  // namespace qelt
