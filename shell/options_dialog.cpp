#include "shell/options_dialog.h"

#include "run/setting_table.h"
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

template <typename Visit>
void COptionsDialog::forEachGroup(Visit visit)
{
    std::apply([&visit](auto&... group) { (visit(group), ...); }, m_groups);
}

COptionsDialog::COptionsDialog(SegmentationSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("QELT Options"));

    std::vector<Placement> placements;
    // Controls carry fixed object names, by which tests and accessibility tools find them.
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

    // Controls in the template's order, which is also the tab order. The choices' texts are
    // their values' window texts; the fields are read as the C library reads them (atof,
    // atoi) and nothing is checked, so that any value typed is stored as typed.
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("m_okButton"));
    m_okButton->setDefault(true);
    m_okButton->installEventFilter(this);
    placements.push_back({m_okButton, 134, 183, 50, 14, false});
    addLabel("Q", 29, 16, 8, 10);
    addGroup("Connexity", 14, 39, 163, 33);
    QCheckBox* const planarBox = addBox("m_planarBox", displayTextOf(Connexity::Planar), 20, 52, 34, 10);
    QCheckBox* const cylindricalBox = addBox("m_cylindricalBox", displayTextOf(Connexity::Cylindrical), 63, 52, 47, 10);
    QCheckBox* const sphericalBox = addBox("m_sphericalBox", displayTextOf(Connexity::Spherical), 118, 52, 43, 10);
    addGroup("Noise", 14, 77, 163, 57);
    QCheckBox* const noneBox = addBox("m_noneBox", displayTextOf(Noise::None), 18, 96, 25, 9);
    QCheckBox* const transmissionBox = addBox("m_transmissionBox", displayTextOf(Noise::Transmission), 46, 94, 50, 11);
    QCheckBox* const saltPepperBox = addBox("m_saltPepperBox", displayTextOf(Noise::SaltPepper), 96, 96, 48, 9);
    QCheckBox* const normalBox = addBox("m_normalBox", displayTextOf(Noise::Normal), 143, 96, 32, 9);
    m_exportBox = addBox("m_exportBox", "Export regions", 17, 181, 59, 13);
    addGroup("Occlusions", 14, 141, 163, 33);
    QCheckBox* const mergeBox = addBox("m_mergeBox", displayTextOf(Occlusions::Merge), 77, 157, 38, 9);
    QCheckBox* const mergeSortBox = addBox("m_mergeSortBox", displayTextOf(Occlusions::MergeSort), 125, 157, 47, 9);
    m_qEdit = addEdit("m_qEdit", 40, 14, 40, 16);
    addLabel("Amount in %", 22, 116, 40, 10);
    m_amountEdit = addEdit("m_amountEdit", 66, 115, 36, 15);
    QCheckBox* const noMergeBox = addBox("m_noMergeBox", displayTextOf(Occlusions::NoMerge), 23, 157, 38, 9);

    // The groups' boxes in the order of their values, which is also the order of storing.
    m_groups = {
        {&SegmentationSettings::occlusions,
         {{noMergeBox, Occlusions::NoMerge}, {mergeBox, Occlusions::Merge}, {mergeSortBox, Occlusions::MergeSort}}},
        {&SegmentationSettings::connexity,
         {{planarBox, Connexity::Planar},
          {cylindricalBox, Connexity::Cylindrical},
          {sphericalBox, Connexity::Spherical}}},
        {&SegmentationSettings::noise,
         {{noneBox, Noise::None},
          {transmissionBox, Noise::Transmission},
          {saltPepperBox, Noise::SaltPepper},
          {normalBox, Noise::Normal}}},
    };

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
    QWidget* const tabOrder[] = {m_okButton,      planarBox,     cylindricalBox, sphericalBox, noneBox,
                                 transmissionBox, saltPepperBox, normalBox,      m_exportBox,  mergeBox,
                                 mergeSortBox,    m_qEdit,       m_amountEdit,   noMergeBox};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    connect(m_okButton, &QPushButton::clicked, this, &COptionsDialog::OnOK);
    // A click clears the other boxes of its group; the clicked box keeps what the click made
    // of it, so clicking the checked box empties the group.
    forEachGroup([this](const auto& group) {
        for (const auto& choice : group.choices) {
            connect(choice.box, &QCheckBox::clicked, this, [&group, clicked = choice.box] {
                for (const auto& other : group.choices) {
                    if (other.box != clicked)
                        other.box->setChecked(false);
                }
            });
        }
    });

    // The first tab stop holds the focus when the dialog opens.
    m_okButton->setFocus();
    ShowSettings();
}

void COptionsDialog::ShowSettings()
{
    // Each field's whole text is replaced.
    m_qEdit->setText(formatNumber("%.2f", m_settings.q));
    m_amountEdit->setText(formatNumber("%d", m_settings.noiseAmount));

    // The box of the setting's value is checked; a value outside the choices checks none.
    forEachGroup([this](const auto& group) {
        for (const auto& choice : group.choices) {
            if (m_settings.*group.setting == choice.value) {
                choice.box->setChecked(true);
                break;
            }
        }
    });

    m_exportBox->setChecked(m_settings.exportRegions != 0);
}

void COptionsDialog::StoreSettings()
{
    m_settings.exportRegions = m_exportBox->isChecked() ? 1 : 0;
    m_settings.q = readDouble(m_qEdit);
    m_settings.noiseAmount = readInt(m_amountEdit);

    // Within a group, a later checked box overrides an earlier one; none keeps the setting.
    forEachGroup([this](const auto& group) {
        for (const auto& choice : group.choices) {
            if (choice.box->isChecked())
                m_settings.*group.setting = choice.value;
        }
    });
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

}  // namespace qelt
