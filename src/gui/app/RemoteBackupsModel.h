#pragma once
// The customer's backups stored in the cloud, as the "Meus backups" grid
// shows them: newest first (the service lists oldest first), each row with
// its position, file name, size text and date as the service sent it.
#include "net/RestServer.h"

#include <QAbstractTableModel>

#include <vector>

namespace rz {

class RemoteBackupsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ItemColumn, FileColumn, SizeColumn, DateColumn, ColumnCount };
    static QString ColumnTitle(int column);
    static int ColumnWidth(int column);
    // " " and the last three digits of the row's position (1 for the first row).
    static QString ItemText(int position);

    explicit RemoteBackupsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Shows the listing in the service's order reversed.
    void setListing(const std::vector<TRemoteBackup> &listing);
    void clear();

private:
    std::vector<TRemoteBackup> m_rows; // in display order
};

} // namespace rz
