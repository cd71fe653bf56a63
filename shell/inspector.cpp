/*
 * Fills a dock with a form of text lines and live controls for segmentation. A moved control
 * writes into the settings object it shares with the commands and asks for a live run; the
 * commands' signals later bring the handlers here, which read the result back and rewrite the
 * lines. Lines are found by object name, so the constructor creates them before the first refresh.
 * Refreshing also sets the controls from the settings, with their signals blocked so that showing
 * a value never counts as a new request.
 */
#include "shell/inspector.h"

#include "picture/picture_format.h"
#include "run/setting_table.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

namespace qelt {

namespace {

// The largest Q the number box shows; the slider ends at 65536.
constexpr double kLargestShownQ = 1e12;

// The format of a picture file from its first bytes.
QString formatOf(const QString& path)
{
    // Opens the file anew and judges by its content, whatever its extension. A file that cannot be
    // opened gives an empty text, while one whose first bytes are not recognised gives "unknown".
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A file shorter than 8 bytes yields fewer, so the size actually read is passed on with the
    // data.
    const QByteArray head = file.read(8);
    const Outcome<PictureFormat> format =
        identifyPictureFormat(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size()));
    if (!format)
        return QStringLiteral("unknown");
    switch (format.value()) {
    case PictureFormat::Bmp: return QStringLiteral("BMP");
    case PictureFormat::Png: return QStringLiteral("PNG");
    case PictureFormat::Jpeg: return QStringLiteral("JPEG");
    case PictureFormat::Gif: return QStringLiteral("GIF");
    case PictureFormat::Webp: return QStringLiteral("WebP");
    case PictureFormat::Pbm: return QStringLiteral("PBM");
    case PictureFormat::Pgm: return QStringLiteral("PGM");
    case PictureFormat::Ppm: return QStringLiteral("PPM");
    default: return QStringLiteral("other");
    }
}

// A negative rank is how a probe says there is no region, and becomes "-". Rank 0 is a real
// region, the largest, and is described like the others.
QString describeRegion(const RegionProbe& region)
{
    if (region.rank < 0)
        return QStringLiteral("-");
    return QStringLiteral("rank %1, %2 pixels, mean colour (%3, %4, %5)%6")
        .arg(region.rank)
        .arg(region.size)
        .arg(region.red)
        .arg(region.green)
        .arg(region.blue)
        .arg(region.pinned ? QStringLiteral(", pinned") : QString());
}

// Equal and underscore count as well because on many keyboards they share a key with plus and
// minus, so the keys work with or without Shift.
bool isRegionKey(int key)
{
    return key == Qt::Key_Equal || key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Underscore;
}

}  // namespace

// The scale is logarithmic with 100 steps to each doubling: Q 32 is 2^5 and gives 500, Q 65536
// gives 1600. A Q outside 1 to 65536 rests at the nearer end, so the position alone cannot tell
// such a Q.
int Inspector::sliderPosition(double q)
{
    return static_cast<int>(std::lround(std::log2(std::clamp(q, 1.0, 65536.0)) * 100.0));
}

// Undoes sliderPosition up to rounding: 500 gives 32 again, but Q 40 sits at 532, which gives back
// about 39.95. A position is therefore no substitute for the Q itself.
double Inspector::sliderQ(int position)
{
    return std::exp2(position / 100.0);
}

// Both the run's settings line and the pinned line use this text, so two results can be compared
// word for word. Q is rounded to two decimals here only for display.
QString Inspector::describe(const SegmentationSettings& settings)
{
    return QStringLiteral("Q %1, %2, noise %3 %4, %5")
        .arg(settings.q, 0, 'f', 2)
        .arg(QString::fromLatin1(displayTextOf(settings.connexity)), QString::fromLatin1(displayTextOf(settings.noise)))
        .arg(settings.noiseAmount)
        .arg(QString::fromLatin1(displayTextOf(settings.occlusions)));
}

