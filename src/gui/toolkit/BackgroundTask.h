#pragma once
// The one way work leaves the GUI thread for a while: a network request, a
// connection test, a look at the file system, a step of a backup run.
//
// RunInBackground starts a task on a thread of its own and hands what it
// returns to a context object: the callback runs on the context's thread
// with the task's value — or, when the task raised, with nothing, the error
// having gone to the unhandled-error handler (HandOverWorkerError) first.
// Once the context is gone nothing is delivered, neither the value nor the
// error, and the task can see it (abandoned()) and stop early. Nothing
// waits for a task: a thread still blocked in the network when its window
// closes ends on its own, and the program does not wait for it at its end
// (BackgroundTasksRunning()).
//
// A task is a callable taking nothing or a const BackgroundTaskControl &.
// The callback takes std::optional<R> for a task returning R, or bool
// (true when it returned) for a task returning nothing. What both capture
// is theirs alone: the task runs while the context's thread goes on.
//
// RunAndWait is the blocking form for the few places that must wait for
// the result: the event loop keeps turning (without user input by default,
// so the window is painted but not used) until the task has returned, or
// until the program is ending.
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace rz {

namespace detail {
struct BackgroundTaskState;
} // namespace detail

// What a running task may use of its context.
class BackgroundTaskControl {
public:
    explicit BackgroundTaskControl(std::shared_ptr<detail::BackgroundTaskState> state)
        : m_state(std::move(state)) {}

    // True once nobody waits for the task's value any more: its context is
    // gone, or the handle's abandon() was called.
    bool abandoned() const;
    // Runs call on the context's thread while the context lives, in the
    // order of the posts and before the task's callback (a line of a log,
    // say, while the task goes on).
    void post(std::function<void()> call) const;

private:
    std::shared_ptr<detail::BackgroundTaskState> m_state;
};

// A handle to a started task; copies share it.
class BackgroundTask {
public:
    BackgroundTask() = default;
    explicit BackgroundTask(std::shared_ptr<detail::BackgroundTaskState> state) : m_state(std::move(state)) {}

    // True from the start until the task's function has returned.
    bool isRunning() const;
    // Blocks the calling thread until the task's function has returned (its
    // callback may still be on its way). For an owner that lends the task
    // something that must outlive it.
    void wait() const;
    // Nothing is delivered from now on, as when the context is gone.
    void abandon() const;

private:
    std::shared_ptr<detail::BackgroundTaskState> m_state;
};

// How many tasks of this process are running now (any thread).
int BackgroundTasksRunning();

namespace detail {

// The task's thread: body runs there and returns what is to be delivered,
// which then runs on the context's thread unless the context is gone. An
// error body lets escape is handed to the unhandled-error handler (while
// the context lives) and then failed runs on the context's thread.
BackgroundTask StartBackgroundTask(QObject *context, const QString &name,
                                   std::function<std::function<void()>(const BackgroundTaskControl &)> body,
                                   std::function<void()> failed);

template <typename Task> decltype(auto) InvokeTask(Task &task, const BackgroundTaskControl &control) {
    if constexpr (std::is_invocable_v<Task &, const BackgroundTaskControl &>)
        return task(control);
    else
        return task();
}

template <typename Task>
using TaskResult =
    std::decay_t<decltype(InvokeTask(std::declval<Task &>(), std::declval<const BackgroundTaskControl &>()))>;

// The callback's parameter: the value, or whether a task without one returned.
template <typename R> struct TaskDelivery { using type = std::optional<R>; };
template <> struct TaskDelivery<void> { using type = bool; };

} // namespace detail

template <typename Task>
using BackgroundTaskValue = typename detail::TaskDelivery<detail::TaskResult<Task>>::type;

template <typename Task, typename Done>
BackgroundTask RunInBackground(QObject *context, const QString &name, Task task, Done done) {
    using Result = detail::TaskResult<Task>;
    // Shared, so that a task or callback that cannot be copied still fits std::function.
    auto job = std::make_shared<std::pair<Task, Done>>(std::move(task), std::move(done));
    auto body = [job](const BackgroundTaskControl &control) -> std::function<void()> {
        if constexpr (std::is_void_v<Result>) {
            detail::InvokeTask(job->first, control);
            return [job] { job->second(true); };
        } else {
            auto value = std::make_shared<std::optional<Result>>(detail::InvokeTask(job->first, control));
            return [job, value] { job->second(std::move(*value)); };
        }
    };
    auto failed = [job] {
        if constexpr (std::is_void_v<Result>)
            job->second(false);
        else
            job->second(std::optional<Result>());
    };
    return detail::StartBackgroundTask(context, name, std::move(body), std::move(failed));
}

template <typename Task>
BackgroundTaskValue<Task>
RunAndWait(const QString &name, Task task,
           QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents) {
    BackgroundTaskValue<Task> result{};
    bool delivered = false;
    // The loop is the task's context: it goes before result and delivered
    // do, so a value that comes after the wait has given up finds no one.
    QEventLoop loop;
    RunInBackground(&loop, name, std::move(task), [&](BackgroundTaskValue<Task> value) {
        result = std::move(value);
        delivered = true;
        loop.quit();
    });
    // A loop returns at once, undelivered, when the program is ending.
    if (!delivered) loop.exec(flags);
    return result;
}

} // namespace rz
