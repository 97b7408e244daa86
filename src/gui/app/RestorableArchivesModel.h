#pragma once
// The archives a restore can start from, as the "Restaurar" page's grid shows
// them: newest first (the order they are given in), each row with the run's
// date, the backup's name, the computer, where the archive is ("Pasta local",
// "Cópia em cache", "Nuvem", "Outro local"), its size and whether it was read
// back whole ("sim" and when, "não"; a rar archive cannot be read here).
#include "app/RestorableArchives.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <vector>

namespace rz {

class RestorableArchivesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        DateColumn,
        NameColumn,
        ComputerColumn,
        PlaceColumn,
        SizeColumn,
        VerifiedColumn,
        ColumnCount
    };
    static QString ColumnTitle(int column);
    // The least width of a column (the page widens it to its texts).
    static int ColumnWidth(int column);
    // "sim, 15/12/2026 08:30", "não", "não (rar)".
    static QString VerifiedText(const TRestorableArchive &archive);

    explicit RestorableArchivesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setArchives(std::vector<TRestorableArchive> archives);
    const std::vector<TRestorableArchive> &archives() const { return m_rows; }
    const TRestorableArchive &archive(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    // The row of an archive (same place and file name, and path), or -1.
    int rowOf(const TRestorableArchive &archive) const;
    // The archive's mark after it was read back.
    void setVerified(int row, bool verified, TDateTime when);

private:
    std::vector<TRestorableArchive> m_rows;
    QIcon m_local, m_cache, m_cloud, m_other, m_verified;
};

} // namespace rz
