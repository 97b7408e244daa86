#pragma once
// The run history as a table, oldest first: the moment of each LOGS record
// with a picture of its outcome (a tick for a run without errors, a cross
// for one with errors), and the size of its archive beside it. Only the list
// is held; a record's texts are read when asked for, so a history of
// thousands of runs loads quickly.
#include "settings/Dm.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <cstdint>
#include <optional>
#include <vector>

namespace rz {

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { DateColumn, SizeColumn, ColumnCount };
    // The date column's title, and the columns' widths in pixels.
    static QString ColumnTitle();
    static QString SizeColumnTitle();
    static constexpr int ColumnWidth = 165;
    static constexpr int SizeColumnWidth = 78;
    // What the outcome picture says.
    static QString OutcomeText(bool success);

    explicit HistoryModel(Tdm &dm, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads the list again from the database.
    void reload();
    // The record of a row (its texts left empty), and the row of a CODI.
    const TLogRow &record(int row) const { return m_records.at(static_cast<std::size_t>(row)); }
    std::optional<int> rowOf(std::int64_t codi) const;
    // INFO of a row's record, line breaks as "\n"; empty for a record gone meanwhile.
    QString infoText(int row) const;

private:
    Tdm &m_dm;
    std::vector<TLogRow> m_records;
    QIcon m_ok, m_failed;
};

} // namespace rz
