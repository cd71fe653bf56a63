/*
 * Builds the main window around the segmentation view: menus, toolbar, status bar and, when asked
 * for, an exploration mode with a dock and a menu of its own. Actions are made once, kept by
 * command id and shared by the menus and the toolbar, so they have to exist before either is
 * built. The image actions lead to the image commands object, which answers with signals that
 * update the status text, caption, title and recent files. The exploration controls are read from
 * a store when that mode starts and written back as they change.
 */
#include "shell/main_frame.h"

#include "shell/inspector.h"
#include "shell/lock_key_state.h"
#include "shell/explore_settings.h"
#include "shell/options_dialog.h"
#include "shell/region_table_dialog.h"
#include "shell/shortcuts_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QSlider>
#include <QSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QActionGroup>
#include <QFileInfo>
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
    // The macro declares a function in the scope where it is used, so it has to stand outside any
    // namespace; this helper therefore comes before namespace qelt.
    Q_INIT_RESOURCE(qelt);
}

namespace qelt {

namespace {

const char* const kFrameTitle = "QELT v1.0 (Dorvane 2003)";
const char* const kIdleMessage = "Ready";

}  // namespace

// Members are built in the order the class declares them, whatever the order written here, and
// m_commands is handed m_view. Keep the view declared first.
CMainFrame::CMainFrame(SegmentationSettings& settings, ImageState& state, RandomStream& random)
    : m_settings(settings), m_view(settings, state), m_commands(settings, state, random, m_view)
{
    // Has to come before OnCreate, whose actions name their icons by :/qelt paths.
    initShellResources();
    setWindowTitle(QString::fromLatin1(kFrameTitle));
    OnCreate();
}

CMainFrame::~CMainFrame() = default;

// Builds the window in a fixed order: createActions fills the map that createMenus and
// createToolBar read through action(), which gives null for an id not made yet.
void CMainFrame::OnCreate()
{
    // The view fills the client area inside a sunken edge of its own; the frame draws none.
    m_view.setObjectName(QStringLiteral("view"));
    m_viewEdge.setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    auto* edgeLayout = new QVBoxLayout(&m_viewEdge);
    edgeLayout->setContentsMargins(0, 0, 0, 0);
    // Without OpenGL a blank stand-in takes the view's place in the window.
    edgeLayout->addWidget(m_view.windowWidget());
    // The window becomes the parent of this widget, which is also a member. Members are destroyed
    // before the QMainWindow base and a dying widget leaves its parent, so it is not deleted
    // twice. Setting another central widget later would make Qt delete this one.
    setCentralWidget(&m_viewEdge);
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    // The view takes the keys whenever the frame is given the focus.
    setFocusProxy(m_view.windowWidget());
}

// Makes an action owned by the frame and files it under its id for action() to find. A second call
// with the same id replaces the entry, while the earlier action lives on as a child of the frame.
QAction* CMainFrame::makeAction(CommandId id, const QString& text, const QString& prompt, const QString& tip,
                                const QString& image)
{
    auto* action = image.isEmpty() ? new QAction(text, this) : new QAction(QIcon(image), text, this);
    action->setData(static_cast<int>(id));
    // Both the menus and the toolbar's event filter read the prompt from here when an item is
    // highlighted; an empty one blanks the message pane.
    action->setStatusTip(prompt);
    // Given an empty tip, Qt falls back on the action's text, so a toolbar button would still pop
    // one up; eventFilter holds that back.
    action->setToolTip(tip);
    // The images belong to the toolbar; menu items show text only.
    action->setIconVisibleInMenu(false);
    m_actions[id] = action;
    return action;
}

// Makes the commands and ties them to their receivers. Nothing is placed in a menu or on the
// toolbar yet; only the accelerators at the end are added to the window itself.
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
    // The commands never touch the status bar themselves: their progress and messages arrive here
    // as text.
    connect(&commands, &ImageCommands::statusText, this, &CMainFrame::showStatusText);
    // The settings and help dialogs are the frame's.
    connect(action(ID_OPTIONS), &QAction::triggered, this, &CMainFrame::OnOptions);
    connect(action(ID_KEY_SHORTCUTS), &QAction::triggered, this, &CMainFrame::OnKeyShortcuts);

