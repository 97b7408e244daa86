#pragma once
// "Configurações do sistema": the window in which the user edits the whole
// configuration — customer identity, general options, the protection
// password, the e-mail report, the backup destinations, the four daily times
// and the three content lists.
//
// The window edits a copy of the CONFIG row and stores it in the data
// module's Config only when the save checks pass; the list pages change
// their tables at once inside the open transaction. EditSettings() is what
// the main window calls: it posts and commits a saved window and rolls back
// a cancelled one, so that list changes vanish with it (a database added or
// edited through its dialog commits at once and stays).
#include "settings/ContentListModel.h"
#include "settings/Dm.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace rz {

// What the window asks of other parts of the program. Callers and tests set them.
struct SettingsWindowHooks {
    // The folder picker, opened at startFolder: the chosen folder with a
    // trailing "/", or an empty text when cancelled.
    std::function<QString(const QString &startFolder, QWidget *parent)> chooseFolder;
    // The database entry dialog over a copy of the row; true when saved. The
    // dialog never stores the row itself.
    std::function<bool(TBancoRow &row, QWidget *parent)> editDatabase;
    // The files to add on the "Arquivos" page; Qt's file dialog when unset.
    std::function<QStringList(const QString &startFolder, QWidget *parent)> chooseFiles;
    // A folder's exclusion patterns edited in place; true when saved. The
    // ExclusionsDialog when unset.
    std::function<bool(const QString &folder, std::vector<std::string> &patterns, QWidget *parent)>
        editExclusions;
    // The protection password asked before the archive password is shown
    // (true: it passed); PassesPasswordGate over the stored one when unset.
    std::function<bool(QWidget *parent)> askProtection;
    // The file the archive password is exported to (empty: cancelled); Qt's
    // file dialog when unset.
    std::function<QString(QWidget *parent)> chooseExportFile;
};

