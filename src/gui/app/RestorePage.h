#pragma once
// The "Restaurar" page of the main window: the archives a restore can start
// from (this computer's in the local folder, the cached copy, the customer's
// cloud folder, and another folder or drive the user opens), newest first;
// an archive opened shows what it holds as a tree with ticks and a search;
// the ticked files go back to their places or into another folder, asking at
// each file already there; the database dumps are test-restored, or one is
// restored into a new database file; an archive is read back whole and
// marked.
//
// Everything long runs off the GUI thread (ArchiveTaskRunner) with its
// progress and "Cancelar" under the page; a cloud archive is downloaded into
// a private temporary folder and read back before it opens, and that folder
// goes when the archive is closed. The page only shows: the core does the
// work (RestorableArchives.h, ArchiveContents.h, ArchiveRestore.h).
#include "app/ArchiveRestore.h"
#include "app/RestorableArchives.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class QTreeView;

namespace rz {

class ArchiveTask;
class ArchiveTaskRunner;
class ArchiveTreeFilter;
class ArchiveTreeModel;
class RestorableArchivesModel;
struct ArchiveTree;

class RestorePage : public QWidget {
    Q_OBJECT
public:
    // Where archives are looked for, asked on this thread at each listing
    // (the settings may have changed since the last one).
    using SourcesProvider = std::function<TArchiveSources()>;
    // What the page asks of the desktop; tests replace them.
    struct Hooks {
        // The folder chooser: a folder, or an empty text when cancelled.
        std::function<QString(QWidget *parent, const QString &start)> chooseFolder;
        // The new database file's name (Qt's save dialog), or an empty text.
        std::function<QString(QWidget *parent, const QString &suggested)> chooseNewDatabase;
        // "Abrir a pasta": the desktop's file manager.
        std::function<void(const QString &folder)> openFolder;
        // The archive password stored in the settings (empty: none).
        std::function<std::string()> storedArchivePassword;
        // The password of an encrypted archive the stored one does not open
        // (wrongBefore: a password was tried); an empty text cancels.
        std::function<QString(QWidget *parent, bool wrongBefore)> askArchivePassword;
    };
    enum View { ListView, ContentsView };

    static QString OpenOtherCaption();       // "Abrir outro local…"
    static QString RefreshCaption();         // "Atualizar"
    static QString VerifyCaption();          // "Verificar"
    static QString OpenCaption();            // "Abrir"
    static QString BackCaption();            // "Voltar"
    static QString RestoreCaption();         // "Restaurar…"
    static QString TestCaption();            // "Testar"
    static QString RestoreDatabaseCaption(); // "Restaurar banco de dados…"
    static QString CancelCaption();          // "Cancelar"
    static QString SearchName();             // "Pesquisar"
    static QString OpenFolderCaption();      // "Abrir a pasta"
    static QString AllCaption();             // "para todos"
    // The conflict question's buttons: "&Substituir", "&Manter os dois", "&Pular".
    static QStringList ConflictButtons();
    static QString ConflictText(const TRestoreConflict &conflict);
    // The summary at the end of a restore; failures: a line per entry not restored.
    static QString SummaryText(const TRestoreResult &result, const QStringList &failures,
                               TRestoreTarget target, const QString &folder);
    static QString DumpTestsText(const std::vector<TDumpTest> &tests, bool cancelled);

    // sources empty: the page lists nothing by itself (pictures of the window).
    explicit RestorePage(SourcesProvider sources, Hooks hooks = {}, QWidget *parent = nullptr);
    ~RestorePage() override;

