#include "app/UpdatesPage.h"

#include "app/UpdateCheck.h"
#include "toolkit/DateTime.h"
#include "toolkit/Fonts.h"
#include "toolkit/Paths.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace rz {

UpdatesPage::UpdatesPage(QWidget *parent) : QWidget(parent) {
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
    connect(m_button, &QPushButton::clicked, this, &UpdatesPage::checkRequested);

    // One check at a time on its own thread.
    m_checker = new UpdateCheckRunner(this);
    connect(m_checker, &UpdateCheckRunner::lineLogged, this, &UpdatesPage::appendLine);
    connect(m_checker, &UpdateCheckRunner::finished, this, [this](UpdateOutcome outcome) {
        // Ready files keep the button off until they install (or cannot).
        if (outcome != UpdateOutcome::FilesReady) m_button->setEnabled(true);
        emit checkFinished(outcome);
    });
    m_startScript = [] { return StartUpdateScript(ProgramFolder(), static_cast<int>(::getpid())); };
}

void UpdatesPage::appendLine(const QString &text) {
    m_log->appendPlainText(QString::fromStdString(DateTimeText(Now())) + QLatin1Char(' ') + text);
}

bool UpdatesPage::startCheck() {
    if (m_checker->isChecking()) return false;
    m_log->appendPlainText(QString());
    m_button->setEnabled(false);
    return m_checker->start();
}

bool UpdatesPage::startInstall() {
    if (!m_startScript || !m_startScript()) {
        appendLine(QStringLiteral("*Erro ao iniciar o script de atualização: %1")
                       .arg(QString::fromStdString(ProgramFolder() + "_update.sh")));
        m_button->setEnabled(true);
        return false;
    }
    // The script waits for this process to end; the end is the orderly one
    // of "Finalizar o sistema" (ini written, database released).
    m_scriptStarted = true;
    emit installStarted();
    return true;
}

} // namespace rz
