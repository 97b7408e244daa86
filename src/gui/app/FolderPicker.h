#pragma once
// The program's folder chooser and the file dialog of the backup's single
// files.
//
// The chooser offers the mounted file systems in place of drives, the user's
// standard folders, a typed path, a folder tree loaded only where the user
// opens it, and the creation of a folder.
#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QTreeView;

namespace rz {

// A name filter for Qt's file dialog: "Caption (patterns)". Each pattern is
// given in lower and upper case too, since file names here are case-sensitive
// and "*.fdb" should also find LOJA.FDB.
QString FileDialogFilter(const QString &caption, const QStringList &patterns);

// The folders the tree leaves out: /proc, /sys, /dev and /run, and every
// mount point of a pseudo file system (proc, sysfs, tmpfs, cgroup, devpts
// and their kind) in the mount table (/proc/self/mounts, or the file given
// by SetMountTableForTesting). A folder left out can still be opened by
// typing its path.
QSet<QString> PseudoFileSystemFolders();
void SetMountTableForTesting(const QString &mountTable);

// The places offered in place of drives, each existing folder with a
// trailing "/": "/", the home folder, then the folders in /media/USER,
// /run/media/USER and /mnt (removable drives and mounted shares).
QStringList DiskFolders();

// One button of the "Pastas do Sistema" page.
struct StandardFolder {
    QString caption;
    QString folder; // with a trailing "/"
};
// "Documentos", "Músicas", "Vídeos", "Imagens" and "Downloads" from the XDG
// user folders (the program's folder when one is not set), and "Sistema",
// the program's folder.
QList<StandardFolder> StandardFolders();

class FolderPickerDialog : public QDialog {
    Q_OBJECT
public:
    // A blank start folder opens the home folder; one that does not exist,
    // the program's folder.
    explicit FolderPickerDialog(const QString &startFolder = {}, QWidget *parent = nullptr);

    // The folder selected in the tree, without a trailing "/" (except "/").
    QString currentFolder() const;
    // Shows the tree from the place (DiskFolders) that holds folder, with
    // folder opened and selected. False when folder is not a readable folder.
    bool openFolder(const QString &folder);
    // Shows the tree from root, with root selected.
    bool openRoot(const QString &root);
    // Every folder whose entries the tree has read, in order.
    QStringList foldersRead() const { return m_foldersRead; }

    QTabWidget *pages() const { return m_pages; }
    QListWidget *diskList() const { return m_disks; }
    QList<QPushButton *> standardFolderButtons() const { return m_standardButtons; }
    QLineEdit *pathField() const { return m_pathField; }
    QPushButton *goButton() const { return m_go; }
    // The current folder's path above the tree, where a path can be typed too
    // (Enter opens it).
    QLineEdit *pathEdit() const { return m_pathEdit; }
    QTreeView *tree() const { return m_tree; }
    QPushButton *createFolderButton() const { return m_create; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    // Asks for a name and creates it below the current folder.
    void createFolder();
    // Opens the tree at the path typed on "Locais de Rede".
    void goToTypedPath();
    // Opens the tree at the path typed above it.
    void goToEditedPath();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QStandardItem *folderItem(const QString &path, const QString &name, QStandardItem *parent);
    void loadChildren(QStandardItem *item);
    void pageChanged(int page);
    void diskChosen();
    void refreshDisk();
    void currentChanged();
    void showContextMenu(const QPoint &position);
    // Opens the tree at a typed path; "Local inválido!" and the field focused when it cannot.
    bool openTyped(const QString &typed, QLineEdit *field);

    QTabWidget *m_pages = nullptr;
    QListWidget *m_disks = nullptr;
    QList<QPushButton *> m_standardButtons;
    QLineEdit *m_pathField = nullptr;
    QPushButton *m_go = nullptr;
    QLineEdit *m_pathEdit = nullptr;
    QSet<QString> m_hidden; // PseudoFileSystemFolders() when the dialog was made
    QTreeView *m_tree = nullptr;
    QStandardItemModel *m_model = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_root;
    QStringList m_foldersRead;
    bool m_placed = false;
};

// Shows the folder chooser; the chosen folder with a trailing "/", or an
// empty text when cancelled. A caption that is not blank replaces the
// window's title.
QString PickFolder(QWidget *parent, const QString &startFolder = {}, const QString &caption = {});

// Qt's file dialog of the single files ("Selecionar os arquivos para o
// backup", several files at once, database files or all files), opened in
// startFolder. The chosen paths, or an empty list when cancelled.
QStringList PickFiles(QWidget *parent, const QString &startFolder);

} // namespace rz
