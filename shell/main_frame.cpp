#include "shell/main_frame.h"

#include "shell/inspector.h"
#include "shell/lock_key_state.h"
#include "shell/options_dialog.h"
#include "shell/shortcuts_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QSlider>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

// The compiled-in images live in the shell library; pull them in explicitly.
static void initShellResources()
{
    Q_INIT_RESOURCE(qelt);
}

namespace qelt {

namespace {

const char* const kFrameTitle = "QELT v1.0 (Dorvane 2003)";
const char* const kIdleMessage = "Ready";

}  // namespace

CMainFrame::CMainFrame(SegmentationSettings& settings, ImageState& state, RandomStream& random)
    : m_settings(settings), m_view(settings, state), m_commands(settings, state, random, m_view)
{
    initShellResources();
    setWindowTitle(QString::fromLatin1(kFrameTitle));
    OnCreate();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::OnCreate()
{
    // The view fills the client area inside a sunken edge of its own; the frame draws none.
    m_view.setObjectName(QStringLiteral("view"));
    m_viewEdge.setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    auto* edgeLayout = new QVBoxLayout(&m_viewEdge);
    edgeLayout->setContentsMargins(0, 0, 0, 0);
    // Without OpenGL a blank stand-in takes the view's place in the window.
    edgeLayout->addWidget(m_view.windowWidget());
    setCentralWidget(&m_viewEdge);
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    // The view takes the keys whenever the frame is given the focus.
    setFocusProxy(m_view.windowWidget());
    setAcceptDrops(true);
}

QAction* CMainFrame::makeAction(CommandId id, const QString& text, const QString& prompt, const QString& tip,
                                const QString& image)
{
    auto* action = image.isEmpty() ? new QAction(text, this) : new QAction(QIcon(image), text, this);
    action->setData(static_cast<int>(id));
    action->setStatusTip(prompt);
    action->setToolTip(tip);
    // The images belong to the toolbar; menu items show text only.
    action->setIconVisibleInMenu(false);
    m_actions[id] = action;
    return action;
}

void CMainFrame::createActions()
{
    const QString none;
    makeAction(ID_LOAD_IMAGE, QStringLiteral("&Load an image"), none, none, QStringLiteral(":/qelt/load.png"));
    makeAction(ID_APP_EXIT, QStringLiteral("E&xit"), QStringLiteral("Quit the application; prompts to save documents"),
               QStringLiteral("Exit"));
    makeAction(ID_VIEW_TOOLBAR, QStringLiteral("&Toolbar"), QStringLiteral("Show or hide the toolbar"),
               QStringLiteral("Toggle ToolBar"));
    makeAction(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"), QStringLiteral("Show or hide the status bar"),
               QStringLiteral("Toggle StatusBar"));
    makeAction(ID_SAVE_SNAPSHOT, QStringLiteral("&Save snapshot"), QStringLiteral("Save snapshot of window into file image"),
               none, QStringLiteral(":/qelt/snapshot.png"));
    makeAction(ID_INPUT_BUFFER, QStringLiteral("&Input buffer"), none, none, QStringLiteral(":/qelt/input.png"));
    makeAction(ID_OUTPUT_BUFFER, QStringLiteral("&Output buffer"), none, none, QStringLiteral(":/qelt/output.png"));
    makeAction(ID_NOISE_BUFFER, QStringLiteral("&Noise buffer"), none, none, QStringLiteral(":/qelt/noise.png"));
    makeAction(ID_REGION_BUFFER, QStringLiteral("&Region buffer"), none, none, QStringLiteral(":/qelt/region.png"));
    makeAction(ID_OPTIONS, QStringLiteral("&Options"), none, none, QStringLiteral(":/qelt/options.png"));
    makeAction(ID_SEGMENTATION, QStringLiteral("&QELT Segmentation"), QStringLiteral("Segment the image using QELT"),
               none, QStringLiteral(":/qelt/segment.png"));
    makeAction(ID_APP_ABOUT, QStringLiteral("&About QELT..."),
               QStringLiteral("Display program information, version number and copyright"), QStringLiteral("About"));
    makeAction(ID_KEY_SHORTCUTS, QStringLiteral("&Key shortcuts"), none, none);

    // The image commands act on the image state; the view draws what they show.
    ImageCommands& commands = m_commands;
    connect(action(ID_LOAD_IMAGE), &QAction::triggered, &commands, &ImageCommands::OnLoadImage);
    connect(action(ID_SEGMENTATION), &QAction::triggered, &commands, &ImageCommands::OnSegmentation);
    connect(action(ID_SAVE_SNAPSHOT), &QAction::triggered, &commands, &ImageCommands::OnSaveSnapshot);
    connect(action(ID_INPUT_BUFFER), &QAction::triggered, &commands, &ImageCommands::OnInputBuffer);
    connect(action(ID_OUTPUT_BUFFER), &QAction::triggered, &commands, &ImageCommands::OnOutputBuffer);
    connect(action(ID_NOISE_BUFFER), &QAction::triggered, &commands, &ImageCommands::OnNoiseBuffer);
    connect(action(ID_REGION_BUFFER), &QAction::triggered, &commands, &ImageCommands::OnRegionBuffer);
    connect(&commands, &ImageCommands::statusText, this, &CMainFrame::showStatusText);
    // The settings and help dialogs are the frame's.
    connect(action(ID_OPTIONS), &QAction::triggered, this, &CMainFrame::OnOptions);
    connect(action(ID_KEY_SHORTCUTS), &QAction::triggered, this, &CMainFrame::OnKeyShortcuts);

    // The bar toggles carry a check mark while their bar shows.
    QAction* toolbarToggle = action(ID_VIEW_TOOLBAR);
    toolbarToggle->setCheckable(true);
    toolbarToggle->setChecked(true);
    connect(toolbarToggle, &QAction::toggled, &m_toolBar, &QWidget::setVisible);
    connect(&m_toolBar, &QToolBar::visibilityChanged, toolbarToggle, &QAction::setChecked);
    QAction* statusToggle = action(ID_VIEW_STATUS_BAR);
    statusToggle->setCheckable(true);
    statusToggle->setChecked(true);
    connect(statusToggle, &QAction::toggled, &m_statusBar, &QWidget::setVisible);

    // Edit and pane keys are taken by the frame and do nothing; they never reach the view.
    const struct {
        CommandId id;
        QList<QKeySequence> keys;
    } accelerators[] = {
        {ID_EDIT_COPY, {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
        {ID_EDIT_PASTE, {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
        {ID_EDIT_CUT, {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
        {ID_EDIT_UNDO, {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
        {ID_NEXT_PANE, {QKeySequence(Qt::Key_F6)}},
        {ID_PREV_PANE, {QKeySequence(Qt::SHIFT | Qt::Key_F6)}},
    };
    for (const auto& accelerator : accelerators) {
        QAction* key = makeAction(accelerator.id, QString(), QString(), QString());
        key->setShortcuts(accelerator.keys);
        key->setShortcutContext(Qt::WindowShortcut);
        addAction(key);
    }
}

void CMainFrame::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(action(ID_LOAD_IMAGE));
    file->addAction(action(ID_APP_EXIT));
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(action(ID_VIEW_TOOLBAR));
    view->addAction(action(ID_VIEW_STATUS_BAR));
    view->addAction(action(ID_SAVE_SNAPSHOT));
    view->addAction(action(ID_INPUT_BUFFER));
    view->addAction(action(ID_OUTPUT_BUFFER));
    view->addAction(action(ID_NOISE_BUFFER));
    view->addAction(action(ID_REGION_BUFFER));
    QMenu* qelt = menuBar()->addMenu(QStringLiteral("QELT"));
    qelt->addAction(action(ID_OPTIONS));
    qelt->addAction(action(ID_SEGMENTATION));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(action(ID_APP_ABOUT));
    help->addAction(action(ID_KEY_SHORTCUTS));

    // A highlighted item shows its prompt (empty when it has none); a closed menu, "Ready".
    for (QMenu* menu : {file, view, qelt, help}) {
        connect(menu, &QMenu::hovered, this, [this](QAction* item) { m_statusBar.showMessage(item->statusTip()); });
        connect(menu, &QMenu::aboutToHide, this, &CMainFrame::showIdleMessage);
    }
}

void CMainFrame::createToolBar()
{
    m_toolBar.setObjectName(QStringLiteral("toolbar"));
    m_toolBar.setIconSize(QSize(32, 32));
    m_toolBar.setMovable(true);
    m_toolBar.setFloatable(true);
    m_toolBar.setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar.addAction(action(ID_LOAD_IMAGE));
    m_toolBar.addSeparator();
    m_toolBar.addAction(action(ID_OPTIONS));
    m_toolBar.addSeparator();
    m_toolBar.addAction(action(ID_SEGMENTATION));
    m_toolBar.addSeparator();
    m_toolBar.addAction(action(ID_INPUT_BUFFER));
    m_toolBar.addAction(action(ID_NOISE_BUFFER));
    m_toolBar.addAction(action(ID_OUTPUT_BUFFER));
    m_toolBar.addAction(action(ID_REGION_BUFFER));
    m_toolBar.addSeparator();
    m_toolBar.addAction(action(ID_SAVE_SNAPSHOT));
    addToolBar(Qt::TopToolBarArea, &m_toolBar);
    // The buttons' prompts go to the status bar by hand; none of them has a tooltip.
    for (QAction* item : m_toolBar.actions()) {
        if (QWidget* button = m_toolBar.widgetForAction(item); button != nullptr && !item->isSeparator())
            button->installEventFilter(this);
    }
}

void CMainFrame::createStatusBar()
{
    m_statusBar.setObjectName(QStringLiteral("statusbar"));
    setStatusBar(&m_statusBar);
    const char* const names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        auto* pane = new QLabel(&m_statusBar);
        pane->setObjectName(QString::fromLatin1(names[i]));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString::fromLatin1(names[i])) + 12);
        m_statusBar.addPermanentWidget(pane);
        m_indicators[i] = pane;
    }
    showIdleMessage();
    updateIndicators();
    // The lock keys can change while another window has the keyboard: look at them often.
    m_indicatorTimer.setInterval(250);
    connect(&m_indicatorTimer, &QTimer::timeout, this, &CMainFrame::updateIndicators);
    m_indicatorTimer.start();
}

QAction* CMainFrame::action(CommandId id) const
{
    const auto found = m_actions.find(id);
    return found != m_actions.end() ? found->second : nullptr;
}

QLabel* CMainFrame::indicatorPane(int index) const
{
    return index >= 0 && index < 3 ? m_indicators[index] : nullptr;
}

void CMainFrame::showStatusText(const QString& text)
{
    // Painted at once: a long command that follows keeps the text on screen while it runs.
    m_statusBar.showMessage(text);
    m_statusBar.repaint();
}

void CMainFrame::showIdleMessage()
{
    m_statusBar.showMessage(QString::fromLatin1(kIdleMessage));
}

void CMainFrame::updateIndicators()
{
    const LockKeyState keys = LockKeyState::read();
    const bool on[3] = {keys.caps, keys.num, keys.scroll};
    const char* const names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        const QString text = on[i] ? QString::fromLatin1(names[i]) : QString();
        if (m_indicators[i]->text() != text)
            m_indicators[i]->setText(text);
    }
}

void CMainFrame::OnOptions()
{
    // Changed settings take effect at the next segmentation; nothing is redrawn.
    COptionsDialog dialog(m_settings, this);
    dialog.exec();
    if (m_inspector != nullptr)
        m_inspector->showSettings();
}

void CMainFrame::enableExploration()
{
    if (m_inspector != nullptr)
        return;
    ImageCommands& commands = m_commands;
    commands.setExploring(true);
    // Recent files are the one thing the exploration mode keeps between runs of the program.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!store.isEmpty()) {
        if (const auto failure = commands.keepRecentFilesIn(store + QStringLiteral("/qelt/recent-files")))
            std::fprintf(stderr, "qelt: recent files not read: %s\n", failure->c_str());
    }
    m_inspector = new Inspector(m_settings, commands, this);
    addDockWidget(Qt::RightDockWidgetArea, m_inspector);
    connect(&m_view, &CSegmentView::pointerOverPicture, m_inspector, &Inspector::showPointer);

    m_exploreMenu = menuBar()->addMenu(QStringLiteral("E&xplore"));
    m_exploreMenu->setObjectName(QStringLiteral("explore"));
    auto add = [this](const char* name, const QString& text, const QKeySequence& key) {
        QAction* item = m_exploreMenu->addAction(text);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(key);
        item->setShortcutContext(Qt::WindowShortcut);
        return item;
    };
    connect(add("fit", QStringLiteral("&Fit to window"), QKeySequence(Qt::CTRL | Qt::Key_0)), &QAction::triggered,
            &m_view, &CSegmentView::fitToWindow);
    // Q's slider takes the keys: the arrows step Q by 2^(1/100), Page Up and Down double and halve it.
    connect(add("adjustQ", QStringLiteral("Adjust &Q"), QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered, this,
            [this] {
                m_inspector->show();
                m_inspector->qSlider().setFocus();
            });
    QAction* boundaries = add("boundaries", QStringLiteral("Region &boundaries"), QKeySequence(Qt::CTRL | Qt::Key_E));
    boundaries->setCheckable(true);
    connect(boundaries, &QAction::toggled, &m_inspector->boundariesBox(), &QCheckBox::setChecked);
    connect(&m_inspector->boundariesBox(), &QCheckBox::toggled, boundaries, &QAction::setChecked);
    m_exploreMenu->addSeparator();
    connect(add("pin", QStringLiteral("&Pin result"), QKeySequence(Qt::CTRL | Qt::Key_P)), &QAction::triggered, this,
            [this] { m_commands.pinResult(); });
    QAction* flip = add("flip", QStringLiteral("Show pinned &result"), QKeySequence(Qt::CTRL | Qt::Key_F));
    flip->setCheckable(true);
    connect(flip, &QAction::toggled, &commands, &ImageCommands::setShowPinned);
    QAction* sideBySide = add("sideBySide", QStringLiteral("Pinned and current &side by side"), QKeySequence(Qt::CTRL | Qt::Key_B));
    sideBySide->setCheckable(true);
    connect(sideBySide, &QAction::toggled, &commands, &ImageCommands::setSideBySide);
    m_exploreMenu->addSeparator();
    connect(add("savePicture", QStringLiteral("Save &picture as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
            &QAction::triggered, this, &CMainFrame::OnSavePicture);
    connect(add("saveLabels", QStringLiteral("Save &labels as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)),
            &QAction::triggered, this, &CMainFrame::OnSaveLabels);
    m_recentMenu = m_exploreMenu->addMenu(QStringLiteral("Recent &files"));
    m_recentMenu->setObjectName(QStringLiteral("recent"));
    m_exploreMenu->addSeparator();
    QAction* showInspector = m_inspector->toggleViewAction();
    showInspector->setText(QStringLiteral("&Inspector"));
    m_exploreMenu->addAction(showInspector);
    // A new picture: no pin to flip to, and one more recent file.
    connect(&commands, &ImageCommands::pictureChanged, this, [this, flip, sideBySide] {
        flip->setChecked(false);
        sideBySide->setChecked(false);
        fillRecentMenu();
    });
    connect(m_exploreMenu, &QMenu::hovered, this, [this](QAction* item) { m_statusBar.showMessage(item->statusTip()); });
    connect(m_exploreMenu, &QMenu::aboutToHide, this, &CMainFrame::showIdleMessage);
    fillRecentMenu();
}

QAction* CMainFrame::exploreAction(const QString& name) const
{
    return m_exploreMenu != nullptr ? m_exploreMenu->findChild<QAction*>(name) : nullptr;
}

void CMainFrame::fillRecentMenu()
{
    m_recentMenu->clear();
    for (const QString& path : m_commands.recentFiles()) {
        QAction* item = m_recentMenu->addAction(path);
        connect(item, &QAction::triggered, this, [this, path] { reportFailure(m_commands.OpenImage(path)); });
    }
    m_recentMenu->setEnabled(!m_recentMenu->isEmpty());
}

void CMainFrame::reportFailure(const std::optional<std::string>& failure)
{
    if (failure)
        QMessageBox::warning(this, QStringLiteral("QELT v1.0"), QString::fromStdString(*failure));
}

void CMainFrame::OnSavePicture()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save picture as"), QString(),
                                                      QStringLiteral("PNG picture (*.png)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty())
        reportFailure(m_commands.savePicture(path));
}

void CMainFrame::OnSaveLabels()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save labels as"), QString(),
        QStringLiteral("NumPy array (*.npy);;16-bit PNG (*.png)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty())
        reportFailure(m_commands.saveLabels(path));
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    // Only the first of several dropped files is loaded, as with the open dialog.
    m_commands.OpenImage(urls.first().toLocalFile());
}

void CMainFrame::OnKeyShortcuts()
{
    CShortcutsDialog dialog(this);
    dialog.exec();
}

bool CMainFrame::event(QEvent* event)
{
    // The message pane is driven by the highlight itself (menus and toolbar buttons).
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

void CMainFrame::focusInEvent(QFocusEvent*)
{
    m_view.windowWidget()->setFocus();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QToolButton*>(watched);
    if (button != nullptr && button->defaultAction() != nullptr) {
        switch (event->type()) {
        case QEvent::Enter:
            m_statusBar.showMessage(button->defaultAction()->statusTip());
            break;
        case QEvent::Leave:
            showIdleMessage();
            break;
        case QEvent::ToolTip:
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QMenu* CMainFrame::createPopupMenu()
{
    // No context menu of bars: the View menu toggles them.
    return nullptr;
}

}  // namespace qelt
