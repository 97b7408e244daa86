/*
 * Qt page that lists backup archives, opens one to show its contents as a tree, verifies it, and
 * restores its ticked files or a database copy inside it. A stack holds two views: openSelected
 * leads from the list to the contents through showOpened, and backToList returns. Long jobs go
 * through startWork, which refuses a second one while the runner is busy. A job's body works on
 * captured copies, reaches the page through the task's post and ask, and returns a closure that
 * shows the outcome and emits its signal. m_opened, m_openedFile, m_archivePassword and m_download
 * are set together and describe the opened archive for the later jobs.
 */
#include "app/RestorePage.h"

#include "engine/zip/WinZipAes.h"

#include "app/ArchiveTaskRunner.h"
#include "app/ArchiveTreeFilter.h"
#include "app/ArchiveTreeModel.h"
#include "app/FolderPicker.h"
#include "app/RestorableArchivesModel.h"
#include "app/RestoreTargetDialog.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Environment.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"
#include "toolkit/UiHelpers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace rz {

// A cloud archive's copy in its private temporary folder, removed with it.
struct RestorePage::Download {
    TRestorableArchive archive;
    // The path is empty when the download failed. While the page or a pending closure holds this
    // struct, the unpacked tree's file can still be read.
    TDownloadedArchive files;
};

namespace {

// The tree's search waits for the typing to pause.
constexpr int SearchDelayMs = 250;
// A search with at most this many matches opens the folders that hold them.
constexpr int MatchesOpened = 300;
// Entries not restored named in the summary.
constexpr int FailuresShown = 8;

// The engine speaks UTF-8 std::string and the widgets speak QString; texts cross from the first to
// the second here.
QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

QPushButton *MakeButton(const QString &caption, const char *name, QWidget *parent) {
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumHeight(30);
    // The caption decides the width once it needs more than the common minimum: a size hint of 80
    // gives max(97, 88) = 97, one of 120 gives 128.
    button->setMinimumWidth(std::max(97, button->sizeHint().width() + 8));
    return button;
}

QLabel *MakeNote(QWidget *parent, const char *name) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Notes show file names, paths and error texts, so plain text keeps a name that holds markup
    // from being rendered as such.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The same order as the core's listing: newest first, then by place.
void SortNewestFirst(std::vector<TRestorableArchive> &archives) {
    // Archives equal in both moment and place keep the order they came in, because the sort is
    // stable. In refresh that leaves the near ones and the cloud ones each in their own listing's
    // order.
    std::stable_sort(archives.begin(), archives.end(),
                     [](const TRestorableArchive &a, const TRestorableArchive &b) {
                         if (a.moment != b.moment) return a.moment > b.moment;
                         return static_cast<int>(a.place) < static_cast<int>(b.place);
                     });
}

// The singular is used for exactly 1, so 0 files reads "0 arquivos".
QString FilesText(std::int64_t files, std::int64_t bytes) {
    return QStringLiteral("%1 %2 (%3)")
        .arg(Q(FormatInt(files)), files == 1 ? QStringLiteral("arquivo") : QStringLiteral("arquivos"),
             Q(SizeText(bytes)));
}

QString DefaultNewDatabase(QWidget *parent, const QString &suggested) {
    // chopped(1) drops the caption's closing ellipsis, which is one character, to make the window
    // title.
    QFileDialog dialog(parent, RestorePage::RestoreDatabaseCaption().chopped(1), suggested);
    dialog.setObjectName(QStringLiteral("dlgNovoBanco"));
    // Qt's own dialog is used so that the object name, the name filters and the overwrite option
    // below apply to it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The restore never replaces a file: the dialog does not offer to.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(
        {FileDialogFilter(QStringLiteral("Bancos de dados Firebird"), {QStringLiteral("*.fdb")}),
         QStringLiteral("Todos os arquivos (*)")});
    dialog.setDefaultSuffix(QStringLiteral("FDB"));
    // An empty result means the user gave up; restoreDatabase then stops without starting any
    // work.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

// A notice with "Abrir a pasta" beside "OK"; folder empty: only "OK".
void ShowWithOpenFolder(MessageDialog::Kind kind, const QString &text, const QString &folder,
                        const std::function<void(const QString &)> &openFolder, QWidget *parent) {
    QStringList buttons;
    if (!folder.isEmpty()) buttons << RestorePage::OpenFolderCaption();
    buttons << QStringLiteral("&OK");
    // The default button is the last one, which is "OK" in both cases: index 1 of two buttons when
    // there is a folder, index 0 of one when there is none.
    ChoiceDialog dialog(kind, text, buttons, {}, static_cast<int>(buttons.size()) - 1, parent);
    // Without a folder, answer 0 is "OK" rather than "Abrir a pasta", so the folder must be tested
    // again before opening anything.
    if (dialog.run() == 0 && !folder.isEmpty() && openFolder) openFolder(folder);
}

} // namespace

QString RestorePage::OpenOtherCaption() {
    return QStringLiteral("Abrir outro local…");
}
QString RestorePage::RefreshCaption() {
    return QStringLiteral("Atualizar");
}
QString RestorePage::VerifyCaption() {
    return QStringLiteral("Verificar");
}
QString RestorePage::OpenCaption() {
    return QStringLiteral("Abrir");
}
QString RestorePage::BackCaption() {
    return QStringLiteral("Voltar");
}
QString RestorePage::RestoreCaption() {
    return QStringLiteral("Restaurar…");
}
QString RestorePage::TestCaption() {
    return QStringLiteral("Testar");
}
// DefaultNewDatabase cuts the last character for its title, so the caption must keep ending in a
// single ellipsis character.
QString RestorePage::RestoreDatabaseCaption() {
    return QStringLiteral("Restaurar banco de dados…");
}
QString RestorePage::CancelCaption() {
    return QStringLiteral("Cancelar");
}
QString RestorePage::SearchName() {
    return QStringLiteral("Pesquisar");
}
QString RestorePage::OpenFolderCaption() {
    return QStringLiteral("Abrir a pasta");
}
QString RestorePage::AllCaption() {
    return QStringLiteral("para todos");
}
// askConflict reads the answer by position: 0 replaces, 1 keeps both, anything else skips. A
// change of order here must be made there too.
QStringList RestorePage::ConflictButtons() {
    return {QStringLiteral("&Substituir"), QStringLiteral("&Manter os dois"), QStringLiteral("&Pular")};
}

// The bar character marks a line break in the message dialogs' texts. For an existing folder, size
// and date of what is there are left out, and just the backup's own are given.
QString RestorePage::ConflictText(const TRestoreConflict &conflict) {
    const auto when = [](TDateTime moment) { return Q(FormatDateTime("dd/mm/yyyy hh:nn:ss", moment)); };
    QString text = QStringLiteral("ATENÇÃO!|") +
                   (conflict.existingIsFolder ? QStringLiteral("Já existe uma pasta com este nome:|")
                                              : QStringLiteral("Este arquivo já existe:|")) +
                   Q(conflict.target) + QStringLiteral("||");
    if (!conflict.existingIsFolder)
        text += QStringLiteral("O que está lá: %1, modificado em %2|")
                    .arg(Q(SizeText(conflict.existingSize)), when(conflict.existingModified));
    text += QStringLiteral("O do backup: %1, modificado em %2||")
                .arg(Q(SizeText(conflict.size)), when(conflict.modified));
    text += QStringLiteral("\"Manter os dois\" grava o do backup com \" (restaurado)\" no nome.");
    return text;
}

