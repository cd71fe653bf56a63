#pragma once

#include "run/settings.h"

#include <QDialog>

#include <tuple>
#include <vector>

class QCheckBox;
class QEvent;
class QLineEdit;
class QPushButton;

namespace qelt {

// The modal dialog in which the user edits Q, the noise amount, the connexity, the noise,
// the occlusion mode and the export switch. Only OK stores; Esc and the close box discard
// every change. Build a fresh dialog for each opening: the controls show the settings as
// they were when the dialog was made.
class COptionsDialog : public QDialog {
    Q_OBJECT

public:
    COptionsDialog(SegmentationSettings& settings, QWidget* parent = nullptr);

    // Fills the controls from the settings. Only ever checks boxes; never clears one.
    void ShowSettings();
    // Writes the controls' values into the settings. A group without a checked box keeps
    // its setting; no value is checked.
    void StoreSettings();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A radio-like group of boxes, each standing for one value of a setting; unlike radio
    // buttons, a group may be left with no box checked.
    template <typename Value>
    struct ChoiceGroup {
        struct Choice {
            QCheckBox* box;
            Value value;
        };
        Value SegmentationSettings::*setting = nullptr;
        std::vector<Choice> choices;  // when storing, a later checked box overrides an earlier one
    };

    // Calls `visit` on each group: Occlusions, Connexity, Noise.
    template <typename Visit>
    void forEachGroup(Visit visit);
    void OnOK();

    SegmentationSettings& m_settings;

    // The controls, owned by the dialog as their parent.
    QCheckBox* m_exportBox = nullptr;
    QLineEdit* m_amountEdit = nullptr;
    QLineEdit* m_qEdit = nullptr;
    QPushButton* m_okButton = nullptr;
    std::tuple<ChoiceGroup<Occlusions>, ChoiceGroup<Connexity>, ChoiceGroup<Noise>> m_groups;
};

}  // namespace qelt
