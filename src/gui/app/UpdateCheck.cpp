#include "app/UpdateCheck.h"

#include "toolkit/BackgroundTask.h"

namespace rz {

UpdateCheckRunner::UpdateCheckRunner(QObject *parent) : QObject(parent) {
    qRegisterMetaType<rz::UpdateOutcome>();
}

UpdateCheckRunner::~UpdateCheckRunner() {
    cancel();
}

bool UpdateCheckRunner::start() {
    if (m_checking) return false;
    m_checking = true;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancelled;
    // The task owns everything the check uses; its lines and its end reach
    // this object only while it lives.
    auto run = [this, prepare = prepareCheck, cancelled](const BackgroundTaskControl &control) {
        UpdateCheck check(UpdateSettings::ProgramValues(), [this, control](const std::string &line) {
            control.post([this, text = QString::fromStdString(line)] { emit lineLogged(text); });
        });
        check.Cancelled = [cancelled] { return cancelled->load(); };
        if (prepare) prepare(check);
        return check.Run();
    };
    // The check logged its end; an error it did not expect is not an update
    // failure and has gone to the program's error handler.
    RunInBackground(this, QStringLiteral("UpdateCheck"), std::move(run),
                    [this](std::optional<UpdateOutcome> outcome) {
                        m_checking = false;
                        emit finished(outcome.value_or(UpdateOutcome::Failed));
                    });
    return true;
}

void UpdateCheckRunner::cancel() {
    if (m_cancel) *m_cancel = true;
}

} // namespace rz
