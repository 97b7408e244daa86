/*
 * Runs one body at a time on a background thread and brings what it reports to the runner's thread
 * through a shared state block. The task writes its progress into atomics, and its status, posted
 * calls and final delivery under a mutex. The timer-driven poll takes these out under the same
 * mutex and runs the calls after releasing it. Each start makes a new block that both sides hold
 * by shared_ptr, so a task that was given up goes on writing into its own block and cannot disturb
 * its successor.
 */
#include "app/ArchiveTaskRunner.h"

#include "toolkit/BackgroundTask.h"

#include <QPointer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace rz {

namespace detail {

// Shared by the task's thread and the runner; the progress values are atomic,
// the rest is guarded by the mutex.
struct ArchiveTaskState : IProgressBar {
    // With the phases {"A", "B"} the first call shows A and the second B; a third finds no text
    // left and keeps B as the status.
    void SetMax(int value) override {
        max = value;
        std::lock_guard<std::mutex> lock(mutex);
        if (phase < phases.size()) status = phases[phase];
        ++phase;
    }
    void SetPosition(int value) override { position = value; }
    int Max() const override { return max; }
    int Position() const override { return position; }

    std::atomic<int> max{100}, position{0};
    std::atomic<bool> cancel{false}, abandoned{false};
    std::mutex mutex;
    std::condition_variable answered;
    QString status;
    QStringList phases;
    qsizetype phase = 0;
    std::deque<std::function<void()>> posts;
    bool done = false;
    // Written before done is set and under the same lock, so a poll that sees done also sees the
    // delivery.
    std::function<void()> delivery;
};

} // namespace detail

ArchiveTask::ArchiveTask(std::shared_ptr<detail::ArchiveTaskState> state) : m_state(std::move(state)) {}

IProgressBar &ArchiveTask::progress() {
    return *m_state;
}

const std::atomic<bool> *ArchiveTask::cancelFlag() const {
    return &m_state->cancel;
}

bool ArchiveTask::cancelled() const {
    return m_state->cancel.load();
}

void ArchiveTask::setStatus(const QString &text) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = text;
}

void ArchiveTask::setPhases(const QStringList &texts) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->phases = texts;
    m_state->phase = 0;
}

void ArchiveTask::post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->posts.push_back(std::move(call));
}

// Blocks the task's thread until the posted question has returned or the task is abandoned; false
// means that no answer was given.
bool ArchiveTask::askAndWait(std::function<void()> question) {
    auto ran = std::make_shared<bool>(false); // guarded by the state's mutex
    // The posted closure is stored inside the state itself, so a strong pointer here would make
    // the state keep itself alive.
    std::weak_ptr<detail::ArchiveTaskState> weak = m_state;
    post([weak, ran, question = std::move(question)] {
        question();
        if (auto state = weak.lock()) {
            // Setting the flag under the mutex keeps the wake-up from falling between the waiter's
            // test and its sleep.
            std::lock_guard<std::mutex> lock(state->mutex);
            *ran = true;
            state->answered.notify_all();
        }
    });
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->answered.wait(lock, [&] { return *ran || m_state->abandoned.load(); });
    return *ran;
}

ArchiveTaskRunner::ArchiveTaskRunner(QObject *parent) : QObject(parent) {
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &ArchiveTaskRunner::poll);
}

ArchiveTaskRunner::~ArchiveTaskRunner() {
    if (m_state) {
        m_state->cancel = true;
        abandon();
    }
}

bool ArchiveTaskRunner::start(const QString &name, Body body) {
    // The state pointer doubles as the "running" mark; poll() and abandon() reset it.
    if (m_state) return false;
    auto state = std::make_shared<detail::ArchiveTaskState>();
    m_state = state;
    // These values differ from a new state's 0 of 100, so the first poll reports even when nothing
    // has moved yet.
    m_shownPosition = m_shownMax = -1;
    m_shownStatus.clear();
    // The poll hands over what the task returned, after what it posted; an
    // error it let escape has gone to the unexpected-error handling then.
    m_task = RunInBackground(
        this, name,
        [state, body = std::move(body)] {
            ArchiveTask task(state);
            return body(task);
        },
        [state](std::optional<std::function<void()>> delivery) {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Without a delivery the task is still marked done, so that the poll stops and
            // finished() is emitted.
            if (delivery) state->delivery = std::move(*delivery);
            state->done = true;
        });
    m_poll.start();
    return true;
}

void ArchiveTaskRunner::cancel() {
    if (m_state) m_state->cancel = true;
}

bool ArchiveTaskRunner::cancelRequested() const {
    return m_state && m_state->cancel.load();
}

void ArchiveTaskRunner::abandon() {
    if (!m_state) return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->abandoned = true;
        // Questions not yet run are dropped, and the wake-up below lets a task waiting for one
        // return with no answer.
        m_state->posts.clear();
        m_state->answered.notify_all();
    }
    // Neither its values nor its error reach anyone now.
    m_task.abandon();
    m_state.reset();
    m_poll.stop();
    emit finished();
}

void ArchiveTaskRunner::poll() {
    // A posted question shows a dialog: its event loop must not run the
    // next poll inside this one.
    if (!m_state || m_polling) return;
    m_polling = true;
    const std::shared_ptr<detail::ArchiveTaskState> state = m_state;
    std::deque<std::function<void()>> posts;
    bool done = false;
    std::function<void()> delivery;
    QString status;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The calls are taken out here and run unlocked, because an answered question locks this
        // mutex itself.
        posts.swap(state->posts);
        // Read in the same lock as the posts: when it is true, what the body posted before
        // returning is already in this batch or an earlier one.
        done = state->done;
        if (done) delivery = std::move(state->delivery);
        status = state->status;
    }
    QPointer<ArchiveTaskRunner> self(this);
    for (std::function<void()> &call : posts) {
        call();
        // The runner may have gone, or given the task up, while a question was open.
        if (!self) return;
        // A call may abandon this task and even start another; the rest of this batch is then
        // dropped, and polling is released for the new one.
        if (m_state != state) {
            m_polling = false;
            return;
        }
    }
    const int position = state->position, max = state->max;
    if (position != m_shownPosition || max != m_shownMax || status != m_shownStatus) {
        m_shownPosition = position;
        m_shownMax = max;
        m_shownStatus = status;
        emit progressChanged(position, max, status);
        if (!self) return;
    }
    m_polling = false;
    if (!done) return;
    m_poll.stop();
    // Reset before the delivery runs, so that isRunning() is already false for the code it calls.
    m_state.reset();
    if (delivery) delivery();
    if (self) emit finished();
}

} // namespace rz
