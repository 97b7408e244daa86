#include "app/UpdateCheck.h"

#include <QThread>

#include <exception>

namespace rz {

UpdateCheckRunner::UpdateCheckRunner(QObject *parent) : QObject(parent) {
    qRegisterMetaType<rz::UpdateOutcome>();
}

UpdateCheckRunner::~UpdateCheckRunner() {
    if (!m_thread) return;
    m_cancel = true;
    m_thread->wait();
    delete m_thread;
}

bool UpdateCheckRunner::start() {
    if (m_thread) return false;
    m_cancel = false;
    m_outcome = UpdateOutcome::Failed;
    // The thread's function owns everything the check uses; what reaches this
    // object crosses as queued signals (this object lives on the main thread).
    m_thread = QThread::create([this, prepare = prepareCheck] {
        UpdateCheck check(UpdateSettings::ProgramValues(),
                          [this](const std::string &line) { emit lineLogged(QString::fromStdString(line)); });
        check.Cancelled = [this] { return m_cancel.load(); };
        if (prepare) prepare(check);
        try {
            m_outcome = check.Run();
        } catch (const std::exception &) {
            // The check logged its end; an error it did not expect is not an
            // update failure and goes to the program's error handler once
            // one is installed.
            m_outcome = UpdateOutcome::Failed;
        } catch (...) {
            m_outcome = UpdateOutcome::Failed;
        }
    });
    m_thread->setObjectName(QStringLiteral("UpdateCheck"));
    connect(m_thread, &QThread::finished, this, &UpdateCheckRunner::threadFinished, Qt::QueuedConnection);
    m_thread->start(QThread::LowPriority);
    return true;
}

void UpdateCheckRunner::cancel() {
    m_cancel = true;
}

void UpdateCheckRunner::threadFinished() {
    if (!m_thread) return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    emit finished(m_outcome);
}

} // namespace rz
