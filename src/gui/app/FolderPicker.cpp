/*
 * Lets the user choose one folder from a lazily read tree, or several files through Qt's own
 * dialog. Chosen drives, standard folders, typed paths and new folders end in openFolder or
 * openRoot. openRoot throws the tree away and starts it again at one place, then openFolder walks
 * down from there to the target. Expanding an item calls loadChildren, which reads that folder's
 * entries once, and a change of the current item rewrites the path field. The tree's current item
 * is the dialog's answer, with m_root standing in when there is none. The signals must be
 * connected before the first folder is opened, because loading depends on them.
 */
#include "app/FolderPicker.h"

#include "toolkit/BaseWindow.h"
#include "toolkit/Environment.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/UiHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace rz {

namespace {

// Data kept on the tree items besides their text. PathRole is what the dialog shows and returns,
// so a folder reached through a link keeps the link's path. CanonicalRole only serves to recognise
// a folder already open above.
enum ItemRole {
    PathRole = Qt::UserRole + 1, // the folder's path as the user reached it
    CanonicalRole,               // the folder the path resolves to
    LoadedRole,                  // its subfolders are in the tree
    PlaceholderRole,             // the stand-in child that makes a folder expandable
};

// Paths end in "/" in the drive list and in PickFolder's result, but not in the tree, m_root or
// the hidden set. This and WithoutSlash convert between the two forms, and comparing a path of one
// form with the other would fail.
QString WithSlash(const QString &folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// "/mnt/" becomes "/mnt", while "/" alone is kept, since removing its slash would leave an empty
// path.
QString WithoutSlash(const QString &folder) {
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) return folder.chopped(1);
    return folder;
}

// The account database is asked first and the USER variable is the fallback when the user id has
// no entry. The name is copied at once because getpwuid returns storage that a later call may
// overwrite.
QString LoginName() {
    if (const passwd *entry = ::getpwuid(::getuid())) return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString ProgramFolderText() {
    return QString::fromStdString(ProgramFolder());
}

// Read again by each call of PseudoFileSystemFolders, so replacing it affects dialogs made
// afterwards, not one already open.
QString g_mountTable = QStringLiteral("/proc/self/mounts");

// A mount table writes a space, a tab, a line break and a backslash of a
// path as a backslash and three octal digits ("\040" for a space).
QString UnescapedMountPath(const QByteArray &field) {
    // Collected as bytes and decoded at the end: a UTF-8 character takes several bytes, and
    // decoding them one by one would break it.
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool ok = false;
        // Needs three more characters after the backslash. In "/mnt/My\040Disk" the digits 040
        // read in base 8 give 32, a space, and the loop then skips them. When they are not octal,
        // ok stays false and the backslash is kept as it is.
        const int code = field[i] == '\\' && i + 3 < field.size() ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
        if (ok) {
            path += static_cast<char>(code);
            i += 3;
        } else {
            path += field[i];
        }
    }
    return QString::fromUtf8(path);
}

// Matches the whole type name, so a FUSE mount of a type not listed here, such as "fuse.sshfs",
// stays in the tree. A tmpfs mounted on /tmp, on the other hand, hides /tmp.
bool IsPseudoFileSystem(const QByteArray &type) {
    static const QSet<QByteArray> pseudo{
        "proc",      "sysfs",      "devtmpfs", "devpts",          "tmpfs",      "ramfs",      "cgroup",
        "cgroup2",   "securityfs", "debugfs",  "tracefs",         "pstore",     "bpf",        "mqueue",
        "hugetlbfs", "configfs",   "fusectl",  "binfmt_misc",     "efivarfs",   "rpc_pipefs", "nsfs",
        "autofs",    "selinuxfs",  "devfs",    "fuse.gvfsd-fuse", "fuse.portal"};
    return pseudo.contains(type);
}

// The button has no parent yet; the layout it is added to gives it one. The accessible name drops
// the shortcut mark, so "Ca&ncelar" is read out as "Cancelar".
QPushButton *Button(const QString &caption, const QString &objectName) {
    auto *button = new QPushButton(caption);
    button->setObjectName(objectName);
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    return button;
}

} // namespace

