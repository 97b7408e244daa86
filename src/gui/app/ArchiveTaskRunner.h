#pragma once
// The restore page's way off the GUI thread: one task at a time (a listing,
// the opening of an archive, a download, a verification, a restore, a test of
// the database dumps) runs on a thread of its own (BackgroundTask). What it reports reaches
// this thread coalesced, polled every PollMs: its progress and status text,
// calls it posts (a part of a listing, a question) in their order; a question
// blocks the task until it has been answered here. When the task's function
// has returned, the function it returned runs here with its values, then
// finished() is emitted.
//
// cancel() sets the flag the task reads; abandon() is for a task that cannot
// stop (the cloud's listing waiting in the network): nothing of it reaches
// this thread any more and a new task may start at once. A runner that goes
// away abandons and cancels its task; nothing waits for it.
#include "toolkit/BackgroundTask.h"
#include "toolkit/Sinks.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace rz {

namespace detail {
struct ArchiveTaskState;
} // namespace detail

// What a running task uses of its runner (on the task's thread).
class ArchiveTask {
public:
    explicit ArchiveTask(std::shared_ptr<detail::ArchiveTaskState> state);

    // 0..Max(), read by the runner. Each SetMax starts the next of the phase
    // texts (setPhases), which becomes the status text.
    IProgressBar &progress();
    const std::atomic<bool> *cancelFlag() const;
    bool cancelled() const;
    void setStatus(const QString &text);
    void setPhases(const QStringList &texts);
    // Runs call on the runner's thread, in the order posted, while the task
    // is neither abandoned nor its runner gone.
    void post(std::function<void()> call);
    // Runs question on the runner's thread and waits for its answer; none
    // when the task was abandoned or its runner went away meanwhile.
    template <typename R> std::optional<R> ask(std::function<R()> question) {
        // The answer is shared: a question still open when the task stops
        // waiting writes into it, not into the task's stack.
        auto answer = std::make_shared<std::optional<R>>();
        if (!askAndWait([answer, question = std::move(question)] { *answer = question(); }))
            return std::nullopt;
        return *answer;
    }

private:
    bool askAndWait(std::function<void()> question);
    std::shared_ptr<detail::ArchiveTaskState> m_state;
};

class ArchiveTaskRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int PollMs = 50;
    // What a task returns: the call that hands its values to the page (may be empty).
    using Body = std::function<std::function<void()>(ArchiveTask &)>;

    explicit ArchiveTaskRunner(QObject *parent = nullptr);
    ~ArchiveTaskRunner() override;

    // False (nothing started) while another task runs.
    bool start(const QString &name, Body body);
    bool isRunning() const { return m_state != nullptr; }
    // Asks the task to stop; it ends as it ends (finished() follows).
    void cancel();
    bool cancelRequested() const;
    // Stops waiting for the task: finished() is emitted now, nothing else
    // of it arrives.
    void abandon();

signals:
    void progressChanged(int position, int max, const QString &status);
    // The task's values were handed over (or it failed, its error gone to the
    // unexpected-error handling), or it was abandoned.
    void finished();

private:
    void poll();

    std::shared_ptr<detail::ArchiveTaskState> m_state;
    BackgroundTask m_task;
    QTimer m_poll;
    int m_shownPosition = -1, m_shownMax = -1;
    QString m_shownStatus;
    bool m_polling = false;
};

} // namespace rz
