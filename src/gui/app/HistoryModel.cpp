/*
 * Turns the stored run records into a one-column table for a view. reload() copies the record list
 * from m_dm into m_records, and the row count, the cell text and the row lookup are answered from
 * that copy, while infoText() goes back to m_dm for one record's messages. A row number holds
 * until the next reload(); Codi still identifies the record afterwards.
 */
#include "app/HistoryModel.h"

#include "toolkit/DateTime.h"

namespace rz {

QString HistoryModel::ColumnTitle() {
    return QStringLiteral("Relatórios");
}

HistoryModel::HistoryModel(Tdm &dm, QObject *parent) : QAbstractTableModel(parent), m_dm(dm) {
    reload();
}

int HistoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.column() != 0 || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(DateTimeText(record(index.row()).Data));
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return ColumnTitle();
    return QAbstractTableModel::headerData(section, orientation, role);
}

void HistoryModel::reload() {
    // The reset makes attached views drop their current row, so a caller that wants to keep it
    // must note the Codi before.
    beginResetModel();
    m_records = m_dm.Logs(false);
    endResetModel();
}

std::optional<int> HistoryModel::rowOf(std::int64_t codi) const {
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].Codi == codi) return static_cast<int>(i);
    return std::nullopt;
}

QString HistoryModel::infoText(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    QString text = QString::fromStdString(m_dm.LogInfo(record(row).Codi).value_or(std::string{}));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace rz
