#pragma once

#include "shell/main_frame.h"
#include "shell/segment_app.h"
#include "tests/support/resident_drivers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace qelt::test {

// Runs the QtTest object `Test`, made from the application, on the desktop program as it
// starts: the main window shown, the user's configuration in an empty directory of the
// test's own (the program must leave it empty), the graphics drivers kept loaded to the end.
template <typename Test>
int runOnDesktopProgram(int& argc, char** argv)
{
    QTemporaryDir configuration;
    if (!configuration.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    CSegmentApp app(argc, argv);
    if (!app.InitInstance() || !QTest::qWaitForWindowExposed(app.mainFrame()))
        return 1;
    keepDriversResident();
    Test test(app);
    return QTest::qExec(&test, argc, argv);
}

}  // namespace qelt::test
