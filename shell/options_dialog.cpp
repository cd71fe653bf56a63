#include "shell/options_dialog.h"

#include "shell/dialog_units.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace qelt {

namespace {

// The dialog's size in dialog units, in which its controls' rectangles are given too.
constexpr int kDialogWidthUnits = 191;
constexpr int kDialogHeightUnits = 207;

// Only this many characters of an edit field are read.
constexpr int kMaxFieldCharacters = 255;

// One control and its rectangle in dialog units.
struct Placement {
    QWidget* widget;
    int x, y, width, height;
    bool mustFitText;  // the rectangle is widened, for all controls alike, until its text fits
};

using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)>;

// The "C" conventions, so that numbers read and show with a dot whatever the user's locale.
locale_t cLocale()
{
    static const LocaleHandle locale(newlocale(LC_ALL_MASK, "C", locale_t(nullptr)), &freelocale);
    return locale.get();
}

// printf-style formatting of one value under the "C" conventions.
template <typename Value>
QString formatNumber(const char* format, Value value)
{
    const locale_t previous = uselocale(cLocale());
    const int length = std::snprintf(nullptr, 0, format, value);
    std::vector<char> text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    uselocale(previous);
    return QString::fromUtf8(text.data());
}

// The first characters of a field, as the C conversion functions read them.
std::string fieldText(const QLineEdit* edit)
{
    return edit->text().left(kMaxFieldCharacters).toUtf8().toStdString();
}

// atof: leading blanks skipped, the longest number read, 0 when there is none.
double readDouble(const QLineEdit* edit)
{
    return strtod_l(fieldText(edit).c_str(), nullptr, cLocale());
}

// atoi: like atof for an integer; values beyond int saturate rather than wrap.
int readInt(const QLineEdit* edit)
{
    const long value = strtol_l(fieldText(edit).c_str(), nullptr, 10, cLocale());
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

}  // namespace