QString FileDialogFilter(const QString &caption, const QStringList &patterns) {
    QStringList all;
    // "*.fdb" gives "*.fdb *.FDB" and "*" stays single, because a form already in the list is
    // skipped. Only the given, all-lower and all-upper forms are covered: a name ending in ".Fdb"
    // does not match.
    for (const QString &pattern : patterns)
        for (const QString &form : {pattern, pattern.toLower(), pattern.toUpper()})
            if (!all.contains(form)) all << form;
    return caption + QStringLiteral(" (") + all.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void SetMountTableForTesting(const QString &mountTable) {
    g_mountTable = mountTable;
}

QSet<QString> PseudoFileSystemFolders() {
    QSet<QString> folders{QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),
                          QStringLiteral("/run")};
    // Without a readable mount table the four fixed folders are still left out.
    QFile table(g_mountTable);
    if (!table.open(QIODevice::ReadOnly)) return folders;
    // "device mount-point type options dump pass", one mount a line.
    for (const QByteArray &line : table.readAll().split('\n')) {
        // Splitting at spaces works because the table escapes those inside a path. The empty piece
        // after the last line break has fewer than three fields and is skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3 && IsPseudoFileSystem(fields[2]))
            folders.insert(WithoutSlash(UnescapedMountPath(fields[1])));
    }
    // The folders have no trailing "/", which loadChildren relies on when it looks up an entry's
    // absolute path.
    return folders;
}

QStringList DiskFolders() {
    QStringList folders{QStringLiteral("/")};
    const QString home = WithSlash(QDir::homePath());
    // A home folder of "/" is already in the list and would appear twice.
    if (home != QLatin1String("/") && QFileInfo(home).isDir()) folders << home;
    const QString user = LoginName();
    QStringList places;
    if (!user.isEmpty()) places << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    places << QStringLiteral("/mnt");
    for (const QString &place : places) {
        // A place that does not exist yields no entries, so no check is needed before reading it.
        const QFileInfoList entries =
            QDir(place).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries)
            folders << WithSlash(entry.absoluteFilePath());
    }
    return folders;
}

QList<StandardFolder> StandardFolders() {
    const QString program = WithSlash(ProgramFolderText());
    // Gives the program's folder for a key without a folder, so the page has the same six buttons
    // on any system.
    auto xdg = [&](const char *key) {
        const QString folder = QString::fromStdString(XdgUserFolder(key));
        return folder.isEmpty() ? program : folder;
    };
    return {{QStringLiteral("Documentos"), xdg("XDG_DOCUMENTS_DIR")},
            {QStringLiteral("Músicas"), xdg("XDG_MUSIC_DIR")},
            {QStringLiteral("Vídeos"), xdg("XDG_VIDEOS_DIR")},
            {QStringLiteral("Imagens"), xdg("XDG_PICTURES_DIR")},
            {QStringLiteral("Downloads"), xdg("XDG_DOWNLOAD_DIR")},
            {QStringLiteral("Sistema"), program}};
}