// Shows the settings window modally over the data module. Saved: CONFIG is
// posted, everything committed and the export file written; cancelled:
// everything not yet committed is rolled back and CONFIG read again.
// Returns whether it was saved. The caller sets its busy flag, asks the
// protection password before, and refreshes the autostart entry and the
// dashboard after.
bool EditSettings(Tdm &dm, QWidget *parent, const SettingsWindowHooks &hooks);

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    enum Page {
        CustomerPage,
        GeneralPage,
        BackupTypePage,
        SchedulePage,
        FoldersPage,
        FilesPage,
        DatabasesPage
    };
    enum NavigatorButton { First, Previous, Next, Last, Insert, Delete, Edit };

    static QString Title();
    static QStringList PageCaptions();
    // The file dialog's title and filters on the "Arquivos" page.

    // Opens where it was last left on this screen size (ProgramIni "Formulários").
    SettingsWindow(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    // The field of a CONFIG column (CNPJ, NOME, BACK_NOME, SENHA_PROT,
    // EMAIL_PARA, BACK_SENHA, LOCAL_PASTA, LOCAL_DIAS, HORA1..HORA4,
    // SENHA_ARQUIVO and its confirmation SENHA_ARQUIVO2), or null.
    QLineEdit *field(const QString &column) const;
    // The check box of a CONFIG column (INICIAR, USARRAR, CRIPTOGRAFAR, EMAIL_ENVIAR,
    // BACK_ENVIAR, LOCAL_BACKUP, LOCAL_APAGAR) or of an ini option ("Debug",
    // "MostrarGuiaMens", "RecuperarBackups"), or null.
    QCheckBox *box(const QString &name) const;
    // The days without a backup free of errors before the warning (ini
    // "AvisarSemBackupDias"; 0 reads "não avisar").
    QSpinBox *overdueDaysBox() const { return m_overdueDays; }
    // How many of the newest backups without errors retention always keeps
    // (ini "ManterMinimo"); enabled with the days field.
    QSpinBox *keepMinimumBox() const { return m_keepMinimum; }
    // The versions by calendar (ini "ManterDiarios", "ManterSemanais",
    // "ManterMensais"), enabled with the days field, and the rule in words.
    QSpinBox *dailyVersionsBox() const { return m_daily; }
    QSpinBox *weeklyVersionsBox() const { return m_weekly; }
    QSpinBox *monthlyVersionsBox() const { return m_monthly; }
    QLabel *calendarRuleLabel() const { return m_calendarRule; }
    // The drive recorded for the local folder, and the button that accepts
    // the next one connected (ini "UnidadeLocalUUID" emptied on save).
    QLabel *localDriveLabel() const { return m_localDrive; }
    QPushButton *acceptDriveButton() const { return m_acceptDrive; }
    // "Pastas": the patterns of every folder (ini "ExclusoesGlobais"), the
    // button that restores the defaults, and the one that edits the
    // selected folder's own patterns.
    QPlainTextEdit *globalExclusionsField() const { return m_globalExclusions; }
    QPushButton *defaultExclusionsButton() const { return m_defaultExclusions; }
    QPushButton *folderExclusionsButton() const { return m_folderExclusions; }
    // "Mostrar/Exportar a senha" of the archive password.
    QPushButton *showArchivePasswordButton() const { return m_showArchivePassword; }
    // The groups that follow their boxes.
    QWidget *emailGroup() const { return m_emailGroup; }
    QWidget *cloudGroup() const { return m_cloudGroup; }
    QWidget *localGroup() const { return m_localGroup; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *testEmailButton() const { return m_testEmail; }
    QPushButton *defaultFoldersButton() const { return m_defaultFolders; }
    QToolButton *localFolderButton() const { return m_localFolderButton; }
    QToolButton *showPasswordButton(const QString &column) const;
    QListWidget *pageList() const { return m_pageList; }
    QTableView *grid(TLista list) const;
    ContentListModel *listModel(TLista list) const;
    QToolButton *navigatorButton(TLista list, NavigatorButton button) const;

    int currentPage() const;
    void selectPage(int page);
    // The CONFIG row as the fields give it now (passwords protected).
    TConfigRow editedRow() const;

public slots:
    // "&Salvar | F5": the save checks, then the ini options, the passwords
    // and the row; closes the window as saved.
    void save();
    // "Enviar um e-mail de &Teste".
    void sendTestEmail();
    // The folder button of "Pasta local".
    void chooseLocalFolder();
    // The standard folders of the management product, after a question.
    void addDefaultFolders();
    // The selected folder's own exclusion patterns, stored with the list.
    void editFolderExclusions();
    // The next drive connected at the local folder becomes the backup's drive.
    void acceptNextDrive();
    void insertRow(TLista list);
    void deleteRow(TLista list);
    void editDatabase();
    // The active flag of a row, posted at once.
    void toggleActive(TLista list, int row);
    // The context menu of the grids: acts on the list of the page shown.
    void changeAllFlags(TFlagChange change);
    // Enables the groups after their boxes.
    void applyDependencies();
    // "Mostrar/Exportar a senha": past the protection password, the stored
    // archive password shown, copied or written to a private file.
    void showArchivePassword();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct ListPage {
        ContentListModel *model = nullptr;
        QTableView *grid = nullptr;
        std::map<NavigatorButton, QToolButton *> navigator;
    };

    QWidget *buildCustomerPage();
    QWidget *buildGeneralPage();
    QWidget *buildEncryptionGroup(QWidget *page);
    void warnOfEncryption(bool on);
    QWidget *buildBackupTypePage();
    QWidget *buildSchedulePage();
    QWidget *buildListPage(TLista list);
    QWidget *buildCalendarRow();
    QWidget *buildGlobalExclusions();
    void showCalendarRule();
    void showLocalDrive();
    QWidget *pageFrame(const QString &caption, QWidget *content);
    QLineEdit *addTextField(const QString &column, const QString &caption, const std::string &value);
    QLineEdit *addPasswordField(const QString &column, const QString &caption, const std::string &plain,
                                QWidget **row);
    QCheckBox *addBox(const QString &name, const QString &caption, bool checked);
    void loadFields();
    void normaliseField(const QString &column);
    void reloadList(TLista list, std::optional<std::int64_t> select = std::nullopt);
    int currentRowOf(TLista list) const;
    void moveTo(TLista list, NavigatorButton button);
    QString timeValue(int index) const;

    Tdm &m_dm;
    SettingsWindowHooks m_hooks;
    TConfigRow m_row;
    bool m_busy = false; // the test e-mail is being sent

    QListWidget *m_pageList = nullptr;
    QStackedWidget *m_pages = nullptr;
    std::map<QString, QLineEdit *> m_fields;
    std::map<QString, QCheckBox *> m_boxes;
    std::map<QString, QToolButton *> m_showButtons;
    QWidget *m_emailGroup = nullptr;
    QWidget *m_cloudGroup = nullptr;
    QWidget *m_localGroup = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_testEmail = nullptr;
    QPushButton *m_showArchivePassword = nullptr;
    QPushButton *m_defaultFolders = nullptr;
    QToolButton *m_localFolderButton = nullptr;
    QSpinBox *m_overdueDays = nullptr;
    QSpinBox *m_keepMinimum = nullptr;
    QSpinBox *m_daily = nullptr, *m_weekly = nullptr, *m_monthly = nullptr;
    QWidget *m_calendarRow = nullptr;
    QLabel *m_calendarRule = nullptr;
    QLabel *m_localDrive = nullptr;
    QPushButton *m_acceptDrive = nullptr;
    bool m_driveAccepted = false; // the recorded drive goes on save
    QPlainTextEdit *m_globalExclusions = nullptr;
    QPushButton *m_defaultExclusions = nullptr;
    QPushButton *m_folderExclusions = nullptr;
    std::map<TLista, ListPage> m_lists;
};

} // namespace rz
