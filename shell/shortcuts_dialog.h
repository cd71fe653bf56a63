#pragma once

#include <QDialog>

namespace qelt {

// The small "Help" dialog of the Help menu's Key shortcuts item. Closes on OK, Enter, Esc
// and the close box.
class CShortcutsDialog : public QDialog {
    Q_OBJECT

public:
    explicit CShortcutsDialog(QWidget* parent = nullptr);
};

}  // namespace qelt