// Builds the closing message from the counts. Refused entries count as failed, and a cancelled
// restore is headed as such even when it also had failures, since that case is tested first.
QString RestorePage::SummaryText(const TRestoreResult &result, const QStringList &failures,
                                 TRestoreTarget target, const QString &folder) {
    const int failed = result.failed + result.refused;
    QString text = result.cancelled ? QStringLiteral("RESTAURAÇÃO CANCELADA!")
                   : failed > 0     ? QStringLiteral("ATENÇÃO!|A restauração terminou com erros.")
                                    : QStringLiteral("SUCESSO!|Restauração concluída.");
    text += QStringLiteral("||Restaurados: %1 (%2)|Pulados: %3|Com erro: %4")
                .arg(Q(FormatInt(result.restored)), Q(SizeText(result.bytes)), Q(FormatInt(result.kept)),
                     Q(FormatInt(failed)));
    if (!failures.isEmpty()) text += QStringLiteral("||") + failures.join(QLatin1Char('|'));
    // The list holds only the first failures, up to FailuresShown, while the count holds all of
    // them: 12 failed with 8 named adds "(e mais 4)".
    if (failed > failures.size()) text += QStringLiteral("|(e mais %1)").arg(failed - failures.size());
    text += target == TRestoreTarget::OriginalPlace ? QStringLiteral("||Nos locais de origem.")
                                                    : QStringLiteral("||Em: ") + folder;
    return text;
}

// The heading says success only if at least one copy was tested, every one is restorable and the
// test ran to its end. An empty result is therefore a warning, with its own line explaining that
// the backup holds no database copies.
QString RestorePage::DumpTestsText(const std::vector<TDumpTest> &tests, bool cancelled) {
    bool all = !tests.empty() && !cancelled;
    QStringList lines;
    for (const TDumpTest &test : tests) {
        all = all && test.restorable;
        lines << Q(test.entry) + QStringLiteral(": ") +
                     (test.restorable ? QStringLiteral("restaurável (%1 tabela(s))").arg(test.tables)
                                      : QStringLiteral("NÃO restaurável: ") + Q(test.reason));
    }
    QString text = all ? QStringLiteral("SUCESSO!|") : QStringLiteral("ATENÇÃO!|");
    text += QStringLiteral("Teste de restauração dos bancos de dados:||");
    // After a cancel, an empty list says nothing about the backup, so the "no copies" line is left
    // out and only the cancel is told.
    if (tests.empty() && !cancelled)
        lines << QStringLiteral("O backup não contém cópias de bancos de dados (BD/*.bak, BD/*.fbk).");
    if (cancelled) lines << QStringLiteral("Teste cancelado.");
    return text + lines.join(QLatin1Char('|'));
}

RestorePage::RestorePage(SourcesProvider sources, Hooks hooks, QWidget *parent)
    : QWidget(parent), m_sources(std::move(sources)), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("frmRestaurar"));
    // These three hooks get a working default, so the rest of the page calls them without a test.
    // The two password hooks may stay empty and are tested where they are used.
    if (!m_hooks.chooseFolder)
        m_hooks.chooseFolder = [](QWidget *parent, const QString &start) {
            return PickFolder(parent, start);
        };
    if (!m_hooks.chooseNewDatabase) m_hooks.chooseNewDatabase = DefaultNewDatabase;
    if (!m_hooks.openFolder) m_hooks.openFolder = [](const QString &folder) { ShellOpen(folder); };

    // The runner comes first: the slots and updateButtons, which the views' signals call, ask it
    // whether work is running.
    m_runner = new ArchiveTaskRunner(this);
    connect(m_runner, &ArchiveTaskRunner::progressChanged, this, &RestorePage::showProgress);
    connect(m_runner, &ArchiveTaskRunner::finished, this, &RestorePage::workEnded);

    m_views = new QStackedWidget(this);
    // The order of these two calls gives the stack its indexes, and view() casts the index
    // straight to View. The list must stay first and the contents second.
    m_views->addWidget(buildListView());
    m_views->addWidget(buildContentsView());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_views, 1);
    layout->addWidget(buildWorkStrip());
    // Comes last because it touches the buttons of both views, the grid and the tree model, which
    // must all exist by then.
    updateButtons();
}

RestorePage::~RestorePage() = default;

// Builds the list view. updateButtons is connected here before the contents view's buttons exist,
// so nothing in this method may change the grid's current row or reset its model.
QWidget *RestorePage::buildListView() {
    auto *view = new QWidget(this);
    m_archives = new RestorableArchivesModel(this);
    m_grid = new QTableView(view);
    m_grid->setObjectName(QStringLiteral("gridBackups"));
    m_grid->setAccessibleName(QStringLiteral("Backups"));
    m_grid->setModel(m_archives);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->setTabKeyNavigation(false);
    m_grid->setIconSize(QSize(16, 16));
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 8);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    // The columns fit their widest texts in the font shown; the backup's name takes the rest.
    const QFontMetrics metrics = m_grid->fontMetrics();
    const int padding = 10, picture = 20;
    // One sample text per model column, in column order, so a new column in
    // RestorableArchivesModel needs a new entry here or the loop below reads past the end. The
    // name column's is empty because that column stretches.
    const QString widest[] = {QStringLiteral("00/00/0000 00:00"), {},
                              QStringLiteral("ESCRITORIO"),       QStringLiteral("Cópia em cache"),
                              QStringLiteral("000,00 MB"),        QStringLiteral("sim, 00/00/0000 00:00")};
    for (int column = 0; column < RestorableArchivesModel::ColumnCount; ++column) {
        // Takes the larger of the model's width and the sample text plus padding, then adds room
        // for a picture in two columns. With a model width of 80 and a text of 95 that is 105, and
        // 125 in the place column.
        int width = std::max(RestorableArchivesModel::ColumnWidth(column),
                             metrics.horizontalAdvance(widest[column]) + padding);
        if (column == RestorableArchivesModel::PlaceColumn ||
            column == RestorableArchivesModel::VerifiedColumn)
            width += picture;
        m_grid->setColumnWidth(column, width);
    }
    m_grid->horizontalHeader()->setSectionResizeMode(RestorableArchivesModel::NameColumn,
                                                     QHeaderView::Stretch);
    connect(m_grid, &QTableView::activated, this, &RestorePage::openSelected);
    // setModel gives the view a new selection model, so this connection has to come after it or it
    // would watch the discarded one.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &RestorePage::updateButtons);
    // A selection model drops its current row on a model reset without emitting currentRowChanged,
    // so the reset itself must refresh the buttons.
    connect(m_archives, &QAbstractItemModel::modelReset, this, &RestorePage::updateButtons);

    m_listStatus = MakeNote(view, "lbSituacao");
    m_openOther = MakeButton(OpenOtherCaption(), "btOutroLocal", view);
    m_refresh = MakeButton(RefreshCaption(), "btAtualizar", view);
    m_verify = MakeButton(VerifyCaption(), "btVerificar", view);
    m_open = MakeButton(OpenCaption(), "btAbrir", view);
    m_open->setDefault(true);
    connect(m_openOther, &QPushButton::clicked, this, &RestorePage::openOtherPlace);
    connect(m_refresh, &QPushButton::clicked, this, &RestorePage::refresh);
    connect(m_verify, &QPushButton::clicked, this, &RestorePage::verifySelected);
    connect(m_open, &QPushButton::clicked, this, &RestorePage::openSelected);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_openOther);
    buttons->addWidget(m_refresh);
    buttons->addStretch(1);
    buttons->addWidget(m_verify);
    buttons->addWidget(m_open);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_listStatus);
    layout->addLayout(buttons);
    return view;
}

