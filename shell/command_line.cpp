#include "shell/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qelt {

namespace {

// The options the application object and its X11 platform take out of the arguments, written
// with one dash (Qt takes them with two as well). The first take a value: the next argument,
// or for some of them one after '='.
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry",
    "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-session", "-display", "-name", "-style", "-stylesheet"};
constexpr std::array<std::string_view, 6> kQtFlags = {"-reverse", "-testability", "-sync", "-widgetcount", "-nograb", "-dograb"};
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// How many arguments from `argument` on are one of Qt's options: 0 for none, 1 or 2.
int qtOptionLength(std::string_view argument)
{
    if (argument.size() > 2 && argument.substr(0, 2) == "--")
        argument.remove_prefix(1);
    const auto has = [argument](const auto& names) {
        return std::find(names.begin(), names.end(), argument) != names.end();
    };
    if (has(kQtOptionsWithValue))
        return 2;
    if (has(kQtFlags))
        return 1;
    for (std::string_view prefix : kQtOptionsWithEquals) {
        if (argument.substr(0, prefix.size()) == prefix)
            return 1;
    }
    return 0;
}

}  // namespace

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

DesktopCommandLine readDesktopCommandLine(const std::vector<std::string>& arguments, bool qtOptionsTaken)
{
    DesktopCommandLine line;
    // Help and version first: they answer whatever else the line holds.
    for (const std::string& argument : arguments) {
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            line.action = DesktopCommandLine::Action::Help;
            return line;
        }
        if (argument == "--version") {
            line.action = DesktopCommandLine::Action::Version;
            return line;
        }
    }
    bool optionsEnd = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        const bool option = !optionsEnd && argument.size() > 1 && argument[0] == '-';
        const int qtLength = option && !qtOptionsTaken ? qtOptionLength(argument) : 0;
        if (qtLength > 0) {
            at += static_cast<std::size_t>(qtLength - 1);
        } else if (option && argument == "--") {
            optionsEnd = true;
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
