#include "app/BackupController.h"

#include "app/BackupOverdueWarning.h"
#include "app/RunProcedure.h"
#include "settings/Dm.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"

namespace rz {

BackupController::BackupController(Tdm *dm, QObject *parent) : QObject(parent), m_dm(dm) {
    if (!m_dm) return;
    m_runner = new BackupRunner(m_dm, this);
    connect(m_runner, &BackupRunner::started, this, &BackupController::runStarted);
    connect(m_runner, &BackupRunner::progressChanged, this, &BackupController::progressChanged);
    connect(m_runner, &BackupRunner::messagesCleared, this, &BackupController::messagesCleared);
    connect(m_runner, &BackupRunner::messagesAppended, this, &BackupController::messagesAppended);
    connect(m_runner, &BackupRunner::closingStarted, this, &BackupController::closingStarted);
    connect(m_runner, &BackupRunner::finished, this, &BackupController::runnerFinished);
}

bool BackupController::isRunning() const {
    return m_runner && m_runner->isRunning();
}

BackupController::Start BackupController::startRun(QString *refusal, const QString &leadLine) {
    const auto refuse = [refusal](Start why, const QString &text) {
        if (refusal) *refusal = text;
        return why;
    };
    if (runsRefused()) {
        emit runRefusedForUpdate(m_refusal);
        return refuse(Start::RefusedForUpdate, m_refusal);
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

void BackupController::runnerFinished(const RunResult &result) {
    // The history record, ICOMPACTADO and IUBACKUP are written: the windows
    // take their part first, then the warning is looked at again (without
    // its notice: the run's own notice stays in view).
    emit runFinished(result);
    refreshOverdueWarning(false);
}

std::optional<TDateTime> BackupController::installationMoment() {
    if (!m_installed && m_dm) m_installed = m_dm->CreationMoment();
    return m_installed.value_or(std::nullopt);
}

void BackupController::refreshOverdueWarning(bool notify) {
    if (!m_dm || isRunning()) return;
    // One aggregate over the history's dates, no texts: cheaper than the
    // history page's own reading of the table.
    const std::optional<TDateTime> lastGood = m_dm->LastRunWithoutErrors();
    const TDateTime now = Now();
    m_overdueWarning = QString::fromStdString(OverdueWarning(
        lastGood, lastGood ? std::nullopt : installationMoment(), OverdueWarningDays(ProgramIni()), now));
    emit overdueWarningChanged(m_overdueWarning);
    // Written through: the day is remembered even if the program does not end normally.
    if (m_overdueWarning.isEmpty() || !notify || !ClaimOverdueNotice(ProgramIni(), now)) return;
    emit overdueNoticeDue(m_overdueWarning);
}

} // namespace rz
