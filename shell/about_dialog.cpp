/*
 * Builds a small fixed-size dialog entirely in its constructor: the font is set first, the pixel
 * scale is measured from it, and the texts and the button are then placed in dialog units through
 * that scale. Each widget is a child of the dialog, which deletes it. A click on the button ends
 * the dialog through accept().
 */
#include "shell/about_dialog.h"

#include "shell/dialog_units.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace qelt {

namespace {

// A left-aligned static text at a place given in dialog units.
QLabel* addText(QDialog* dialog, const DialogUnits& units, const QString& text, QRect place)
{
    auto* label = new QLabel(text, dialog);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setGeometry(units.rect(place.x(), place.y(), place.width(), place.height()));
    return label;
}

}  // namespace

CAboutDialog::CAboutDialog(QWidget* parent) :
    QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint)
{
    // A modal dialog with a title and a close button only: no minimise, no maximise.
    setModal(true);
    setWindowTitle(QStringLiteral("About QELT"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // Measured from the font set just above; taken before setFont, the scale would belong to
    // another font and the texts might not fit their places. With a horizontal base of 6 pixels,
    // 272 units come to 272 * 6 / 4 = 408 pixels.
    const DialogUnits units(font());
    setFixedSize(units.size(272, 206));

    addText(this, units, QStringLiteral("QELT version 1.0"), QRect(65, 7, 70, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.rect(215, 185, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    addText(this, units, QStringLiteral("QELT: colour image segmentation by region merging"), QRect(34, 17, 159, 12));
    addText(this, units,
            QStringLiteral("More information on the authors WEB page:\n"
                           "\n"
                           "The QELT authors (the Dorvane project pages)\n"
                           "The Dorvane segmentation group (the group's pages)"),
            QRect(22, 119, 195, 37));
    // The pointer is kept because this text alone gets a sunken frame.
    QLabel* works = addText(this, units,
                            QStringLiteral("Based on the works of:\n"
                                           "The QELT authors, merging regions by a test, conference, 2001\n"
                                           "The QELT authors, merging colour regions, conference, 2003"),
                            QRect(17, 64, 241, 30));
    works->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ok->setFocus();
}

}  // namespace qelt
