#include "app/ArchiveTreeFilter.h"

#include "app/ArchiveTreeModel.h"

namespace rz {

ArchiveTreeFilter::ArchiveTreeFilter(ArchiveTreeModel *model, QObject *parent)
    : QSortFilterProxyModel(parent), m_model(model) {
    // The model keeps its own order; ticks do not move rows.
    setDynamicSortFilter(false);
    setSourceModel(model);
}

int ArchiveTreeFilter::setSearchText(const QString &text) {
    const int matching = m_model->setSearch(text);
    invalidateFilter();
    return matching;
}

bool ArchiveTreeFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
    return m_model->isShown(m_model->nodeOf(m_model->index(sourceRow, 0, sourceParent)));
}

} // namespace rz