// Builds the contents view: the archive's title and details, the search row, the tree and the
// action buttons. Its widgets stay empty until showOpened fills them.
QWidget *RestorePage::buildContentsView() {
    auto *view = new QWidget(this);
    m_back = new QToolButton(view);
    m_back->setObjectName(QStringLiteral("btVoltar"));
    m_back->setText(BackCaption());
    m_back->setAccessibleName(BackCaption());
    m_back->setToolTip(QStringLiteral("Voltar à lista de backups"));
    m_back->setIcon(QIcon(QStringLiteral(":/icons/back.svg")));
    m_back->setIconSize(QSize(16, 16));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    connect(m_back, &QToolButton::clicked, this, &RestorePage::backToList);
    m_archiveTitle = MakeNote(view, "lbBackup");
    // The title is one line; showOpenedDetails puts the full file path in its tooltip.
    m_archiveTitle->setWordWrap(false);
    QFont bold = m_archiveTitle->font();
    bold.setBold(true);
    m_archiveTitle->setFont(bold);
    m_archiveDetails = MakeNote(view, "lbDetalhes");
    m_archiveDetails->setStyleSheet(QStringLiteral("color: #5d6d7e;"));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(m_archiveTitle);
    titles->addWidget(m_archiveDetails);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(m_back, 0, Qt::AlignTop);
    header->addLayout(titles, 1);

    m_search = new QLineEdit(view);
    m_search->setObjectName(QStringLiteral("edPesquisar"));
    m_search->setAccessibleName(SearchName());
    m_search->setPlaceholderText(SearchName());
    // Must precede the loop below: QLineEdit creates the clear button as a child tool button on
    // this call, and before it there would be nothing to name.
    m_search->setClearButtonEnabled(true);
    // The field's picture button that clears it.
    for (QToolButton *clear : m_search->findChildren<QToolButton *>()) {
        clear->setAccessibleName(QStringLiteral("Limpar a pesquisa"));
        clear->setToolTip(QStringLiteral("Limpar a pesquisa"));
    }
    m_search->setMaximumWidth(280);
    m_searchResult = MakeNote(view, "lbPesquisa");
    m_searchResult->setWordWrap(false);
    m_ticked = MakeNote(view, "lbMarcados");
    m_ticked->setWordWrap(false);
    m_ticked->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Single shot, so a pause in the typing gives one search rather than a repeated one.
    m_searchDelay = new QTimer(this);
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(SearchDelayMs);
    // Each change restarts the wait from zero: letters typed 100 ms apart lead to a single search,
    // 250 ms after the last. The empty overload picks start() without an interval, which keeps the
    // one set above.
    connect(m_search, &QLineEdit::textChanged, m_searchDelay, qOverload<>(&QTimer::start));
    // Enter searches at once; applySearch stops the pending timer so the same text is not searched
    // again.
    connect(m_search, &QLineEdit::returnPressed, this, &RestorePage::applySearch);
    connect(m_searchDelay, &QTimer::timeout, this, &RestorePage::applySearch);
    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_searchResult);
    searchRow->addStretch(1);
    searchRow->addWidget(m_ticked);

    m_treeModel = new ArchiveTreeModel(this);
    // The view shows the filter, and the filter reads the tree model. Indexes taken from m_tree
    // therefore belong to the filter and need mapToSource before the model's data is asked for,
    // and mapFromSource the other way.
    m_filter = new ArchiveTreeFilter(m_treeModel, this);
    m_tree = new QTreeView(view);
    m_tree->setObjectName(QStringLiteral("arvConteudo"));
    m_tree->setAccessibleName(QStringLiteral("Conteúdo do backup"));
    m_tree->setModel(m_filter);
    // Equal rows: the view never measures the tens of thousands it does not show.
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setAlternatingRowColors(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(ArchiveTreeModel::NameColumn, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(ArchiveTreeModel::SizeColumn, QHeaderView::Fixed);
    m_tree->header()->setSectionResizeMode(ArchiveTreeModel::DateColumn, QHeaderView::Fixed);
    m_tree->header()->resizeSection(ArchiveTreeModel::SizeColumn, 90);
    m_tree->header()->resizeSection(ArchiveTreeModel::DateColumn, 118);
    connect(m_treeModel, &ArchiveTreeModel::ticksChanged, this, &RestorePage::showTicked);

    m_contentsVerify = MakeButton(VerifyCaption(), "btVerificarBackup", view);
    m_test = MakeButton(TestCaption(), "btTestar", view);
    m_test->setToolTip(QStringLiteral("Restaura cada cópia de banco de dados em um banco temporário, "
                                      "abre-o, conta as tabelas e o apaga"));
    m_restoreDatabase = MakeButton(RestoreDatabaseCaption(), "btRestaurarBanco", view);
    m_restore = MakeButton(RestoreCaption(), "btRestaurar", view);
    m_restore->setDefault(true);
    connect(m_contentsVerify, &QPushButton::clicked, this, &RestorePage::verifySelected);
    connect(m_test, &QPushButton::clicked, this, &RestorePage::testDumps);
    connect(m_restoreDatabase, &QPushButton::clicked, this, &RestorePage::restoreDatabase);
    connect(m_restore, &QPushButton::clicked, this, &RestorePage::restoreTicked);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_contentsVerify);
    buttons->addWidget(m_test);
    buttons->addWidget(m_restoreDatabase);
    buttons->addStretch(1);
    buttons->addWidget(m_restore);

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addLayout(header);
    layout->addLayout(searchRow);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);
    return view;
}

// The strip lies below the stack, outside both views, so work and its cancel button stay visible
// whichever view is shown. It is hidden except between startWork and workEnded.
QWidget *RestorePage::buildWorkStrip() {
    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("pnTrabalho"));
    m_workStatus = MakeNote(m_strip, "lbTrabalho");
    m_workStatus->setWordWrap(false);
    m_workStatus->setMinimumWidth(10);
    // The status often holds long paths. Ignoring its size hint lets the layout cut the label
    // instead of widening the window with each new text.
    m_workStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progress = new QProgressBar(m_strip);
    m_progress->setObjectName(QStringLiteral("pbTrabalho"));
    m_progress->setAccessibleName(QStringLiteral("Progresso"));
    m_progress->setFixedWidth(200);
    // The bar also serves as a busy indicator with no known maximum, where a percentage would mean
    // nothing.
    m_progress->setTextVisible(false);
    m_cancel = MakeButton(CancelCaption(), "btCancelarTrabalho", m_strip);
    connect(m_cancel, &QPushButton::clicked, this, &RestorePage::cancelWork);
    auto *layout = new QHBoxLayout(m_strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_workStatus, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancel);
    m_strip->hide();
    return m_strip;
}

RestorePage::View RestorePage::view() const {
    return View(m_views->currentIndex());
}

bool RestorePage::isWorking() const {
    return m_runner->isRunning();
}

// Tells what is still running, for a caller that wants to close. Empty means there is nothing to
// wait for: either no work runs, or it is of the kind cancelWork abandons outright, such as the
// listing.
QString RestorePage::workActiveOnCloseText() const {
    if (!m_runner->isRunning() || m_abandonOnCancel) return {};
    return WorkActiveOnCloseText(m_workName);
}