// The hidden folders are worked out once, before anything is read. The widgets come next, then the
// connections, and the start folder last.
FolderPickerDialog::FolderPickerDialog(const QString &startFolder, QWidget *parent)
    : QDialog(parent), m_hidden(PseudoFileSystemFolders()) {
    setObjectName(QStringLiteral("fSeldir2"));
    setWindowTitle(QStringLiteral("Selecione uma pasta"));
    setAccessibleName(windowTitle());
    setMinimumSize(444, 501);
    resize(444, 501);
    setSizeGripEnabled(true);

    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("pcPastas"));
    m_pages->setAccessibleName(QStringLiteral("Páginas"));

    m_disks = new QListWidget;
    m_disks->setObjectName(QStringLiteral("lbUnidades"));
    m_disks->setAccessibleName(QStringLiteral("Unidades de Disco"));
    m_disks->addItems(DiskFolders());
    auto *diskPage = new QWidget;
    auto *diskLayout = new QVBoxLayout(diskPage);
    diskLayout->addWidget(m_disks);
    m_pages->addTab(diskPage, QStringLiteral("Unidades de Disco"));

    auto *standardPage = new QWidget;
    auto *standardLayout = new QGridLayout(standardPage);
    int index = 0;
    for (const StandardFolder &standard : StandardFolders()) {
        QPushButton *button = Button(standard.caption, QStringLiteral("b") + standard.caption);
        button->setToolTip(standard.folder);
        button->setAutoDefault(false);
        // Three buttons a row: index 4, "Downloads", goes to row 1, column 1.
        standardLayout->addWidget(button, index / 3, index % 3);
        m_standardButtons << button;
        // The lambda keeps its own copy, since the loop's variable is gone by the time the button
        // is clicked.
        const QString folder = standard.folder;
        connect(button, &QPushButton::clicked, this, [this, folder] {
            openFolder(folder);
            m_tree->setFocus();
        });
        ++index;
    }
    m_pages->addTab(standardPage, QStringLiteral("Pastas do Sistema"));

    auto *networkPage = new QWidget;
    auto *networkLayout = new QHBoxLayout(networkPage);
    m_pathField = new QLineEdit;
    m_pathField->setObjectName(QStringLiteral("edLocal"));
    m_pathField->setAccessibleName(QStringLiteral("Locais de Rede"));
    m_pathField->setPlaceholderText(QStringLiteral("/mnt/servidor/backup"));
    m_go = Button(QStringLiteral("Ir"), QStringLiteral("bIr"));
    m_go->setAutoDefault(false);
    networkLayout->addWidget(m_pathField, 1);
    networkLayout->addWidget(m_go);
    networkLayout->setAlignment(Qt::AlignTop);
    m_pages->addTab(networkPage, QStringLiteral("Locais de Rede"));
    // The pages stay compact; the tree takes the rest of the window.
    m_disks->setMaximumHeight(m_disks->fontMetrics().height() * 6);
    // Maximum stops the pages from growing beyond their size hint, so added window height goes to
    // the tree.
    m_pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // The current folder in bold blue; a path typed here opens with Enter.
    m_pathEdit = new QLineEdit;
    m_pathEdit->setObjectName(QStringLiteral("edPasta"));
    m_pathEdit->setAccessibleName(QStringLiteral("Pasta"));
    m_pathEdit->setStyleSheet(QStringLiteral("color: blue; font-weight: bold;"));
    m_pathEdit->setToolTip(QStringLiteral("Digite o caminho de uma pasta e tecle Enter"));
    auto *pathCaption = new QLabel(QStringLiteral("&Pasta:"));
    pathCaption->setBuddy(m_pathEdit);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(pathCaption);
    pathRow->addWidget(m_pathEdit, 1);

    m_model = new QStandardItemModel(this);
    m_tree = new QTreeView;
    m_tree->setObjectName(QStringLiteral("tvPastas"));
    m_tree->setAccessibleName(QStringLiteral("Pastas"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The column follows its longest name, so deep folders scroll sideways and are not cut off.
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_create = Button(QStringLiteral("Criar &pasta"), QStringLiteral("bCriarPasta"));
    m_ok = Button(QStringLiteral("&OK"), QStringLiteral("bOK"));
    m_cancel = Button(QStringLiteral("Ca&ncelar"), QStringLiteral("bCancelar"));
    // A dialog's push button normally takes over Enter while it has the focus. With that turned
    // off, Enter stays with "&OK".
    m_create->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_ok->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_create);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addLayout(pathRow);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);

    // Covers both the user opening a folder and expand() called from code; openRoot needs the
    // latter to fill its first level.
    connect(m_tree, &QTreeView::expanded, this,
            [this](const QModelIndex &index) { loadChildren(m_model->itemFromIndex(index)); });
    // Connected after setModel, because setting a model gives the view a new selection model.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FolderPickerDialog::currentChanged);
    connect(m_tree, &QTreeView::customContextMenuRequested, this, &FolderPickerDialog::showContextMenu);
    connect(m_pages, &QTabWidget::currentChanged, this, &FolderPickerDialog::pageChanged);
    // Some desktop styles activate an item on a single click, so one click can send both signals.
    // diskChosen ignores the second, as the root is then already the chosen one.
    connect(m_disks, &QListWidget::itemActivated, this, &FolderPickerDialog::diskChosen);
    connect(m_disks, &QListWidget::itemClicked, this, &FolderPickerDialog::diskChosen);
    m_pathField->installEventFilter(this);
    m_pathEdit->installEventFilter(this);
    connect(m_go, &QPushButton::clicked, this, &FolderPickerDialog::goToTypedPath);
    connect(m_create, &QPushButton::clicked, this, &FolderPickerDialog::createFolder);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    const QString start = startFolder.trimmed();
    // A blank start tries the home folder. A start folder that is not a folder or cannot be
    // opened, and a home folder that cannot, lead to the program's folder.
    if (start.isEmpty()) {
        if (!openFolder(QDir::homePath())) openFolder(ProgramFolderText());
    } else if (!QFileInfo(start).isDir() || !openFolder(start)) {
        openFolder(ProgramFolderText());
    }
}

