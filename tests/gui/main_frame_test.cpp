/*
 * Drives one running main frame through QTest and checks its title, menus, toolbar, status bar
 * prompts, focus, accelerator keys and two modal Help dialogs. The slots share the application
 * object and its frame, so the tests that hide or move a bar put it back for those that follow. A
 * slot ending in _data supplies the rows for the slot of the same name, which looks up actions by
 * command id and reads the outcome from the status bar, the focus widget or the action.
 * DialogCloser has to be armed before a dialog is opened, because triggering the action does not
 * return until the dialog is closed.
 */
#include "desktop_program.h"
#include "shell/command_ids.h"
#include "shell/main_frame.h"
#include "shell/segment_app.h"

#include <QAction>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

using namespace qelt;

namespace {

const QString kTitle = QStringLiteral("QELT v1.0 (Dorvane 2003)");
// The pane shows this while no item is hovered. The prompt tests wait for it before and after a
// row, which tells an empty prompt from a pane that did not react.
const QString kReady = QStringLiteral("Ready");

// Counts the presses of keys other than modifiers that reach a widget.
class KeyCounter : public QObject {
public:
    // Never reset, so each data row makes its own counter.
    int presses = 0;

protected:
    // Returns false on every path, so the watched widget still gets the event and the count does
    // not alter what is tested.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // QTest sends a modifier as a key press of its own before the main key. For Ctrl+C the
        // Control press could reach the view even when C is stopped, and counting it would give 1
        // instead of 0.
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            ++presses;
        return false;
    }
};

// How a test closes a modal dialog.
enum class Closing { OkButton, Enter, Escape, CloseBox };

// Closes the active modal dialog the way given, once it shows; records its title and texts.
struct DialogCloser {
    QString title;
    QStringList texts;
    Qt::WindowFlags flags;
    bool modal = false;

    // Call this before triggering the action: the zero timer then fires inside the event loop of
    // the dialog. The lambda holds this object's address, so the closer must stay alive until the
    // dialog has been handled.
    void arm(Closing how)
    {
        QTimer::singleShot(0, [this, how] {
            QWidget* dialog = QApplication::activeModalWidget();
            // No modal dialog is up yet, so the check is queued again for a later pass of the
            // event loop.
            if (dialog == nullptr) {
                arm(how);
                return;
            }
            // Everything is copied out before the dialog is closed, since the dialog may no longer
            // exist once control is back in the test.
            title = dialog->windowTitle();
            flags = dialog->windowFlags();
            modal = dialog->isModal();
            // findChildren searches the whole tree below the dialog, so labels inside nested
            // containers are recorded too.
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            switch (how) {
            case Closing::OkButton:
                // The match is on the exact text. A button labelled with a mnemonic, such as
                // "&OK", would not be clicked, and the dialog would stay open with the test
                // waiting behind it.
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == QStringLiteral("OK"))
                        button->click();
                break;
            case Closing::Enter:
                // The key goes to the dialog itself and not to a focused child, so it is the
                // dialog's own handling of Enter that has to close it.
                QTest::keyClick(dialog, Qt::Key_Return);
                break;
            case Closing::Escape:
                QTest::keyClick(dialog, Qt::Key_Escape);
                break;
            case Closing::CloseBox:
                dialog->close();
                break;
            }
        });
    }
};

}  // namespace

// Needed to store a Closing in a test data column, which goes through the meta type system. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Closing)

// The main window: title, menus, toolbar, status bar, focus and the two Help dialogs.
class MainFrameTest : public QObject {
    Q_OBJECT

public:
    explicit MainFrameTest(CSegmentApp& app) : m_app(app) {}

private:
    CSegmentApp& m_app;

    // Dereferences without a check. initTestCase verifies the pointer first, and QTest runs no
    // test slot when that fails.
    CMainFrame& frame() { return *m_app.mainFrame(); }
    QString paneText() { return frame().statusBarPanes().currentMessage(); }

    // Gives null when the action has no widget on the toolbar or when that widget is not a
    // QToolButton.
    QToolButton* button(CommandId id)
    {
        return qobject_cast<QToolButton*>(frame().toolBar().widgetForAction(frame().action(id)));
    }