// The names compared here are the ones the page passes to startWork and must be changed together
// with them. A name that is not known gets the general first sentence.
QString RestorePage::WorkActiveOnCloseText(const QString &workName) {
    QString what = QStringLiteral("Há uma tarefa em andamento na página Restaurar.");
    if (workName == QLatin1String("ArchiveRestore") || workName == QLatin1String("DatabaseRestore"))
        what = QStringLiteral("Há uma restauração em andamento.");
    else if (workName == QLatin1String("ArchiveVerification"))
        what = QStringLiteral("Há uma verificação de backup em andamento.");
    else if (workName == QLatin1String("DumpTest"))
        what = QStringLiteral("Há um teste dos bancos de dados em andamento.");
    else if (workName == QLatin1String("ArchiveContents"))
        what = QStringLiteral("Um backup está sendo aberto na página Restaurar.");
    return what +
           QStringLiteral(
               "|Aguarde o seu término ou clique em Cancelar na página Restaurar antes de fechar o sistema.");
}

// Empty unless the opened archive came from the cloud and its temporary copy is still held.
QString RestorePage::downloadFolder() const {
    return m_download ? Q(m_download->files.folder) : QString();
}

void RestorePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first show starts the listing. The zero timer lets the page be shown before the work
    // begins. If refresh finds the runner busy it returns without setting m_listedOnce, so a later
    // show tries again.
    if (!m_listedOnce && m_sources) QTimer::singleShot(0, this, &RestorePage::refresh);
}

// ---------------------------------------------------------------- work

bool RestorePage::startWork(const QString &name, const QString &status, bool abandonOnCancel,
                            std::function<std::function<void()>(ArchiveTask &)> body) {
    // One job at a time: the fields below describe the running job, and a second start would
    // overwrite the name and cancel behaviour of the first. The result is false when nothing was
    // started.
    if (m_runner->isRunning()) return false;
    m_abandonOnCancel = abandonOnCancel;
    if (!m_runner->start(name, std::move(body))) return false;
    // Kept for workActiveOnCloseText, which picks its sentence by this name.
    m_workName = name;
    m_workStatus->setText(status);
    // A range of 0 to 0 makes Qt show a busy bar until the job reports a real maximum.
    m_progress->setRange(0, 0);
    m_cancel->setEnabled(true);
    m_strip->show();
    updateButtons();
    return true;
}

// A maximum of zero or less means the length is unknown and shows a busy bar; jobs ask for that
// with SetMax(0). Otherwise the position is held inside the range, so 12 of 10 is shown as 10.
void RestorePage::showProgress(int position, int max, const QString &status) {
    if (max <= 0) {
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, max);
        m_progress->setValue(std::clamp(position, 0, max));
    }
    // After a cancel request, late reports from the job must not overwrite "Cancelando...". An
    // empty status leaves the text in place and moves only the bar.
    if (!status.isEmpty() && !m_runner->cancelRequested()) m_workStatus->setText(status);
}

// Runs on the runner's finished signal for every kind of job; what each job found is shown by the
// closure it returned, not here.
void RestorePage::workEnded() {
    m_strip->hide();
    updateButtons();
    emit workFinished();
}

// Two ways to stop. Work that was started as abandonable is dropped at once. Other work is only
// asked to stop, and the strip stays until the runner reports the end, because the job may be in
// the middle of a file.
void RestorePage::cancelWork() {
    if (!m_runner->isRunning()) return;
    if (m_abandonOnCancel) {
        m_runner->abandon();
        return;
    }
    m_runner->cancel();
    // One request is enough; startWork enables the button again for the next job.
    m_cancel->setEnabled(false);
    m_workStatus->setText(QStringLiteral("Cancelando..."));
}

// Sets every action button from the present state, so it must be called after any change to the
// runner, the grid's row, m_opened or the tree. It keeps no state of its own and may be called at
// any time once the page is built.
void RestorePage::updateButtons() {
    const bool idle = !m_runner->isRunning();
    const bool chosen = m_grid->currentIndex().isValid();
    m_openOther->setEnabled(idle);
    m_refresh->setEnabled(idle);
    m_open->setEnabled(idle && chosen);
    m_verify->setEnabled(idle && chosen);
    const bool opened = m_opened.has_value();
    // The database buttons need at least one copy inside the opened archive; the count comes from
    // the tree built when it was opened.
    const bool dumps = opened && m_treeModel->tree().dumpCount > 0;
    // Going back would drop the temporary copy that a running job may be reading.
    m_back->setEnabled(idle);
    m_contentsVerify->setEnabled(idle && opened);
    m_test->setEnabled(idle && dumps);
    m_restoreDatabase->setEnabled(idle && dumps);
    // Node 0 is the tree's root, so more than one node means there is something to tick. An
    // archive without entries leaves the button off.
    m_restore->setEnabled(idle && opened && m_treeModel->tree().nodes.size() > 1);
}

// ---------------------------------------------------------------- the list

void RestorePage::refresh() {
    // Also ends here when the page was given no source of places. m_listedOnce is set only past
    // this test, when a listing is really tried.
    if (!m_sources || m_runner->isRunning()) return;
    m_listedOnce = true;
    const TArchiveSources all = m_sources();
    TArchiveSources near = all;
    // The sources are split in two listings: the near one loses the cloud, and its other folder is
    // set from the page's own choice instead of the provider's.
    near.cloudFolder.clear();
    near.otherFolder.clear();
    // The extra folder is added only when one was chosen and its text differs from the local
    // folder's, both with a closing separator, so the same folder is not read twice.
    if (!m_otherFolder.isEmpty() &&
        WithTrailingBackslash(m_otherFolder.toStdString()) != WithTrailingBackslash(all.localFolder))
        near.otherFolder = m_otherFolder.toStdString();
    TArchiveSources cloud;
    cloud.cloudFolder = all.cloudFolder;
    // Kept so that later downloads and verifications use the folder this list was read from, even
    // if the provider would answer differently by then.
    m_cloudFolder = all.cloudFolder;
    // Started as abandonable: a listing changes nothing on disk or in the cloud, and it may wait
    // long for an answer, so a cancel need not wait for it.
    startWork(QStringLiteral("RestorableArchives"), QStringLiteral("Lendo os backups..."), true,
              [this, near, cloud](ArchiveTask &task) -> std::function<void()> {
                  task.progress().SetMax(0);
                  TArchiveListing local = ListRestorableArchives(near);
                  // With no cloud configured the near places are the whole answer, and no cloud
                  // error can be reported.
                  if (cloud.cloudFolder.empty()) return [this, local] { showListing(local.archives, {}); };
                  // The places at hand are shown while the cloud is asked.
                  task.post([this, local] { m_archives->setArchives(local.archives); });
                  task.setStatus(QStringLiteral("Lendo os backups da nuvem..."));
                  TArchiveListing remote = ListRestorableArchives(cloud);
                  std::vector<TRestorableArchive> all = local.archives;
                  // The cloud archives are appended to the near ones and the whole is sorted
                  // again, since the two listings are each in order but their sum is not.
                  all.insert(all.end(), remote.archives.begin(), remote.archives.end());
                  SortNewestFirst(all);
                  // The error goes to a label, not to a message dialog, so the bars that would be
                  // line breaks there become spaces.
                  const QString error = Q(ReplaceAll(remote.cloudError, "|", " "));
                  return [this, all, error] { showListing(all, error); };
              });
}

void RestorePage::showArchives(std::vector<TRestorableArchive> archives, const QString &cloudError) {
    // Setting this first keeps showEvent from starting a listing that would replace the archives
    // given here.
    m_listedOnce = true;
    showListing(std::move(archives), cloudError);
}

