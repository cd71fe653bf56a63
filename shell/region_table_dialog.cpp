/*
 * Shows the regions of a segmentation as a table with a histogram of their sizes, and writes them
 * to a CSV file on request. The constructor fills the table and hands the binned sizes to the
 * histogram widget, which paints from its own copy. The region table and the picture height are
 * kept as members, because the export runs later, from a button click. Table and CSV both turn the
 * regions' row numbers over, so that row 0 is the top of the picture.
 */
#include "shell/region_table_dialog.h"

#include "base/atomic_file.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>

namespace qelt {

namespace {

// The histogram's bars, one per power of two of size, with the count over each.
class SizeHistogram : public QWidget {
public:
    SizeHistogram(std::vector<std::int64_t> bins, QWidget* parent) : QWidget(parent), m_bins(std::move(bins))
    {
        setMinimumHeight(140);
        setObjectName(QStringLiteral("histogram"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().base());
        // With no bins there is no maximum to dereference and no count to divide the width by.
        if (m_bins.empty())
            return;
        const std::int64_t most = *std::max_element(m_bins.begin(), m_bins.end());
        const double barWidth = static_cast<double>(width()) / static_cast<double>(m_bins.size());
        // The 36 pixels left out hold the text: bars end 20 pixels above the lower edge, clear of
        // the 18-pixel axis label, and the tallest starts at 16, leaving room for its 14-pixel
        // count.
        const int plot = height() - 36;
        painter.setPen(palette().text().color());
        for (std::size_t k = 0; k < m_bins.size(); ++k) {
            // Heights are relative to the fullest bin: at a plot height of 104, counts of 8 and 2
            // give bars of 104 and 26 pixels.
            const double high = most > 0 ? plot * static_cast<double>(m_bins[k]) / static_cast<double>(most) : 0.0;
            const QRectF bar(k * barWidth + 2, 16 + plot - high, barWidth - 4, high);
            painter.fillRect(bar, QColor(70, 120, 200));
            painter.drawText(QRectF(k * barWidth, 16 + plot - high - 14, barWidth, 14), Qt::AlignCenter,
                             QString::number(m_bins[k]));
            painter.drawText(QRectF(k * barWidth, height() - 18, barWidth, 18), Qt::AlignCenter,
                             QStringLiteral("2^%1").arg(k));
        }
    }

private:
    std::vector<std::int64_t> m_bins;
};

}  // namespace

std::vector<std::int64_t> RegionTableDialog::sizeHistogram(const RegionTable& table)
{
    std::vector<std::int64_t> bins;
    for (const RegionProbe& region : table.regions) {
        // The bin is the size's power of two rounded down: 5 has a bit width of 3 and lands in bin
        // 2, which takes sizes 4 to 7. Sizes must be at least 1, since 0 has no such bin.
        const auto bin = static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(region.size)) - 1);
        // Grows only as far as the largest size needs; skipped powers stay as zero counts, so an
        // index is still its exponent.
        if (bins.size() <= bin)
            bins.resize(bin + 1, 0);
        ++bins[bin];
    }
    return bins;
}

QByteArray RegionTableDialog::csv(const RegionTable& table, int pictureHeight)
{
    QByteArray text("rank,pixels,red,green,blue,left,top,right,bottom\n");
    for (const RegionProbe& region : table.regions) {
        // Field order must match the header line. In a picture 100 rows high, a top of 90 is
        // written as 9 and a bottom of 20 as 79.
        text += QByteArray::number(region.rank) + ',' + QByteArray::number(region.size) + ',' +
                QByteArray::number(region.red) + ',' + QByteArray::number(region.green) + ',' +
                QByteArray::number(region.blue) + ',' + QByteArray::number(region.left) + ',' +
                QByteArray::number(pictureHeight - 1 - region.top) + ',' + QByteArray::number(region.right) + ',' +
                QByteArray::number(pictureHeight - 1 - region.bottom) + '\n';
    }
    return text;
}

Outcome<> RegionTableDialog::saveCsv(const RegionTable& table, int pictureHeight, const QString& path)
{
    const QByteArray text = csv(table, pictureHeight);
    AtomicFile file;
    const std::string name = QFile::encodeName(path).toStdString();
    // Each step runs only if the one before succeeded, so the reason reported belongs to the step
    // that failed.
    if (!file.open(name) || !file.write(text.constData(), static_cast<std::size_t>(text.size())) || !file.commit())
        return Failure{name + ": " + file.reason()};
    return {};
}

RegionTableDialog::RegionTableDialog(const RegionTable& table, int pictureHeight, QWidget* parent)
    : QDialog(parent), m_regions(table), m_pictureHeight(pictureHeight)
{
    setWindowTitle(QStringLiteral("Regions"));
    setObjectName(QStringLiteral("regionTable"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("%1 regions; sizes in pixels, rows from the top").arg(table.regions.size()), this));
    m_table = new QTableWidget(static_cast<int>(table.regions.size()), 5, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Rank"), QStringLiteral("Pixels"), QStringLiteral("Mean colour"),
                                        QStringLiteral("x"), QStringLiteral("y")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const RegionProbe& region : table.regions) {
        // The rank serves as row index, so ranks must run from 0 without gaps or repeats for every
        // row to be filled.
        const int row = region.rank;
        const QString cells[5] = {QString::number(region.rank), QString::number(region.size),
                                  QStringLiteral("%1, %2, %3").arg(region.red).arg(region.green).arg(region.blue),
                                  QStringLiteral("%1-%2").arg(region.left).arg(region.right),
                                  QStringLiteral("%1-%2").arg(pictureHeight - 1 - region.top).arg(pictureHeight - 1 - region.bottom)};
        for (int col = 0; col < 5; ++col)
            m_table->setItem(row, col, new QTableWidgetItem(cells[col]));
    }
    // Comes after the filling, since the widths are measured from the cells' contents.
    m_table->resizeColumnsToContents();
    layout->addWidget(m_table, 1);
    layout->addWidget(new QLabel(QStringLiteral("Regions by size"), this));
    layout->addWidget(new SizeHistogram(sizeHistogram(table), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role leaves the dialog open after a click, whereas Close carries the reject role
    // and ends it.
    QPushButton* exportButton = buttons->addButton(QStringLiteral("&Export CSV..."), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("exportCsv"));
    connect(exportButton, &QPushButton::clicked, this, &RegionTableDialog::exportCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 560);
}

void RegionTableDialog::exportCsv()
{
    QFileDialog dialog(this, QStringLiteral("Export regions as"), QStringLiteral("regions.csv"),
                       QStringLiteral("CSV table (*.csv)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // Cancelling leaves without writing or reporting anything.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const Outcome<> saved = saveCsv(m_regions, m_pictureHeight, dialog.selectedFiles().first());
    if (!saved)
        QMessageBox::warning(this, QStringLiteral("QELT v1.0"), QString::fromStdString(saved.error()));
}

}  // namespace qelt
