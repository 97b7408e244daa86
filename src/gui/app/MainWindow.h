#pragma once
// The program's main window, the shell around the backups: header band,
// navigation list and the five pages, the tray icon and its menu, the
// desktop notices, hiding to the tray and coming back, the one-time tasks of
// its first activation, and what shows a run (the Backup page, the tray's
// animation, the notices, the dashboard after it). The runs themselves, the
// run gate, the schedule of the four backup times with its catch-up, the
// overdue warning and when the self-update checks and installs are the
// BackupController's (the Qt owner of the schedule driver); the
// "Atualizações" page (UpdatesPage) shows the self-update and runs its check
// and its install script.
//
// While a run is active the worker thread holds only the engine; this
// window (the main thread) keeps the configuration database, and nothing
// here writes to it until the run has finished.
#include "app/DashboardTexts.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Environment.h"

#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace rz {

class Tdm;
class TrayIcon;
class DesktopNotice;
class BackupController;
class BackupPage;
class DashboardPage;
class HistoryPage;
class RestorePage;
class UpdatesPage;
class MissingContentWatch;
struct RunProgress;
struct RunResult;

class MainWindow : public BaseWindow {
    Q_OBJECT
public:
    // Pages in the order of the navigation list.
    enum Page { DashboardPage, BackupPage, ReportsPage, MyBackupsPage, RestorePage, UpdatesPage, PageCount };
    static QString PageCaption(Page page);
    // The message of a close refused while a run is active.
    static QString RunActiveOnCloseText();

