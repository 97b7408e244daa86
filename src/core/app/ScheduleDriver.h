#pragma once
// The unattended work of a program that holds the configuration database,
// without its window or event loop: the scheduled backups (HORA1..HORA4),
// the catch-up of scheduled times missed while the computer was off or
// asleep, the warning that no backup without errors exists for days, and the
// automatic update check with the install that waits for the run to end.
// The desktop program (its main window, through a QTimer) and the headless
// service (a poll loop) both own one; the rules live here once, over the
// pure pieces of BackupSchedule.h, MissedBackupCatchUp.h and
// BackupOverdueWarning.h.
//
// How an owner drives it:
//
//   - It calls Tick(now, steadyNow) every ScheduleTickInterval (900 ms), or
//     the three ticks one by one from timers of its own: ScheduleTick every
//     900 ms, UpdateTick every 15 s, OverdueTick every 10 minutes. Tick runs
//     the schedule tick at every call and the other two when their interval
//     has passed on the steady clock.
//   - It tells what happens outside the schedule: Started (its start-up is
//     over: the catch-up is asked, else the warning is looked at), SetBusy
//     (a window holds the configuration: nothing starts), RunStarted and
//     RunFinished (for every run, whoever started it), SettingsChanged (new
//     times, another threshold), ComputerResumed (the login manager said
//     so), UpdateCheckFinished, and RequestUpdateCheck for a check asked for
//     by hand.
//   - The driver answers through the owner interface below, on the owner's
//     thread and inside the call that caused it: start a run with its lead
//     line, show the overdue warning or its daily notice, start an update
//     check, say that an update waits for the run, install the update.
//
// The gates: nothing starts while the owner is busy or a run is active; a
// time that passes meanwhile is skipped (the catch-up, when on, makes up for
// it later). After a run started by the schedule (or refused at once), the
// schedule waits BackupSchedule::PauseAfterRun before it fires again.
//
// The driver reads the configuration database (the last run, the history's
// newest run without errors, the database's creation) only while no run is
// active: a run's closing step may hold it then.
#include "app/BackupSchedule.h"
#include "app/MissedBackupCatchUp.h"
#include "app/SelfUpdate.h"
#include "toolkit/DateTime.h"

#include <chrono>
#include <optional>
#include <string>

namespace rz {

class Tdm;
class TIniFile;

// The refusal of a run while an update's files wait for their install, and
// the line that says the install waits for the run.
inline constexpr const char *RunRefusedForUpdateText =
    "Backup não iniciado: uma atualização do sistema está sendo instalada.";
inline constexpr const char *UpdateWaitsForRunText =
    "Aguardando o fim do backup em andamento para instalar a atualização...";

// What the driver asks of its owner.
class ScheduleDriverOwner {
public:
    virtual ~ScheduleDriverOwner() = default;

    // Starts a run of the stored configuration now, as the run button does;
    // leadLine (empty for a scheduled time) opens the run's messages. True
    // when the run started. The owner refuses (false) while an update waits
    // for its install (ScheduleDriver::UpdateInstallPending) and shows the
    // run gate's refusal its own way.
    virtual bool StartRun(const std::string &leadLine) = 0;
    // The overdue warning as it stands ("" when none applies): the
    // dashboard's line, the tray hint, the status reply.
    virtual void OverdueWarningChanged(const std::string &warning) = 0;
    // The warning's notice, at most once a calendar day (the day is already
    // kept in ProgramIni "Config"/"AvisoSemBackupData" when this is called).
    virtual void NotifyOverdue(const std::string &warning) = 0;
    // Starts an update check; true when it started. Its end comes back
    // through ScheduleDriver::UpdateCheckFinished.
    virtual bool StartUpdateCheck() = 0;
    // An update's files are ready while a run is active: it installs once
    // the run has ended.
    virtual void UpdateWaitsForRun() = 0;
    // Installs the update whose files are ready (no run is active, the owner
    // is not busy). False when its install could not even start: the driver
    // then forgets the update and runs are allowed again.
    virtual bool InstallUpdate() = 0;
};

class ScheduleDriver {
public:
    static constexpr std::chrono::milliseconds ScheduleTickInterval{900};
    static constexpr std::chrono::milliseconds UpdateTickInterval{15000};
    static constexpr std::chrono::milliseconds OverdueTickInterval{10 * 60 * 1000};

    // dm and ini (ProgramIni()) must outlive the driver; the times are read
    // from dm.Config now. The driver starts busy: nothing happens before
    // Started().
    ScheduleDriver(ScheduleDriverOwner &owner, Tdm &dm, TIniFile &ini);

