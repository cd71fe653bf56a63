#pragma once

#include "shell/command_ids.h"
#include "view/segment_view.h"

#include <QFrame>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <map>

class QLabel;
class QMenu;

namespace qelt {

// The main window: menu, toolbar and status bar around the one view. It hands its focus
// and the image commands to the view and opens the Options and Help dialogs itself.
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    CMainFrame(SegmentationSettings& settings, ImageState& state, RandomStream& random);
    ~CMainFrame() override;

    // The action of a menu item, toolbar button or accelerator, by command id.
    QAction* action(CommandId id) const;
    CSegmentView& view() { return m_view; }
    QToolBar& toolBar() { return m_toolBar; }
    QStatusBar& statusBarPanes() { return m_statusBar; }
    // The key-state panes, in order CAP, NUM, SCRL.
    QLabel* indicatorPane(int index) const;

public slots:
    void OnOptions();
    void OnKeyShortcuts();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* createPopupMenu() override;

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

    SegmentationSettings& m_settings;  // what the Options dialog edits
    QStatusBar m_statusBar;
    QToolBar m_toolBar;
    QFrame m_viewEdge;  // the sunken edge around the view
    CSegmentView m_view;
    std::map<int, QAction*> m_actions;  // owned by the frame as their Qt parent
    QLabel* m_indicators[3] = {};       // owned by the status bar
    QTimer m_indicatorTimer;
};

}  // namespace qelt