    // Called by tests that depend on focus, hovering or key input. A failing QVERIFY returns only
    // from this helper: the test is marked as failed, but the caller carries on.
    void activate()
    {
        frame().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_app.mainFrame() != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(&frame()));
    }

    void title()
    {
        QCOMPARE(frame().windowTitle(), kTitle);
        // Qt adds nothing to the title that reaches the window system.
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        // By now the Qt side of the title has been compared. Without the tool the slot is reported
        // as skipped, not as passed.
        if (xprop.isEmpty())
            QSKIP("xprop is not installed");
        QProcess query;
        // Asks the X server for the property stored on the frame's native window, so the answer
        // does not pass through Qt's own copy of the title.
        query.start(xprop, {QStringLiteral("-id"), QString::number(frame().winId()), QStringLiteral("_NET_WM_NAME")});
        QVERIFY(query.waitForFinished());
        // The whole output line is compared, including property type and quotes; trimmed() removes
        // the line end that xprop prints.
        QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()).trimmed(),
                 QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"%1\"").arg(kTitle));
    }

    // The items and ids lists run in parallel: the third text belongs to the third id. Both follow
    // the order shown in the menu.
    void menus_data()
    {
        QTest::addColumn<QString>("popup");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("File") << QStringLiteral("&File")
                              << QStringList{QStringLiteral("&Load an image"), QStringLiteral("E&xit")}
                              << QList<int>{ID_LOAD_IMAGE, ID_APP_EXIT};
        QTest::newRow("View") << QStringLiteral("&View")
                              << QStringList{QStringLiteral("&Toolbar"), QStringLiteral("&Status Bar"),
                                             QStringLiteral("&Save snapshot"), QStringLiteral("&Input buffer"),
                                             QStringLiteral("&Output buffer"), QStringLiteral("&Noise buffer"),
                                             QStringLiteral("&Region buffer")}
                              << QList<int>{ID_VIEW_TOOLBAR,  ID_VIEW_STATUS_BAR, ID_SAVE_SNAPSHOT, ID_INPUT_BUFFER,
                                            ID_OUTPUT_BUFFER, ID_NOISE_BUFFER,    ID_REGION_BUFFER};
        QTest::newRow("QELT") << QStringLiteral("QELT")
                              << QStringList{QStringLiteral("&Options"), QStringLiteral("&QELT Segmentation")}
                              << QList<int>{ID_OPTIONS, ID_SEGMENTATION};
        QTest::newRow("Help") << QStringLiteral("&Help")
                              << QStringList{QStringLiteral("&About QELT..."), QStringLiteral("&Key shortcuts")}
                              << QList<int>{ID_APP_ABOUT, ID_KEY_SHORTCUTS};
    }

    void menus()
    {
        QFETCH(QString, popup);
        QFETCH(QStringList, items);
        QFETCH(QList<int>, ids);
        const QList<QAction*> popups = frame().menuBar()->actions();
        QCOMPARE(popups.size(), 4);
        // Turns the row name into a position in the menu bar. The last branch takes any other
        // name, so a new row needs its own case or it is compared with the popup at 3, Help.
        const int index = QTest::currentDataTag() == QByteArray("File")   ? 0
                          : QTest::currentDataTag() == QByteArray("View") ? 1
                          : QTest::currentDataTag() == QByteArray("QELT") ? 2
                                                                          : 3;
        QCOMPARE(popups[index]->text(), popup);
        QMenu* menu = popups[index]->menu();
        QVERIFY(menu != nullptr);
        QStringList seen;
        QList<int> seenIds;
        for (QAction* item : menu->actions()) {
            QVERIFY2(!item->isSeparator(), "the menus have no separators");
            QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
            QVERIFY2(item->isEnabled(), qPrintable(item->text()));
            seen << item->text();
            // Each action carries its command id as its data. An action without one reads as 0
            // here and shows up in the comparison of ids.
            seenIds << item->data().toInt();
        }
        // Comparing whole lists checks number, order and text at once, including the & that marks
        // the mnemonic.
        QCOMPARE(seen, items);
        QCOMPARE(seenIds, ids);
    }

    void toolbarOrder()
    {
        QToolBar& bar = frame().toolBar();
        QList<int> order;
        for (QAction* item : bar.actions())
            order << (item->isSeparator() ? 0 : item->data().toInt());
        const QList<int> expected{ID_LOAD_IMAGE,   0, ID_OPTIONS,      0, ID_SEGMENTATION, 0, ID_INPUT_BUFFER,
                                  ID_NOISE_BUFFER, ID_OUTPUT_BUFFER, ID_REGION_BUFFER, 0, ID_SAVE_SNAPSHOT};
        QCOMPARE(order, expected);
        QCOMPARE(bar.iconSize(), QSize(32, 32));
        for (QAction* item : bar.actions()) {
            // An icon without an image yields a null pixmap, so a button whose picture failed to
            // load is caught here.
            if (!item->isSeparator())
                QVERIFY2(!item->icon().pixmap(32, 32).isNull(), qPrintable(item->text()));
        }
        // Each button is the menu item's own action.
        QCOMPARE(button(ID_SEGMENTATION)->defaultAction(), frame().action(ID_SEGMENTATION));
        QCOMPARE(bar.allowedAreas(), Qt::AllToolBarAreas);
        QVERIFY(bar.isFloatable());
        QVERIFY(bar.isMovable());
        QCOMPARE(frame().toolBarArea(&bar), Qt::TopToolBarArea);
    }

    // An empty prompt means that the pane must go blank while the button is hovered, not that it
    // keeps the ready text.
    void toolbarPrompts_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("Load") << int(ID_LOAD_IMAGE) << QString();
        QTest::newRow("Options") << int(ID_OPTIONS) << QString();
        QTest::newRow("Segmentation") << int(ID_SEGMENTATION) << QStringLiteral("Segment the image using QELT");
        QTest::newRow("Input") << int(ID_INPUT_BUFFER) << QString();
        QTest::newRow("Noise") << int(ID_NOISE_BUFFER) << QString();
        QTest::newRow("Output") << int(ID_OUTPUT_BUFFER) << QString();
        QTest::newRow("Region") << int(ID_REGION_BUFFER) << QString();
        QTest::newRow("Save snapshot") << int(ID_SAVE_SNAPSHOT)
                                       << QStringLiteral("Save snapshot of window into file image");
    }

    void toolbarPrompts()
    {
        QFETCH(int, id);
        QFETCH(QString, prompt);
        activate();
        QToolButton* target = button(CommandId(id));
        QVERIFY(target != nullptr);
        // Parks the pointer over the view first, so the next move really enters the button and the
        // pane starts from a known text.
        QTest::mouseMove(&frame().view(), QPoint(20, 20));
        QTRY_COMPARE(paneText(), kReady);
        QTest::mouseMove(target);
        QTRY_COMPARE(paneText(), prompt);
        // None of the buttons has a tooltip.
        QHelpEvent help(QEvent::ToolTip, target->rect().center(), target->mapToGlobal(target->rect().center()));
        // Sends the tooltip request directly instead of waiting for the hover delay.
        QApplication::sendEvent(target, &help);
        // There is no event to wait for when nothing should appear, so a tooltip gets 50 ms to
        // show up before its absence is checked.
        QTest::qWait(50);
        QVERIFY(!QToolTip::isVisible());
        QTest::mouseMove(&frame().view(), QPoint(20, 20));
        QTRY_COMPARE(paneText(), kReady);
    }

    // The menu column is the position in the menu bar: 0 File, 1 View, 2 QELT, 3 Help, the same
    // order as in menus().
    void menuPrompts_data()
    {
        QTest::addColumn<int>("menu");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("Load") << 0 << int(ID_LOAD_IMAGE) << QString();
        QTest::newRow("Exit") << 0 << int(ID_APP_EXIT) << QStringLiteral("Quit the application; prompts to save documents");
        QTest::newRow("Toolbar") << 1 << int(ID_VIEW_TOOLBAR) << QStringLiteral("Show or hide the toolbar");
        QTest::newRow("Status Bar") << 1 << int(ID_VIEW_STATUS_BAR) << QStringLiteral("Show or hide the status bar");
        QTest::newRow("Save snapshot") << 1 << int(ID_SAVE_SNAPSHOT)
                                       << QStringLiteral("Save snapshot of window into file image");
        QTest::newRow("Region buffer") << 1 << int(ID_REGION_BUFFER) << QString();
        QTest::newRow("Segmentation") << 2 << int(ID_SEGMENTATION) << QStringLiteral("Segment the image using QELT");
        QTest::newRow("About") << 3 << int(ID_APP_ABOUT)
                               << QStringLiteral("Display program information, version number and copyright");
        QTest::newRow("Key shortcuts") << 3 << int(ID_KEY_SHORTCUTS) << QString();
    }

    void menuPrompts()
    {
        QFETCH(int, menu);
        QFETCH(int, id);
        QFETCH(QString, prompt);
        activate();
        QMenu* popup = frame().menuBar()->actions().at(menu)->menu();
        // Opens the popup as the menu bar would. The item is highlighted only after the popup is
        // exposed.
        frame().menuBar()->setActiveAction(popup->menuAction());
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        // Highlights the item without triggering it, so even the prompt of Exit can be tested
        // without running the command.
        popup->setActiveAction(frame().action(CommandId(id)));
        QTRY_COMPARE(paneText(), prompt);
        // The popup is hidden and the menu bar's active entry cleared, so that no item stays
        // highlighted and the next row starts from the ready text.
        popup->hide();
        frame().menuBar()->setActiveAction(nullptr);
        QTRY_COMPARE(paneText(), kReady);
    }

    void toggleBars_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("toolbar") << int(ID_VIEW_TOOLBAR);
        QTest::newRow("status bar") << int(ID_VIEW_STATUS_BAR);
    }

    void toggleBars()
    {
        QFETCH(int, id);
        // The casts give both branches the common type QWidget*, which the conditional operator
        // needs.
        QWidget* bar = id == ID_VIEW_TOOLBAR ? static_cast<QWidget*>(&frame().toolBar())
                                             : static_cast<QWidget*>(&frame().statusBarPanes());
        QAction* toggle = frame().action(CommandId(id));
        QVERIFY(toggle->isCheckable());
        QVERIFY(toggle->isChecked());
        QVERIFY(bar->isVisible());
        // Measured while the bar is still visible, as the base for both height checks.
        const int viewHeight = frame().view().height();

        toggle->trigger();
        QVERIFY(!toggle->isChecked());
        QVERIFY(!bar->isVisible());
        // The freed space goes to the view.
        QTRY_COMPARE(frame().view().height(), viewHeight + bar->height());

        toggle->trigger();
        QVERIFY(toggle->isChecked());
        QVERIFY(bar->isVisible());
        QTRY_COMPARE(frame().view().height(), viewHeight);
    }

    void toolbarDocksOnEverySide()
    {
        QToolBar& bar = frame().toolBar();
        // Top comes last, so the toolbar ends on the side that toolbarOrder() expects.
        for (Qt::ToolBarArea area : {Qt::LeftToolBarArea, Qt::BottomToolBarArea, Qt::RightToolBarArea, Qt::TopToolBarArea}) {
            // For a toolbar the window already manages, addToolBar moves it and does not add a
            // second one.
            frame().addToolBar(area, &bar);
            QCOMPARE(frame().toolBarArea(&bar), area);
            QVERIFY(frame().action(ID_VIEW_TOOLBAR)->isChecked());
        }
    }

    void focusGoesToTheView()
    {
        activate();
        QTRY_COMPARE(QApplication::focusWidget(), &frame().view());
        // A toolbar click leaves the keys with the view.
        QTest::mouseClick(button(ID_INPUT_BUFFER), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), &frame().view());
        // Focus given to the frame itself must be passed on to the view at once, hence a plain
        // comparison without retry.
        frame().setFocus();
        QCOMPARE(QApplication::focusWidget(), &frame().view());
    }

    // reachesView is false for keys stopped before the view. The Ctrl+A row shows that a modifier
    // alone does not stop a key.
    void acceleratorsStopAtTheFrame_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("reachesView");
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << false;
        QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Alt+Backspace") << int(Qt::Key_Backspace) << int(Qt::AltModifier) << false;
        QTest::newRow("F6") << int(Qt::Key_F6) << int(Qt::NoModifier) << false;
        QTest::newRow("Shift+F6") << int(Qt::Key_F6) << int(Qt::ShiftModifier) << false;
        QTest::newRow("a plain letter") << int(Qt::Key_A) << int(Qt::NoModifier) << true;
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << int(Qt::ControlModifier) << true;
    }

    void acceleratorsStopAtTheFrame()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, reachesView);
        activate();
        QTRY_COMPARE(QApplication::focusWidget(), &frame().view());
        KeyCounter counter;
        frame().view().installEventFilter(&counter);
        // Sent to the native window, not the view, so that the key takes the normal route through
        // the window and Qt chooses the receiver.
        QTest::keyClick(frame().windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Removed before the comparison, which leaves the function when it fails.
        frame().view().removeEventFilter(&counter);
        QCOMPARE(counter.presses > 0, reachesView);
    }

    void aboutAndHelp_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<Closing>("closing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("texts");
        const QStringList help{QStringLiteral("line1\nline2\nline3"), QStringLiteral("Static")};
        QTest::newRow("Help, OK") << int(ID_KEY_SHORTCUTS) << Closing::OkButton << QStringLiteral("Help") << help;
        QTest::newRow("Help, Enter") << int(ID_KEY_SHORTCUTS) << Closing::Enter << QStringLiteral("Help") << help;
        QTest::newRow("Help, Esc") << int(ID_KEY_SHORTCUTS) << Closing::Escape << QStringLiteral("Help") << help;
        QTest::newRow("Help, close box") << int(ID_KEY_SHORTCUTS) << Closing::CloseBox << QStringLiteral("Help") << help;
        const QStringList about{QStringLiteral("QELT version 1.0")};
        QTest::newRow("About, OK") << int(ID_APP_ABOUT) << Closing::OkButton << QStringLiteral("About QELT") << about;
        QTest::newRow("About, Enter") << int(ID_APP_ABOUT) << Closing::Enter << QStringLiteral("About QELT") << about;
        QTest::newRow("About, Esc") << int(ID_APP_ABOUT) << Closing::Escape << QStringLiteral("About QELT") << about;
        QTest::newRow("About, close box") << int(ID_APP_ABOUT) << Closing::CloseBox << QStringLiteral("About QELT") << about;
    }

    void aboutAndHelp()
    {
        QFETCH(int, id);
        QFETCH(Closing, closing);
        QFETCH(QString, title);
        QFETCH(QStringList, texts);
        activate();
        // A copy, not a reference, as it must keep the values from before the dialog while the
        // live settings are read again afterwards.
        const SegmentationSettings before = m_app.settings();
        DialogCloser closer;
        closer.arm(closing);
        // Blocks in the dialog's event loop until the closer ends it, so the closer's fields are
        // filled when the next line runs.
        frame().action(CommandId(id))->trigger();
        QCOMPARE(closer.title, title);
        // Only asks that the expected texts are among the labels, as About shows more than the one
        // listed. Help is held to exactly two labels below.
        for (const QString& text : texts)
            QVERIFY2(closer.texts.contains(text), qPrintable(closer.texts.join(QStringLiteral(" | "))));
        if (id == ID_KEY_SHORTCUTS)
            QCOMPARE(closer.texts.size(), 2);
        // A modal dialog with a close button only: nothing to minimise or maximise it.
        QVERIFY(closer.modal);
        QVERIFY(closer.flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(closer.flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // Nothing changed behind the dialog.
        const SegmentationSettings& after = m_app.settings();
        QCOMPARE(after.q, before.q);
        QCOMPARE(after.connexity, before.connexity);
        QCOMPARE(after.noise, before.noise);
        QCOMPARE(after.noiseAmount, before.noiseAmount);
        QCOMPARE(after.occlusions, before.occlusions);
        QCOMPARE(after.exportRegions, before.exportRegions);
        // Also relies on no earlier test having loaded an image into the shared application.
        QVERIFY(!m_app.imageState().imageLoaded);
        QCOMPARE(frame().windowTitle(), kTitle);
        activate();
        // Closing the dialog has to give the keys back to the view.
        QTRY_COMPARE(QApplication::focusWidget(), &frame().view());
    }

    void aboutNamesItsSources()
    {
        DialogCloser closer;
        closer.arm(Closing::Escape);
        frame().action(ID_APP_ABOUT)->trigger();
        // Joined into one text, so it does not matter which label holds a phrase.
        const QString all = closer.texts.join(QLatin1Char('\n'));
        QVERIFY(all.contains(QStringLiteral("More information on the authors WEB page:")));
        QVERIFY(all.contains(QStringLiteral("Based on the works of:")));
    }

    void lockKeyIndicators()
    {
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool.isEmpty())
            QSKIP("xdotool is not installed");
        QLabel* caps = frame().indicatorPane(0);
        QVERIFY(caps != nullptr);
        // Expects Caps Lock to be off when the test starts.
        QCOMPARE(caps->text(), QString());
        // The press changes the lock state of the whole display, not just this window. The second
        // press below switches it off again; an exit code of 0 shows that xdotool ran and
        // succeeded.
        QCOMPARE(QProcess::execute(xdotool, {QStringLiteral("key"), QStringLiteral("Caps_Lock")}), 0);
        QTRY_COMPARE(caps->text(), QStringLiteral("CAP"));
        QCOMPARE(QProcess::execute(xdotool, {QStringLiteral("key"), QStringLiteral("Caps_Lock")}), 0);
        QTRY_COMPARE(caps->text(), QString());
    }
};

int main(int argc, char** argv)
{
    // MainFrameTest can only be built with a CSegmentApp, so QTEST_MAIN, which default constructs
    // the test object, does not fit here.
    return qelt::test::runOnDesktopProgram<MainFrameTest>(argc, argv);
}

#include "main_frame_test.moc"
