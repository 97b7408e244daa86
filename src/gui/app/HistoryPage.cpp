/*
 * Shows the run history beside the messages of the selected run, and lets the user copy, save or
 * delete them. A change of the current row or a reset of the model leads to showSelectedMessages,
 * which alone fills the message view. That method reads nothing while the page is hidden or the
 * database is withheld; it leaves a stale mark that showEvent and setDatabaseAvailable act on
 * later. Deletions go through the data module, then refresh, then a signal, so listeners find the
 * grid already reloaded.
 */
#include "app/HistoryPage.h"

#include "app/BackupRunner.h"
#include "app/HistoryModel.h"
#include "controls/MessageView.h"
#include "settings/Dm.h"
#include "toolkit/DateTime.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/Fonts.h"
#include "toolkit/MessageDialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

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

QString HistoryPage::CopyCaption() {
    return QStringLiteral("Copiar");
}

QString HistoryPage::SaveAsCaption() {
    return QStringLiteral("Salvar como…");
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
    // Sized from the grid's own font plus 6 pixels, so a larger font gets taller rows: a font
    // height of 17 gives rows of 23.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->resizeSection(HistoryModel::DateColumn, HistoryModel::ColumnWidth);
    m_grid->horizontalHeader()->resizeSection(HistoryModel::SizeColumn, HistoryModel::SizeColumnWidth);
    m_grid->setIconSize(QSize(16, 16));
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With the horizontal bar off, a narrower grid would cut the size column with no way to reach
    // it. The vertical bar is always on, so its extent is always part of the sum, and the frame
    // counts once for each side.
    m_grid->setFixedWidth(HistoryModel::ColumnWidth + HistoryModel::SizeColumnWidth +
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

    // The run's messages as the live view showed them (fixed-pitch, never wrapped).
    m_messages = new MessageView(this);
    m_messages->setObjectName(QStringLiteral("memoInfo"));
    m_messages->setAccessibleName(MessagesName());
    m_messages->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_copy = new QPushButton(CopyCaption(), this);
    m_copy->setObjectName(QStringLiteral("btCopiar"));
    m_saveAs = new QPushButton(SaveAsCaption(), this);
    m_saveAs->setObjectName(QStringLiteral("btSalvarComo"));
    connect(m_copy, &QPushButton::clicked, this, &HistoryPage::copyShown);
    connect(m_saveAs, &QPushButton::clicked, this, &HistoryPage::saveShownAs);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_saveAs);
    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    right->addWidget(m_messages, 1);
    right->addLayout(buttons);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(m_grid);
    layout->addLayout(right, 1);

    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryPage::showSelectedMessages);
    // A reset clears the view's current index without emitting currentRowChanged, so the messages
    // need this second trigger.
    connect(m_model, &QAbstractItemModel::modelReset, this, &HistoryPage::showSelectedMessages);
}

int HistoryPage::currentRow() const {
    const QModelIndex current = m_grid->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void HistoryPage::refresh() {
    // The record is remembered by its Codi, since row numbers shift when records go. If the three
    // oldest rows are deleted, a record from row 5 is found again at row 2; if it is gone itself,
    // rowOf yields nothing and the last row is taken.
    const int row = currentRow();
    const std::optional<std::int64_t> selected =
        row >= 0 ? std::optional<std::int64_t>(m_model->record(row).Codi) : std::nullopt;
    m_model->reload();
    const std::optional<int> again = selected ? m_model->rowOf(*selected) : std::nullopt;
    if (again)
        selectRow(*again);
    else
        moveToLast();
}

// An empty model gives 0 - 1 = -1, which selectRow treats as "nothing to select".
void HistoryPage::moveToLast() {
    selectRow(m_model->rowCount() - 1);
}

void HistoryPage::deleteAllLogs() {
    // The actions are disabled in this state as well, but the slot is public and can be called
    // without them.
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

// If moveToLast changes the row, the signal has already loaded the messages and cleared the stale
// mark. If the last row was current before, no signal comes, and the check on the mark does the
// reading.
void HistoryPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    moveToLast();
    if (m_messagesStale) showSelectedMessages();
}

// The messages follow through currentRowChanged; a reset of the model has
// cleared them already when no row is left to select.
void HistoryPage::selectRow(int row) {
    if (row < 0) {
        m_grid->selectionModel()->clear();
        // Called directly because there may have been no current row to change, in which case
        // clearing emits nothing and old messages would stay on screen.
        showSelectedMessages();
        return;
    }
    const QModelIndex index = m_model->index(row, 0);
    m_grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    m_grid->scrollTo(index);
}

void HistoryPage::setDatabaseAvailable(bool available) {
    // The flag must be set before the call below, because showSelectedMessages tests it and would
    // otherwise only mark the page stale again.
    m_databaseAvailable = available;
    m_deleteAll->setEnabled(available);
    m_deleteOlder->setEnabled(available);
    if (available && m_messagesStale) showSelectedMessages();
}

void HistoryPage::showSelectedMessages() {
    // A run's messages can be megabytes: a hidden page reads them when shown.
    m_messagesStale = !isVisible() || !m_databaseAvailable;
    // The earlier text and button states stay as they are until the delayed reading replaces them.
    if (m_messagesStale) return;
    const int row = currentRow();
    m_messages->Clear();
    if (row >= 0) m_messages->appendLines(RecordedRunMessages(m_model->infoText(row).toStdString()));
    // Puts the reader at the run's first message instead of at the end of the appended text.
    m_messages->moveCursor(QTextCursor::Start);
    m_copy->setEnabled(row >= 0);
    m_saveAs->setEnabled(row >= 0);
}

QString HistoryPage::shownText() const {
    return QString::fromStdString(m_messages->Text());
}

void HistoryPage::copyShown() {
    if (currentRow() >= 0) QApplication::clipboard()->setText(shownText());
}

void HistoryPage::saveShownAs() {
    const int row = currentRow();
    if (row < 0) return;
    // The save dialog needs a folder that exists: the home folder stands in when the documents
    // folder is missing.
    QString folder = QString::fromStdString(UserDocumentsFolder());
    if (!QDir(folder).exists()) folder = QDir::homePath();
    const QString name =
        QStringLiteral("Backup %1.txt")
            .arg(QString::fromStdString(FormatDateTime("dd-mm-yyyy hh-nn", m_model->record(row).Data)));
    // Dropping the last character turns the button's "Salvar como…" into the dialog title "Salvar
    // como". The date format above uses hyphens in place of slashes and colons, so 14:07 appears
    // as 14-07 in the name.
    QFileDialog dialog(this, SaveAsCaption().chopped(1), QDir(folder).filePath(name));
    dialog.setObjectName(QStringLiteral("dlgSalvarComo"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Texto (*.txt)"), QStringLiteral("Todos os arquivos (*)")});
    // A name typed without an extension gets this one: "relatorio" is saved as "relatorio.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    saveShownTo(dialog.selectedFiles().first());
}

// Reports a failure itself, so callers need no dialog of their own; the result only tells them
// whether the file was written.
bool HistoryPage::saveShownTo(const QString &file) {
    try {
        WriteFileAtomic(file.toStdString(), shownText().toStdString());
        return true;
    } catch (const std::exception &e) {
        // Both values go in with one arg call, so a "%2" inside the file's path is not mistaken
        // for the place of the error text.
        MessageError(QStringLiteral("ERRO!|Não foi possível salvar o relatório em %1:|%2")
                         .arg(file, QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace rz
