#pragma once

#include <QDialog>

namespace qelt {

// "About QELT": the program's name, version and background. Closes on OK, Enter, Esc and
// the close box.
class CAboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};

}  // namespace qelt
