/*
 * Drives the options dialog with real clicks and key presses, then compares two things: what its
 * controls show and what has reached the settings object it was built on. Small helpers find
 * controls by object name or visible text, act on them as a user would, and flatten the dialog and
 * the settings into strings, so a mismatch can be read at once. The table-driven tests follow a
 * row from opening through edits to storing; others check focus order and geometry. The dialog
 * works directly on the caller's settings variable, so each test declares that variable before the
 * dialog and reads it again afterwards.
 */
#include "shell/options_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <climits>

using qelt::COptionsDialog;
using qelt::SegmentationSettings;
using qelt::Connexity;
using qelt::Noise;
using qelt::Occlusions;

// Lets the test tables carry the settings through QVariant, which addColumn() and QFETCH need. It
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(qelt::SegmentationSettings)

namespace {

// The boxes in tab order, by the texts the user sees.
const char* const kBoxTexts[] = {"Planar",      "Cylindrical", "Spherical", "None",     "Transmission", "Salt/Pepper",
                                 "Normal",      "Export regions", "Merge", "MergeSort", "No Merge"};

// Starts from default settings, so a row spells out only what differs from them. The parameter is
// a plain function pointer, so the lambdas passed in cannot capture anything.
SegmentationSettings settingsWith(void (*change)(SegmentationSettings&))
{
    SegmentationSettings settings;
    change(settings);
    return settings;
}

// Settings are compared through this text, so a failed QCOMPARE prints the fields by name. A field
// left out here would go unchecked. Seventeen significant digits tell any two doubles apart, which
// the rows storing 0.126 and 0.13 rely on.
QString describe(const SegmentationSettings& s)
{
    return QString::asprintf("q=%.17g connexity=%d regionIndex=%d occlusions=%d noise=%d noiseAmount=%d export=%d", s.q,
                             static_cast<int>(s.connexity), s.regionIndex, static_cast<int>(s.occlusions),
                             static_cast<int>(s.noise), s.noiseAmount, s.exportRegions);
}

// The match is on the exact text, and null means that no box has it. shown() uses the result
// without a check, so each entry of kBoxTexts must name an existing box.
QCheckBox* box(const COptionsDialog& dialog, const QString& text)
{
    for (QCheckBox* candidate : dialog.findChildren<QCheckBox*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// The lookup depends on the object names set by the dialog; renaming a control there means
// changing the names here and in focusAndTabOrder() too.
QLineEdit* qEdit(const COptionsDialog& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("m_qEdit")); }
QLineEdit* amountEdit(const COptionsDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("m_amountEdit"));
}
QPushButton* okButton(const COptionsDialog& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("m_okButton"));
}

// What the dialog shows: "Q|amount|checked boxes in tab order".
QString shown(const COptionsDialog& dialog)
{
    // Boxes are listed in the order of kBoxTexts, whatever order they were clicked in, and
    // expected strings must follow that. Default settings give "32.00|0|Planar,None,No Merge".
    QStringList checked;
    for (const char* text : kBoxTexts) {
        if (box(dialog, QString::fromUtf8(text))->isChecked()) {
            checked << QString::fromUtf8(text);
        }
    }
    return qEdit(dialog)->text() + '|' + amountEdit(dialog)->text() + '|' + checked.join(',');
}

// Clicks a box where the user would, inside its indicator and label.
void clickBox(QCheckBox* target)
{
    // initFrom() copies only general widget state such as the rectangle and palette. The text and
    // icon size must be added by hand, because the style works out the clickable area from them. A
    // box can be wider than that area, so the centre of the widget itself might miss it.
    QStyleOptionButton option;
    option.initFrom(target);
    option.text = target->text();
    option.iconSize = target->iconSize();
    const QRect area = target->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, target);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, area.center());
}

// Replaces the whole text of a field by typing.
void type(QLineEdit* edit, const QString& text)
{
    // Select all and Delete come first, so an empty text still has an effect: it leaves the field
    // empty, as the "Q empty" row needs.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Key presses are sent to QApplication::focusWidget(), which is null until a window of this
// application is active. Tests that type must therefore check this result before going on.
bool openActive(COptionsDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    return QTest::qWaitForWindowActive(&dialog);
}

}  // namespace

class OptionsDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the expected display at three moments: at opening, in the same dialog after
    // closing, and in a new dialog built on the resulting settings. The last two differ when edits
    // are discarded, since the closed dialog still holds them.
    void editsAndStores_data()
    {
        QTest::addColumn<SegmentationSettings>("initial");
        QTest::addColumn<QString>("shownAtOpen");
        // "q=text", "amount=text" type into a field; "click=box text" clicks a box.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("close");  // ok, enter (in the Q field), esc or closebox
        QTest::addColumn<SegmentationSettings>("stored");
        QTest::addColumn<QString>("shownAfterClose");
        QTest::addColumn<QString>("shownOnReopen");

        const SegmentationSettings defaults;
        const QString defaultsShown = QStringLiteral("32.00|0|Planar,None,No Merge");

        QTest::newRow("defaults") << defaults << defaultsShown << QStringList() << "ok" << defaults << defaultsShown
                                  << defaultsShown;
        // The setting keeps the full 0.126 while the field is rewritten with two decimals, so
        // display and setting differ from here on.
        QTest::newRow("Q stored as typed, shown rounded")
            << defaults << defaultsShown << QStringList{"q=0.126"} << "ok"
            << settingsWith([](SegmentationSettings& s) { s.q = 0.126; }) << "0.13|0|Planar,None,No Merge"
            << "0.13|0|Planar,None,No Merge";
        // OK reads the field again even when nobody touched it. The field was filled from 0.126 as
        // "0.13", so 0.13 replaces the more exact value.
        QTest::newRow("rounded Q stored on a second OK")
            << settingsWith([](SegmentationSettings& s) { s.q = 0.126; }) << "0.13|0|Planar,None,No Merge"
            << QStringList() << "ok" << settingsWith([](SegmentationSettings& s) { s.q = 0.13; })
            << "0.13|0|Planar,None,No Merge" << "0.13|0|Planar,None,No Merge";
        QTest::newRow("Q with exponent") << defaults << defaultsShown << QStringList{"q=2e1"} << "ok"
                                         << settingsWith([](SegmentationSettings& s) { s.q = 20.0; })
                                         << "20.00|0|Planar,None,No Merge" << "20.00|0|Planar,None,No Merge";
        // Leading blanks are skipped and reading stops at the first character that cannot belong
        // to the number, so "  7.5kg" gives 7.5.
        QTest::newRow("Q with blanks before and text after")
            << defaults << defaultsShown << QStringList{"q=  7.5kg"} << "ok"
            << settingsWith([](SegmentationSettings& s) { s.q = 7.5; }) << "7.50|0|Planar,None,No Merge"
            << "7.50|0|Planar,None,No Merge";
        // Text that does not start with a number stores 0; it neither keeps the old 32 nor stops
        // the dialog from closing.
        QTest::newRow("Q not a number") << defaults << defaultsShown << QStringList{"q=abc"} << "ok"
                                        << settingsWith([](SegmentationSettings& s) { s.q = 0.0; })
                                        << "0.00|0|Planar,None,No Merge" << "0.00|0|Planar,None,No Merge";
        QTest::newRow("Q empty") << defaults << defaultsShown << QStringList{"q="} << "ok"
                                 << settingsWith([](SegmentationSettings& s) { s.q = 0.0; })
                                 << "0.00|0|Planar,None,No Merge" << "0.00|0|Planar,None,No Merge";
        // The text is 255 zeros and then a 7, which makes the 7 character number 256. Reading the
        // whole text would give 7; cutting it at 255 gives 0.
        QTest::newRow("Q read from its first 255 characters only")
            << defaults << defaultsShown << QStringList{"q=" + QString(255, '0') + "7"} << "ok"
            << settingsWith([](SegmentationSettings& s) { s.q = 0.0; }) << "0.00|0|Planar,None,No Merge"
            << "0.00|0|Planar,None,No Merge";
        // The amount is a whole number and the fraction is dropped, not rounded: 12.7 becomes 12,
        // not 13.
        QTest::newRow("fractional amount cut") << defaults << defaultsShown << QStringList{"amount=12.7"} << "ok"
                                               << settingsWith([](SegmentationSettings& s) { s.noiseAmount = 12; })
                                               << "32.00|12|Planar,None,No Merge" << "32.00|12|Planar,None,No Merge";
        // The typed value lies far below INT_MIN (-2147483648) and must end exactly there instead
        // of wrapping round to some other number.
        QTest::newRow("amount beyond int saturates")
            << defaults << defaultsShown << QStringList{"amount=-99999999999"} << "ok"
            << settingsWith([](SegmentationSettings& s) { s.noiseAmount = INT_MIN; })
            << "32.00|-2147483648|Planar,None,No Merge" << "32.00|-2147483648|Planar,None,No Merge";
        // No clamping takes place: a negative Q and an amount of 250, although labelled in %, are
        // stored as they are.
        QTest::newRow("values outside their ranges stored as typed")
            << defaults << defaultsShown << QStringList{"q=-3", "amount=250"} << "ok"
            << settingsWith([](SegmentationSettings& s) {
                   s.q = -3.0;
                   s.noiseAmount = 250;
               })
            << "-3.00|250|Planar,None,No Merge" << "-3.00|250|Planar,None,No Merge";
        QTest::newRow("Spherical after Planar")
            << defaults << defaultsShown << QStringList{"click=Spherical"} << "ok"
            << settingsWith([](SegmentationSettings& s) { s.connexity = Connexity::Spherical; }) << "32.00|0|Spherical,None,No Merge"
            << "32.00|0|Spherical,None,No Merge";
        QTest::newRow("clicking the checked None") << defaults << defaultsShown << QStringList{"click=None"} << "ok"
                                                   << defaults << defaultsShown << defaultsShown;
        // Whatever a click does to a box that is already checked, OK must leave the noise at
        // SaltPepper and show its box checked afterwards.
        QTest::newRow("an emptied group keeps its setting")
            << settingsWith([](SegmentationSettings& s) { s.noise = Noise::SaltPepper; }) << "32.00|0|Planar,Salt/Pepper,No Merge"
            << QStringList{"click=Salt/Pepper"} << "ok" << settingsWith([](SegmentationSettings& s) { s.noise = Noise::SaltPepper; })
            << "32.00|0|Planar,Salt/Pepper,No Merge" << "32.00|0|Planar,Salt/Pepper,No Merge";
        // Noise and Occlusions are each clicked twice, and the later click must win: Normal over
        // Transmission, MergeSort over Merge. The region index of 5 appears nowhere in the display
        // and must come through the store unchanged.
        QTest::newRow("a choice in every group, export on, region index untouched")
            << settingsWith([](SegmentationSettings& s) { s.regionIndex = 5; }) << defaultsShown
            << QStringList{"click=Cylindrical", "click=Transmission", "click=Normal", "click=Merge",
                           "click=MergeSort", "click=Export regions"}
            << "ok" << settingsWith([](SegmentationSettings& s) {
                   s.regionIndex = 5;
                   s.connexity = Connexity::Cylindrical;
                   s.noise = Noise::Normal;
                   s.occlusions = Occlusions::MergeSort;
                   s.exportRegions = 1;
               })
            << "32.00|0|Cylindrical,Normal,Export regions,MergeSort"
            << "32.00|0|Cylindrical,Normal,Export regions,MergeSort";
        QTest::newRow("export cleared")
            << settingsWith([](SegmentationSettings& s) { s.exportRegions = 1; })
            << "32.00|0|Planar,None,Export regions,No Merge" << QStringList{"click=Export regions"} << "ok"
            << defaults << defaultsShown << defaultsShown;
        // After Esc or the close box the field still reads "5", not "5.00": the text is rewritten
        // in two decimals only when the settings are stored.
        const QStringList changes{"q=5", "amount=40", "click=Cylindrical", "click=Transmission", "click=Export regions",
                                  "click=Merge"};
        const QString changed = QStringLiteral("5|40|Cylindrical,Transmission,Export regions,Merge");
        QTest::newRow("Esc stores nothing")
            << defaults << defaultsShown << changes << "esc" << defaults << changed << defaultsShown;
        QTest::newRow("close box stores nothing")
            << defaults << defaultsShown << changes << "closebox" << defaults << changed << defaultsShown;
        // The key goes to the Q field, so the last step of an "enter" row has to be one that types
        // into that field.
        QTest::newRow("Enter in the Q field acts as OK")
            << defaults << defaultsShown << QStringList{"q=7.25"} << "enter"
            << settingsWith([](SegmentationSettings& s) { s.q = 7.25; }) << "7.25|0|Planar,None,No Merge"
            << "7.25|0|Planar,None,No Merge";
        // These values match no box, so all three groups open empty. OK must then leave 7, -1 and
        // 5 alone instead of putting a default in their place.
        const auto outside = [](SegmentationSettings& s) {
            s.connexity = static_cast<Connexity>(7);
            s.noise = static_cast<Noise>(-1);
            s.occlusions = static_cast<Occlusions>(5);
        };
        QTest::newRow("settings outside the choices") << settingsWith(outside) << "32.00|0|" << QStringList() << "ok"
                                                      << settingsWith(outside) << "32.00|0|" << "32.00|0|";
    }

    void editsAndStores()
    {
        QFETCH(SegmentationSettings, initial);
        QFETCH(QString, shownAtOpen);
        QFETCH(QStringList, steps);
        QFETCH(QString, close);
        QFETCH(SegmentationSettings, stored);
        QFETCH(QString, shownAfterClose);
        QFETCH(QString, shownOnReopen);

        // The dialog changes this copy, while the fetched initial value stays as the reference for
        // the check before closing.
        SegmentationSettings settings = initial;
        COptionsDialog dialog(settings);
        QVERIFY(openActive(dialog));
        QCOMPARE(shown(dialog), shownAtOpen);

        for (const QString& step : steps) {
            // Only the first '=' separates, and the value keeps its blanks. "q=" therefore yields
            // an empty value, which clears the field.
            const QString what = step.section('=', 0, 0);
            const QString value = step.section('=', 1);
            if (what == QLatin1String("q")) {
                type(qEdit(dialog), value);
            } else if (what == QLatin1String("amount")) {
                type(amountEdit(dialog), value);
            } else {
                QCheckBox* target = box(dialog, value);
                QVERIFY2(target != nullptr, qPrintable(step));
                clickBox(target);
            }
        }
        // Edits must stay in the controls until the dialog is closed; a control that wrote to the
        // settings at once would be caught here.
        QCOMPARE(describe(settings), describe(initial));

        if (close == QLatin1String("ok")) {
            QTest::mouseClick(okButton(dialog), Qt::LeftButton);
        } else if (close == QLatin1String("enter")) {
            QCOMPARE(QApplication::focusWidget(), qEdit(dialog));
            QTest::keyClick(qEdit(dialog), Qt::Key_Return);
        } else if (close == QLatin1String("esc")) {
            // The key goes to whichever control has the focus, so this also checks that the
            // control lets Esc through to the dialog.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            dialog.close();
        }
        // OK and Enter must both end as Accepted, any other way of closing as Rejected.
        const bool accepted = close == QLatin1String("ok") || close == QLatin1String("enter");
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(describe(settings), describe(stored));
        // Closing only hides the dialog, which lives on the stack, so its controls can still be
        // read.
        QCOMPARE(shown(dialog), shownAfterClose);

        // This dialog is never opened: the constructor alone must fill the controls from the
        // settings.
        const COptionsDialog reopened(settings);
        QCOMPARE(shown(reopened), shownOnReopen);
    }

    // Showing other settings adds their boxes to those already checked; storing then takes,
    // in each group, the checked box of the highest value.
    void showingAgainAddsBoxes_data()
    {
        QTest::addColumn<SegmentationSettings>("first");
        QTest::addColumn<SegmentationSettings>("second");
        QTest::addColumn<QString>("shownAfterBoth");
        QTest::addColumn<SegmentationSettings>("stored");

        const SegmentationSettings defaults;
        const auto spherical = settingsWith([](SegmentationSettings& s) { s.connexity = Connexity::Spherical; });
        const auto normal = settingsWith([](SegmentationSettings& s) { s.noise = Noise::Normal; });
        const auto mergeSort = settingsWith([](SegmentationSettings& s) { s.occlusions = Occlusions::MergeSort; });
        // Both Connexity boxes end up checked, and Spherical is stored although Planar was shown
        // last. The next row reverses the order, with the higher choice shown second, and that
        // choice wins again.
        QTest::newRow("Spherical, then Planar") << spherical << defaults << "32.00|0|Planar,Spherical,None,No Merge"
                                                << spherical;
        QTest::newRow("None, then Normal") << defaults << normal << "32.00|0|Planar,None,Normal,No Merge" << normal;
        QTest::newRow("MergeSort, then No Merge") << mergeSort << defaults << "32.00|0|Planar,None,MergeSort,No Merge"
                                                  << mergeSort;
        const auto outside = settingsWith([](SegmentationSettings& s) {
            s.connexity = static_cast<Connexity>(7);
            s.noise = static_cast<Noise>(-1);
            s.occlusions = static_cast<Occlusions>(5);
        });
        // Values without a box check nothing, so only the boxes of the other settings remain,
        // whichever came first. In the second of these rows the store therefore overwrites the
        // values outside the choices with the defaults.
        QTest::newRow("values outside the choices, then the defaults")
            << outside << defaults << "32.00|0|Planar,None,No Merge" << defaults;
        QTest::newRow("the defaults, then values outside the choices")
            << defaults << outside << "32.00|0|Planar,None,No Merge" << defaults;
    }

    void showingAgainAddsBoxes()
    {
        QFETCH(SegmentationSettings, first);
        QFETCH(SegmentationSettings, second);
        QFETCH(QString, shownAfterBoth);
        QFETCH(SegmentationSettings, stored);

        SegmentationSettings settings = first;
        COptionsDialog dialog(settings);
        // The constructor has already filled the controls from the first settings. Assigning to
        // the same variable changes what ShowSettings() reads, without the dialog being told.
        settings = second;
        dialog.ShowSettings();
        QCOMPARE(shown(dialog), shownAfterBoth);
        dialog.StoreSettings();
        QCOMPARE(describe(settings), describe(stored));
    }

    void focusAndTabOrder()
    {
        SegmentationSettings settings;
        COptionsDialog dialog(settings);
        QVERIFY(openActive(dialog));
        QCOMPARE(QApplication::focusWidget(), okButton(dialog));

        QStringList visited;
        // Eleven boxes, two fields and one button make 14 stops, so the last Tab must come back to
        // the OK button where the focus began. Each key goes to the control focused at that
        // moment.
        for (int i = 0; i < 14; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        const QStringList expected{"m_planarBox",     "m_cylindricalBox", "m_sphericalBox", "m_noneBox",
                                   "m_transmissionBox", "m_saltPepperBox", "m_normalBox",   "m_exportBox",
                                   "m_mergeBox",      "m_mergeSortBox",   "m_qEdit",        "m_amountEdit",
                                   "m_noMergeBox",    "m_okButton"};
        QCOMPARE(visited, expected);

        // The arrow keys neither move between boxes nor change them.
        QCheckBox* cylindrical = box(dialog, QStringLiteral("Cylindrical"));
        // Focus alone must not check the box. Exclusive Qt buttons normally pass focus and check
        // mark along on arrow keys, and the loop makes sure that does not happen here.
        cylindrical->setFocus();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
            QTest::keyClick(cylindrical, key);
            QCOMPARE(QApplication::focusWidget(), cylindrical);
        }
        QCOMPARE(shown(dialog), QStringLiteral("32.00|0|Planar,None,No Merge"));
        // Space toggles the focused box like a click, with the same exclusivity.
        QTest::keyClick(cylindrical, Qt::Key_Space);
        QCOMPARE(shown(dialog), QStringLiteral("32.00|0|Cylindrical,None,No Merge"));
    }

    // The dialog is not shown in this test, so the controls must already have their final places
    // when the constructor returns.
    void controlsAndLayout()
    {
        SegmentationSettings settings;
        COptionsDialog dialog(settings);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("QELT Options"));

        const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.front()->text(), QStringLiteral("OK"));
        // The default button is the one that Enter in a text field presses, which the "enter" row
        // of editsAndStores() depends on.
        QVERIFY(buttons.front()->isDefault());

        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            labels << label->text();
        }
        QCOMPARE(labels, (QStringList{"Q", "Amount in %"}));

        // Every box lies inside its group, with room for its whole text.
        const QList<std::pair<const char*, QStringList>> groups{
            {"Connexity", {"Planar", "Cylindrical", "Spherical"}},
            {"Noise", {"None", "Transmission", "Salt/Pepper", "Normal"}},
            {"Occlusions", {"Merge", "MergeSort", "No Merge"}},
        };
        const QList<QGroupBox*> groupBoxes = dialog.findChildren<QGroupBox*>();
        QCOMPARE(groupBoxes.size(), groups.size());
        // Group boxes are matched to the table by position, so the order in which findChildren()
        // returns them counts.
        for (qsizetype g = 0; g < groups.size(); ++g) {
            QCOMPARE(groupBoxes[g]->title(), QString::fromUtf8(groups[g].first));
            for (const QString& text : groups[g].second) {
                QCheckBox* member = box(dialog, text);
                QVERIFY2(member != nullptr, qPrintable(text));
                // Both rectangles are relative to the parent widget, so this comparison holds only
                // while the boxes are siblings of the group box, not its children.
                QVERIFY2(groupBoxes[g]->geometry().contains(member->geometry()), qPrintable(text));
            }
        }
        // This loop also covers "Export regions", which belongs to no group. The size hint
        // includes indicator and label, so a narrower box would cut its text.
        for (const char* text : kBoxTexts) {
            const QCheckBox* member = box(dialog, QString::fromUtf8(text));
            QVERIFY2(member->width() >= member->sizeHint().width(), text);
            QVERIFY2(dialog.rect().contains(member->geometry()), text);
        }
    }
};

QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
