#pragma once
// The self-update check on a worker thread of its own. The check itself is
// the core's (app/SelfUpdate.h); this runner starts it, hands each line it
// logs to the main thread and reports how it ended. One check at a time.
// Destroying the runner cancels a check in progress without waiting for it:
// its FTP calls stop within about a second, and nothing of it reaches the
// runner any more.
#include "app/SelfUpdate.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace rz {

class UpdateCheckRunner : public QObject {
    Q_OBJECT
public:
    explicit UpdateCheckRunner(QObject *parent = nullptr);
    ~UpdateCheckRunner() override;

    bool isChecking() const { return m_checking; }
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
    // The check ended.
    void finished(rz::UpdateOutcome outcome);

private:
    bool m_checking = false;
    // Shared with the check in progress, which may outlive the runner.
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

} // namespace rz

Q_DECLARE_METATYPE(rz::UpdateOutcome)
