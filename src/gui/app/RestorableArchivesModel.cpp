/*
 * Supplies the cells, headers and icons of a grid of archives to restore from. The texts are
 * formatted from m_rows on each request, so a change there shows as soon as the views are told of
 * it. setArchives() replaces all rows within a model reset, while setVerified() changes one row
 * and announces a single cell. A row number is a position in m_rows and may mean another archive
 * after the next setArchives(); rowOf() finds the archive again.
 */
#include "app/RestorableArchivesModel.h"

#include "toolkit/Text.h"

namespace rz {

QString RestorableArchivesModel::ColumnTitle(int column) {
    switch (column) {
    case DateColumn:
        return QStringLiteral("Data");
    case NameColumn:
        return QStringLiteral("Backup");
    case ComputerColumn:
        return QStringLiteral("Computador");
    case PlaceColumn:
        return QStringLiteral("Onde");
    case SizeColumn:
        return QStringLiteral("Tamanho");
    case VerifiedColumn:
        return QStringLiteral("Verificado");
    default:
        return {};
    }
}

// Widths in pixels; the six columns add up to 550.
int RestorableArchivesModel::ColumnWidth(int column) {
    switch (column) {
    case DateColumn:
        return 100;
    case NameColumn:
        return 80;
    case ComputerColumn:
        return 80;
    case PlaceColumn:
        return 100;
    case SizeColumn:
        return 70;
    case VerifiedColumn:
        return 120;
    default:
        return 0;
    }
}

// The rar test comes first, so a rar archive never reads as verified, whatever its flag says. In
// the date pattern mm is the month and nn the minutes.
QString RestorableArchivesModel::VerifiedText(const TRestorableArchive &archive) {
    if (archive.rar) return QStringLiteral("não (rar)");
    if (!archive.verified) return QStringLiteral("não");
    return QStringLiteral("sim, ") +
           QString::fromStdString(FormatDateTime("dd/mm/yyyy hh:nn", archive.verifiedAt));
}

// The icons are created once and shared by all rows. Their paths must match the program's Qt
// resources, or the cells stay without a picture.
RestorableArchivesModel::RestorableArchivesModel(QObject *parent)
    : QAbstractTableModel(parent), m_local(QStringLiteral(":/icons/place-local.svg")),
      m_cache(QStringLiteral(":/icons/place-cache.svg")), m_cloud(QStringLiteral(":/icons/place-cloud.svg")),
      m_other(QStringLiteral(":/icons/place-other.svg")), m_verified(QStringLiteral(":/icons/run-ok.svg")) {}

// A table's cells have no children, so a valid parent gets 0 rows, and likewise 0 columns below.
int RestorableArchivesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RestorableArchivesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RestorableArchivesModel::data(const QModelIndex &index, int role) const {
    // Only the row is checked against the data; an unknown column ends in the empty default of the
    // switch below.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRestorableArchive &row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole)
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::DecorationRole) {
        // Follows the rule of VerifiedText(): the icon appears just where the text begins with
        // "sim". Other cells of this column get no icon from the next line.
        if (index.column() == VerifiedColumn && row.verified && !row.rar) return m_verified;
        if (index.column() != PlaceColumn) return {};
        switch (row.place) {
        case TArchivePlace::LocalFolder:
            return m_local;
        case TArchivePlace::CachedCopy:
            return m_cache;
        case TArchivePlace::Cloud:
            return m_cloud;
        case TArchivePlace::OtherPlace:
            return m_other;
        }
        return {};
    }
    // The same tooltip serves every column: the full path, or the file name where no path is
    // known.
    if (role == Qt::ToolTipRole) return QString::fromStdString(row.path.empty() ? row.fileName : row.path);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case DateColumn:
        return QString::fromStdString(FormatDateTime("dd/mm/yyyy hh:nn", row.moment));
    case NameColumn:
        return QString::fromStdString(row.backupName);
    case ComputerColumn:
        return QString::fromStdString(row.computer);
    case PlaceColumn:
        return QString::fromStdString(ArchivePlaceText(row.place));
    case SizeColumn:
        return QString::fromStdString(SizeText(row.size));
    case VerifiedColumn:
        return VerifiedText(row);
    default:
        return {};
    }
}

// The titles are aligned like the cells in data(); change both together.
QVariant RestorableArchivesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole)
        return section == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                     : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// The rows may change only between these two calls. The reset makes views drop their selection and
// current cell, so a caller that wants them kept has to set them again.
void RestorableArchivesModel::setArchives(std::vector<TRestorableArchive> archives) {
    beginResetModel();
    m_rows = std::move(archives);
    endResetModel();
}

// All three fields must match, since the same file name can occur in two places. The verified mark
// is not compared, so an archive is still found after its mark changed.
int RestorableArchivesModel::rowOf(const TRestorableArchive &archive) const {
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].place == archive.place && m_rows[row].fileName == archive.fileName &&
            m_rows[row].path == archive.path)
            return static_cast<int>(row);
    return -1;
}

// A row out of range is ignored, so the -1 of rowOf() can be passed on directly.
void RestorableArchivesModel::setVerified(int row, bool verified, TDateTime when) {
    if (row < 0 || row >= rowCount()) return;
    m_rows[static_cast<std::size_t>(row)].verified = verified;
    m_rows[static_cast<std::size_t>(row)].verifiedAt = when;
    // No roles are named, which tells views that all may have changed: text and icon are both
    // redrawn.
    emit dataChanged(index(row, VerifiedColumn), index(row, VerifiedColumn));
}

} // namespace rz
