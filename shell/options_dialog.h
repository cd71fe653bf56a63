#pragma once

#include "run/settings.h"

#include <QDialog>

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
    void OnOK();
    void OnPlanar();
    void OnCylindrical();
    void OnSpherical();
    void OnNone();
    void OnTransmission();
    void OnSaltPepper();
    void OnNormal();
    void OnMerge();
    void OnMergeSort();
    void OnNoMerge();

    SegmentationSettings& m_settings;

    // The controls, owned by the dialog as their parent.
    QCheckBox* m_normalBox = nullptr;
    QCheckBox* m_saltPepperBox = nullptr;
    QCheckBox* m_transmissionBox = nullptr;
    QCheckBox* m_exportBox = nullptr;
    QCheckBox* m_sphericalBox = nullptr;
    QCheckBox* m_cylindricalBox = nullptr;
    QCheckBox* m_mergeBox = nullptr;
    QCheckBox* m_mergeSortBox = nullptr;
    QCheckBox* m_noMergeBox = nullptr;
    QCheckBox* m_noneBox = nullptr;
    QLineEdit* m_amountEdit = nullptr;
    QCheckBox* m_planarBox = nullptr;
    QLineEdit* m_qEdit = nullptr;
    QPushButton* m_okButton = nullptr;
};

}  // namespace qelt
