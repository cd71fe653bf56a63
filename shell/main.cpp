#include "shell/command_line.h"
#include "shell/main_frame.h"
#include "shell/segment_app.h"

#include <QFile>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints text on the standard output; false, with the reason on the error output, if it
// could not be written.
bool print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::perror("qelt: standard output");
        return false;
    }
    return true;
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace

int main(int argc, char** argv)
{
    using qelt::DesktopCommandLine;
    // --help, --version and a line to refuse end before any window or display is needed.
    const DesktopCommandLine early = qelt::readDesktopCommandLine(argumentsOf(argc, argv), false);
    if (early.action == DesktopCommandLine::Action::Help)
        return print(qelt::desktopUsage()) ? 0 : 1;
    if (early.action == DesktopCommandLine::Action::Version)
        return print("qelt " QELT_VERSION "\n") ? 0 : 1;
    if (early.action == DesktopCommandLine::Action::Refuse) {
        std::fprintf(stderr, "qelt: %s (see qelt --help)\n", early.refusal.c_str());
        return 2;
    }

    qelt::CSegmentApp app(argc, argv);
    // Qt has taken its own options (-platform, -display...) out of argv.
    const DesktopCommandLine line = qelt::readDesktopCommandLine(argumentsOf(argc, argv), true);
    if (line.action == DesktopCommandLine::Action::Refuse) {
        std::fprintf(stderr, "qelt: %s (see qelt --help)\n", line.refusal.c_str());
        return 2;
    }
    if (!app.InitInstance())
        return 1;
    if (line.explore)
        app.mainFrame()->enableExploration();
    if (!line.file.empty()) {
        // Loaded as Load loads it; the window stays, without a picture, when it does not load.
        const qelt::Outcome<> loaded = app.mainFrame()->commands().OpenImage(QFile::decodeName(line.file.c_str()));
        if (!loaded)
            std::fprintf(stderr, "qelt: %s\n", loaded.error().c_str());
    }
    return app.exec();
}