// Without a current item, as just after the model is cleared, the root of the tree is the answer.
QString FolderPickerDialog::currentFolder() const {
    const QStandardItem *item = m_model->itemFromIndex(m_tree->currentIndex());
    return item ? item->data(PathRole).toString() : m_root;
}

// Makes the item of one folder and adds it below parent, or at the top when parent is null. The
// model owns the item, so the returned pointer is valid only until the parent's rows are removed
// or the model is cleared.
QStandardItem *FolderPickerDialog::folderItem(const QString &path, const QString &name,
                                              QStandardItem *parent) {
    auto *item = new QStandardItem(name);
    item->setData(path, PathRole);
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    item->setData(canonical, CanonicalRole);
    item->setToolTip(path);
    // A link back to a folder above it (or to itself) would open the same
    // folders again and again: it is shown, but cannot be opened.
    bool loop = false;
    // With the tree at /home/ana, a link there to /home/ana has the root's canonical path and is
    // closed. The search ends at the tree's root: a link to /home opens, but the "ana" listed
    // inside it again matches the root and is closed there.
    for (const QStandardItem *above = parent; above; above = above->parent())
        if (above->data(CanonicalRole).toString() == canonical) loop = true;
    if (info.isSymLink()) item->setToolTip(path + QStringLiteral(" → ") + canonical);
    // The canonical path is empty when the path leads to nothing. Marking the item as loaded, with
    // no child, leaves it without an expand arrow and keeps loadChildren away from it.
    if (loop || canonical.isEmpty()) {
        item->setData(true, LoadedRole);
        item->setForeground(QPalette().brush(QPalette::Disabled, QPalette::Text));
    } else {
        // An empty child makes the view draw the expand arrow without reading the disk. A folder
        // without subfolders therefore shows an arrow too, until it is expanded.
        auto *placeholder = new QStandardItem;
        placeholder->setData(true, PlaceholderRole);
        placeholder->setSelectable(false);
        item->appendRow(placeholder);
    }
    if (parent)
        parent->appendRow(item);
    else
        m_model->appendRow(item);
    return item;
}

void FolderPickerDialog::loadChildren(QStandardItem *item) {
    if (!item || item->data(LoadedRole).toBool()) return;
    item->setData(true, LoadedRole);
    item->removeRows(0, item->rowCount());
    const QString path = item->data(PathRole).toString();
    // Goes on growing when the tree is rebuilt, so a folder read twice is in the list twice.
    m_foldersRead << path;
    // The filter does not ask for hidden entries, so folders whose name begins with a dot are left
    // out as well. openFolder can still add one when its path is given.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries)
        if (!m_hidden.contains(entry.absoluteFilePath()))
            folderItem(entry.absoluteFilePath(), entry.fileName(), item);
}

// Discards the whole tree and shows root as its single top item, expanded. A root that is not a
// folder returns false before anything is touched, so the old tree stays.
bool FolderPickerDialog::openRoot(const QString &root) {
    const QString folder = WithoutSlash(QDir::cleanPath(QDir(root).absolutePath()));
    if (!QFileInfo(folder).isDir()) return false;
    // Destroys all items. Pointers taken from the model before this call must not be used after
    // it.
    m_model->clear();
    // Set before the current item changes, since that change makes currentChanged ask for the
    // folder.
    m_root = folder;
    QStandardItem *item = folderItem(folder, folder, nullptr);
    const QModelIndex index = m_model->indexFromItem(item);
    m_tree->setCurrentIndex(index);
    m_tree->expand(index);
    const QString listed = WithSlash(folder);
    // Marks the matching drive in the list. A root that is not listed leaves the list's current
    // row as it was.
    for (int row = 0; row < m_disks->count(); ++row)
        if (m_disks->item(row)->text() == listed) {
            const QSignalBlocker block(m_disks);
            m_disks->setCurrentRow(row);
        }
    return true;
}