void RestorePage::showListing(std::vector<TRestorableArchive> archives, const QString &cloudError) {
    // Counted before the move on the next line, after which the vector's content is unspecified.
    const auto count = static_cast<std::int64_t>(archives.size());
    m_archives->setArchives(std::move(archives));
    // Selecting the first row, the newest in a sorted list, makes "Abrir" and "Verificar" usable
    // at once.
    if (count > 0) m_grid->selectRow(0);
    QString text = count == 0 ? QStringLiteral("Nenhum backup encontrado.")
                              : QStringLiteral("Backups: %1").arg(Q(FormatInt(count)));
    if (!m_otherFolder.isEmpty()) text += QStringLiteral("   (também em ") + m_otherFolder + QLatin1Char(')');
    // A cloud that cannot be read does not hide the rest: the near archives stay listed and the
    // reason goes on a second line.
    if (!cloudError.isEmpty()) text += QStringLiteral("\nA nuvem não pôde ser lida: ") + cloudError;
    m_listStatus->setText(text);
    // The empty style sheet matters as well: it takes the red away once a later listing succeeds.
    m_listStatus->setStyleSheet(cloudError.isEmpty() ? QString() : QStringLiteral("color: #b03a2e;"));
    updateButtons();
    emit archivesListed();
}

// Only remembers the folder; the list changes at the next refresh. cleanPath turns "D:/a/../b/"
// into "D:/b", so the same place is written in one way.
void RestorePage::setOtherFolder(const QString &folder) {
    m_otherFolder = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

void RestorePage::openOtherPlace() {
    if (m_runner->isRunning()) return;
    const QString chosen = m_hooks.chooseFolder(this, m_otherFolder);
    // Closing the picker keeps the folder chosen before and does not read the list again.
    if (chosen.isEmpty()) return;
    setOtherFolder(chosen);
    refresh();
}

// The archive the shared actions work on: the opened one in the contents view, otherwise the
// grid's current row. No value comes back when no row is current.
std::optional<TRestorableArchive> RestorePage::chosenArchive() const {
    if (view() == ContentsView) return m_opened;
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid()) return std::nullopt;
    return m_archives->archive(current.row());
}

// Brings the outcome of a check to the list's row and, if it is the same archive, to the opened
// one, whose details are then written again.
void RestorePage::markVerified(const TRestorableArchive &archive, bool sound) {
    // The present moment is the starting value. For an archive that is not in the cloud,
    // WasVerified gets the chance to replace it with the recorded moment.
    TDateTime when = Now();
    if (archive.place != TArchivePlace::Cloud) WasVerified(archive.path, &when);
    m_archives->setVerified(m_archives->rowOf(archive), sound, when);
    // Place, name and path must all agree, because a backup of the same name can be listed from
    // more than one place.
    if (m_opened && m_opened->place == archive.place && m_opened->fileName == archive.fileName &&
        m_opened->path == archive.path) {
        m_opened->verified = sound;
        m_opened->verifiedAt = when;
        showOpenedDetails();
    }
}

// ---------------------------------------------------------------- opening

void RestorePage::openSelected() {
    // The grid's activated signal and the button both lead here, so the guard is needed even
    // though updateButtons disables the button during work.
    if (m_runner->isRunning() || view() != ListView) return;
    const std::optional<TRestorableArchive> chosen = chosenArchive();
    if (!chosen) return;
    const TRestorableArchive archive = *chosen;
    if (archive.rar) {
        MessageError(
            QStringLiteral("O backup %1 é um arquivo rar: não há leitor de arquivos rar neste sistema "
                           "para abri-lo.")
                .arg(Q(archive.fileName)));
        return;
    }
    // The folder, the name and the stored password are read here and captured by value, so the job
    // does not depend on fields that may change while it runs.
    const std::string cloudFolder = m_cloudFolder;
    const QString name = Q(archive.fileName);
    const std::string stored =
        m_hooks.storedArchivePassword ? m_hooks.storedArchivePassword() : std::string();
    // Download if in the cloud, read the contents, find the password, build the tree, then show
    // it. Each closure this job can return emits contentsOpened, with true only by way of
    // showOpened.
    startWork(QStringLiteral("ArchiveContents"), QStringLiteral("Abrindo ") + name + QStringLiteral("..."),
              false, [this, archive, cloudFolder, name, stored](ArchiveTask &task) -> std::function<void()> {
                  // Shared, so the temporary folder lives as long as the job or its closure needs
                  // it. If a later step fails, the last reference goes and the folder with it; on
                  // success showOpened takes it over.
                  std::shared_ptr<Download> download;
                  std::string file = archive.path;
                  if (archive.place == TArchivePlace::Cloud) {
                      // One phase for the download and one for the check that follows it.
                      task.setPhases({QStringLiteral("Baixando da nuvem: ") + name,
                                      QStringLiteral("Verificando: ") + name});
                      TCloudDownloadOptions options;
                      options.progress = &task.progress();
                      options.cancel = task.cancelFlag();
                      options.password = stored;
                      download = std::make_shared<Download>();
                      download->archive = archive;
                      download->files =
                          BringCloudArchive(cloudFolder, archive.fileName, archive.size, options);
                      // An empty path is the sign of failure; the reason is either a cancel or the
                      // error text.
                      if (download->files.path.empty()) {
                          const bool cancelled = download->files.cancelled || task.cancelled();
                          const QString error = Q(download->files.error);
                          // Damage is told from other failures by how the error text begins. If
                          // that wording changes in the download code, a corrupt cloud backup will
                          // no longer be marked as such in the list.
                          const bool damaged = error.startsWith(QStringLiteral("Backup corrompido"));
                          return [this, archive, cancelled, error, damaged] {
                              // A network failure proves nothing about the backup, so the mark is
                              // changed only for damage. A cancel shows no message, as the user
                              // asked for it.
                              if (damaged) markVerified(archive, false);
                              if (!cancelled)
                                  MessageError(QString(error).replace(QLatin1Char('\n'), QLatin1Char('|')));
                              emit contentsOpened(false);
                          };
                      }
                      file = download->files.path;
                  }
                  // Reading the contents has no known length, so the bar goes back to busy after
                  // the download's phases.
                  task.progress().SetMax(0);
                  task.setStatus(QStringLiteral("Abrindo ") + name + QStringLiteral("..."));
                  TArchiveContents contents = ReadArchiveContents(file);
                  if (!contents.error.empty()) {
                      const QString error = Q(contents.error);
                      return [this, error] {
                          MessageError(error);
                          emit contentsOpened(false);
                      };
                  }
                  // Reading the contents took no password, so it is asked for only now, when the
                  // archive is known to be readable. No value means either a cancel, which stays
                  // silent, or that no password opened the archive.
                  const std::optional<std::string> password = archivePassword(task, file, stored);
                  if (!password) {
                      const bool cancelled = task.cancelled();
                      return [this, cancelled] {
                          if (!cancelled)
                              MessageError(QStringLiteral("ERRO!|Senha do backup incorreta: o backup está "
                                                          "criptografado e não pode ser aberto sem ela."));
                          emit contentsOpened(false);
                      };
                  }
                  // std::function needs copyable captures. The pointer avoids copying a tree of
                  // perhaps tens of thousands of nodes and lets the closure, which is not mutable,
                  // move out of it.
                  auto tree = std::make_shared<ArchiveTree>(ArchiveTree::Build(std::move(contents)));
                  const QString shownFile = Q(file);
                  return [this, archive, shownFile, download, tree, password] {
                      // A cloud archive is checked as part of its download, so one that arrived is
                      // marked sound. m_opened is not yet this archive here, so the copy passed to
                      // showOpened gets the same mark by hand.
                      if (download) markVerified(archive, true);
                      TRestorableArchive opened = archive;
                      if (download) {
                          opened.verified = true;
                          opened.verifiedAt = Now();
                      }
                      showOpened(opened, shownFile, download, std::move(*tree), *password);
                  };
              });
}