    // What one schedule tick did.
    enum class TTickResult {
        Nothing,    // nothing was due
        RunStarted, // a scheduled time or a catch-up started a run
        RunActive,  // a run was active: the tick skipped its work
    };

    // The one tick: the schedule tick, and the update and overdue ticks when
    // their intervals have passed (the first ones one interval after the
    // first call).
    TTickResult Tick(TDateTime now, std::chrono::steady_clock::time_point steadyNow);
    // The three ticks for owners with a timer each.
    TTickResult ScheduleTick(TDateTime now, std::chrono::steady_clock::time_point steadyNow);
    void UpdateTick(TDateTime now);
    void OverdueTick(TDateTime now);

    // The owner's start-up is over (the window's first activation): the
    // gate opens, the catch-up is asked and, when it starts nothing, the
    // warning is looked at (its notice included). True when a run started.
    bool Started(TDateTime now);
    void SetBusy(bool busy) { m_busy = busy; }
    bool Busy() const { return m_busy; }

    // Every run, whoever started it (F9, the command line, the schedule).
    void RunStarted() { m_running = true; }
    // After the run's closing step (history record, IUBACKUP): the warning
    // is looked at again (without its notice: the run's own notice stays in
    // view), a scheduled run's pause begins, and an update that waited for
    // the run installs.
    void RunFinished(TDateTime now);
    bool Running() const { return m_running; }

    // The settings changed (settings window, "config set", SIGHUP): the
    // times are read again from the configuration record in memory and the
    // warning is looked at again, its notice included.
    void SettingsChanged(TDateTime now);
    // The computer woke from sleep: the next open tick asks the catch-up.
    void ComputerResumed() { m_catchUpPending = true; }

    // The catch-up of a missed scheduled time: when it is on and a
    // scheduled time passed since the last run, starts one run whose first
    // line names the time it makes up for. With the gate closed (or an
    // update waiting) it is asked again at the next schedule tick. True
    // when a run started.
    bool CatchUp(TDateTime now);
    // Looks at the overdue warning again (nothing while a run is active):
    // OverdueWarningChanged always, NotifyOverdue when notify and not yet
    // on now's date.
    void RefreshOverdueWarning(TDateTime now, bool notify = true);
    // The owner could not deliver the notice it was asked for (a mail that
    // did not go): the day's claim is given back, so that a later look
    // tries again.
    void OverdueNoticeNotDelivered();
    // The warning as last looked at ("" when none applies).
    const std::string &OverdueWarning() const { return m_overdueWarning; }

    // An update check asked for by hand (or by the update tick): starts it
    // when the owner is idle, no run is active, no update waits and no check
    // is in progress. True when it started.
    bool RequestUpdateCheck(TDateTime now);
    bool UpdateChecking() const { return m_updateChecking; }
    // The check ended: the stamp is kept (or taken out after a failure);
    // ready files install now, or once the run or the owner's dialog is over.
    void UpdateCheckFinished(UpdateOutcome outcome);
    // Ready files wait for their install: runs are refused meanwhile.
    bool UpdateInstallPending() const { return m_updateInstallPending; }
    // Installs the ready files when nothing is in the way (the owner's busy
    // flag was cleared, say); nothing otherwise.
    void InstallPendingUpdate();

    // The schedule's next firing moment after now (an owner that sleeps
    // between ticks wakes for it); empty when no time is set.
    std::optional<TDateTime> NextScheduledTime(TDateTime now) const {
        return m_schedule.NextScheduledTime(now);
    }
    const BackupSchedule &Schedule() const { return m_schedule; }

private:
    TScheduleGate Gate() const { return {m_busy, m_running}; }
    bool StartScheduledRun(TDateTime now, const std::string &leadLine);
    std::optional<TDateTime> InstallationMoment();

    ScheduleDriverOwner &m_owner;
    Tdm &m_dm;
    TIniFile &m_ini;
    bool m_busy = true;
    bool m_running = false;
    BackupSchedule m_schedule;
    bool m_scheduledRun = false; // the active run was started by the schedule or the catch-up
    MissedBackupCatchUp m_catchUp;
    WallClockJumpDetector m_clockJump;
    bool m_catchUpPending = false; // asked while the gate was closed, or the computer resumed
    std::string m_overdueWarning;
    // The last claim of the notice's day and the day it replaced, for OverdueNoticeNotDelivered.
    bool m_noticeClaimed = false;
    std::optional<std::string> m_noticeDayBeforeClaim;
    UpdateCheckStamp m_updateStamp;
    bool m_updateChecking = false;
    bool m_updateInstallPending = false;
    std::optional<std::optional<TDateTime>> m_installed; // read once
    std::optional<std::chrono::steady_clock::time_point> m_lastUpdateTick, m_lastOverdueTick;
};

} // namespace rz
