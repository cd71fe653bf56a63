#pragma once

#include <string>
#include <vector>

namespace qelt {

// What the desktop program was asked to do on its command line.
struct DesktopCommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    bool explore = false;  // --explore: the inspector and the Explore menu
    std::string file;      // a picture to load at start, as Load loads it; empty for none
    std::string refusal;   // why the command line was refused
};

// Reads the program's arguments (without the program's name). --help and --version win
// wherever they stand. Before the application exists (`qtOptionsTaken` false) Qt's own
// options (-platform, -display, -style...) and their values are passed over, so that a
// command line to refuse is refused before any display is needed; once Qt has taken them
// out, everything left is read.
DesktopCommandLine readDesktopCommandLine(const std::vector<std::string>& arguments, bool qtOptionsTaken);

// The text of --help.
std::string desktopUsage();

}  // namespace qelt
