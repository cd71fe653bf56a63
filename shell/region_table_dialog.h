#pragma once

#include "base/outcome.h"
#include "shell/image_commands.h"

#include <QDialog>

class QTableWidget;

namespace qelt {

// The exploration mode's table of the current result's regions (rank, size, mean colour,
// bounding box) above a histogram of their sizes, with an export of the table as CSV.
class RegionTableDialog : public QDialog {
    Q_OBJECT

public:
    RegionTableDialog(const RegionTable& table, int pictureHeight, QWidget* parent = nullptr);

    QTableWidget& table() { return *m_table; }
    // Regions by size: bin k holds the regions of 2^k to 2^(k+1) - 1 pixels.
    static std::vector<std::int64_t> sizeHistogram(const RegionTable& table);
    // The table as CSV: a header line, then one line a region by rank; rows from the top.
    static QByteArray csv(const RegionTable& table, int pictureHeight);
    // Writes csv() under `path`; a failure names the file and the reason.
    static Outcome<> saveCsv(const RegionTable& table, int pictureHeight, const QString& path);

private:
    void exportCsv();

    const RegionTable& m_regions;
    int m_pictureHeight;
    QTableWidget* m_table = nullptr;
};

}  // namespace qelt
