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

// Reads the program's arguments (without the program's name). Before the application
// exists only --help and --version are looked for, so that they need no display; once Qt
// has taken its own options out, the rest is read with `complete`.
DesktopCommandLine readDesktopCommandLine(const std::vector<std::string>& arguments, bool complete);

// The text of --help.
std::string desktopUsage();

}  // namespace qelt
