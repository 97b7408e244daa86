/*
 * Lays out the run history beside the messages of the selected run and keeps the two in step. A
 * change of the current row, or a reset of the model, leads to showSelectedMessages(), which reads
 * the text at once or sets m_messagesStale when the page is hidden or the database is taken.
 * showEvent() and setDatabaseAvailable() make up for such a postponed reading. Both deletions go
 * through refresh() before they emit historyDeleted(), so listeners find the grid already renewed.
 */
#include "app/HistoryPage.h"

#include "app/HistoryModel.h"
#include "settings/Dm.h"
#include "toolkit/Fonts.h"
#include "toolkit/MessageDialogs.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

namespace rz {

QString HistoryPage::DeleteAllCaption() {
    return QStringLiteral("Apagar todos os logs");
}

QString HistoryPage::DeleteOlderCaption() {
    return QStringLiteral("Apagar logs mais antigos que 30 dias");
}

QString HistoryPage::DeleteAllQuestion() {
    return QStringLiteral("ATENÇÃO!|Apagar todos os relatórios?");
}

QString HistoryPage::MessagesName() {
    return QStringLiteral("Mensagens do backup");
}

HistoryPage::HistoryPage(Tdm &dm, QWidget *parent) : QWidget(parent), m_dm(dm) {
    setObjectName(QStringLiteral("tsRelatorios"));
    m_model = new HistoryModel(dm, this);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("gridLogs"));
    m_grid->setAccessibleName(HistoryModel::ColumnTitle());
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->setTabKeyNavigation(false);
    m_grid->verticalHeader()->hide();
    // Equal row heights: the view never measures thousands of rows.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->resizeSection(0, HistoryModel::ColumnWidth);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The width is fixed to the column, the scroll bar and both frame edges, so nothing is cut off
    // and no gap remains: with a 14 pixel bar and a 1 pixel frame it is 145 + 14 + 2 = 161.
    m_grid->setFixedWidth(HistoryModel::ColumnWidth +
                          m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid) +
                          2 * m_grid->frameWidth());

    m_deleteAll = new QAction(DeleteAllCaption(), m_grid);
    m_deleteAll->setObjectName(QStringLiteral("actApagarTodos"));
    m_deleteOlder = new QAction(DeleteOlderCaption(), m_grid);
    m_deleteOlder->setObjectName(QStringLiteral("actApagarAntigos"));
    m_grid->addAction(m_deleteAll);
    m_grid->addAction(m_deleteOlder);
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_deleteAll, &QAction::triggered, this, &HistoryPage::deleteAllLogs);
    connect(m_deleteOlder, &QAction::triggered, this, &HistoryPage::deleteOlderLogs);

    m_messages = new QPlainTextEdit(this);
    m_messages->setObjectName(QStringLiteral("memoInfo"));
    m_messages->setAccessibleName(MessagesName());
    m_messages->setReadOnly(true);
    m_messages->setFont(FixedFont(10));
    // Message lines are aligned in columns: never wrapped.
    m_messages->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_messages->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(m_grid);
    layout->addWidget(m_messages, 1);

    // setModel() above created this selection model, so the connection has to come after it.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryPage::showSelectedMessages);
    // A reset drops the current row without emitting currentRowChanged; without this connection
    // the messages of a vanished record would stay in view.
    connect(m_model, &QAbstractItemModel::modelReset, this, &HistoryPage::showSelectedMessages);
}

int HistoryPage::currentRow() const {
    const QModelIndex current = m_grid->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void HistoryPage::refresh() {
    const int row = currentRow();
    // The record is remembered by Codi because rows shift when older records go: after ten
    // deletions at the top, row 40 is row 30.
    const std::optional<std::int64_t> selected =
        row >= 0 ? std::optional<std::int64_t>(m_model->record(row).Codi) : std::nullopt;
    m_model->reload();
    const std::optional<int> again = selected ? m_model->rowOf(*selected) : std::nullopt;
    if (again)
        selectRow(*again);
    else
        moveToLast();
}

void HistoryPage::moveToLast() {
    // An empty history gives 0 - 1 = -1, which selectRow() takes as "nothing to select".
    selectRow(m_model->rowCount() - 1);
}

void HistoryPage::deleteAllLogs() {
    // The slot is public, so the disabled menu action alone would not keep other callers away from
    // the database.
    if (!m_databaseAvailable) return;
    if (!MessageAsk(DeleteAllQuestion(), 2)) return;
    m_dm.DeleteAllLogs();
    refresh();
    emit historyDeleted();
}

void HistoryPage::deleteOlderLogs() {
    if (!m_databaseAvailable) return;
    m_dm.DeleteLogsOlderThan30Days();
    refresh();
    emit historyDeleted();
}

void HistoryPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    moveToLast();
    // When the newest row was already current, moveToLast() causes no row change, so a reading
    // postponed while the page was hidden is done here.
    if (m_messagesStale) showSelectedMessages();
}

// The messages follow through currentRowChanged; a reset of the model has
// cleared them already when no row is left to select.
void HistoryPage::selectRow(int row) {
    if (row < 0) {
        m_grid->selectionModel()->clear();
        showSelectedMessages();
        return;
    }
    const QModelIndex index = m_model->index(row, 0);
    m_grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    m_grid->scrollTo(index);
}

void HistoryPage::setDatabaseAvailable(bool available) {
    m_databaseAvailable = available;
    m_deleteAll->setEnabled(available);
    m_deleteOlder->setEnabled(available);
    if (available && m_messagesStale) showSelectedMessages();
}

void HistoryPage::showSelectedMessages() {
    // A run's messages can be megabytes: a hidden page reads them when shown.
    m_messagesStale = !isVisible() || !m_databaseAvailable;
    // The previous text stays in the memo until the postponed reading takes place.
    if (m_messagesStale) return;
    const int row = currentRow();
    m_messages->setPlainText(row >= 0 ? m_model->infoText(row) : QString());
}

} // namespace rz
