#pragma once
// One content list of the configuration (PASTAS, ARQUIVOS or BANCOS) as a
// table for the settings window: "Item", the path or the database's
// connection text, the active flag as a check mark and, for the folders,
// their exclusion patterns. Rows that are not active are drawn in grey. The model holds a copy of the rows
// and reads them again after each change.
#include "settings/Dm.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rz {

class ContentListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ItemColumn, NameColumn, ActiveColumn, ExclusionsColumn /* folders only */ };

    ContentListModel(Tdm &dm, TLista list, QObject *parent = nullptr);

    TLista list() const { return m_list; }
    // The captions of the columns of a list.
    static QStringList ColumnTitles(TLista list);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void reload();
    std::int64_t codi(int row) const;
    bool isActive(int row) const;
    QString name(int row) const;
    // A folder's exclusion patterns (the folder list only).
    std::vector<std::string> exclusions(int row) const;
    // The BANCOS row shown at a row (the database list only).
    const TBancoRow &database(int row) const;
    std::optional<int> rowOf(std::int64_t codi) const;

private:
    struct Row {
        std::int64_t codi = 0;
        QString name;
        bool active = true;
        std::vector<std::string> exclusions;
    };
    Tdm &m_dm;
    TLista m_list;
    std::vector<Row> m_rows;
    std::vector<TBancoRow> m_databases;
};

} // namespace rz
