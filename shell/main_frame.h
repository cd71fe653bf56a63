#pragma once

#include "shell/command_ids.h"
#include "shell/image_commands.h"
#include "view/segment_view.h"

#include <QFrame>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <map>
#include <optional>
#include <string>

class QLabel;
class QMenu;

namespace qelt {

class Inspector;

// The main window: menu, toolbar and status bar around the one view. It owns the image
// commands, which draw through the view, hands its focus to the view, shows the commands'
// texts in its status bar and opens the Options and Help dialogs itself.
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    CMainFrame(SegmentationSettings& settings, ImageState& state, RandomStream& random);
    ~CMainFrame() override;

    // The action of a menu item, toolbar button or accelerator, by command id.
    QAction* action(CommandId id) const;
    CSegmentView& view() { return m_view; }
    ImageCommands& commands() { return m_commands; }
    QToolBar& toolBar() { return m_toolBar; }
    QStatusBar& statusBarPanes() { return m_statusBar; }
    // The key-state panes, in order CAP, NUM, SCRL.
    QLabel* indicatorPane(int index) const;

    // The exploration mode: the inspector dock and the Explore menu after the classic ones,
    // whose entries stay as they are.
    void enableExploration();
    bool exploring() const { return m_inspector != nullptr; }
    Inspector* inspector() const { return m_inspector; }
    QMenu* exploreMenu() const { return m_exploreMenu; }
    // An entry of the Explore menu by its object name ("fit", "zoomIn", "zoomOut", "adjustQ",
    // "picture", "boundaries", "pin", "flip", "sideBySide", "colourOutput", "colourMean",
    // "colourLabels", "colourSize", "scaleBar", "regionTable", "savePicture", "saveLabels", "saveRunLog").
    QAction* exploreAction(const QString& name) const;

public slots:
    void OnOptions();
    void OnKeyShortcuts();
    void OnSavePicture();
    void OnSaveLabels();
    void OnSaveRunLog();
    void OnRegionTable();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* createPopupMenu() override;
    // Exploring, a file dropped on the window is loaded as Load loads it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnCreate();
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    QAction* makeAction(CommandId id, const QString& text, const QString& prompt, const QString& tip,
                        const QString& image = QString());
    void showIdleMessage();
    void updateIndicators();
    void fillRecentMenu();
    void reportFailure(const Outcome<>& outcome);
    void showStatusText(const QString& text);
    // Asks for a file to save, suggesting `name` beside the picture; empty when none is chosen.
    QString askSaveName(const QString& title, const QString& name, const QString& filters, const QString& suffix);
    void keepExploreSettings();
    void showWhatIsShown();

    SegmentationSettings& m_settings;  // what the Options dialog edits
    QStatusBar m_statusBar;
    QToolBar m_toolBar;
    QFrame m_viewEdge;  // the sunken edge around the view
    CSegmentView m_view;
    ImageCommands m_commands;  // made after the view it draws through, and gone before it
    std::map<int, QAction*> m_actions;  // owned by the frame as their Qt parent
    QLabel* m_indicators[3] = {};       // owned by the status bar
    QTimer m_indicatorTimer;
    Inspector* m_inspector = nullptr;  // owned by the frame as its Qt parent; exploring only
    QMenu* m_exploreMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    QString m_exploreStore;  // where the exploration mode's own settings are kept; empty: nowhere
};

}  // namespace qelt
