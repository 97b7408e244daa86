#pragma once
// The program's main window: header band, navigation list and page area,
// the tray icon and its menu, hiding to the tray and coming back, the
// bring-forward request, the one-time tasks of its first activation, the
// backup run from the window (F9, cancel, the worker-thread runner) and the
// timers that fire the scheduled backups, refresh the settings verdict and
// stamp the automatic update check, the catch-up of a scheduled backup missed
// while the computer was off or asleep, the warning when no backup without
// errors exists for days, and the self-update: its check on a
// worker thread, its lines on the "Atualizações" page, and, when the new
// files are ready, the install script started once no run is active and the
// program's orderly end.
//
// While a run is active the worker thread holds only the engine; this
// window (the main thread) keeps the configuration database, and nothing
// here writes to it until the runner has finished.
#include "app/BackupSchedule.h"
#include "app/DashboardTexts.h"
#include "app/MissedBackupCatchUp.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Environment.h"

#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace rz {

class Tdm;
class TrayIcon;
class DesktopNotice;
class BackupRunner;
class BackupPage;
class DashboardPage;
class HistoryPage;
class RestorePage;
class UpdateCheckRunner;
class MissingContentWatch;
enum class UpdateOutcome;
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
    static constexpr int ScheduleTickMs = 900;
    static constexpr int SettingsCheckMs = 500;
    static constexpr int UpdateTickMs = 15000;
    // How often the overdue warning is looked at again besides after runs
    // and the settings window.
    static constexpr int OverdueCheckMs = 10 * 60 * 1000;
    // How often the backup's folders, files and local database files are
    // looked for (off the main thread).
    static constexpr int ContentCheckMs = 5000;

    bool isBusy() const { return m_busy; }
    bool isRunning() const;
    Page currentPage() const;
    void selectPage(Page page);
    TrayIcon *trayIcon() const { return m_tray; }
    DesktopNotice *successNotice() const { return m_successNotice; }
    DesktopNotice *errorNotice() const { return m_errorNotice; }
    // The error notice of the overdue warning (at most once a calendar day).
    DesktopNotice *overdueNotice() const { return m_overdueNotice; }
    // "Nenhum backup sem erros há N dias!" as shown now; empty when none.
    QString overdueWarning() const { return m_overdueWarning; }
    // The tray hint as it stands: the overdue warning first, when there is one.
    QString trayHint() const;
    rz::DashboardPage *dashboard() const { return m_dashboard; }
    rz::BackupPage *backupPage() const { return m_backupPage; }
    HistoryPage *historyPage() const { return m_history; }
    rz::RestorePage *restorePage() const { return m_restorePage; }
    BackupRunner *runner() const { return m_runner; }
    BackupSchedule &schedule() { return m_schedule; }
    // The configuration database (null in pictures of the window).
    Tdm *database() const { return m_dm; }
    QMenu *systemMenu() const { return m_systemMenu; }
    QAction *finishAction() const { return m_finishAction; }
    QAction *disableAutostartAction() const { return m_disableAutostartAction; }
    // The menu's first three lines: the last backup (disabled), "Fazer backup agora", "Abrir".
    QAction *lastBackupAction() const { return m_lastBackupAction; }
    QAction *runNowAction() const { return m_runNowAction; }
    QAction *openAction() const { return m_openAction; }
    // The menu's last-backup line as it reads now.
    QString lastBackupLine() const;
    QPlainTextEdit *updateLog() const { return m_updateLog; }
    QPushButton *updateButton() const { return m_updateButton; }
    UpdateCheckRunner *updateChecker() const { return m_updates; }
    MissingContentWatch *missingContentWatch() const { return m_missingContent; }
    // Whether downloaded update files wait for their install (the program
    // then ends as soon as no run is active).
    bool updateInstallPending() const { return m_updateInstallPending; }
    // Whether the update script was started: the program is ending for it,
    // and the script must not be deleted at the end.
    bool updateScriptStarted() const { return m_updateScriptStarted; }
    // Starts the update script for this process; true when it started.
    // Tests replace it; by default ProgramFolder()/_update.sh with this PID.
    void setUpdateScriptStarter(std::function<bool()> starter) { m_startUpdateScript = std::move(starter); }
    // The line of the "Atualizações" page: the date and time, a space, the text.
    void appendUpdateLine(const QString &text);
    // The refusal of a run while an update installs.
    static QString RunRefusedForUpdateText();
    static QString WaitingForRunText();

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
    // The same run asked for from outside the window (the command line):
    // nothing is shown for a refusal, whose text goes to refusal instead.
    bool startBackupOnRequest(QString *refusal);
    // "Ca&ncelar": asks the active run to stop.
    void cancelBackup();
    // The dashboard's times, outcome and settings after a run, after the
    // first activation and after the settings window.
    void refreshDashboard();
    // One tick of each timer (the timers call these; tests call them with
    // the clock set).
    void scheduleTick();
    void settingsCheckTick();
    void updateTick();
    void overdueTick();
    void contentCheckTick();
    // Reads the content lists again for the look at what no longer exists.
    void refreshContentPaths();
    // The catch-up of a missed scheduled time (after the first activation
    // and when the computer resumes): when the catch-up is on and a
    // scheduled time passed since the last run, starts one run as the
    // schedule does, its first message line naming the time it makes up
    // for. With the gate closed it is asked again at the next schedule tick.
    // True when a run started.
    bool catchUpMissedBackup();
    // Looks at the overdue warning again: the dashboard's line, the tray
    // hint, and, when notify and not yet today, the error notice. Nothing
    // while a run holds the database.
    void refreshOverdueWarning(bool notify = true);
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
    // "Procurar atualização", the tray's "Procurar atualizações" and the
    // two-hour tick: starts the update check when the window is idle, no run
    // is active and no check is in progress; false otherwise.
    bool startUpdateCheck();

