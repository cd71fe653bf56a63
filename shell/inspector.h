#pragma once

#include "run/settings.h"
#include "shell/image_commands.h"

#include <QDockWidget>

class QCheckBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;

namespace qelt {

// The exploration mode's dock: what the picture and the last run are, the region chosen and
// the one under the pointer, Q and the noise amount as live controls, the boundary overlay
// and the pinned result to compare with.
class Inspector : public QDockWidget {
    Q_OBJECT

public:
    Inspector(SegmentationSettings& settings, ImageCommands& commands, QWidget* parent = nullptr);

    // Q's slider runs from 1 to 65536 on a logarithmic scale: position p is Q = 2^(p / 100).
    static constexpr int kSliderSteps = 1600;
    static int sliderPosition(double q);
    static double sliderQ(int position);

    // The controls, for the tests and the driven runs.
    QSlider& qSlider() { return *m_qSlider; }
    QDoubleSpinBox& qBox() { return *m_qBox; }
    QSpinBox& amountBox() { return *m_amountBox; }
    QCheckBox& boundariesBox() { return *m_boundariesBox; }
    QSlider& opacitySlider() { return *m_opacitySlider; }
    QCheckBox& holdNoiseBox() { return *m_holdBox; }
    QSpinBox& seedBox() { return *m_seedBox; }
    // A line of the inspector by its name: "file", "size", "format", "showing", "settings",
    // "regions", "times", "chosen", "picked", "pointer", "pixel", "zoom", "pinned", "log".
    QString line(const QString& name) const;

    // A settings record as one line: Q, connexity, noise and amount, occlusions.
    static QString describe(const SegmentationSettings& settings);

public slots:
    // Shows the settings' Q and amount in the live controls, without running anything.
    void showSettings();
    void showPicture();
    void showResult();
    void showChosenRegion();
    void showPointer(int row, int col);
    void showPinned();
    // The region picked by a click, with its bounding box.
    void showPicked(const RegionProbe& region);
    void showZoom(double zoom);

signals:
    // A region key typed on one of the live controls.
    void regionKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The amount box's range: the amounts the current noise takes.
    void showAmountRange();
    // A live control moved: store the value and re-segment.
    void liveQ(double q);
    void liveAmount(int amount);
    QLabel* addLine(const QString& name, const QString& title);
    void applyOverlay();
    void applyNoiseHold();
    // The line "settings" and the others describe the result on screen: pinned or current.
    const RunRecord* runShown() const;

    SegmentationSettings& m_settings;
    ImageCommands& m_commands;
    QSlider* m_qSlider = nullptr;
    QDoubleSpinBox* m_qBox = nullptr;
    QSpinBox* m_amountBox = nullptr;
    QCheckBox* m_boundariesBox = nullptr;
    QSlider* m_opacitySlider = nullptr;
    QCheckBox* m_holdBox = nullptr;
    QSpinBox* m_seedBox = nullptr;
    QWidget* m_body = nullptr;
    QFormLayout* m_form = nullptr;
};

}  // namespace qelt
