#include "app/UpdatesPage.h"

#include "app/BackupController.h"
#include "app/UpdateCheck.h"
#include "toolkit/DateTime.h"
#include "toolkit/Fonts.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace rz {

QString UpdatesPage::WaitingForRunText() {
    return QStringLiteral("Aguardando o fim do backup em andamento para instalar a atualização...");
}

QString UpdatesPage::RunRefusedForUpdateText() {
    return QStringLiteral("Backup não iniciado: uma atualização do sistema está sendo instalada.");
}

UpdatesPage::UpdatesPage(BackupController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller) {
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("mmAtualizacoes"));
    m_log->setAccessibleName(QStringLiteral("Atualizações"));
    m_log->setReadOnly(true);
    m_log->setFont(FixedFont(9));
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_button = new QPushButton(QStringLiteral("Procurar atualização"), this);
    m_button->setObjectName(QStringLiteral("btAtualizar"));
    m_button->setMinimumHeight(30);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_log, 1);
    layout->addWidget(m_button, 0, Qt::AlignRight);

    // One check at a time on its own thread.
    m_checker = new UpdateCheckRunner(this);
    connect(m_checker, &UpdateCheckRunner::lineLogged, this, &UpdatesPage::appendLine);
    connect(m_checker, &UpdateCheckRunner::finished, this, &UpdatesPage::checkFinished);
    connect(m_button, &QPushButton::clicked, this, &UpdatesPage::startCheck);
    connect(this, &UpdatesPage::updateCheckDue, this, &UpdatesPage::startCheck);
    m_startScript = [] { return StartUpdateScript(ProgramFolder(), static_cast<int>(::getpid())); };

    // A run refused for the install says so here; a run the install waited for lets it go.
    connect(m_controller, &BackupController::runRefusedForUpdate, this, &UpdatesPage::appendLine);
    connect(m_controller, &BackupController::runFinished, this, [this] {
        // With no dialog in its way: the run's error stays in its messages and its history.
        if (m_installPending) QTimer::singleShot(0, this, &UpdatesPage::installPendingUpdate);
    });
}

void UpdatesPage::appendLine(const QString &text) {
    m_log->appendPlainText(QString::fromStdString(DateTimeText(Now())) + QLatin1Char(' ') + text);
}

bool UpdatesPage::startCheck() {
    if (m_controller->gate().Closed() || m_installPending || m_checker->isChecking()) return false;
    m_log->appendPlainText(QString());
    m_button->setEnabled(false);
    if (!m_checker->start()) return false;
    m_stamp.Started(Now());
    return true;
}

void UpdatesPage::updateTick() {
    // Files that waited for a dialog to close install now.
    if (m_installPending && !m_controller->gate().Closed()) return installPendingUpdate();
    if (m_stamp.Claim(ProgramIni(), Now(), m_controller->gate())) emit updateCheckDue();
}

void UpdatesPage::checkFinished(UpdateOutcome outcome) {
    // A failed or refused check does not make the next start wait two hours.
    m_stamp.Finished(ProgramIni(), outcome != UpdateOutcome::Failed);
    if (outcome != UpdateOutcome::FilesReady) {
        m_button->setEnabled(true);
        return;
    }
    // The script ends this program: never in the middle of a run, nor under
    // an open dialog (the update tick retries then).
    m_installPending = true;
    m_controller->refuseRuns(RunRefusedForUpdateText());
    if (m_controller->isRunning()) {
        appendLine(WaitingForRunText());
        return;
    }
    if (!m_controller->isBusy()) installPendingUpdate();
}

void UpdatesPage::installPendingUpdate() {
    if (!m_installPending || m_controller->gate().Closed()) return;
    if (!m_startScript || !m_startScript()) {
        appendLine(QStringLiteral("*Erro ao iniciar o script de atualização: %1")
                       .arg(QString::fromStdString(ProgramFolder() + "_update.sh")));
        m_installPending = false;
        m_controller->refuseRuns({});
        m_button->setEnabled(true);
        return;
    }
    // The script waits for this process to end; the end is the orderly one
    // of "Finalizar o sistema" (ini written, database released).
    m_scriptStarted = true;
    emit installStarted();
}

} // namespace rz