COptionsDialog::COptionsDialog(SegmentationSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("QELT Options"));

    std::vector<Placement> placements;
    // Controls carry their member's name, by which tests and accessibility tools find them.
    const auto addBox = [&](const char* name, const char* text, int x, int y, int width, int height) {
        auto* box = new QCheckBox(QString::fromUtf8(text), this);
        box->setObjectName(QString::fromUtf8(name));
        // Each box is a group of its own: the arrow keys do not move between boxes.
        box->installEventFilter(this);
        placements.push_back({box, x, y, width, height, true});
        return box;
    };
    const auto addLabel = [&](const char* text, int x, int y, int width, int height) {
        placements.push_back({new QLabel(QString::fromUtf8(text), this), x, y, width, height, true});
    };
    const auto addGroup = [&](const char* text, int x, int y, int width, int height) {
        placements.push_back({new QGroupBox(QString::fromUtf8(text), this), x, y, width, height, false});
    };
    const auto addEdit = [&](const char* name, int x, int y, int width, int height) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromUtf8(name));
        placements.push_back({edit, x, y, width, height, false});
        return edit;
    };

    // Controls in the template's order, which is also the tab order.
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("m_okButton"));
    m_okButton->setDefault(true);
    m_okButton->installEventFilter(this);
    placements.push_back({m_okButton, 134, 183, 50, 14, false});
    addLabel("Q", 29, 16, 8, 10);
    addGroup("Connexity", 14, 39, 163, 33);
    m_planarBox = addBox("m_planarBox", "Planar", 20, 52, 34, 10);
    m_cylindricalBox = addBox("m_cylindricalBox", "Cylindrical", 63, 52, 47, 10);
    m_sphericalBox = addBox("m_sphericalBox", "Spherical", 118, 52, 43, 10);
    addGroup("Noise", 14, 77, 163, 57);
    m_noneBox = addBox("m_noneBox", "None", 18, 96, 25, 9);
    m_transmissionBox = addBox("m_transmissionBox", "Transmission", 46, 94, 50, 11);
    m_saltPepperBox = addBox("m_saltPepperBox", "Salt/Pepper", 96, 96, 48, 9);
    m_normalBox = addBox("m_normalBox", "Normal", 143, 96, 32, 9);
    m_exportBox = addBox("m_exportBox", "Export regions", 17, 181, 59, 13);
    addGroup("Occlusions", 14, 141, 163, 33);
    m_mergeBox = addBox("m_mergeBox", "Merge", 77, 157, 38, 9);
    m_mergeSortBox = addBox("m_mergeSortBox", "MergeSort", 125, 157, 47, 9);
    m_qEdit = addEdit("m_qEdit", 40, 14, 40, 16);
    addLabel("Amount in %", 22, 116, 40, 10);
    m_amountEdit = addEdit("m_amountEdit", 66, 115, 36, 15);
    m_noMergeBox = addBox("m_noMergeBox", "No Merge", 23, 157, 38, 9);

    // Dialog units of this font, scaled up evenly where a text would not fit its rectangle.
    const QSize base = DialogUnits(font()).size(kDialogWidthUnits, kDialogHeightUnits);
    double unitX = static_cast<double>(base.width()) / kDialogWidthUnits;
    double unitY = static_cast<double>(base.height()) / kDialogHeightUnits;
    for (const Placement& placement : placements) {
        if (placement.mustFitText) {
            const QSize hint = placement.widget->sizeHint();
            unitX = std::max(unitX, static_cast<double>(hint.width()) / placement.width);
            unitY = std::max(unitY, static_cast<double>(hint.height()) / placement.height);
        }
    }
    for (const Placement& placement : placements) {
        placement.widget->setGeometry(static_cast<int>(std::lround(placement.x * unitX)),
                                      static_cast<int>(std::lround(placement.y * unitY)),
                                      static_cast<int>(std::ceil(placement.width * unitX)),
                                      static_cast<int>(std::ceil(placement.height * unitY)));
    }
    setFixedSize(static_cast<int>(std::ceil(kDialogWidthUnits * unitX)),
                 static_cast<int>(std::ceil(kDialogHeightUnits * unitY)));

    // Tab order follows creation order; make it explicit for the focusable controls.
    QWidget* const tabOrder[] = {m_okButton,      m_planarBox,     m_cylindricalBox, m_sphericalBox, m_noneBox,
                                 m_transmissionBox, m_saltPepperBox, m_normalBox,      m_exportBox,    m_mergeBox,
                                 m_mergeSortBox,  m_qEdit,         m_amountEdit,     m_noMergeBox};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    connect(m_okButton, &QPushButton::clicked, this, &COptionsDialog::OnOK);
    connect(m_planarBox, &QCheckBox::clicked, this, &COptionsDialog::OnPlanar);
    connect(m_cylindricalBox, &QCheckBox::clicked, this, &COptionsDialog::OnCylindrical);
    connect(m_sphericalBox, &QCheckBox::clicked, this, &COptionsDialog::OnSpherical);
    connect(m_noneBox, &QCheckBox::clicked, this, &COptionsDialog::OnNone);
    connect(m_transmissionBox, &QCheckBox::clicked, this, &COptionsDialog::OnTransmission);
    connect(m_saltPepperBox, &QCheckBox::clicked, this, &COptionsDialog::OnSaltPepper);
    connect(m_normalBox, &QCheckBox::clicked, this, &COptionsDialog::OnNormal);
    connect(m_mergeBox, &QCheckBox::clicked, this, &COptionsDialog::OnMerge);
    connect(m_mergeSortBox, &QCheckBox::clicked, this, &COptionsDialog::OnMergeSort);
    connect(m_noMergeBox, &QCheckBox::clicked, this, &COptionsDialog::OnNoMerge);

    // The first tab stop holds the focus when the dialog opens.
    m_okButton->setFocus();
    ShowSettings();
}

