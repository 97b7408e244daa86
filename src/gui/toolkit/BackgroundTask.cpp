#include "toolkit/BackgroundTask.h"

#include "toolkit/UnhandledErrorHandler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace rz {

namespace {

std::atomic<int> g_running{0};

const QEvent::Type TaskCallEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One call for the context's thread; the last one of a task is its callback.
class TaskCallEvent : public QEvent {
public:
    TaskCallEvent(std::function<void()> call, bool last)
        : QEvent(TaskCallEventType), call(std::move(call)), last(last) {}
    std::function<void()> call;
    bool last;
};

} // namespace

namespace detail {

class BackgroundTaskReceiver;

struct BackgroundTaskState {
    QString name;
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    // Where calls for the context's thread go; null once nothing is to be delivered.
    BackgroundTaskReceiver *receiver = nullptr;

    // Under the lock: the receiver cannot go while the event is posted to it.
    bool postLocked(std::function<void()> call, bool last);
    void abandon();
};

// Lives on the context's thread beside the context (not its child: a
// callback may destroy the context, and the receiver must outlive its own
// event). Destroyed after the task's callback, or soon after the context.
class BackgroundTaskReceiver : public QObject {
public:
    BackgroundTaskReceiver(QObject *context, std::shared_ptr<BackgroundTaskState> state)
        : m_context(context), m_state(std::move(state)) {
        connect(context, &QObject::destroyed, this, [this] { m_state->abandon(); });
    }
    ~BackgroundTaskReceiver() override {
        std::lock_guard lock(m_state->mutex);
        if (m_state->receiver == this) m_state->receiver = nullptr;
    }

    bool event(QEvent *event) override {
        if (event->type() != TaskCallEventType) return QObject::event(event);
        auto *call = static_cast<TaskCallEvent *>(event);
        if (!m_context || m_state->abandoned) return true;
        if (call->last) {
            // Nothing comes after the callback; it may destroy the context.
            {
                std::lock_guard lock(m_state->mutex);
                m_state->receiver = nullptr;
            }
            deleteLater();
        }
        call->call();
        return true;
    }

private:
    QPointer<QObject> m_context;
    std::shared_ptr<BackgroundTaskState> m_state;
};

bool BackgroundTaskState::postLocked(std::function<void()> call, bool last) {
    if (!receiver || abandoned) return false;
    QCoreApplication::postEvent(receiver, new TaskCallEvent(std::move(call), last));
    return true;
}

void BackgroundTaskState::abandon() {
    abandoned = true;
    std::lock_guard lock(mutex);
    if (!receiver) return;
    // Events already posted to it go with it.
    receiver->deleteLater();
    receiver = nullptr;
}

BackgroundTask StartBackgroundTask(QObject *context, const QString &name,
                                   std::function<std::function<void()>(const BackgroundTaskControl &)> body,
                                   std::function<void()> failed) {
    auto state = std::make_shared<BackgroundTaskState>();
    state->name = name;
    state->receiver = new BackgroundTaskReceiver(context, state);
    ++g_running;
    std::thread([state, body = std::move(body), failed = std::move(failed)]() mutable {
        pthread_setname_np(pthread_self(), state->name.left(15).toUtf8().constData());
        std::function<void()> deliver;
        std::exception_ptr error;
        try {
            deliver = body(BackgroundTaskControl(state));
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(state->mutex);
            if (!error) {
                state->postLocked(std::move(deliver), true);
            } else if (state->receiver && !state->abandoned) {
                // The handler hears of it first, as of an event's error; the
                // callback then learns that no value came.
                HandOverWorkerError(error, state->name);
                state->postLocked(failed, true);
            }
            // What the task's value holds goes here, off the context's thread.
            deliver = nullptr;
            state->finished = true;
        }
        state->ended.notify_all();
        // The task's own captures go before it stops counting as running.
        body = nullptr;
        failed = nullptr;
        --g_running;
    }).detach();
    return BackgroundTask(state);
}

} // namespace detail

bool BackgroundTaskControl::abandoned() const {
    return m_state->abandoned;
}

void BackgroundTaskControl::post(std::function<void()> call) const {
    std::lock_guard lock(m_state->mutex);
    m_state->postLocked(std::move(call), false);
}

bool BackgroundTask::isRunning() const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return !m_state->finished;
}

void BackgroundTask::wait() const {
    if (!m_state) return;
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait(lock, [this] { return m_state->finished; });
}

void BackgroundTask::abandon() const {
    if (m_state) m_state->abandon();
}

int BackgroundTasksRunning() {
    return g_running;
}

} // namespace rz