// Builds the rows from top to bottom, since the form shows them in the order they are added.
// Initial control values are set before their signals are connected, so building the dock asks for
// no run and changes no noise or overlay state.
Inspector::Inspector(SegmentationSettings& settings, ImageCommands& commands, QWidget* parent)
    : QDockWidget(QStringLiteral("Inspector"), parent), m_settings(settings), m_commands(commands)
{
    setObjectName(QStringLiteral("inspector"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    m_body = new QWidget(scroll);
    m_form = new QFormLayout(m_body);
    scroll->setWidget(m_body);
    setWidget(scroll);
    setMinimumWidth(360);

    addLine(QStringLiteral("file"), QStringLiteral("File"));
    addLine(QStringLiteral("size"), QStringLiteral("Size"));
    addLine(QStringLiteral("format"), QStringLiteral("Format"));
    addLine(QStringLiteral("showing"), QStringLiteral("Showing"));
    addLine(QStringLiteral("settings"), QStringLiteral("Settings"));

    // Live Q: its number, and a logarithmic slider across the whole dock below it.
    m_qSlider = new QSlider(Qt::Horizontal, m_body);
    m_qSlider->setObjectName(QStringLiteral("liveQ"));
    m_qSlider->setRange(0, kSliderSteps);
    m_qSlider->setPageStep(100);
    m_qSlider->setMinimumWidth(320);
    m_qBox = new QDoubleSpinBox(m_body);
    m_qBox->setObjectName(QStringLiteral("liveQNumber"));
    // Any positive Q the run takes, down to the smallest the number's decimals show.
    m_qBox->setDecimals(2);
    // The decimals are set before this, since the lower bound is computed from them: 2 decimals
    // give 10^-2 = 0.01, which keeps Q above zero.
    m_qBox->setRange(std::pow(10.0, -m_qBox->decimals()), kLargestShownQ);
    // Without keyboard tracking the value is reported when editing ends, so typing 128 does not
    // start runs for 1 and 12 on the way.
    m_qBox->setKeyboardTracking(false);
    m_form->addRow(QStringLiteral("Q"), m_qBox);
    m_form->addRow(m_qSlider);
    m_amountBox = new QSpinBox(m_body);
    m_amountBox->setObjectName(QStringLiteral("liveAmount"));
    showAmountRange();
    m_amountBox->setKeyboardTracking(false);
    m_form->addRow(QStringLiteral("Noise amount"), m_amountBox);
    // The noise held: every live run draws it from the same seed.
    m_holdBox = new QCheckBox(QStringLiteral("Hold noise, seed"), m_body);
    m_holdBox->setObjectName(QStringLiteral("holdNoise"));
    m_seedBox = new QSpinBox(m_body);
    m_seedBox->setObjectName(QStringLiteral("noiseSeed"));
    m_seedBox->setRange(0, 2147483647);
    // Set before the connection below, otherwise this would already call applyNoiseHold and
    // request a run.
    m_seedBox->setValue(1);
    m_seedBox->setKeyboardTracking(false);
    auto* holdRow = new QHBoxLayout;
    holdRow->addWidget(m_holdBox);
    holdRow->addWidget(m_seedBox, 1);
    m_form->addRow(QStringLiteral("Noise"), holdRow);
    connect(m_holdBox, &QCheckBox::toggled, this, &Inspector::applyNoiseHold);
    connect(m_seedBox, &QSpinBox::valueChanged, this, &Inspector::applyNoiseHold);
    // The region keys work on the live controls too.
    for (QWidget* control : {static_cast<QWidget*>(m_qSlider), static_cast<QWidget*>(m_qBox), static_cast<QWidget*>(m_amountBox)})
        control->installEventFilter(this);
    // The slider reports a position and must be converted first; the number box reports Q itself
    // and goes straight to liveQ.
    connect(m_qSlider, &QSlider::valueChanged, this, [this](int position) { liveQ(sliderQ(position)); });
    connect(m_qBox, &QDoubleSpinBox::valueChanged, this, &Inspector::liveQ);
    connect(m_amountBox, &QSpinBox::valueChanged, this, &Inspector::liveAmount);

    addLine(QStringLiteral("regions"), QStringLiteral("Regions"));
    addLine(QStringLiteral("times"), QStringLiteral("Stage times"));
    addLine(QStringLiteral("chosen"), QStringLiteral("Chosen region"));
    addLine(QStringLiteral("picked"), QStringLiteral("Picked region"));
    addLine(QStringLiteral("pointer"), QStringLiteral("Under the pointer"));
    addLine(QStringLiteral("pixel"), QStringLiteral("Pixel"));
    addLine(QStringLiteral("zoom"), QStringLiteral("Zoom"));

    // Boundaries of the last run over the buffer shown.
    m_boundariesBox = new QCheckBox(QStringLiteral("Boundaries"), m_body);
    m_boundariesBox->setObjectName(QStringLiteral("boundaries"));
    m_opacitySlider = new QSlider(Qt::Horizontal, m_body);
    m_opacitySlider->setObjectName(QStringLiteral("boundaryOpacity"));
    m_opacitySlider->setRange(0, 100);
    m_opacitySlider->setValue(100);
    auto* overlayRow = new QHBoxLayout;
    overlayRow->addWidget(m_boundariesBox);
    overlayRow->addWidget(m_opacitySlider, 1);
    m_form->addRow(QStringLiteral("Overlay"), overlayRow);
    connect(m_boundariesBox, &QCheckBox::toggled, this, &Inspector::applyOverlay);
    connect(m_opacitySlider, &QSlider::valueChanged, this, &Inspector::applyOverlay);

    addLine(QStringLiteral("pinned"), QStringLiteral("Pinned"));
    addLine(QStringLiteral("log"), QStringLiteral("Run log"));

    connect(&m_commands, &ImageCommands::pictureChanged, this, &Inspector::showPicture);
    connect(&m_commands, &ImageCommands::resultChanged, this, &Inspector::showResult);
    connect(&m_commands, &ImageCommands::regionChosen, this, &Inspector::showChosenRegion);
    // A change of display can switch between the current and the pinned result, so the result
    // lines are refreshed as well as the pinned one.
    connect(&m_commands, &ImageCommands::displayChanged, this, &Inspector::showPinned);
    connect(&m_commands, &ImageCommands::displayChanged, this, &Inspector::showResult);
    // The lines are all in the form by now, which the calls here need: they use the labels they
    // look up without testing for null.
    showSettings();
    showPicture();
}

// The name is the key by which the show methods and line() find the label again, so it must be
// unique within the body. The label belongs to the body and starts as "-", the sign for nothing to
// show.
QLabel* Inspector::addLine(const QString& name, const QString& title)
{
    auto* label = new QLabel(QStringLiteral("-"), m_body);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_form->addRow(title, label);
    return label;
}

// An unknown name gives an empty text instead of failing.
QString Inspector::line(const QString& name) const
{
    const auto* label = m_body->findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString();
}

// Brings the controls in step with settings that may have changed elsewhere. The blockers matter:
// without them setting the slider would call liveQ, which would replace Q by the slider's rounded
// value and request a run.
void Inspector::showSettings()
{
    const QSignalBlocker sliderBlock(m_qSlider);
    const QSignalBlocker qBlock(m_qBox);
    const QSignalBlocker amountBlock(m_amountBox);
    m_qSlider->setValue(sliderPosition(m_settings.q));
    m_qBox->setValue(m_settings.q);
    // The range goes before the value, because a spin box clamps a value to the range it has at
    // that moment. Changing the range can itself change the value, so it too happens under the
    // blocker.
    showAmountRange();
    m_amountBox->setValue(m_settings.noiseAmount);
}

void Inspector::showAmountRange()
{
    // The amounts the current noise takes (a percentage, or a deviation of 0 or more).
    const AmountRange range = amountRange(m_settings.noise);
    m_amountBox->setRange(std::max(range.lowest, 0), range.highest);
}

// Reached from both the slider and the number box, so each has to be set from the other without
// answering back. Typing 100000 puts the slider at its end; unblocked, the slider would then
// report 65536 and overwrite the typed Q.
void Inspector::liveQ(double q)
{
    // The slider and the number show the same Q; the number keeps what was typed.
    {
        const QSignalBlocker sliderBlock(m_qSlider);
        const QSignalBlocker qBlock(m_qBox);
        m_qSlider->setValue(sliderPosition(q));
        m_qBox->setValue(q);
    }
    // Stored before the request, as the live run works with the current settings. The exact q is
    // kept, not the two decimals the box shows.
    m_settings.q = q;
    m_commands.requestLiveRun();
    // With no run to describe, the settings line shows the settings themselves and must follow the
    // control now. Otherwise it describes the run shown and waits for the next result.
    if (runShown() == nullptr)
        showResult();
}

void Inspector::liveAmount(int amount)
{
    m_settings.noiseAmount = amount;
    m_commands.requestLiveRun();
    if (runShown() == nullptr)
        showResult();
}

// Serves both the check box and the seed box. A new seed while the box is unchecked still passes
// no seed, and a live run is requested either way.
void Inspector::applyNoiseHold()
{
    m_commands.holdNoise(m_holdBox->isChecked() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(m_seedBox->value()))
                                                : std::nullopt);
    m_commands.requestLiveRun();
}

// Sees key presses before the watched controls do. Returning true keeps a region key from also
// reaching the control; plus and minus of the numeric keypad are let through to it.
bool Inspector::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isRegionKey(key->key()) && !(key->modifiers() & Qt::KeypadModifier)) {
            emit regionKey(key->key());
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

// Picks the run that the result lines describe: the pinned one only if it is both asked for and
// present, else the last run, or null without one. The pointer leads into the commands' own
// record, so use it at once and do not keep it across a new result or pin.
const RunRecord* Inspector::runShown() const
{
    if (m_commands.showingPinned() && m_commands.pinned())
        return &m_commands.pinned()->run;
    return m_commands.lastRun() ? &*m_commands.lastRun() : nullptr;
}

void Inspector::showPicked(const RegionProbe& region)
{
    auto* picked = m_body->findChild<QLabel*>(QStringLiteral("picked"));
    if (region.rank < 0) {
        picked->setText(QStringLiteral("-"));
        return;
    }
    // Rows counted from the top, as the saved pictures and label maps have them.
    const int height = m_commands.imageState().imageHeight;
    // Flipping the rows swaps the ends: with height 100, bottom 10 and top 19 become y 80-89, so
    // top gives the smaller y. The arguments fill only the second text, as the calls bind tighter
    // than the plus.
    picked->setText(describeRegion(region) + QStringLiteral("; x %1-%2, y %3-%4")
                                                 .arg(region.left)
                                                 .arg(region.right)
                                                 .arg(height - 1 - region.top)
                                                 .arg(height - 1 - region.bottom));
}

// A factor of 1.5 shows as "150 %".
void Inspector::showZoom(double zoom)
{
    m_body->findChild<QLabel*>(QStringLiteral("zoom"))->setText(QStringLiteral("%1 %").arg(zoom * 100.0, 0, 'f', 0));
}

void Inspector::applyOverlay()
{
    // The slider's 0 to 100 becomes the opacity 0 to 1, so 35 gives 0.35. It is passed on even
    // while the boundaries are off.
    m_commands.setBoundaries(m_boundariesBox->isChecked(), m_opacitySlider->value() / 100.0);
}

void Inspector::showPicture()
{
    auto* file = m_body->findChild<QLabel*>(QStringLiteral("file"));
    auto* size = m_body->findChild<QLabel*>(QStringLiteral("size"));
    auto* format = m_body->findChild<QLabel*>(QStringLiteral("format"));
    const QString& path = m_commands.picturePath();
    if (path.isEmpty()) {
        file->setText(QStringLiteral("-"));
        size->setText(QStringLiteral("-"));
        format->setText(QStringLiteral("-"));
    } else {
        const ImageState& state = m_commands.imageState();
        size->setText(QStringLiteral("%1 x %2 pixels").arg(state.imageWidth).arg(state.imageHeight));
        file->setText(QFileInfo(path).fileName());
        file->setToolTip(path);
        format->setText(formatOf(path));
    }
    // A region picked in the previous picture means nothing in this one. The result and pinned
    // lines are read afresh for the same reason, also when the load left no picture.
    showPicked(RegionProbe{});
    showResult();
    showPinned();
}

void Inspector::showResult()
{
    const RunRecord* run = runShown();
    const QString showing = m_commands.shownResult();
    m_body->findChild<QLabel*>(QStringLiteral("showing"))->setText(showing.isEmpty() ? QStringLiteral("-") : showing);
    // Counts log entries, including runs that were overtaken and never shown.
    m_body->findChild<QLabel*>(QStringLiteral("log"))->setText(QStringLiteral("%1 runs").arg(m_commands.runLog().size()));
    auto* settings = m_body->findChild<QLabel*>(QStringLiteral("settings"));
    auto* regions = m_body->findChild<QLabel*>(QStringLiteral("regions"));
    auto* times = m_body->findChild<QLabel*>(QStringLiteral("times"));
    // The suffix belongs only to the case without a run, where the current settings stand in for a
    // run's.
    settings->setText(run ? describe(run->settings) : describe(m_settings) + QStringLiteral(" (not run yet)"));
    regions->setText(run ? QString::number(run->result.regionCount) : QStringLiteral("-"));
    if (run) {
        const StageTimes& t = run->result.seconds;
        // Times are kept in seconds and shown in milliseconds, so 0.0123 appears as 12.3. The
        // whole run is its own figure, not a sum of the stages made here.
        times->setText(QStringLiteral("grid %1, noise %2, merging %3, absorbing %4, occlusions %5, painting %6; "
                                      "whole run %7 ms")
                           .arg(t.grid * 1e3, 0, 'f', 1)
                           .arg(t.noise * 1e3, 0, 'f', 1)
                           .arg(t.merging * 1e3, 0, 'f', 1)
                           .arg(t.absorption * 1e3, 0, 'f', 1)
                           .arg(t.occlusions * 1e3, 0, 'f', 1)
                           .arg(t.painting * 1e3, 0, 'f', 1)
                           .arg(run->seconds * 1e3, 0, 'f', 1));
    } else {
        times->setText(QStringLiteral("-"));
    }
    showSettings();
    showChosenRegion();
    // What lay under the pointer may belong to the result just replaced. Position -1, -1 is
    // outside the picture, so both lines fall back to "-" until the next pointer position comes.
    showPointer(-1, -1);
}

// Describes the chosen rank within the last run, even while the lines above describe the pinned
// result.
void Inspector::showChosenRegion()
{
    auto* chosen = m_body->findChild<QLabel*>(QStringLiteral("chosen"));
    chosen->setText(m_commands.lastRun() ? describeRegion(m_commands.regionOfRank(m_commands.chosenRegion()))
                                         : QStringLiteral("-"));
}

// Region and pixel are asked for separately, so a picture without a result can still show its
// pixel values while the region line stays "-".
void Inspector::showPointer(int row, int col)
{
    auto* pointer = m_body->findChild<QLabel*>(QStringLiteral("pointer"));
    pointer->setText(describeRegion(m_commands.regionAt(row, col)));
    auto* pixel = m_body->findChild<QLabel*>(QStringLiteral("pixel"));
    const auto value = m_commands.pixelAt(row, col);
    // x from the left, y from the top row, as the saved pictures have them.
    pixel->setText(value ? QStringLiteral("x %1, y %2: (%3, %4, %5)")
                               .arg(col)
                               .arg(m_commands.imageState().imageHeight - 1 - row)
                               .arg((*value)[0])
                               .arg((*value)[1])
                               .arg((*value)[2])
                         : QStringLiteral("-"));
}

void Inspector::showPinned()
{
    auto* pinned = m_body->findChild<QLabel*>(QStringLiteral("pinned"));
    const std::optional<PinnedResult>& kept = m_commands.pinned();
    // The settings text is inserted first and the count's marker is then sought in the joined
    // text, so describe must not produce a percent sign followed by a digit.
    pinned->setText(kept ? QStringLiteral("%1; %2 regions").arg(describe(kept->run.settings)).arg(kept->run.result.regionCount)
                         : QStringLiteral("-"));
}

}  // namespace qelt
