#include "shell/segment_app.h"

#include "shell/about_dialog.h"
#include "shell/command_ids.h"
#include "shell/main_frame.h"

#include <QAction>
#include <QIcon>
#include <QScreen>
#include <QSettings>

namespace qelt {

CSegmentApp::CSegmentApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // The application's name captions message boxes; no display name is set, so Qt adds
    // nothing to the window titles. Nothing is ever stored under the organisation.
    setApplicationName(QStringLiteral("QELT v1.0"));
    setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    setApplicationVersion(QStringLiteral("1.0.0.1"));
    setDesktopFileName(QStringLiteral("qelt"));
    // Qt's own file dialog keeps its history in the user's settings; point those at a
    // place where no file can be made, so that the program leaves nothing behind.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    setWindowIcon(QIcon(QStringLiteral(":/qelt/qelt.png")));
}

// The frame goes before the records it works on and before the application itself.
CSegmentApp::~CSegmentApp() = default;

bool CSegmentApp::InitInstance()
{
    m_mainWnd = std::make_unique<CMainFrame>(m_settings, m_imageState, m_random);
    connect(m_mainWnd->action(ID_APP_ABOUT), &QAction::triggered, this, &CSegmentApp::OnAbout);
    connect(m_mainWnd->action(ID_APP_EXIT), &QAction::triggered, m_mainWnd.get(), &QWidget::close);
    // A default size the way a desktop gives one to a new window: most of the screen.
    if (const QScreen* screen = primaryScreen())
        m_mainWnd->resize(screen->availableSize() * 3 / 4);
    m_mainWnd->show();
    return true;
}

void CSegmentApp::OnAbout()
{
    CAboutDialog dialog(m_mainWnd.get());
    dialog.exec();
}

}  // namespace qelt