    // The bar toggles carry a check mark while their bar shows.
    QAction* toolbarToggle = action(ID_VIEW_TOOLBAR);
    toolbarToggle->setCheckable(true);
    // Ticked before the connection is made: the toolbar is only added to the window later, in
    // createToolBar, and must not be told to show itself before that.
    toolbarToggle->setChecked(true);
    connect(toolbarToggle, &QAction::toggled, &m_toolBar, &QWidget::setVisible);
    // The tie runs both ways, so closing a floating toolbar also clears the tick. It does not go
    // round for ever, because setChecked sends toggled only when the state really changes.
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
    // Each entry may carry several keys for one command: Ctrl+C and Ctrl+Insert both end in the
    // single action ID_EDIT_COPY.
    for (const auto& accelerator : accelerators) {
        QAction* key = makeAction(accelerator.id, QString(), QString(), QString());
        key->setShortcuts(accelerator.keys);
        key->setShortcutContext(Qt::WindowShortcut);
        // A shortcut works only once its action belongs to a widget. These are in no menu, so the
        // window has to hold them for their keys to be caught.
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
        // The prompt is written here because event() drops the status tips Qt would send for the
        // same items.
        connect(menu, &QMenu::hovered, this, [this](QAction* item) { m_statusBar.showMessage(item->statusTip()); });
        connect(menu, &QMenu::aboutToHide, this, &CMainFrame::showIdleMessage);
    }
}

// Fills the toolbar from the shared actions, so a button and its menu item have the same state and
// handler. The event filters come last, since a button exists only after its action has been
// added.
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
        // Separators have a widget too, but no prompt to show, so they get no filter.
        if (QWidget* button = m_toolBar.widgetForAction(item); button != nullptr && !item->isSeparator())
            button->installEventFilter(this);
    }
}

// Sets up the message pane and the three lock-key panes. The panes have to be in m_indicators
// before the first updateIndicators, which uses each pointer without checking it.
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
        // The width is fixed from the full name plus 12 pixels, because updateIndicators empties
        // the text when a key is off; without a minimum the pane would shrink and its neighbours
        // would move.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString::fromLatin1(names[i])) + 12);
        // Permanent widgets sit at the right end and are not covered by showMessage, so prompts
        // and lock keys can show together.
        m_statusBar.addPermanentWidget(pane);
        m_indicators[i] = pane;
    }
    showIdleMessage();
    updateIndicators();
    // The lock keys can change while another window has the keyboard: look at them often.
    m_indicatorTimer.setInterval(250);
    // The first reading is made by hand above; the timer then repeats it four times a second.
    connect(&m_indicatorTimer, &QTimer::timeout, this, &CMainFrame::updateIndicators);
    m_indicatorTimer.start();
}

// Gives null for an id that was never made. The code that builds the menus and the toolbar uses
// the result unchecked, so an id used there needs its makeAction call first.
QAction* CMainFrame::action(CommandId id) const
{
    const auto found = m_actions.find(id);
    return found != m_actions.end() ? found->second : nullptr;
}

// The index follows the order in createStatusBar: 0 is CAP, 1 is NUM, 2 is SCRL. Anything else
// gives null.
QLabel* CMainFrame::indicatorPane(int index) const
{
    return index >= 0 && index < 3 ? m_indicators[index] : nullptr;
}

void CMainFrame::showStatusText(const QString& text)
{
    // Painted at once: a long command that follows keeps the text on screen while it runs.
    m_statusBar.showMessage(text);
    // showMessage alone only schedules the painting, which would wait for the event loop, and that
    // stands still while a command runs.
    m_statusBar.repaint();
}

