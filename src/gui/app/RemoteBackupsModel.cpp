/*
 * Serves a table view from its own copy of the listing, stored in display order so that a row
 * number is also the index into m_rows. New content replaces the old as a whole inside a model
 * reset, and cells are turned into text only when the view asks. Titles, widths and cells all
 * switch on the same Column values, so a new column needs a case in each of them.
 */
#include "app/RemoteBackupsModel.h"

#include "toolkit/Text.h"

namespace rz {

QString RemoteBackupsModel::ColumnTitle(int column) {
    switch (column) {
    case ItemColumn:
        return QStringLiteral("Item");
    case FileColumn:
        return QStringLiteral("Arquivo");
    case SizeColumn:
        return QStringLiteral("Tamanho");
    case DateColumn:
        return QStringLiteral("Data");
    default:
        return {};
    }
}

// In pixels; the four columns add up to 645.
int RemoteBackupsModel::ColumnWidth(int column) {
    switch (column) {
    case ItemColumn:
        return 40;
    case FileColumn:
        return 390;
    case SizeColumn:
        return 100;
    case DateColumn:
        return 115;
    default:
        return 0;
    }
}

QString RemoteBackupsModel::ItemText(int position) {
    // Position 7 gives " 007", and 1234 gives " 234".
    return QStringLiteral(" ") + QString::fromStdString(ZeroPad(position, 3));
}

RemoteBackupsModel::RemoteBackupsModel(QObject *parent) : QAbstractTableModel(parent) {}

int RemoteBackupsModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RemoteBackupsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RemoteBackupsModel::data(const QModelIndex &index, int role) const {
    // An index kept from a longer listing yields nothing instead of reading past the end.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (index.column() == DateColumn) return QVariant(Qt::AlignCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The tooltip repeats the cell's text, so a file name cut off by its column can still be read.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const TRemoteBackup &row = m_rows[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case ItemColumn:
        // Numbered by row, not by record, so the newest backup is 1.
        return ItemText(index.row() + 1);
    case FileColumn:
        return QString::fromStdString(row.file);
    case SizeColumn:
        return QString::fromStdString(SizeText(row.size));
    case DateColumn:
        return QString::fromStdString(row.date);
    default:
        return {};
    }
}

QVariant RemoteBackupsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole) {
        if (section == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (section == DateColumn) return QVariant(Qt::AlignCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

void RemoteBackupsModel::setListing(const std::vector<TRemoteBackup> &listing) {
    beginResetModel();
    // Reverse iterators turn {a, b, c} into {c, b, a}. This has to happen between the two reset
    // calls, which make attached views drop their old indexes.
    m_rows.assign(listing.rbegin(), listing.rend());
    endResetModel();
}

void RemoteBackupsModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

} // namespace rz
