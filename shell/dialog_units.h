#pragma once

#include <QRect>

class QFont;

namespace qelt {

// Converts a rectangle given in dialog units (a quarter of the font's average character
// width across, an eighth of its height down) into pixels for `font`.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    QRect rect(int x, int y, int width, int height) const;
    QSize size(int width, int height) const;

private:
    double m_baseX;
    double m_baseY;
};

}  // namespace qelt
