#include "shell/dialog_units.h"

#include <QFont>
#include <QFontMetricsF>
#include <QtMath>

namespace qelt {

DialogUnits::DialogUnits(const QFont& font)
{
    // The average width of the 52 letters and the line height make the base units.
    const QFontMetricsF metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = (metrics.horizontalAdvance(letters) / 26.0 + 1.0) / 2.0;
    m_baseY = metrics.height();
}

QRect DialogUnits::rect(int x, int y, int width, int height) const
{
    return QRect(qRound(x * m_baseX / 4.0), qRound(y * m_baseY / 8.0), qRound(width * m_baseX / 4.0),
                 qRound(height * m_baseY / 8.0));
}

QSize DialogUnits::size(int width, int height) const
{
    return QSize(qRound(width * m_baseX / 4.0), qRound(height * m_baseY / 8.0));
}

}  // namespace qelt
