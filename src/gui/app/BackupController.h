#pragma once
// The desktop program's backups, behind its windows: the run of the stored
// configuration (BackupRunner on its worker thread), the run gate (a window
// holds the configuration database, a run is active, runs are refused while
// an update waits to install), and the Qt owner of the schedule driver
// (app/ScheduleDriver.h: the four backup times and their catch-up, the
// warning when no backup without errors exists for days, the automatic
// update check and the install that waits for a run), ticked by a timer.
// Every run starts here — the run button, F9, the tray menu, the schedule,
// the command line's request, the -execute start — and whoever shows a run
// (the main window, the tray, the desktop-request server, the tests) listens
// to its signals.
//
// The configuration database belongs to this (the main) thread: nothing here
// reads it while a run's closing step holds it.
#include "app/BackupRunner.h"
#include "app/BackupSchedule.h"
#include "app/ScheduleDriver.h"
#include "app/UpdateCheck.h" // UpdateOutcome as a signal and slot type

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace rz {

class Tdm;

class BackupController : public QObject, private ScheduleDriverOwner {
    Q_OBJECT
public:
    // How a start ended.
    enum class Start {
        Started,
        RefusedForUpdate, // an update's files wait for their install
        AlreadyRunning,   // a run of this program is active
        Refused,          // the run gate (or another process's run) refused it: the refusal says why
    };

    // What the self-update's page does when the driver asks for it.
    struct UpdateSteps {
        std::function<bool()> startCheck; // true when the check started
        std::function<bool()> install;    // true when the install script started
    };

    // dm may be null (pictures of the window): nothing runs or ticks then.
    explicit BackupController(Tdm *dm, QObject *parent = nullptr);
    ~BackupController() override;

    Tdm *database() const { return m_dm; }
    // Null without a database.
    BackupRunner *runner() const { return m_runner; }
    bool isRunning() const;

    // A window holds the configuration (the first activation, the settings
    // window): nothing starts on its own meanwhile.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    TScheduleGate gate() const { return {m_busy, isRunning()}; }

    // Starts a run of the stored configuration. leadLine opens its messages
    // (why it started, when that is worth saying). refusal receives the text
    // of a refusal ("|" for line breaks); nothing is shown here.
    Start startRun(QString *refusal = nullptr, const QString &leadLine = QString());

    void setUpdateSteps(UpdateSteps steps) { m_updateSteps = std::move(steps); }
    // Ready update files wait for their install: runs are refused meanwhile.
    bool updateInstallPending() const;

    // "Nenhum backup sem erros há N dias!" as last looked at; empty when none.
    QString overdueWarning() const { return m_overdueWarning; }

public slots:
    // Asks the active run to stop; it then ends through runFinished().
    void cancelRun();
    // The window's first activation is over: the gate opens, a missed
    // scheduled time is made up for (when the catch-up is on), else the
    // overdue warning is looked at. True when a run started.
    bool started();
    // The settings window changed the times or the warning's threshold.
    void settingsChanged();
    // Looks at the overdue warning again (nothing while a run is active):
    // overdueWarningChanged() always, overdueNoticeDue() when notify and not
    // yet today (the day is kept in ROZoruza.ini).
    void refreshOverdueWarning(bool notify = true);
    // The timer's tick, and the driver's three ticks one by one (tests call
    // them with the clock set).
    void tick();
    void scheduleTick();
    void updateTick();
    void overdueTick();
    // "Procurar atualização" and the tray's entry: starts the update check
    // when the program is idle, no run is active, no update waits and no
    // check is in progress; false otherwise.
    bool requestUpdateCheck();
    void updateCheckFinished(rz::UpdateOutcome outcome);

signals:
    // A start was asked for and not refused for an update: the run's page comes forward.
    void runRequested();
    void runRefusedForUpdate(const QString &reason);
    // A run of the schedule or its catch-up was refused by the run gate: as
    // the run button's refusal, it is shown.
    void scheduledRunRefused(const QString &refusal);
    void runStarted();
    void progressChanged(const rz::RunProgress &progress);
    void messagesCleared();
    void messagesAppended(const rz::RunMessages &lines);
    // The engine has ended; its closing step now holds the database.
    void closingStarted();
    // The run is over (history record written, the database free again).
    void runFinished(const rz::RunResult &result);
    void overdueWarningChanged(const QString &warning);
    // The warning's notice, at most once a calendar day.
    void overdueNoticeDue(const QString &warning);
    // Ready update files wait for the active run to end.
    void updateWaitsForRun();

private:
    // ScheduleDriverOwner: what the driver asks for, answered on this thread.
    bool StartRun(const std::string &leadLine) override;
    void OverdueWarningChanged(const std::string &warning) override;
    void NotifyOverdue(const std::string &warning) override;
    bool StartUpdateCheck() override;
    void UpdateWaitsForRun() override;
    bool InstallUpdate() override;

    void runnerStarted();
    void runnerFinished(const RunResult &result);
    void traceSchedule(const char *what, bool started, bool wasRunning);

    Tdm *m_dm;
    BackupRunner *m_runner = nullptr;
    std::unique_ptr<ScheduleDriver> m_driver;
    QTimer m_tick;
    bool m_busy = true; // until the first activation is over
    UpdateSteps m_updateSteps;
    QString m_overdueWarning;
    // ROZORUZA_TRACE_SCHEDULE set: every tick of the schedule, and the
    // catch-up after the first activation, is a line on standard error.
    const bool m_traceSchedule = qEnvironmentVariableIsSet("ROZORUZA_TRACE_SCHEDULE");
};

} // namespace rz