// Picks the drive, rebuilds the tree from it and then goes down one name at a time. For
// /home/ana/docs with /home/ana/ listed, the root is /home/ana and "docs" is the one name left to
// find.
bool FolderPickerDialog::openFolder(const QString &folder) {
    const QString target = WithoutSlash(QDir::cleanPath(QDir(folder).absolutePath()));
    if (!QFileInfo(target).isDir()) return false;
    // The place that holds it: the longest listed one that is a prefix.
    QString root = QStringLiteral("/");
    for (int row = 0; row < m_disks->count(); ++row) {
        const QString place = m_disks->item(row)->text();
        // Both sides end in "/", so /home/anabel is not taken to be inside /home/ana/, while
        // /home/ana itself is.
        if (WithSlash(target).startsWith(place) && place.size() > root.size()) root = place;
    }
    // Read again from the root: what changed on disk since (a folder just
    // created) shows, and only the folders on the path are read.
    if (!openRoot(WithoutSlash(root))) return false;
    QStandardItem *item = m_model->item(0);
    // The root still has its "/" here, so the rest starts with a name. When the target is the
    // root, the position lies past the end of target, the rest is empty and the loop does not run.
    const QString rest = target.mid(root.size());
    for (const QString &name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Must come before the search and before an item is added: it clears the folder's rows, so
        // an item added earlier would be lost. The expand() after it finds the folder loaded and
        // reads nothing.
        loadChildren(item);
        m_tree->expand(m_model->indexFromItem(item));
        QStandardItem *next = nullptr;
        for (int row = 0; row < item->rowCount() && !next; ++row)
            if (item->child(row)->text() == name) next = item->child(row);
        // A hidden folder is not listed, but can still be opened by its path.
        if (!next) next = folderItem(WithSlash(item->data(PathRole).toString()) + name, name, item);
        item = next;
    }
    // The last folder is selected but not expanded by this walk, so its own subfolders are not
    // read until it is opened.
    const QModelIndex index = m_model->indexFromItem(item);
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index);
    return true;
}

void FolderPickerDialog::currentChanged() {
    m_pathEdit->setText(currentFolder());
}

// The numbers follow the order of the addTab calls: 0 is the drives, 1 the standard folders, which
// need nothing here, and 2 the typed path.
void FolderPickerDialog::pageChanged(int page) {
    if (page == 0) {
        refreshDisk();
    } else if (page == 2) {
        m_pathField->setFocus();
    }
}

void FolderPickerDialog::diskChosen() {
    const QListWidgetItem *disk = m_disks->currentItem();
    if (!disk) return;
    // Choosing the drive already shown keeps the tree as it is, with its open folders and
    // selection.
    if (WithoutSlash(disk->text()) != m_root) openRoot(disk->text());
    m_tree->setFocus();
}

// Showing the drive page reads the chosen drive's tree again: a drive
// plugged in or a folder made meanwhile shows.
void FolderPickerDialog::refreshDisk() {
    const QListWidgetItem *disk = m_disks->currentItem();
    if (disk) openRoot(disk->text());
    m_tree->setFocus();
}

void FolderPickerDialog::goToTypedPath() {
    openTyped(m_pathField->text(), m_pathField);
}

// A blank field gets the current folder's path back. A path that could not be opened stays in the
// field to be corrected.
void FolderPickerDialog::goToEditedPath() {
    if (!openTyped(m_pathEdit->text(), m_pathEdit) && m_pathEdit->text().trimmed().isEmpty())
        m_pathEdit->setText(currentFolder());
}

bool FolderPickerDialog::openTyped(const QString &typed, QLineEdit *field) {
    QString path = typed.trimmed();
    // Blank text only brings the focus back, without an error message.
    if (path.isEmpty()) {
        field->setFocus();
        return false;
    }
    // "~/docs" becomes the home folder followed by "/docs". A form such as "~ana" is not expanded
    // and fails the next check.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path.replace(0, 1, QDir::homePath());
    // Relative paths are refused here because openFolder would resolve them against the process's
    // working folder, which the user does not see.
    if (!QDir::isAbsolutePath(path) || !openFolder(path)) {
        MessageError(QStringLiteral("Local inválido!"));
        field->setFocus();
        return false;
    }
    m_tree->setFocus();
    return true;
}