// Opens contents the caller has already read, without a job, a download or a password question.
// The archive's own path becomes the file that later jobs read.
void RestorePage::showContents(const TRestorableArchive &archive, TArchiveContents contents) {
    showOpened(archive, Q(archive.path), nullptr, ArchiveTree::Build(std::move(contents)));
}

// Finds the password that opens the file: none needed, then the stored one, then up to three typed
// ones. An empty string means none is needed, while no value means none was found or the work was
// cancelled; callers tell those two apart with task.cancelled().
std::optional<std::string> RestorePage::archivePassword(ArchiveTask &task, const std::string &file,
                                                        const std::string &stored) {
    if (zip::CheckArchivePassword(file, "") != zip::TArchivePassword::wrong) return std::string();
    if (!stored.empty() && zip::CheckArchivePassword(file, stored) == zip::TArchivePassword::opens)
        return stored;
    // If there was a stored password it has just failed, so the first question already says that
    // the password is wrong. Without one, the first question only says that the backup is
    // encrypted.
    bool wrongBefore = !stored.empty();
    for (int attempt = 0; attempt < 3 && !task.cancelled(); ++attempt) {
        // The job cannot show a dialog itself: ask has the page run it and brings the answer back.
        // No answer or an empty one ends the questions before the three attempts are used.
        const std::optional<QString> typed =
            task.ask<QString>([this, wrongBefore] { return askArchivePassword(wrongBefore); });
        if (!typed || typed->isEmpty()) return std::nullopt;
        const std::string password = typed->toStdString();
        if (zip::CheckArchivePassword(file, password) == zip::TArchivePassword::opens) return password;
        wrongBefore = true;
    }
    return std::nullopt;
}

// Returns an empty string when the question is closed, which archivePassword takes as giving up.
// The hook, if there is one, replaces the dialog altogether.
QString RestorePage::askArchivePassword(bool wrongBefore) {
    if (m_hooks.askArchivePassword) return m_hooks.askArchivePassword(this, wrongBefore);
    // A password keeps its letters as typed.
    const bool upper = UpperCaseInput();
    SetUpperCaseInput(false);
    InputDialog dialog(QStringLiteral("Senha do backup"),
                       wrongBefore
                           ? QStringLiteral("Senha incorreta. Informe a senha do backup:")
                           : QStringLiteral("O backup está criptografado. Informe a senha do backup:"),
                       {}, {}, true, this);
    // The setting is shared by the whole program, so it is off only while the dialog is built and
    // is put back before the dialog runs.
    SetUpperCaseInput(upper);
    dialog.setObjectName(QStringLiteral("fmSenhaBackup"));
    CentreOverMainWindow(&dialog);
    return dialog.exec() == QDialog::Accepted ? dialog.field()->text() : QString();
}

// The single way into the contents view. It takes over the archive's data, clears the search of
// the previous one, fills the tree and then shows the view, so that the view is never switched to
// with old contents.
void RestorePage::showOpened(const TRestorableArchive &archive, const QString &file,
                             std::shared_ptr<Download> download, ArchiveTree tree, std::string password) {
    m_opened = archive;
    m_openedFile = file;
    m_archivePassword = std::move(password);
    // Replacing the pointer releases the copy of an archive opened earlier, if nothing else still
    // holds it.
    m_download = std::move(download);
    // Clearing the field would otherwise start the search timer through textChanged. The filter is
    // cleared directly below instead, before the new tree arrives.
    m_search->blockSignals(true);
    m_search->clear();
    m_search->blockSignals(false);
    m_searchResult->clear();
    m_filter->setSearchText({});
    m_treeModel->setTree(std::move(tree));
    // The groups open; what is in them opens where the user looks.
    for (int row = 0; row < m_filter->rowCount(); ++row)
        m_tree->expand(m_filter->index(row, 0));
    m_tree->scrollToTop();
    // Comes after setTree because the details count the files of the tree held by the model.
    showOpenedDetails();
    m_views->setCurrentIndex(ContentsView);
    updateButtons();
    emit contentsOpened(true);
}

// Called on opening and again from markVerified, so that the line follows a check made while the
// archive is open. The verification date is shown only for a sound archive.
void RestorePage::showOpenedDetails() {
    if (!m_opened) return;
    const TRestorableArchive &a = *m_opened;
    const ArchiveTree &tree = m_treeModel->tree();
    m_archiveTitle->setText(Q(a.fileName));
    QStringList parts{Q(ArchivePlaceText(a.place)), Q(FormatDateTime("dd/mm/yyyy hh:nn", a.moment)),
                      FilesText(tree.fileCount, tree.totalBytes)};
    parts << (a.verified
                  ? QStringLiteral("verificado em ") + Q(FormatDateTime("dd/mm/yyyy hh:nn", a.verifiedAt))
                  : QStringLiteral("não verificado"));
    m_archiveDetails->setText(parts.join(QStringLiteral(" · ")));
    // For a cloud archive this is the path of the temporary copy, not of the file in the cloud.
    m_archiveTitle->setToolTip(m_openedFile);
}

void RestorePage::backToList() {
    // A running job may be reading the file that m_download owns, so the page stays in the
    // contents until it ends.
    if (m_runner->isRunning()) return;
    // m_opened is cleared before updateButtons runs, which turns off the actions of the contents
    // view; restoreTicked, testDumps and restoreDatabase also test it.
    m_opened.reset();
    m_openedFile.clear();
    m_download.reset(); // a cloud archive's copy goes with its folder
    m_treeModel->clear();
    m_views->setCurrentIndex(ListView);
    updateButtons();
    m_grid->setFocus();
}

// Follows the model's ticksChanged signal. The count and size are the model's totals of ticked
// files, so ticked folders add nothing to the number shown.
void RestorePage::showTicked() {
    const std::int64_t files = m_treeModel->tickedFiles();
    m_ticked->setText(files == 0
                          ? QStringLiteral("Nada marcado")
                          : QStringLiteral("Marcados: ") + FilesText(files, m_treeModel->tickedBytes()));
}

void RestorePage::applySearch() {
    m_searchDelay->stop();
    const QString text = m_search->text().trimmed();
    // The text already in force is not searched again, which keeps the folders the user has opened
    // or closed since. Blanks around the text do not count as a change.
    if (text == m_treeModel->searchText()) return;
    const int matching = m_filter->setSearchText(text);
    // Back to the state after opening: the whole tree, with its top groups open.
    if (text.isEmpty()) {
        m_searchResult->clear();
        for (int row = 0; row < m_filter->rowCount(); ++row)
            m_tree->expand(m_filter->index(row, 0));
        return;
    }
    m_searchResult->setText(matching == 0   ? QStringLiteral("Nada encontrado")
                            : matching == 1 ? QStringLiteral("1 encontrado")
                                            : QStringLiteral("%1 encontrados").arg(Q(FormatInt(matching))));
    // With more than MatchesOpened matches, opening every folder would bury the user in rows, so
    // just the groups open; with 300 or fewer the folders are opened below.
    if (matching == 0 || matching > MatchesOpened) {
        for (int row = 0; row < m_filter->rowCount(); ++row)
            m_tree->expand(m_filter->index(row, 0));
        return;
    }
    // Few matches: the folders that hold them open.
    const ArchiveTree &tree = m_treeModel->tree();
    std::set<int> folders;
    // Starts at 1 because node 0 is the root, which has no row of its own to open.
    for (std::size_t n = 1; n < tree.nodes.size(); ++n) {
        if (!tree.nodes[n].matches) continue;
        // Climbs from the match to the root and stops at the first folder already in the set, as
        // its parents are there too. If nodes 7 and 9 match in folder 4, whose parent is 2, the
        // first adds 4 and 2 and the second stops at 4.
        for (int up = tree.nodes[n].parent; up > 0 && folders.insert(up).second;
             up = tree.nodes[static_cast<std::size_t>(up)].parent) {
        }
    }
    for (int folder : folders)
        m_tree->expand(m_filter->mapFromSource(m_treeModel->indexOfNode(folder)));
}