signals:
    // The first activation's tasks are done (busy flag cleared).
    void firstActivationFinished();
    // The window closed for good: the program ends with exitCode.
    void programEnded(int exitCode);
    // A run started from this window ended (after the window's closing steps).
    void backupFinished(const rz::RunResult &result);
    // The automatic update check is due (its stamp has been written).
    void updateCheckDue();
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
    TScheduleGate gate() const;
    // What a schedule tick does: the catch-up when pending, else a due
    // scheduled time. True when a run started.
    bool startDueRun();
    void traceSchedule(const char *what, bool started, bool wasRunning);
    QWidget *buildUpdatesPage(QWidget *page);
    void buildSystemMenu();
    void updateSystemMenu();
    bool runNowAllowed() const;
    TBackupOutcome keptOutcome() const;
    bool startStoredBackup(QString *refusal);
    void runStarted();
    void showRunProgress(const RunProgress &progress);
    void runFinished(const RunResult &result);
    void updateCheckFinished(UpdateOutcome outcome);
    void installUpdateAndEnd();
    void showTrayHint();
    void showRestoredPage();
    // The protection password before the "Restaurar" page (not while it works).
    bool admitToRestorePage();
    std::optional<TDateTime> installationMoment();

    Tdm *m_dm;
    TInfoParametros m_switches;
    bool m_busy = true;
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
    QTimer *m_scheduleTimer = nullptr;
    QTimer *m_settingsTimer = nullptr;
    QTimer *m_updateTimer = nullptr;
    QTimer *m_overdueTimer = nullptr;
    QTimer *m_contentTimer = nullptr;
    MissingContentWatch *m_missingContent = nullptr;
    rz::DashboardPage *m_dashboard = nullptr;
    rz::BackupPage *m_backupPage = nullptr;
    HistoryPage *m_history = nullptr;
    rz::RestorePage *m_restorePage = nullptr;
    QPlainTextEdit *m_updateLog = nullptr;
    QPushButton *m_updateButton = nullptr;
    UpdateCheckRunner *m_updates = nullptr;
    UpdateCheckStamp m_updateStamp;
    bool m_updateInstallPending = false;
    bool m_updateScriptStarted = false;
    std::function<bool()> m_startUpdateScript;
    BackupRunner *m_runner = nullptr;
    BackupSchedule m_schedule;
    bool m_scheduledRun = false;
    MissedBackupCatchUp m_catchUp;
    WallClockJumpDetector m_clockJump;
    bool m_catchUpPending = false; // asked while the gate was closed, or the computer resumed
    // ROZORUZA_TRACE_SCHEDULE set: every tick of the schedule, and the
    // catch-up after the first activation, is a line on standard error.
    const bool m_traceSchedule = qEnvironmentVariableIsSet("ROZORUZA_TRACE_SCHEDULE");
    QString m_runLeadLine; // the first message line of the run starting now
    QString m_trayHint;    // the tray hint without the overdue warning
    QString m_overdueWarning;
    bool m_spaceProbing = false, m_spaceAgain = false;   // the destination's free space
    std::optional<std::optional<TDateTime>> m_installed; // read once
    QMenu *m_systemMenu = nullptr;
    QToolButton *m_menuButton = nullptr;
    QAction *m_finishAction = nullptr;
    QAction *m_disableAutostartAction = nullptr;
    QAction *m_lastBackupAction = nullptr;
    QAction *m_runNowAction = nullptr;
    QAction *m_openAction = nullptr;
};

} // namespace rz