void COptionsDialog::ShowSettings()
{
    // Each field's whole text is replaced.
    m_qEdit->setText(formatNumber("%.2f", m_settings.q));
    m_amountEdit->setText(formatNumber("%d", m_settings.noiseAmount));

    if (m_settings.occlusions == Occlusions::NoMerge) {
        m_noMergeBox->setChecked(true);
    } else if (m_settings.occlusions == Occlusions::Merge) {
        m_mergeBox->setChecked(true);
    } else if (m_settings.occlusions == Occlusions::MergeSort) {
        m_mergeSortBox->setChecked(true);
    }

    if (m_settings.connexity == Connexity::Planar) {
        m_planarBox->setChecked(true);
    } else if (m_settings.connexity == Connexity::Cylindrical) {
        m_cylindricalBox->setChecked(true);
    } else if (m_settings.connexity == Connexity::Spherical) {
        m_sphericalBox->setChecked(true);
    }

    if (m_settings.noise == Noise::None) {
        m_noneBox->setChecked(true);
    } else if (m_settings.noise == Noise::Transmission) {
        m_transmissionBox->setChecked(true);
    } else if (m_settings.noise == Noise::SaltPepper) {
        m_saltPepperBox->setChecked(true);
    } else if (m_settings.noise == Noise::Normal) {
        m_normalBox->setChecked(true);
    }

    m_exportBox->setChecked(m_settings.exportRegions != 0);
}

void COptionsDialog::StoreSettings()
{
    m_settings.exportRegions = m_exportBox->isChecked() ? 1 : 0;
    m_settings.q = readDouble(m_qEdit);
    m_settings.noiseAmount = readInt(m_amountEdit);

    // Within a group, a later checked box overrides an earlier one.
    if (m_noMergeBox->isChecked()) {
        m_settings.occlusions = Occlusions::NoMerge;
    }
    if (m_mergeBox->isChecked()) {
        m_settings.occlusions = Occlusions::Merge;
    }
    if (m_mergeSortBox->isChecked()) {
        m_settings.occlusions = Occlusions::MergeSort;
    }

    if (m_planarBox->isChecked()) {
        m_settings.connexity = Connexity::Planar;
    }
    if (m_cylindricalBox->isChecked()) {
        m_settings.connexity = Connexity::Cylindrical;
    }
    if (m_sphericalBox->isChecked()) {
        m_settings.connexity = Connexity::Spherical;
    }

    if (m_noneBox->isChecked()) {
        m_settings.noise = Noise::None;
    }
    if (m_transmissionBox->isChecked()) {
        m_settings.noise = Noise::Transmission;
    }
    if (m_saltPepperBox->isChecked()) {
        m_settings.noise = Noise::SaltPepper;
    }
    if (m_normalBox->isChecked()) {
        m_settings.noise = Noise::Normal;
    }
}

bool COptionsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Swallow the arrow keys on the buttons, which would otherwise move the focus.
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void COptionsDialog::OnOK()
{
    StoreSettings();
    ShowSettings();
    accept();
}

void COptionsDialog::OnPlanar()
{
    m_cylindricalBox->setChecked(false);
    m_sphericalBox->setChecked(false);
}

void COptionsDialog::OnCylindrical()
{
    m_planarBox->setChecked(false);
    m_sphericalBox->setChecked(false);
}

void COptionsDialog::OnSpherical()
{
    m_planarBox->setChecked(false);
    m_cylindricalBox->setChecked(false);
}

void COptionsDialog::OnNone()
{
    m_transmissionBox->setChecked(false);
    m_saltPepperBox->setChecked(false);
    m_normalBox->setChecked(false);
}

void COptionsDialog::OnTransmission()
{
    m_noneBox->setChecked(false);
    m_saltPepperBox->setChecked(false);
    m_normalBox->setChecked(false);
}

void COptionsDialog::OnSaltPepper()
{
    m_noneBox->setChecked(false);
    m_transmissionBox->setChecked(false);
    m_normalBox->setChecked(false);
}

void COptionsDialog::OnNormal()
{
    m_noneBox->setChecked(false);
    m_transmissionBox->setChecked(false);
    m_saltPepperBox->setChecked(false);
}

void COptionsDialog::OnMerge()
{
    m_noMergeBox->setChecked(false);
    m_mergeSortBox->setChecked(false);
}

void COptionsDialog::OnMergeSort()
{
    m_noMergeBox->setChecked(false);
    m_mergeBox->setChecked(false);
}

void COptionsDialog::OnNoMerge()
{
    m_mergeBox->setChecked(false);
    m_mergeSortBox->setChecked(false);
}

}  // namespace qelt
