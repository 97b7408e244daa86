#pragma once
// The self-update check on a worker thread of its own. The check itself is
// the core's (app/SelfUpdate.h); this runner starts it, hands each line it
// logs to the main thread through a queued signal and reports how it ended.
// One check at a time. Destroying the runner cancels a check in progress
// (its FTP calls stop within about a second) and joins the thread, so the
// program never waits on the network when it ends.
#include "app/SelfUpdate.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class QThread;

namespace rz {

class UpdateCheckRunner : public QObject {
    Q_OBJECT
public:
    explicit UpdateCheckRunner(QObject *parent = nullptr);
    ~UpdateCheckRunner() override;

    bool isChecking() const { return m_thread != nullptr; }
    // Starts a check; false when one is in progress.
    bool start();
    // Asks the check in progress to stop (it then ends as failed).
    void cancel();

    // Runs on the worker thread just before each check, with the check's
    // inputs at their defaults (tests set the installed version, the
    // administrator test and the FTP settings here).
    std::function<void(UpdateCheck &)> prepareCheck;

signals:
    // One line the check logged (without its date and time).
    void lineLogged(const QString &text);
    // The check ended; the thread is gone.
    void finished(rz::UpdateOutcome outcome);

private:
    void threadFinished();

    QThread *m_thread = nullptr;
    UpdateOutcome m_outcome = UpdateOutcome::Failed;
    std::atomic<bool> m_cancel{false};
};

} // namespace rz

Q_DECLARE_METATYPE(rz::UpdateOutcome)
