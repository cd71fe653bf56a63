#include "shell/shortcuts_dialog.h"

#include "shell/dialog_units.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace qelt {

CShortcutsDialog::CShortcutsDialog(QWidget* parent) :
    QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint)
{
    // A modal dialog with a title and a close button only: no minimise, no maximise.
    setModal(true);
    setWindowTitle(QStringLiteral("Help"));
    setFont(QFont(QStringLiteral("\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF"), 9));
    const DialogUnits units(font());
    setFixedSize(units.size(187, 93));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.rect(130, 72, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* lines = new QLabel(QStringLiteral("line1\nline2\nline3"), this);
    lines->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lines->setGeometry(units.rect(7, 7, 173, 61));

    // The second text lies inside the first one's area, below its three lines; it is
    // widened when the font would cut it.
    auto* inner = new QLabel(QStringLiteral("Static"), this);
    inner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QRect place = units.rect(18, 39, 18, 8);
    place.setWidth(std::max(place.width(), QFontMetrics(font()).horizontalAdvance(inner->text()) + 2));
    inner->setGeometry(place);
    ok->setFocus();
}

}  // namespace qelt
