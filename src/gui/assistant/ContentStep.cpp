/*
 * Lets the user fill three lists, folders, single files and databases, each with its own table,
 * model and pair of buttons kept in m_lists under its TLista value. Additions and removals go to
 * the data module at once, and reload() then refreshes the list concerned, its selection and its
 * remove button. The step may be left only when at least one row in the three lists together is
 * active.
 */
#include "assistant/ContentStep.h"

#include "app/DatabaseEntryDialog.h"
#include "app/FolderPicker.h"
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace rz {

ContentStep::ContentStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : AssistantPage(dm, hooks, QStringLiteral("O que copiar"), QStringLiteral("O que copiar"),
                    QStringLiteral("Escolha as pastas, os arquivos avulsos e os bancos de dados do Firebird "
                                   "que entram em cada backup."),
                    parent) {
    body()->addWidget(buildList(TLista::Pastas, QStringLiteral("Pastas"),
                                QStringLiteral("Adicionar pasta..."), QStringLiteral("Remover pasta")),
                      2);
    body()->addWidget(buildList(TLista::Arquivos, QStringLiteral("Arquivos"),
                                QStringLiteral("Adicionar arquivos..."), QStringLiteral("Remover arquivo")),
                      1);
    body()->addWidget(buildList(TLista::Bancos, QStringLiteral("Bancos de dados"),
                                QStringLiteral("Adicionar banco de dados..."),
                                QStringLiteral("Remover banco de dados")),
                      1);
    // The add buttons are created by buildList(), so these connections have to come after the
    // three calls above. The remove buttons are connected inside buildList() because they share
    // one handler.
    connect(addButton(TLista::Pastas), &QPushButton::clicked, this, &ContentStep::addFolder);
    connect(addButton(TLista::Arquivos), &QPushButton::clicked, this, &ContentStep::addFiles);
    connect(addButton(TLista::Bancos), &QPushButton::clicked, this, &ContentStep::addDatabase);
}

QWidget *ContentStep::buildList(TLista which, const QString &caption, const QString &addCaption,
                                const QString &removeCaption) {
    auto *group = new QGroupBox(caption, this);
    // Indexing creates the entry on first use; the reference then fills it in place with the
    // model, view and buttons that the other methods look up by list.
    List &entry = m_lists[which];
    entry.model = new ContentListModel(m_dm, which, this);
    entry.view = new QTableView(group);
    entry.view->setAccessibleName(caption);
    entry.view->setModel(entry.model);
    entry.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entry.view->setSelectionBehavior(QAbstractItemView::SelectRows);
    entry.view->setSelectionMode(QAbstractItemView::SingleSelection);
    entry.view->setShowGrid(false);
    entry.view->setWordWrap(false);
    entry.view->verticalHeader()->hide();
    entry.view->horizontalHeader()->hide();
    entry.view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    entry.view->verticalHeader()->setDefaultSectionSize(entry.view->fontMetrics().height() + 6);
    // Only the path (or the database's connection text): the item number
    // and the flags are the settings window's business.
    for (int column = 0; column < entry.model->columnCount(); ++column)
        entry.view->setColumnHidden(column, column != ContentListModel::NameColumn);
    entry.view->horizontalHeader()->setStretchLastSection(true);
    entry.view->setMinimumHeight(entry.view->fontMetrics().height() * 3 + 10);

    // Indexed by the numeric value of TLista, so the order here must match the enum's, and a new
    // list needs its name added. The text "Arquivos" yields the object names gArquivos,
    // bAdicionarArquivos and bRemoverArquivos.
    const char *names[] = {"Pasta", "Arquivos", "Banco"};
    const QString name = QString::fromLatin1(names[static_cast<int>(which)]);
    entry.view->setObjectName(QStringLiteral("g") + name);
    entry.add = new QPushButton(addCaption, group);
    entry.add->setObjectName(QStringLiteral("bAdicionar") + name);
    // In a dialog, an auto-default button can be pressed by Enter; turning this off keeps Enter
    // from opening a chooser or removing a row by accident.
    entry.add->setAutoDefault(false);
    entry.remove = new QPushButton(removeCaption, group);
    entry.remove->setObjectName(QStringLiteral("bRemover") + name);
    entry.remove->setAutoDefault(false);
    connect(entry.remove, &QPushButton::clicked, this, [this, which] { removeSelected(which); });

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(entry.add);
    buttons->addWidget(entry.remove);
    buttons->addStretch(1);
    auto *layout = new QHBoxLayout(group);
    layout->addWidget(entry.view, 1);
    layout->addLayout(buttons);
    return group;
}

// Counts active rows over all lists, so rows that are present but inactive add nothing: three
// folders with one inactive, no files and one database give 3.
int ContentStep::activeCount() const {
    int count = 0;
    for (const auto &[which, entry] : m_lists)
        for (int row = 0; row < entry.model->rowCount(); ++row)
            count += entry.model->isActive(row) ? 1 : 0;
    return count;
}

// Rereads every list from its model on each showing; as no row is asked for, the selection returns
// to the first row.
void ContentStep::enter() {
    for (auto &[which, entry] : m_lists)
        reload(which);
}

AssistantPage::Problem ContentStep::check() {
    // One active row of any kind is enough. Otherwise the focus goes to the button for adding a
    // folder.
    if (activeCount() > 0) return {};
    return {QString::fromUtf8(msg::GateNoContent), addButton(TLista::Pastas)};
}

void ContentStep::addFolder() {
    const QString start = QString::fromStdString(ProgramIni().ReadString("Config", "DirPaths", ""));
    const QString folder = m_hooks.chooseFolder ? m_hooks.chooseFolder(start, this) : PickFolder(this, start);
    if (folder.isEmpty()) return;
    // Remembered before the path is judged, so even a refused folder becomes the next starting
    // point.
    ProgramIni().WriteString("Config", "DirPaths", folder.toStdString());
    if (const std::string error = ListPathError(folder.toStdString()); !error.empty())
        return MessageError(QString::fromStdString(error));
    // The argument is evaluated first, so the row is already stored when the model reloads and its
    // returned number can be found and selected.
    reload(TLista::Pastas, m_dm.AddOrReactivate(TLista::Pastas, folder.toStdString()));
}

void ContentStep::addFiles() {
    const QString start = QString::fromStdString(ProgramIni().ReadString("Config", "DirFiles", ""));
    const QStringList files = m_hooks.chooseFiles ? m_hooks.chooseFiles(start, this) : PickFiles(this, start);
    if (files.isEmpty()) return;
    // Keeps the folder of the first chosen file, with a closing "/": /dados/notas/a.txt is
    // remembered as /dados/notas/.
    ProgramIni().WriteString("Config", "DirFiles",
                             (QFileInfo(files.first()).absolutePath() + QLatin1Char('/')).toStdString());
    std::optional<std::int64_t> last;
    for (const QString &file : files) {
        // A refused path is reported and skipped, and the remaining files are still added.
        if (const std::string error = ListPathError(file.toStdString()); !error.empty()) {
            MessageError(QString::fromStdString(error));
            continue;
        }
        last = m_dm.AddOrReactivate(TLista::Arquivos, file.toStdString());
    }
    // Selects the last accepted file; when all were refused, last is empty and the first row is
    // selected.
    reload(TLista::Arquivos, last);
}

void ContentStep::addDatabase() {
    TBancoRow row;
    const bool saved = m_hooks.editDatabase ? m_hooks.editDatabase(row, this) : EditDatabase(row, this);
    // Nothing is added or reloaded when the database editor reports that it was not saved.
    if (saved) reload(TLista::Bancos, m_dm.AddBanco(row));
}

void ContentStep::removeSelected(TLista which) {
    const QModelIndex current = list(which)->currentIndex();
    if (!current.isValid()) return;
    // Files and databases are removed only after a confirmation; a folder goes without a question.
    if (which == TLista::Arquivos && !MessageAsk(QStringLiteral("Excluir este arquivo do backup?"), 2))
        return;
    if (which == TLista::Bancos && !MessageAsk(QStringLiteral("Excluir este banco de dados do backup?"), 2))
        return;
    // The view's row is only a position, so it is turned into the record's codi while the model
    // still matches the view.
    m_dm.DeleteRow(which, model(which)->codi(current.row()));
    reload(which);
}

// Refreshes one list and settles its selection: the requested record if found, else the first row,
// else none. With 4 rows, a record at row 2 selects row 2, while an unknown or absent number gives
// -1 and then row 0. An empty list keeps -1, selects nothing and disables the remove button.
void ContentStep::reload(TLista which, std::optional<std::int64_t> select) {
    ContentListModel *listModel = model(which);
    listModel->reload();
    int row = select ? listModel->rowOf(*select).value_or(-1) : -1;
    if (row < 0 && listModel->rowCount() > 0) row = 0;
    if (row >= 0) list(which)->selectRow(row);
    removeButton(which)->setEnabled(listModel->rowCount() > 0);
}

} // namespace rz
