#include "app/BackupController.h"

#include "app/RunProcedure.h"
#include "app/SystemResumeWatcher.h"
#include "settings/Dm.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"

#include <chrono>
#include <iostream>

namespace rz {

namespace {

std::chrono::steady_clock::time_point SteadyNow() {
    return std::chrono::steady_clock::now();
}

} // namespace

BackupController::BackupController(Tdm *dm, QObject *parent) : QObject(parent), m_dm(dm) {
    if (!m_dm) return;
    m_runner = new BackupRunner(m_dm, this);
    connect(m_runner, &BackupRunner::started, this, &BackupController::runnerStarted);
    connect(m_runner, &BackupRunner::progressChanged, this, &BackupController::progressChanged);
    connect(m_runner, &BackupRunner::messagesCleared, this, &BackupController::messagesCleared);
    connect(m_runner, &BackupRunner::messagesAppended, this, &BackupController::messagesAppended);
    connect(m_runner, &BackupRunner::closingStarted, this, &BackupController::closingStarted);
    connect(m_runner, &BackupRunner::finished, this, &BackupController::runnerFinished);

    m_driver =
        std::make_unique<ScheduleDriver>(static_cast<ScheduleDriverOwner &>(*this), *m_dm, ProgramIni());
    // The schedule's second (HH:MM:00) is never missed by a 900 ms tick;
    // the driver runs its update and overdue ticks on their own intervals.
    m_tick.setInterval(int(ScheduleDriver::ScheduleTickInterval.count()));
    connect(&m_tick, &QTimer::timeout, this, &BackupController::tick);
    m_tick.start();
    // The computer's return from sleep, where the login manager tells it;
    // the schedule tick also notices the wall clock's jump.
    auto *resume = new SystemResumeWatcher(this);
    connect(resume, &SystemResumeWatcher::resumed, this, [this] { m_driver->ComputerResumed(); });
}

BackupController::~BackupController() = default;

bool BackupController::isRunning() const {
    return m_runner && m_runner->isRunning();
}

void BackupController::setBusy(bool busy) {
    m_busy = busy;
    if (m_driver) m_driver->SetBusy(busy);
}

bool BackupController::updateInstallPending() const {
    return m_driver && m_driver->UpdateInstallPending();
}

BackupController::Start BackupController::startRun(QString *refusal, const QString &leadLine) {
    const auto refuse = [refusal](Start why, const QString &text) {
        if (refusal) *refusal = text;
        return why;
    };
    if (updateInstallPending()) {
        // The program ends for the update as soon as no run is active.
        const QString reason = QString::fromUtf8(RunRefusedForUpdateText);
        emit runRefusedForUpdate(reason);
        return refuse(Start::RefusedForUpdate, reason);
    }
    emit runRequested();
    if (!m_runner || m_runner->isRunning())
        return refuse(Start::AlreadyRunning, QString::fromUtf8(RunAlreadyActiveText));
    QString gateRefusal;
    if (m_runner->start(&gateRefusal, leadLine)) return Start::Started;
    return refuse(Start::Refused, gateRefusal);
}

void BackupController::cancelRun() {
    if (isRunning()) m_runner->cancel();
}

void BackupController::runnerStarted() {
    if (m_driver) m_driver->RunStarted();
    emit runStarted();
}

void BackupController::runnerFinished(const RunResult &result) {
    // The history record, ICOMPACTADO and IUBACKUP are written: the windows
    // take their part first; then the driver looks at the warning again
    // (without its notice: the run's own notice stays in view), a scheduled
    // run's pause begins, and an update that waited for the run installs.
    emit runFinished(result);
    if (m_driver) m_driver->RunFinished(Now());
}

bool BackupController::started() {
    m_busy = false;
    if (!m_driver) return false;
    const bool started = m_driver->Started(Now());
    traceSchedule("início", started, false);
    return started;
}

void BackupController::settingsChanged() {
    if (m_driver) m_driver->SettingsChanged(Now());
}

void BackupController::refreshOverdueWarning(bool notify) {
    if (m_driver) m_driver->RefreshOverdueWarning(Now(), notify);
}

void BackupController::tick() {
    if (!m_driver) return;
    const bool wasRunning = isRunning();
    const ScheduleDriver::TTickResult result = m_driver->Tick(Now(), SteadyNow());
    traceSchedule("tique", result == ScheduleDriver::TTickResult::RunStarted, wasRunning);
}

void BackupController::scheduleTick() {
    if (!m_driver) return;
    const bool wasRunning = isRunning();
    const ScheduleDriver::TTickResult result = m_driver->ScheduleTick(Now(), SteadyNow());
    traceSchedule("tique", result == ScheduleDriver::TTickResult::RunStarted, wasRunning);
}

void BackupController::updateTick() {
    if (m_driver) m_driver->UpdateTick(Now());
}

void BackupController::overdueTick() {
    if (m_driver) m_driver->OverdueTick(Now());
}

bool BackupController::requestUpdateCheck() {
    return m_driver && m_driver->RequestUpdateCheck(Now());
}

void BackupController::updateCheckFinished(UpdateOutcome outcome) {
    if (m_driver) m_driver->UpdateCheckFinished(outcome);
}

bool BackupController::StartRun(const std::string &leadLine) {
    QString refusal;
    const Start start = startRun(&refusal, QString::fromStdString(leadLine));
    if (start == Start::Refused) emit scheduledRunRefused(refusal);
    return start == Start::Started;
}

void BackupController::OverdueWarningChanged(const std::string &warning) {
    m_overdueWarning = QString::fromStdString(warning);
    emit overdueWarningChanged(m_overdueWarning);
}

void BackupController::NotifyOverdue(const std::string &warning) {
    emit overdueNoticeDue(QString::fromStdString(warning));
}

bool BackupController::StartUpdateCheck() {
    return m_updateSteps.startCheck && m_updateSteps.startCheck();
}

void BackupController::UpdateWaitsForRun() {
    emit updateWaitsForRun();
}

bool BackupController::InstallUpdate() {
    return m_updateSteps.install && m_updateSteps.install();
}

void BackupController::traceSchedule(const char *what, bool started, bool wasRunning) {
    if (!m_traceSchedule) return;
    // One write per line, so that a reader never sees half of one.
    std::cerr << std::string("agenda ") + what + ' ' + DateTimeText(Now()) + ' ' +
                     (started      ? "backup iniciado"
                      : wasRunning ? "backup em andamento"
                                   : "nada a fazer") +
                     '\n'
              << std::flush;
}

} // namespace rz