    View view() const;
    bool isWorking() const;
    // Why the program may not end now: the work under way is one that would
    // be cut in its middle (a restore, a verification, a test of the dumps, an
    // archive being opened or downloaded); empty while idle or while only the
    // list is being read, which is simply dropped.
    QString workActiveOnCloseText() const;
    static QString WorkActiveOnCloseText(const QString &workName);
    RestorableArchivesModel *archivesModel() const { return m_archives; }
    QTableView *archivesGrid() const { return m_grid; }
    ArchiveTreeModel *treeModel() const { return m_treeModel; }
    ArchiveTreeFilter *treeFilter() const { return m_filter; }
    QTreeView *tree() const { return m_tree; }
    QLineEdit *searchField() const { return m_search; }
    QLabel *listStatusLabel() const { return m_listStatus; }
    QLabel *tickedLabel() const { return m_ticked; }
    QLabel *workStatusLabel() const { return m_workStatus; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *openOtherButton() const { return m_openOther; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *verifyButton() const { return m_verify; }
    QPushButton *openButton() const { return m_open; }
    QToolButton *backButton() const { return m_back; }
    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *restoreDatabaseButton() const { return m_restoreDatabase; }
    QPushButton *contentsVerifyButton() const { return m_contentsVerify; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The archive shown on the contents view, and the file read for it (a
    // cloud archive's downloaded copy).
    std::optional<TRestorableArchive> openedArchive() const { return m_opened; }
    QString openedFile() const { return m_openedFile; }
    // The folder the cloud archive was downloaded into (empty for the others).
    QString downloadFolder() const;

    // What the last operation of each kind ended with.
    const TRestoreResult &lastRestore() const { return m_lastRestore; }
    const std::vector<TDumpTest> &lastDumpTests() const { return m_lastDumpTests; }
    const TDatabaseRestore &lastDatabaseRestore() const { return m_lastDatabaseRestore; }

    // Another folder (a drive) listed with the others from now on.
    void setOtherFolder(const QString &folder);
    // Values shown as a listing and as an opened archive would show them
    // (pictures of the window).
    void showArchives(std::vector<TRestorableArchive> archives, const QString &cloudError = {});
    void showContents(const TRestorableArchive &archive, TArchiveContents contents);

public slots:
    void refresh();
    void openOtherPlace();
    void openSelected();
    void verifySelected();
    void backToList();
    void restoreTicked();
    void testDumps();
    void restoreDatabase();
    void cancelWork();

signals:
    void archivesListed();
    void contentsOpened(bool ok);
    void verificationFinished(bool sound);
    void restoreFinished();
    void dumpsTested();
    void databaseRestored(bool ok);
    // Any long work ended (after the signal of its own kind).
    void workFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Download;
    QWidget *buildListView();
    QWidget *buildContentsView();
    QWidget *buildWorkStrip();
    bool startWork(const QString &name, const QString &status, bool abandonOnCancel,
                   std::function<std::function<void()>(ArchiveTask &)> body);
    void workEnded();
    void showProgress(int position, int max, const QString &status);
    void updateButtons();
    void showListing(std::vector<TRestorableArchive> archives, const QString &cloudError);
    // The password that opens an encrypted archive, from a worker: the stored
    // one, else asked of the user (three tries). Empty for an archive in the
    // clear; nullopt when none was given that opens it.
    std::optional<std::string> archivePassword(ArchiveTask &task, const std::string &file,
                                               const std::string &stored);
    QString askArchivePassword(bool wrongBefore);
    void showOpened(const TRestorableArchive &archive, const QString &file,
                    std::shared_ptr<Download> download, ArchiveTree tree, std::string password = {});
    void showTicked();
    void applySearch();
    void markVerified(const TRestorableArchive &archive, bool sound);
    void showOpenedDetails();
    std::optional<TRestorableArchive> chosenArchive() const;
    TConflictAnswer askConflict(const TRestoreConflict &conflict);
    void showRestoreSummary(const TRestoreResult &result, const QStringList &failures, TRestoreTarget target,
                            const QString &folder);

    SourcesProvider m_sources;
    Hooks m_hooks;
    QString m_otherFolder;
    std::string m_cloudFolder; // of the last listing
    bool m_listedOnce = false;
    bool m_abandonOnCancel = false;
    QString m_workName; // of the work under way, or of the last one
    ArchiveTaskRunner *m_runner = nullptr;

    QStackedWidget *m_views = nullptr;
    RestorableArchivesModel *m_archives = nullptr;
    QTableView *m_grid = nullptr;
    QLabel *m_listStatus = nullptr;
    QPushButton *m_openOther = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_verify = nullptr;
    QPushButton *m_open = nullptr;

    QToolButton *m_back = nullptr;
    QLabel *m_archiveTitle = nullptr;
    QLabel *m_archiveDetails = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_searchResult = nullptr;
    QLabel *m_ticked = nullptr;
    QTimer *m_searchDelay = nullptr;
    ArchiveTreeModel *m_treeModel = nullptr;
    ArchiveTreeFilter *m_filter = nullptr;
    QTreeView *m_tree = nullptr;
    QPushButton *m_contentsVerify = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_restoreDatabase = nullptr;
    QPushButton *m_restore = nullptr;

    QWidget *m_strip = nullptr;
    QLabel *m_workStatus = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;

    std::optional<TRestorableArchive> m_opened;
    QString m_openedFile;
    std::string m_archivePassword; // of the opened archive, when it is encrypted
    std::shared_ptr<Download> m_download;
    QString m_lastTarget; // the other folder of the last restore
    TRestoreResult m_lastRestore;
    std::vector<TDumpTest> m_lastDumpTests;
    TDatabaseRestore m_lastDatabaseRestore;
};

} // namespace rz