// ---------------------------------------------------------------- verification

void RestorePage::verifySelected() {
    // Serves the "Verificar" button of both views; chosenArchive picks the archive that belongs to
    // the one shown.
    if (m_runner->isRunning()) return;
    const std::optional<TRestorableArchive> chosen = chosenArchive();
    if (!chosen) return;
    const TRestorableArchive archive = *chosen;
    const QString name = Q(archive.fileName);
    if (archive.rar) {
        MessageError(
            QStringLiteral("O backup %1 é um arquivo rar: não há leitor de arquivos rar neste sistema "
                           "para verificá-lo.")
                .arg(name));
        return;
    }
    // A cloud archive already here is read where it lies; one that is not, downloaded again.
    const bool cloud = archive.place == TArchivePlace::Cloud;
    // An empty path here means that the archive must be downloaded, which is the case for a cloud
    // archive verified from the list. The opened one is checked in its temporary copy.
    const std::string local =
        cloud ? (view() == ContentsView && m_download ? m_download->files.path : std::string())
              : archive.path;
    const std::string cloudFolder = m_cloudFolder;
    // The opened archive's password, else the stored one (a cloud archive is read back with it).
    const std::string stored = view() == ContentsView && !m_archivePassword.empty() ? m_archivePassword
                               : m_hooks.storedArchivePassword ? m_hooks.storedArchivePassword()
                                                               : std::string();
    startWork(
        QStringLiteral("ArchiveVerification"), QStringLiteral("Verificando: ") + name, false,
        [this, archive, local, cloud, cloudFolder, name, stored](ArchiveTask &task) -> std::function<void()> {
            TArchiveCheckResult check;
            // The download checks the file as it arrives and puts the outcome in check, so this
            // branch calls no VerifyArchive. The copy is local to the block and is not kept for
            // opening.
            if (cloud && local.empty()) {
                task.setPhases(
                    {QStringLiteral("Baixando da nuvem: ") + name, QStringLiteral("Verificando: ") + name});
                TCloudDownloadOptions options;
                options.progress = &task.progress();
                options.cancel = task.cancelFlag();
                options.password = stored;
                const TDownloadedArchive download =
                    BringCloudArchive(cloudFolder, archive.fileName, archive.size, options, &check);
                // Without a path, a reason or a cancel, the archive could not be fetched, which
                // says nothing about its soundness. The error is shown and the mark in the list
                // stays as it was.
                if (download.path.empty() && check.reason.empty() && !download.cancelled &&
                    !task.cancelled()) {
                    const QString error = Q(download.error);
                    return [this, error] {
                        MessageError(error);
                        emit verificationFinished(false);
                    };
                }
                // Makes a cancelled download end like a cancelled check, in the silent branch of
                // the closure below.
                if (task.cancelled()) check.cancelled = true;
            } else {
                task.setPhases({QStringLiteral("Verificando: ") + name});
                TArchiveCheckOptions options;
                options.progress = &task.progress();
                options.cancel = task.cancelFlag();
                // The archive lies at hand, so the password can be tried on it and asked for
                // before the long check begins.
                const std::optional<std::string> password = archivePassword(task, local, stored);
                if (!password) {
                    const bool cancelled = task.cancelled();
                    return [this, cancelled] {
                        if (!cancelled)
                            MessageError(QStringLiteral("ERRO!|Senha do backup incorreta: o backup está "
                                                        "criptografado e não pode ser verificado sem ela."));
                        emit verificationFinished(false);
                    };
                }
                options.password = *password;
                check = VerifyArchive(local, false, options);
                // The check ran on the temporary copy, so a sound result still has to be recorded
                // for the archive in the cloud. The other branch leaves this to the download.
                if (cloud && check.sound) MarkVerifiedInCloud(cloudFolder, archive.fileName, archive.size);
            }
            return [this, archive, check, name] {
                // A check cut short proves nothing: no mark is changed and no message is shown,
                // and the signal carries false.
                if (check.cancelled) {
                    emit verificationFinished(false);
                    return;
                }
                // Both outcomes are marked, so a backup found corrupt loses an earlier "verified".
                markVerified(archive, check.sound);
                if (check.sound)
                    MessageInfo(QStringLiteral("SUCESSO!|Backup íntegro: ") + name);
                else
                    MessageError(QStringLiteral("ERRO!|Backup corrompido: ") + name + QLatin1Char('|') +
                                 Q(ReplaceAll(check.reason, "\n", "|")));
                emit verificationFinished(check.sound);
            };
        });
}

// ---------------------------------------------------------------- restore

TConflictAnswer RestorePage::askConflict(const TRestoreConflict &conflict) {
    // Button 1, "Manter os dois", is the default because it replaces nothing and leaves nothing
    // out.
    ChoiceDialog dialog(MessageDialog::Question, ConflictText(conflict), ConflictButtons(), AllCaption(), 1,
                        this);
    dialog.setObjectName(QStringLiteral("fmConflito"));
    const int chosen = dialog.run();
    TConflictAnswer answer;
    answer.choice = chosen == 0   ? TConflictChoice::Replace
                    : chosen == 1 ? TConflictChoice::KeepBoth
                                  : TConflictChoice::Skip; // "Pular", or the question closed
    // The ticked box travels with the answer, so the restore can apply it to later conflicts
    // without asking again.
    answer.forAll = dialog.checked();
    return answer;
}

