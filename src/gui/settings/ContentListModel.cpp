/*
 * Presents one content list, read from Tdm, as a flat table whose rows are a copy taken by
 * reload(). The constructor loads it once; after that, a change made through Tdm shows only when
 * the caller calls reload() again. The view asks data() and headerData(), while the settings
 * window uses the row accessors to turn a row number into its codi and rowOf to find that codi
 * again after a reload.
 */
#include "settings/ContentListModel.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>

namespace rz {

ContentListModel::ContentListModel(Tdm &dm, TLista list, QObject *parent)
    : QAbstractTableModel(parent), m_dm(dm), m_list(list) {
    reload();
}

// The position of a title is the column's number, and columnCount is the length of this list, so
// the order here must follow the Column enum.
QStringList ContentListModel::ColumnTitles(TLista list) {
    switch (list) {
    case TLista::Pastas:
        return {QStringLiteral("Item"), QStringLiteral("Pasta"), QStringLiteral("Ativa"),
                QStringLiteral("Exclusões")};
    case TLista::Arquivos:
        return {QStringLiteral("Item"), QStringLiteral("Arquivo"), QStringLiteral("Ativo")};
    default:
        return {QStringLiteral("Item"), QStringLiteral("Banco de dados"), QStringLiteral("Ativo")};
    }
}

// A valid parent means a cell, and cells of a flat table have no children, hence 0.
int ContentListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ContentListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ColumnTitles(m_list).size());
}

QVariant ContentListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row &row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == ItemColumn) return QString::number(row.codi);
        if (index.column() == NameColumn) return row.name;
        // Asked for in the folder list alone: the other lists report three columns, so their views
        // never reach this one.
        if (index.column() == ExclusionsColumn) {
            QStringList patterns;
            for (const std::string &p : row.exclusions)
                patterns << QString::fromStdString(p);
            return patterns.join(QStringLiteral("; "));
        }
        return {};
    // The mark is only drawn. The model does not override flags(), so cells are not
    // user-checkable, and a click has to be turned into a change by the window.
    case Qt::CheckStateRole:
        if (index.column() == ActiveColumn) return row.active ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        if (!row.active) return QBrush(Qt::gray);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ItemColumn) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    // The active column has no display text, so this word is what a screen reader can say for the
    // mark.
    case Qt::AccessibleTextRole:
        if (index.column() == ActiveColumn) return row.active ? QStringLiteral("Sim") : QStringLiteral("Não");
        return {};
    default:
        return {};
    }
}

QVariant ContentListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The bounds are tested before at(), which must not get an index outside the list.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return ColumnTitles(m_list).at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The reset tells the views to drop their indexes, current row included, so callers that want to
// keep a selection must note its codi before this call.
void ContentListModel::reload() {
    beginResetModel();
    m_rows.clear();
    m_databases.clear();
    if (m_list == TLista::Bancos) {
        // m_databases and m_rows are filled in the same order, so one row number serves both.
        m_databases = m_dm.Bancos();
        m_rows.reserve(m_databases.size());
        for (const TBancoRow &b : m_databases)
            m_rows.push_back({b.Codi, QString::fromStdString(NomeBanco(b)), b.Ativo, {}});
    } else {
        const auto items = m_list == TLista::Pastas ? m_dm.Pastas() : m_dm.Arquivos();
        m_rows.reserve(items.size());
        for (const TItemRow &item : items)
            m_rows.push_back({item.Codi, QString::fromStdString(item.Nome), item.Ativo, item.Exclusoes});
    }
    endResetModel();
}

// at() throws for a row outside the table; a row of -1 becomes a huge index and throws too.
std::int64_t ContentListModel::codi(int row) const {
    return m_rows.at(static_cast<std::size_t>(row)).codi;
}

std::vector<std::string> ContentListModel::exclusions(int row) const {
    return m_rows.at(static_cast<std::size_t>(row)).exclusions;
}

bool ContentListModel::isActive(int row) const {
    return m_rows.at(static_cast<std::size_t>(row)).active;
}

QString ContentListModel::name(int row) const {
    return m_rows.at(static_cast<std::size_t>(row)).name;
}

// The reference points into m_databases and ends with the next reload().
const TBancoRow &ContentListModel::database(int row) const {
    return m_databases.at(static_cast<std::size_t>(row));
}

std::optional<int> ContentListModel::rowOf(std::int64_t codi) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].codi == codi) return static_cast<int>(i);
    return std::nullopt;
}

} // namespace rz
