#pragma once
// The view's side of the contents tree's search: it shows the rows the
// model's search marks (ArchiveTreeModel::setSearch), so that a search over
// tens of thousands of entries is one pass of the model, not a question per
// row and level.
#include <QSortFilterProxyModel>

namespace rz {

class ArchiveTreeModel;

class ArchiveTreeFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ArchiveTreeFilter(ArchiveTreeModel *model, QObject *parent = nullptr);

    ArchiveTreeModel *treeModel() const { return m_model; }
    // Searches the model and shows what it marked; how many nodes match.
    int setSearchText(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    ArchiveTreeModel *m_model;
};

} // namespace rz
