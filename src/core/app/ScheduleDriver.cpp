#include "app/ScheduleDriver.h"

#include "app/BackupOverdueWarning.h"
#include "settings/Dm.h"
#include "toolkit/IniFile.h"

namespace rz {

ScheduleDriver::ScheduleDriver(ScheduleDriverOwner &owner, Tdm &dm, TIniFile &ini)
    : m_owner(owner), m_dm(dm), m_ini(ini), m_schedule(ScheduleTimesOf(dm.Config)) {}

ScheduleDriver::TTickResult ScheduleDriver::Tick(TDateTime now,
                                                 std::chrono::steady_clock::time_point steadyNow) {
    const TTickResult result = ScheduleTick(now, steadyNow);
    const auto due = [steadyNow](std::optional<std::chrono::steady_clock::time_point> &last,
                                 std::chrono::milliseconds interval) {
        if (!last) last = steadyNow;
        if (steadyNow - *last < interval) return false;
        last = steadyNow;
        return true;
    };
    if (due(m_lastUpdateTick, UpdateTickInterval)) UpdateTick(now);
    if (due(m_lastOverdueTick, OverdueTickInterval)) OverdueTick(now);
    return result;
}

ScheduleDriver::TTickResult ScheduleDriver::ScheduleTick(TDateTime now,
                                                         std::chrono::steady_clock::time_point steadyNow) {
    const bool wasRunning = m_running;
    // A jump of the wall clock between two ticks: the computer slept (or the
    // clock was set); a time may have been missed meanwhile.
    if (m_clockJump.Jumped(now, steadyNow)) {
        m_catchUpPending = true;
        if (!Gate().Closed()) RefreshOverdueWarning(now);
    }
    if (m_catchUpPending && !Gate().Closed() && CatchUp(now)) return TTickResult::RunStarted;
    if (m_schedule.IsBackupDue(now, Gate()) && StartScheduledRun(now, {})) return TTickResult::RunStarted;
    return wasRunning ? TTickResult::RunActive : TTickResult::Nothing;
}

bool ScheduleDriver::StartScheduledRun(TDateTime now, const std::string &leadLine) {
    m_scheduledRun = true;
    if (m_owner.StartRun(leadLine)) {
        m_running = true;
        return true;
    }
    // Refused at once: the same pause as after a run, so it does not fire twice in its second.
    m_scheduledRun = false;
    m_schedule.RunFinished(now);
    return false;
}

void ScheduleDriver::UpdateTick(TDateTime now) {
    // Files that waited for the owner's dialog to close install now.
    if (m_updateInstallPending && !m_busy && !m_running) return InstallPendingUpdate();
    if (m_updateStamp.Claim(m_ini, now, Gate())) RequestUpdateCheck(now);
}

void ScheduleDriver::OverdueTick(TDateTime now) {
    if (!Gate().Closed()) RefreshOverdueWarning(now);
}

bool ScheduleDriver::Started(TDateTime now) {
    m_busy = false;
    // A run that makes up for a missed time looks at the warning when it ends.
    if (CatchUp(now)) return true;
    RefreshOverdueWarning(now);
    return false;
}

void ScheduleDriver::RunFinished(TDateTime now) {
    m_running = false;
    // The run's own notice stays in view: the warning's notice waits for the slow tick.
    RefreshOverdueWarning(now, false);
    if (m_scheduledRun) {
        m_scheduledRun = false;
        m_schedule.RunFinished(now);
    }
    // An update waited for this run: it installs now.
    if (m_updateInstallPending) InstallPendingUpdate();
}

void ScheduleDriver::SettingsChanged(TDateTime now) {
    m_schedule.SetTimes(ScheduleTimesOf(m_dm.Config));
    RefreshOverdueWarning(now); // the threshold may have changed
}

bool ScheduleDriver::CatchUp(TDateTime now) {
    m_catchUpPending = Gate().Closed() || m_updateInstallPending;
    if (m_catchUpPending) return false;
    std::optional<TDateTime> since = LastRunMoment(m_ini, m_dm.Config);
    if (!since) since = InstallationMoment(); // no run ever: what was missed since the installation
    const auto missed =
        m_catchUp.MomentToMakeUp(CatchUpEnabled(m_ini), m_schedule.Times(), since, now, Gate());
    if (!missed) return false;
    // The path of a scheduled run, with the line that says which time it makes up for.
    return StartScheduledRun(now, CatchUpRunLine(*missed));
}

std::optional<TDateTime> ScheduleDriver::InstallationMoment() {
    if (!m_installed) m_installed = m_dm.CreationMoment();
    return *m_installed;
}

void ScheduleDriver::RefreshOverdueWarning(TDateTime now, bool notify) {
    if (m_running) return;
    const int threshold = OverdueWarningDays(m_ini);
    // One aggregate over the history's dates, no texts.
    const std::optional<TDateTime> lastGood = threshold > 0 ? m_dm.LastRunWithoutErrors() : std::nullopt;
    m_overdueWarning = rz::OverdueWarning(
        lastGood, lastGood || threshold <= 0 ? std::nullopt : InstallationMoment(), threshold, now);
    m_owner.OverdueWarningChanged(m_overdueWarning);
    if (m_overdueWarning.empty() || !notify) return;
    std::optional<std::string> before;
    if (m_ini.ValueExists("Config", OverdueNoticeDayIniKey))
        before = m_ini.ReadString("Config", OverdueNoticeDayIniKey);
    // Written through: the day is remembered even if the program does not end normally.
    if (!ClaimOverdueNotice(m_ini, now)) return;
    m_noticeClaimed = true;
    m_noticeDayBeforeClaim = before;
    m_owner.NotifyOverdue(m_overdueWarning);
}

void ScheduleDriver::OverdueNoticeNotDelivered() {
    if (!m_noticeClaimed) return;
    m_noticeClaimed = false;
    if (m_noticeDayBeforeClaim)
        m_ini.WriteString("Config", OverdueNoticeDayIniKey, *m_noticeDayBeforeClaim);
    else
        m_ini.DeleteKey("Config", OverdueNoticeDayIniKey);
}

bool ScheduleDriver::RequestUpdateCheck(TDateTime now) {
    if (m_busy || m_running || m_updateInstallPending || m_updateChecking) return false;
    if (!m_owner.StartUpdateCheck()) return false;
    m_updateStamp.Started(now);
    m_updateChecking = true;
    return true;
}

void ScheduleDriver::UpdateCheckFinished(UpdateOutcome outcome) {
    m_updateChecking = false;
    // A failed or refused check does not make the next start wait two hours.
    m_updateStamp.Finished(m_ini, outcome != UpdateOutcome::Failed);
    if (outcome != UpdateOutcome::FilesReady) return;
    // The install ends the program: never in the middle of a run, nor under
    // an open dialog (the update tick retries then).
    m_updateInstallPending = true;
    if (m_running) return m_owner.UpdateWaitsForRun();
    InstallPendingUpdate();
}

void ScheduleDriver::InstallPendingUpdate() {
    if (!m_updateInstallPending || m_busy || m_running) return;
    if (!m_owner.InstallUpdate()) m_updateInstallPending = false;
}

} // namespace rz