void FolderPickerDialog::createFolder() {
    // Folder names keep their letter case: the input dialog's capitals are
    // off for this one question.
    struct UpperCaseRestore {
        // Read when restore is created, so it must stay above the call that turns the capitals
        // off. The destructor puts the setting back even if the input dialog is left by an
        // exception.
        bool previous = UpperCaseInput();
        ~UpperCaseRestore() { SetUpperCaseInput(previous); }
    } restore;
    SetUpperCaseInput(false);
    const QString name =
        InputLine(QStringLiteral("Criar pasta"), QStringLiteral("Digite o nome da pasta a criar:"));
    SetUpperCaseInput(restore.previous);
    if (name.trimmed().isEmpty()) return;
    // The new folder goes below the tree's current folder. Spaces around the name are dropped.
    const QString path = WithSlash(currentFolder()) + name.trimmed();
    // mkpath makes missing levels, so "2024/maio" creates two folders, and it also succeeds for a
    // folder that exists, which is then simply opened. The focus moves to "&OK" so that Enter
    // accepts the new folder.
    if (QDir().mkpath(path) && openFolder(path)) {
        m_ok->setFocus();
        return;
    }
    MessageError(QStringLiteral("Erro ao criar a pasta %1!").arg(path));
}

void FolderPickerDialog::showContextMenu(const QPoint &position) {
    QMenu menu(this);
    // The menu concerns the tree's current folder; the position only decides where it appears. The
    // path is taken once, so the caption and the folder opened are the same.
    const QString folder = currentFolder();
    QAction *open = menu.addAction(QStringLiteral("Abrir a pasta [") + folder +
                                   QStringLiteral("] no gerenciador de arquivos"));
    open->setObjectName(QStringLiteral("mnAbrirPasta"));
    // Closing the menu without a choice returns null, which differs from open, so nothing happens.
    if (menu.exec(m_tree->viewport()->mapToGlobal(position)) == open) ShellOpen(folder, false);
}

bool FolderPickerDialog::eventFilter(QObject *watched, QEvent *event) {
    // Enter in the typed path presses the go button, never the dialog's "&OK".
    // Enter in the path above the tree opens that path, never the dialog's "&OK" either.
    if ((watched == m_pathField || watched == m_pathEdit) && event->type() == QEvent::KeyPress) {
        // The main Enter key and the one on the number pad have different codes.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_pathField)
                m_go->click();
            else
                goToEditedPath();
            // Ends the key press here. Passed on, it would reach the dialog and press its default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FolderPickerDialog::showEvent(QShowEvent *event) {
    // Placing happens at the first showing only, so a dialog hidden and shown again stays where
    // the user moved it.
    if (!m_placed) {
        m_placed = true;
        const QWidget *main = ApplicationMainWindow();
        // Centres over the main window only if the dialog is smaller in both directions, so that
        // it does not stick out over the edges.
        if (main && main->isVisible() && width() < main->width() && height() < main->height())
            CentreOverMainWindow(this);
        else
            CentreOnScreen(this);
        // A change to page 0 would otherwise run refreshDisk, which replaces the start folder
        // opened by the constructor with the drive's root.
        const QSignalBlocker block(m_pages);
        m_pages->setCurrentIndex(0);
    }
    QDialog::showEvent(event);
    m_tree->setFocus();
}

// The answer is read while the dialog still exists, after exec has returned. A selected "/" comes
// back as "/", not doubled.
QString PickFolder(QWidget *parent, const QString &startFolder, const QString &caption) {
    FolderPickerDialog dialog(startFolder, parent);
    if (!caption.trimmed().isEmpty()) dialog.setWindowTitle(caption);
    if (dialog.exec() != QDialog::Accepted) return {};
    return WithSlash(dialog.currentFolder());
}

QStringList PickFiles(QWidget *parent, const QString &startFolder) {
    QFileDialog dialog(parent, QStringLiteral("Selecionar os arquivos para o backup"), startFolder);
    // Asks for Qt's own dialog in place of the desktop's, before the properties that follow are
    // set on it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setSizeGripEnabled(true);
    dialog.setNameFilters(
        {FileDialogFilter(QStringLiteral("Bancos de dados"),
                          {QStringLiteral("*.fdb"), QStringLiteral("*.gdb"), QStringLiteral("*.bin"),
                           QStringLiteral("*.ban"), QStringLiteral("*.db*"), QStringLiteral("*.mb*"),
                           QStringLiteral("*.dat"), QStringLiteral("*.bd"), QStringLiteral("*.fb"),
                           QStringLiteral("lmsic*.*")}),
         FileDialogFilter(QStringLiteral("Todos os arquivos"), {QStringLiteral("*")})});
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

} // namespace rz