    // dm may be null (pictures of the window without a database).
    MainWindow(Tdm *dm, const TInfoParametros &switches, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Timer intervals (milliseconds).
    static constexpr int SettingsCheckMs = 500;
    // How often the destination's free space is read again besides after
    // runs and the settings window.
    static constexpr int SpaceCheckMs = 10 * 60 * 1000;
    // How often the backup's folders, files and local database files are
    // looked for (off the main thread).
    static constexpr int ContentCheckMs = 5000;

    // The runs, the run gate and the overdue warning.
    BackupController *controller() const { return m_controller; }
    bool isBusy() const;
    bool isRunning() const;
    // Why the program may not end now (a run, or work of the Restaurar page
    // that would be cut in its middle), in a message's words; empty when it may.
    QString endRefusalText() const;
    Page currentPage() const;
    void selectPage(Page page);
    TrayIcon *trayIcon() const { return m_tray; }
    DesktopNotice *successNotice() const { return m_successNotice; }
    DesktopNotice *errorNotice() const { return m_errorNotice; }
    // The error notice of the overdue warning (at most once a calendar day).
    DesktopNotice *overdueNotice() const { return m_overdueNotice; }
    // The tray hint as it stands: the overdue warning first, when there is one.
    QString trayHint() const;
    rz::DashboardPage *dashboard() const { return m_dashboard; }
    rz::BackupPage *backupPage() const { return m_backupPage; }
    HistoryPage *historyPage() const { return m_history; }
    rz::RestorePage *restorePage() const { return m_restorePage; }
    rz::UpdatesPage *updatesPage() const { return m_updates; }
    QMenu *systemMenu() const { return m_systemMenu; }
    QAction *finishAction() const { return m_finishAction; }
    QAction *disableAutostartAction() const { return m_disableAutostartAction; }
    // The menu's first three lines: the last backup (disabled), "Fazer backup agora", "Abrir".
    QAction *lastBackupAction() const { return m_lastBackupAction; }
    QAction *runNowAction() const { return m_runNowAction; }
    QAction *openAction() const { return m_openAction; }
    // The menu's last-backup line as it reads now.
    QString lastBackupLine() const;
    // Whether the update script was started: the program is ending for it,
    // and the script must not be deleted at the end.
    bool updateScriptStarted() const;

    // Whether closing the window ends the program now (otherwise it goes
    // to the tray): developer mode, Ctrl held, not started with the
    // session, or the program already ending.
    bool closeAllowed(bool ctrlHeld) const;
    static bool CloseAllowed(bool developerMode, bool ctrlHeld, bool startsWithSession, bool ending);

public slots:
    // Hides the window to the tray, or minimises it when there is no tray.
    void minimiseToTray();
    // Restores the window from the tray (or the task bar) and shows the
    // "Backup" page while a run is active, else the dashboard.
    void restoreFromTray();
    // "Ver erros", and a click on the error notice: the window comes forward
    // on "Mensagens" at the first error line (after a restart, with the
    // newest run's messages from the history).
    void showErrors();
    // Ends the program (the window closes for good).
    void endProgram(int exitCode = 0);

    // "Executar Backup (F9)": shows the Backup page and starts a run of the
    // stored configuration; false when a run is active or the run was
    // refused (the refusal is shown).
    bool startBackup();
    // The dashboard's times, outcome and settings after a run, after the
    // first activation and after the settings window.
    void refreshDashboard();
    // One tick of each of the window's timers (the timers call these; tests
    // call them with the clock set).
    void settingsCheckTick();
    void contentCheckTick();
    // Reads the content lists again for the look at what no longer exists.
    void refreshContentPaths();
    // Reads the room on the local folder's disk on a worker thread (a share
    // may hang) and shows it on the dashboard; asked again while a reading is
    // under way, it reads once more after it and shows only that reading.
    void refreshDestinationSpace();
    // The settings picture: nothing during a run; the password gate; then
    // the settings window.
    void openSettings();
    // The logo: the about box.
    void showAbout();
    // The system menu's two commands, each behind the password gate.
    void disableAutostart();
    void finishProgram();

signals:
    // The first activation's tasks are done (busy flag cleared).
    void firstActivationFinished();
    // The window closed for good: the program ends with exitCode.
    void programEnded(int exitCode);
    // A run ended and the window shows it (the dashboard, the tray, the notice).
    void backupFinished(const rz::RunResult &result);
    // The dashboard shows a new reading of the destination's free space.
    void destinationSpaceShown();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildPage(Page page);
    void firstActivation();
    void runUnattendedBackup();
    void saveKeptValues();
    bool startsWithSession() const;
    void buildSystemMenu();
    void updateSystemMenu();
    bool runNowAllowed() const;
    TBackupOutcome keptOutcome() const;
    void showRunRefusal(const QString &refusal);
    void runStarted();
    void showRunProgress(const RunProgress &progress);
    void runFinished(const RunResult &result);
    void showOverdueWarning(const QString &warning);
    void showOverdueNotice(const QString &warning);
    void showTrayHint();
    void showRestoredPage();
    // The protection password before the "Restaurar" page (not while it works).
    bool admitToRestorePage();

    Tdm *m_dm;
    TInfoParametros m_switches;
    BackupController *m_controller = nullptr;
    bool m_autoMinimise = false;
    bool m_activated = false;
    bool m_endRequested = false;
    bool m_endAfterRun = false;         // the -execute run: the program ends with its result
    bool m_showErrorsOnRestore = false; // the window came forward for the errors
    int m_exitCode = 0;
    QListWidget *m_navigation = nullptr;
    QStackedWidget *m_pages = nullptr;
    TrayIcon *m_tray = nullptr;
    DesktopNotice *m_successNotice = nullptr;
    DesktopNotice *m_errorNotice = nullptr;
    DesktopNotice *m_overdueNotice = nullptr;
    QTimer *m_minimiseTimer = nullptr;
    QTimer *m_settingsTimer = nullptr;
    QTimer *m_spaceTimer = nullptr;
    QTimer *m_contentTimer = nullptr;
    MissingContentWatch *m_missingContent = nullptr;
    rz::DashboardPage *m_dashboard = nullptr;
    rz::BackupPage *m_backupPage = nullptr;
    HistoryPage *m_history = nullptr;
    rz::RestorePage *m_restorePage = nullptr;
    rz::UpdatesPage *m_updates = nullptr;
    QString m_trayHint;                                // the tray hint without the overdue warning
    bool m_spaceProbing = false, m_spaceAgain = false; // the destination's free space
    QMenu *m_systemMenu = nullptr;
    QToolButton *m_menuButton = nullptr;
    QAction *m_finishAction = nullptr;
    QAction *m_disableAutostartAction = nullptr;
    QAction *m_lastBackupAction = nullptr;
    QAction *m_runNowAction = nullptr;
    QAction *m_openAction = nullptr;
};

} // namespace rz