void CMainFrame::showIdleMessage()
{
    m_statusBar.showMessage(QString::fromLatin1(kIdleMessage));
}

// The order of on[] and names[] has to match the panes made in createStatusBar, as one index
// serves all three. With no X server every key reads as off and the panes stay blank.
void CMainFrame::updateIndicators()
{
    const LockKeyState keys = LockKeyState::read();
    const bool on[3] = {keys.caps, keys.num, keys.scroll};
    const char* const names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        const QString text = on[i] ? QString::fromLatin1(names[i]) : QString();
        // This runs on every tick of the timer, so a pane is touched only when its text differs.
        if (m_indicators[i]->text() != text)
            m_indicators[i]->setText(text);
    }
}

void CMainFrame::OnOptions()
{
    // Changed settings take effect at the next segmentation; nothing is redrawn.
    COptionsDialog dialog(m_settings, this);
    // The answer of the dialog is not looked at: the inspector is refreshed after a cancel as
    // well, which then shows the same values again. Outside the exploration mode there is no
    // inspector to refresh.
    dialog.exec();
    if (m_inspector != nullptr)
        m_inspector->showSettings();
}

// Turns the exploration mode on for the rest of the window's life. The inspector doubles as the
// mark that this has been done, so a second call adds no second menu or connection. The controls
// come first, then their connections, then the kept values.
void CMainFrame::enableExploration()
{
    if (m_inspector != nullptr)
        return;
    ImageCommands& commands = m_commands;
    commands.setExploring(true);
    // Recent files are the one thing the exploration mode keeps between runs of the program.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // An empty path means the platform offers no place for configuration; the mode then works
    // without keeping recent files or settings. A list that cannot be read is reported and does
    // not stop the mode either.
    if (!store.isEmpty()) {
        if (const Outcome<> read = commands.keepRecentFilesIn(store + QStringLiteral("/qelt/recent-files")); !read)
            std::fprintf(stderr, "qelt: recent files not read: %s\n", read.error().c_str());
    }
    m_inspector = new Inspector(m_settings, commands, this);
    addDockWidget(Qt::RightDockWidgetArea, m_inspector);
    connect(&m_view, &CSegmentView::pointerOverPicture, m_inspector, &Inspector::showPointer);
    connect(&m_view, &CSegmentView::pictureClicked, &commands, &ImageCommands::pickRegion);
    connect(&commands, &ImageCommands::regionPicked, m_inspector, &Inspector::showPicked);
    connect(&m_view, &CSegmentView::zoomChanged, m_inspector, &Inspector::showZoom);
    connect(m_inspector, &Inspector::regionKey, &commands, &ImageCommands::OnKeyDown);
    // zoomChanged tells only of later changes, so the present zoom is shown by hand once.
    m_inspector->showZoom(m_view.zoom());
    // Files dropped on the window are loaded.
    setAcceptDrops(true);

    m_exploreMenu = menuBar()->addMenu(QStringLiteral("E&xplore"));
    m_exploreMenu->setObjectName(QStringLiteral("explore"));
    // Makes one item of the menu. The object name is what exploreAction searches for, so it has to
    // be unique within the menu; the window-wide shortcut works while the focus is on the picture
    // or in the dock.
    auto add = [this](const char* name, const QString& text, const QKeySequence& key) {
        QAction* item = m_exploreMenu->addAction(text);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(key);
        item->setShortcutContext(Qt::WindowShortcut);
        return item;
    };
    connect(add("fit", QStringLiteral("&Fit to window"), QKeySequence(Qt::CTRL | Qt::Key_0)), &QAction::triggered,
            &m_view, &CSegmentView::fitToWindow);
    QAction* zoomIn = add("zoomIn", QStringLiteral("Zoom &in"), QKeySequence(Qt::CTRL | Qt::Key_Equal));
    // Replaces the single key set by add() with two, because on many keyboards the plus sign needs
    // Shift while the equals key does not.
    zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)});
    // Zooming in multiplies by 1.25 and zooming out by 1 / 1.25 = 0.8; as 1.25 x 0.8 = 1, one step
    // undoes the other.
    connect(zoomIn, &QAction::triggered, this, [this] { m_view.zoomBy(1.25); });
    connect(add("zoomOut", QStringLiteral("Zoom &out"), QKeySequence(Qt::CTRL | Qt::Key_Minus)), &QAction::triggered,
            this, [this] { m_view.zoomBy(1.0 / 1.25); });
    // Q's slider takes the keys: the arrows step Q by 2^(1/100), Page Up and Down double and halve it.
    connect(add("adjustQ", QStringLiteral("Adjust &Q"), QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered, this,
            [this] {
                // Shown first, since a hidden slider cannot take the keyboard focus.
                m_inspector->show();
                m_inspector->qSlider().setFocus();
            });
    // Escape gives the keys back to the picture: the region keys, Space to pan.
    connect(add("picture", QStringLiteral("Back to the pictu&re"), QKeySequence(Qt::Key_Escape)), &QAction::triggered,
            this, [this] { m_view.windowWidget()->setFocus(); });
    QAction* boundaries = add("boundaries", QStringLiteral("Region &boundaries"), QKeySequence(Qt::CTRL | Qt::Key_E));
    boundaries->setCheckable(true);
    // Menu item and check box follow each other. Whichever is changed sets the other, and the echo
    // stops there because the state is already the same.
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
    // The output buffer's regions as it paints them, by mean colour, a colour each, or size.
    auto* colourGroup = new QActionGroup(this);
    // One table serves both the building of the items and, further down, the search for the kept
    // colouring, so a new colouring needs only one more row here.
    const struct {
        const char* name;
        const char* text;
        int key;
        RegionColours colours;
    } colourings[] = {{"colourOutput", "Colours of the o&utput", Qt::Key_1, RegionColours::Output},
                      {"colourMean", "Colour by &mean colour", Qt::Key_2, RegionColours::Mean},
                      {"colourLabels", "Colour by la&bel", Qt::Key_3, RegionColours::Labels},
                      {"colourSize", "Colour by si&ze", Qt::Key_4, RegionColours::Size}};
    for (const auto& colouring : colourings) {
        QAction* item = add(colouring.name, QString::fromLatin1(colouring.text), QKeySequence(Qt::CTRL | colouring.key));
        item->setCheckable(true);
        // Output starts ticked, and stays so if the kept value matches no row of the table.
        item->setChecked(colouring.colours == RegionColours::Output);
        colourGroup->addAction(item);
        // Copied for the lambda, which runs long after the table and the loop variable are gone.
        const RegionColours colours = colouring.colours;
        // triggered comes from the user's choice only, not from setChecked, so ticking an item in
        // code neither recolours nor writes the store.
        connect(item, &QAction::triggered, this, [this, colours] {
            m_commands.setRegionColours(colours);
            keepExploreSettings();
        });
    }
    QAction* scaleBar = add("scaleBar", QStringLiteral("Scale ba&r"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    scaleBar->setCheckable(true);
    // toggled answers setChecked as well as the user, so the kept value reaches the view by this
    // same path.
    connect(scaleBar, &QAction::toggled, this, [this](bool on) {
        m_view.setScaleBar(on);
        keepExploreSettings();
    });
    connect(add("regionTable", QStringLiteral("Region &table..."), QKeySequence(Qt::CTRL | Qt::Key_T)),
            &QAction::triggered, this, &CMainFrame::OnRegionTable);
    m_exploreMenu->addSeparator();
    connect(add("savePicture", QStringLiteral("Save &picture as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
            &QAction::triggered, this, &CMainFrame::OnSavePicture);
    connect(add("saveLabels", QStringLiteral("Save &labels as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)),
            &QAction::triggered, this, &CMainFrame::OnSaveLabels);
    connect(add("saveRunLog", QStringLiteral("Save run lo&g as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)),
            &QAction::triggered, this, &CMainFrame::OnSaveRunLog);
    m_recentMenu = m_exploreMenu->addMenu(QStringLiteral("Recent &files"));
    m_recentMenu->setObjectName(QStringLiteral("recent"));
    m_exploreMenu->addSeparator();
    // This action belongs to the dock and is only lent to the menu; Qt keeps its tick in step with
    // the dock being shown or closed.
    QAction* showInspector = m_inspector->toggleViewAction();
    showInspector->setText(QStringLiteral("&Inspector"));
    m_exploreMenu->addAction(showInspector);
    // A new picture: no pin to flip to, and one more recent file.
    connect(&commands, &ImageCommands::pictureChanged, this, [this, flip, sideBySide] {
        // Clearing the ticks sends toggled, which takes the commands out of both pinned displays
        // too. Nothing is sent if they were clear already.
        flip->setChecked(false);
        sideBySide->setChecked(false);
        fillRecentMenu();
        // The title names the picture loaded.
        const QString& path = m_commands.picturePath();
        // For a picture at /data/cells.tif the title ends in " - cells.tif"; with no path it is
        // the plain frame title again.
        setWindowTitle(path.isEmpty() ? QString::fromLatin1(kFrameTitle)
                                      : QString::fromLatin1(kFrameTitle) + QStringLiteral(" - ") + QFileInfo(path).fileName());
    });
    connect(&commands, &ImageCommands::displayChanged, this, &CMainFrame::showWhatIsShown);
    connect(&commands, &ImageCommands::pictureChanged, this, &CMainFrame::showWhatIsShown);
    // createMenus connected only the menus that existed then, so this one needs the same two
    // connections for its prompts.
    connect(m_exploreMenu, &QMenu::hovered, this, [this](QAction* item) { m_statusBar.showMessage(item->statusTip()); });
    connect(m_exploreMenu, &QMenu::aboutToHide, this, &CMainFrame::showIdleMessage);
    fillRecentMenu();

    // The mode's own controls as they were left, kept whenever they change.
    if (!store.isEmpty())
        m_exploreStore = store + QStringLiteral("/qelt/explore.ini");
    // With no store the defaults of ExploreSettings are applied in the same way, so the controls
    // start from a known state in both cases.
    const ExploreSettings kept = m_exploreStore.isEmpty() ? ExploreSettings{} : readExploreSettings(m_exploreStore);
    m_inspector->opacitySlider().setValue(kept.boundaryOpacity);
    m_inspector->boundariesBox().setChecked(kept.boundaries);
    m_inspector->seedBox().setValue(static_cast<int>(kept.noiseSeed));
    m_inspector->holdNoiseBox().setChecked(kept.holdNoise);
    for (const auto& colouring : colourings) {
        // The name comes from the same table that made the items, so the lookup finds one. Ticking
        // it unticks Output through the exclusive group.
        if (colouring.colours == kept.colours)
            exploreAction(QString::fromLatin1(colouring.name))->setChecked(true);
    }
    // Passed on by hand, since setChecked above does not send the triggered signal that would do
    // it.
    m_commands.setRegionColours(kept.colours);
    scaleBar->setChecked(kept.scaleBar);
    m_inspector->setVisible(kept.inspectorShown);
    // These four controls are connected after their kept values are set, so that setting them does
    // not write the store in return.
    connect(&m_inspector->boundariesBox(), &QCheckBox::toggled, this, &CMainFrame::keepExploreSettings);
    // Released rather than moved: a drag across the slider writes the file once, at its end.
    connect(&m_inspector->opacitySlider(), &QSlider::sliderReleased, this, &CMainFrame::keepExploreSettings);
    connect(&m_inspector->holdNoiseBox(), &QCheckBox::toggled, this, &CMainFrame::keepExploreSettings);
    connect(&m_inspector->seedBox(), &QSpinBox::valueChanged, this, &CMainFrame::keepExploreSettings);
    // A window closing hides its dock too: that is no choice to keep.
    connect(showInspector, &QAction::toggled, this, [this] {
        if (isVisible())
            keepExploreSettings();
    });
}

// Gathers the whole record afresh from the controls, the commands and the view, and writes all of
// it whichever value changed. A setting added to the record has to be read here and put back in
// enableExploration, or it returns to its default at each write.
void CMainFrame::keepExploreSettings()
{
    if (m_exploreStore.isEmpty() || m_inspector == nullptr)
        return;
    ExploreSettings settings;
    settings.boundaries = m_inspector->boundariesBox().isChecked();
    settings.boundaryOpacity = m_inspector->opacitySlider().value();
    settings.holdNoise = m_inspector->holdNoiseBox().isChecked();
    settings.noiseSeed = static_cast<std::uint32_t>(m_inspector->seedBox().value());
    settings.colours = m_commands.regionColours();
    settings.scaleBar = m_view.scaleBar();
    settings.inspectorShown = m_inspector->toggleViewAction()->isChecked();
    // A convenience: a store that cannot be written is reported and nothing else changes.
    if (const Outcome<> written = writeExploreSettings(m_exploreStore, settings); !written)
        std::fprintf(stderr, "qelt: explore settings not kept: %s\n", written.error().c_str());
}

void CMainFrame::showWhatIsShown()
{
    const QString shown = m_commands.shownResult();
    // The test rests on how shownResult words its answer: a text that begins with "pinned" is put
    // after "Showing the ", any other clears the caption. Changing that wording means changing
    // this line.
    m_view.setCaption(shown.startsWith(QLatin1String("pinned")) ? QStringLiteral("Showing the ") + shown : QString());
}

// Asks for a file name and gives back an empty string when the dialog is cancelled, which each
// caller takes as nothing to save. The dialog opens in the picture's own folder, or in the current
// one while no picture has a path.
QString CMainFrame::askSaveName(const QString& title, const QString& name, const QString& filters, const QString& suffix)
{
    const QString& picture = m_commands.picturePath();
    const QString folder = picture.isEmpty() ? QDir::currentPath() : QFileInfo(picture).absolutePath();
    QFileDialog dialog(this, title, QDir(folder).filePath(name), filters);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix takes the chosen filter's.
    dialog.setDefaultSuffix(suffix);
    // Choosing the PNG filter turns a typed "cells" into "cells.png". A name typed with its own
    // suffix keeps it, whatever the filter.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        if (filter.contains(QLatin1String("*.png")))
            dialog.setDefaultSuffix(QStringLiteral("png"));
        else if (filter.contains(QLatin1String("*.npy")))
            dialog.setDefaultSuffix(QStringLiteral("npy"));
        else if (filter.contains(QLatin1String("*.csv")))
            dialog.setDefaultSuffix(QStringLiteral("csv"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void CMainFrame::OnSaveRunLog()
{
    const QString path = askSaveName(QStringLiteral("Save run log as"), QStringLiteral("runs.csv"),
                                     QStringLiteral("CSV table (*.csv)"), QStringLiteral("csv"));
    if (!path.isEmpty())
        reportFailure(m_commands.saveRunLog(path));
}

void CMainFrame::OnRegionTable()
{
    const RegionTable& table = m_commands.regionTable();
    // Before a first segmentation there are no rows, so a line in the status bar stands in for an
    // empty dialog.
    if (table.regions.empty()) {
        showStatusText(QStringLiteral("No segmentation to list"));
        return;
    }
    RegionTableDialog dialog(table, m_commands.imageState().imageHeight, this);
    dialog.exec();
}

// Finds an item by the object name add() gave it; null before the mode is on or for an unknown
// name. The inspector's item is not found this way, as it is the dock's child and not the menu's.
QAction* CMainFrame::exploreAction(const QString& name) const
{
    return m_exploreMenu != nullptr ? m_exploreMenu->findChild<QAction*>(name) : nullptr;
}

// Rebuilds the submenu from the commands' list, once at the start of the mode and again for each
// new picture, so the items always follow that list's order.
void CMainFrame::fillRecentMenu()
{
    m_recentMenu->clear();
    for (const QString& path : m_commands.recentFiles()) {
        QAction* item = m_recentMenu->addAction(path);
        // The path is captured by value, as the list it came from may change before the item is
        // chosen. A file that does not open brings up a message box.
        connect(item, &QAction::triggered, this, [this, path] { reportFailure(m_commands.OpenImage(path)); });
    }
    // With no recent file the submenu is greyed out instead of opening empty.
    m_recentMenu->setEnabled(!m_recentMenu->isEmpty());
}

// Shows the reason of a failed outcome in a box the user has to close; a success passes without a
// word.
void CMainFrame::reportFailure(const Outcome<>& outcome)
{
    if (!outcome)
        QMessageBox::warning(this, QStringLiteral("QELT v1.0"), QString::fromStdString(outcome.error()));
}

void CMainFrame::OnSavePicture()
{
    // completeBaseName cuts only the last suffix: scan.01.tif suggests scan.01-shown.png. Without
    // a picture the base is empty and the name becomes picture-shown.png.
    const QString base = QFileInfo(m_commands.picturePath()).completeBaseName();
    const QString path = askSaveName(QStringLiteral("Save picture as"),
                                     (base.isEmpty() ? QStringLiteral("picture") : base) + QStringLiteral("-shown.png"),
                                     QStringLiteral("PNG picture (*.png)"), QStringLiteral("png"));
    if (!path.isEmpty())
        reportFailure(m_commands.savePicture(path));
}

void CMainFrame::OnSaveLabels()
{
    const QString base = QFileInfo(m_commands.picturePath()).completeBaseName();
    // The NumPy filter stands first, so npy is the matching suffix to start with. Picking the PNG
    // filter changes the suffix inside askSaveName.
    const QString path = askSaveName(QStringLiteral("Save labels as"),
                                     (base.isEmpty() ? QStringLiteral("picture") : base) + QStringLiteral("-labels.npy"),
                                     QStringLiteral("NumPy array (*.npy);;16-bit PNG (*.png)"), QStringLiteral("npy"));
    if (!path.isEmpty())
        reportFailure(m_commands.saveLabels(path));
}

// Decides whether a drag may be dropped here at all: Qt delivers the drop only if this event was
// accepted. Only the first address counts, so a web link in front of a local file refuses the
// whole drag.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (!exploring()) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    if (!exploring()) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    // Accepted before the file is opened, so the drag ends as taken even when the file then fails
    // to load.
    event->acceptProposedAction();
    // Only the first of several dropped files is loaded, as with the open dialog; the reason
    // a file does not load shows in the status bar.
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
    // Every other event needs the base class, which handles the layout, the docks and the bars.
    // Only status tips stop above; left to Qt, they would write to the same pane, and the empty
    // tip sent on leaving an item would wipe out "Ready".
    return QMainWindow::event(event);
}

// Hands on any focus that reaches the frame itself, so the region keys go to the picture.
void CMainFrame::focusInEvent(QFocusEvent*)
{
    m_view.windowWidget()->setFocus();
}

// Sees the events of the toolbar buttons before they do. Entering and leaving only change the
// message pane and then go on as usual, so the button still draws its highlight; the tooltip event
// is the one that ends here.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QToolButton*>(watched);
    if (button != nullptr && button->defaultAction() != nullptr) {
        switch (event->type()) {
        case QEvent::Enter:
            // Load has an empty prompt, so pointing at it blanks the pane, while Save snapshot
            // shows its sentence.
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
