/*
 * Offers the list of past runs to a Qt table view, one record a row. The constructor and reload
 * copy the records from the database into m_records, and a row number is simply a position in that
 * copy. data answers the view from the copy, while infoText goes back to the database with the
 * row's Codi. Rows can shift at a reload, so a record is kept track of by its Codi and found again
 * with rowOf.
 */
#include "app/HistoryModel.h"

#include "toolkit/DateTime.h"
#include "toolkit/Text.h"

#include <QIcon>

#include <limits>

namespace rz {

QString HistoryModel::ColumnTitle() {
    return QStringLiteral("Relatórios");
}

QString HistoryModel::SizeColumnTitle() {
    return QStringLiteral("Tamanho");
}

QString HistoryModel::OutcomeText(bool success) {
    return success ? QStringLiteral("Backup sem erros") : QStringLiteral("Backup com erros");
}

// The model keeps a reference to dm, which must therefore outlive it. The two icons are made once
// and shared by the rows.
HistoryModel::HistoryModel(Tdm &dm, QObject *parent)
    : QAbstractTableModel(parent), m_dm(dm), m_ok(QStringLiteral(":/icons/run-ok.svg")),
      m_failed(QStringLiteral(":/icons/run-failed.svg")) {
    reload();
}

// Zero below a valid parent, because a table's cells have no children.
int HistoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const {
    // Must come before record, which throws for a row outside the list.
    if (!index.isValid() || index.column() >= ColumnCount || index.row() >= rowCount()) return {};
    const TLogRow &row = record(index.row());
    if (index.column() == SizeColumn) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            // The record keeps a size of 2 GiB or more as the column's largest value.
            const QString size = QString::fromStdString(SizeText(row.Tamanho));
            // 2147483647 is shown with "≥ " in front, and 2147483646 as a plain size.
            return row.Tamanho >= std::numeric_limits<std::int32_t>::max() ? QStringLiteral("≥ ") + size
                                                                           : size;
        }
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(DateTimeText(row.Data));
    case Qt::DecorationRole:
        return row.Sucesso ? m_ok : m_failed;
    // The outcome is otherwise only a picture, so the tooltip and the accessible description put
    // it in words.
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return OutcomeText(row.Sucesso);
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == DateColumn) return ColumnTitle();
        if (section == SizeColumn) return SizeColumnTitle();
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == SizeColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // The rest, such as the row numbers at the side, is Qt's default.
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The reset makes views drop their indexes and selection. To keep a selection, note its Codi
// before the call and look it up with rowOf afterwards.
void HistoryModel::reload() {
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
    // Only the pair is replaced; a "\r" standing alone stays in the text.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace rz