void RestorePage::restoreTicked() {
    if (m_runner->isRunning() || !m_opened) return;
    // Taken before the dialog opens, so what is restored is what was ticked when the button was
    // pressed.
    std::vector<std::uint64_t> entries = m_treeModel->tickedEntries();
    if (entries.empty()) {
        MessageInfo(QStringLiteral("ATENÇÃO!|Marque na lista os arquivos e as pastas a restaurar."));
        return;
    }
    // The last folder used in this page is offered again; until there is one, a folder under the
    // user's home.
    const QString suggested =
        m_lastTarget.isEmpty() ? QDir::homePath() + QStringLiteral("/Restaurado") : m_lastTarget;
    RestoreTargetDialog dialog(FilesText(m_treeModel->tickedFiles(), m_treeModel->tickedBytes()), suggested,
                               m_hooks.chooseFolder, this);
    CentreOverMainWindow(&dialog);
    if (dialog.exec() != QDialog::Accepted) return;
    TRestoreOptions options;
    options.target = dialog.target();
    const QString folder = dialog.folder();
    // The folder counts only for this target. For the original places options.folder stays empty
    // and the remembered folder is left alone.
    if (options.target == TRestoreTarget::OtherFolder) {
        options.folder = folder.toStdString();
        m_lastTarget = folder;
    }
    options.entries = std::move(entries);
    options.password = m_archivePassword;
    const std::string file = m_openedFile.toStdString();
    const TRestoreTarget target = options.target;
    startWork(QStringLiteral("ArchiveRestore"), QStringLiteral("Restaurando..."), false,
              [this, file, options, target, folder](ArchiveTask &task) mutable -> std::function<void()> {
                  QStringList failures;
                  int failed = 0;
                  options.progress = &task.progress();
                  options.cancel = task.cancelFlag();
                  options.askConflict = [this, &task](const TRestoreConflict &conflict) {
                      // A page gone meanwhile has cancelled the restore: nothing more is replaced.
                      return task.ask<TConflictAnswer>([this, conflict] { return askConflict(conflict); })
                          .value_or(TConflictAnswer{TConflictChoice::Skip, true});
                  };
                  // The callback captures failures and failed by reference; that holds because
                  // RestoreArchive uses it before returning, while both still exist.
                  options.onEntry = [&](const TRestoredEntry &entry) {
                      task.setStatus(QStringLiteral("Restaurando: ") + Q(entry.path));
                      if (entry.outcome != TRestoreOutcome::Failed &&
                          entry.outcome != TRestoreOutcome::Refused)
                          return;
                      // Every failure is counted but only the first 8 are named, so a restore with
                      // thousands of them still fits a message. SummaryText gives the number of
                      // the rest.
                      if (++failed <= FailuresShown)
                          failures << Q(entry.outcome == TRestoreOutcome::Refused ? entry.name : entry.path) +
                                          QStringLiteral(": ") + Q(entry.reason);
                  };
                  const TRestoreResult result = RestoreArchive(file, options);
                  return [this, result, failures, target, folder] {
                      showRestoreSummary(result, failures, target, folder);
                  };
              });
}

void RestorePage::showRestoreSummary(const TRestoreResult &result, const QStringList &failures,
                                     TRestoreTarget target, const QString &folder) {
    // Stored before the message and the signal, so whoever handles restoreFinished finds this
    // result and not the previous one.
    m_lastRestore = result;
    // An error of the restore as a whole replaces the summary, whose counts would tell little.
    if (!result.error.empty()) {
        MessageError(Q(result.error));
    } else {
        const bool failed = result.failed + result.refused > 0;
        ShowWithOpenFolder(failed ? MessageDialog::Error : MessageDialog::Information,
                           SummaryText(result, failures, target, folder),
                           result.restored > 0 ? Q(result.folderToOpen) : QString(), m_hooks.openFolder,
                           this);
    }
    emit restoreFinished();
}

// ---------------------------------------------------------------- databases

void RestorePage::testDumps() {
    // Tests the copies in the archive by restoring each to a temporary database, as the button's
    // tooltip tells. Needs an opened archive, whose path, password and number of copies are
    // captured below.
    if (m_runner->isRunning() || !m_opened) return;
    const std::string file = m_openedFile.toStdString();
    const std::string programFolder = ProgramFolder();
    const int dumps = m_treeModel->tree().dumpCount;
    const std::string password = m_archivePassword;
    startWork(QStringLiteral("DumpTest"), QStringLiteral("Testando os bancos de dados..."), false,
              [this, file, programFolder, dumps, password](ArchiveTask &task) -> std::function<void()> {
                  // At least 1, because a maximum of 0 would turn the bar into a busy one.
                  task.progress().SetMax(std::max(dumps, 1));
                  int tested = 0;
                  std::string error;
                  const std::vector<TDumpTest> tests = TestDatabaseDumps(
                      file, programFolder, error, {},
                      [&task](const std::string &entry) {
                          task.setStatus(QStringLiteral("Testando ") + Q(entry) + QStringLiteral("..."));
                      },
                      [&](const TDumpTest &) { task.progress().SetPosition(++tested); }, task.cancelFlag(),
                      password);
                  const bool cancelled = task.cancelled();
                  return [this, tests, error, cancelled] {
                      m_lastDumpTests = tests;
                      if (!error.empty()) {
                          MessageError(Q(error));
                      } else {
                          // The same rule as in DumpTestsText: at least one test, all restorable,
                          // no cancel. The two must stay alike, or a heading of success would
                          // appear in an error message.
                          bool all = !cancelled && !tests.empty();
                          for (const TDumpTest &test : tests)
                              all = all && test.restorable;
                          const QString text = DumpTestsText(tests, cancelled);
                          if (all)
                              MessageInfo(text);
                          else
                              MessageError(text);
                      }
                      emit dumpsTested();
                  };
              });
}

void RestorePage::restoreDatabase() {
    // Restores one database copy to a new file. The copy is the one selected in the tree or,
    // failing that, the only one in the archive; with several and none selected, the user is asked
    // to select.
    if (m_runner->isRunning() || !m_opened) return;
    const ArchiveTree &tree = m_treeModel->tree();
    QString dump;
    // The view's current index belongs to the filter and must be mapped before the model's roles
    // are read. With nothing selected the mapped index is invalid and the selection is passed
    // over.
    const QModelIndex current = m_filter->mapToSource(m_tree->currentIndex());
    if (current.isValid() &&
        current.data(ArchiveTreeModel::KindRole).toInt() == static_cast<int>(ArchiveTree::NodeKind::Dump))
        dump = current.data(ArchiveTreeModel::PathRole).toString();
    if (dump.isEmpty() && tree.dumpCount == 1)
        for (const TArchiveEntry &entry : tree.entries)
            if (entry.dump) dump = Q(entry.path);
    if (dump.isEmpty()) {
        MessageInfo(
            QStringLiteral("ATENÇÃO!|Selecione em \"Bancos de dados\" a cópia do banco a restaurar."));
        return;
    }
    QString documents = Q(UserDocumentsFolder());
    if (!QDir(documents).exists()) documents = QDir::homePath();
    // Suggests a name from the copy's own: "BD/VENDAS.fbk" gives "VENDAS restaurado.FDB".
    // completeBaseName cuts only the last extension, so "LOJA.2.fbk" keeps "LOJA.2".
    const QString suggested =
        QDir(documents).filePath(QFileInfo(dump).completeBaseName() + QStringLiteral(" restaurado.FDB"));
    const QString database = m_hooks.chooseNewDatabase(this, suggested);
    if (database.isEmpty()) return;
    const std::string file = m_openedFile.toStdString();
    const std::string programFolder = ProgramFolder();
    const std::string password = m_archivePassword;
    startWork(
        QStringLiteral("DatabaseRestore"), QStringLiteral("Restaurando %1 em %2...").arg(dump, database),
        false,
        [this, file, programFolder, dump, database, password](ArchiveTask &task) -> std::function<void()> {
            // The restore is given no progress to report to, so the bar stays busy until it ends;
            // only the cancel flag is passed on.
            task.progress().SetMax(0);
            const TDatabaseRestore result =
                RestoreDatabaseDump(file, dump.toStdString(), database.toStdString(), programFolder, {},
                                    task.cancelFlag(), password);
            return [this, result, database] {
                // Kept before any message is shown, so it is already up to date when
                // databaseRestored is emitted, for a failed restore as well as a good one.
                m_lastDatabaseRestore = result;
                if (result.restored)
                    ShowWithOpenFolder(
                        MessageDialog::Information,
                        QStringLiteral("SUCESSO!|Banco de dados restaurado em:|%1||Ele foi aberto e tem %2 "
                                       "tabela(s).")
                            .arg(Q(result.database))
                            .arg(result.tables),
                        QFileInfo(database).absolutePath(), m_hooks.openFolder, this);
                else
                    MessageError(QStringLiteral("Banco de dados NÃO restaurado: ") + Q(result.reason));
                emit databaseRestored(result.restored);
            };
        });
}

} // namespace rz
