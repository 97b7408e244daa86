/*
 * Lets a test stop the process or keep a thread waiting at a chosen point. PauseForTest is the one
 * waiting loop, a poll every 5 ms; PauseForTestingAt and TRunHold::Reach only fill in a TTestPause
 * that says when it ends. A run copies the hold text in Start and compares it in Reach, so Start
 * has to come first, and the release travels through a separate atomic flag.
 */
#include "toolkit/TestHooks.h"

#include "toolkit/Termination.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace rz {

namespace {

std::mutex g_mutex;
std::function<void(const char *)> g_stopHandler; // under g_mutex
std::string g_holdText;                          // under g_mutex
std::atomic<bool> g_holdReleased{false};
std::atomic<bool> g_holdWaiting{false};

bool FileExistsNow(const std::string &path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

} // namespace

std::string TestHookText(const char *variable) {
    const char *value = std::getenv(variable);
    return value ? value : "";
}

std::int64_t TestHookBytes(const char *variable) {
    const std::string value = TestHookText(variable);
    // Text that is not a number gives 0, not -1: only an unset or empty variable yields -1.
    return value.empty() ? -1 : std::atoll(value.c_str());
}

void PauseForTest(const std::string &line, const TTestPause &pause) {
    auto released = [&pause] {
        return (pause.released && pause.released()) || FileExistsNow(pause.releaseFile);
    };
    // Checked before anything is shown: a pause released beforehand writes no line and never sets
    // waiting.
    if (released()) return;
    if (!line.empty()) std::cerr << line << std::endl;
    if (pause.waiting) *pause.waiting = true;
    const auto until = std::chrono::steady_clock::now() + pause.limit;
    while (!(pause.over && pause.over()) && !released() && std::chrono::steady_clock::now() < until) {
        if (pause.pump) pause.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pause.waiting) *pause.waiting = false;
}

void TestStop(const char *moment) {
    std::function<void(const char *)> handler;
    {
        // The handler is called on a copy, after the lock is gone, so it may itself call
        // SetTestStopHandlerForTesting without a deadlock.
        std::lock_guard lock(g_mutex);
        handler = g_stopHandler;
    }
    if (handler) return handler(moment);
    if (TestHookText(StopAtVariable) == moment) StopForTest();
}

void SetTestStopHandlerForTesting(std::function<void(const char *moment)> handler) {
    std::lock_guard lock(g_mutex);
    g_stopHandler = std::move(handler);
}

void StopForTest() {
    ::raise(SIGSTOP);
}

void PauseForTestingAt(const char *step) {
    if (TestHookText(PauseAtVariable) != step) return;
    TTestPause pause;
    pause.over = [] { return TerminationRequested(); };
    PauseForTest(std::string(PauseAtVariable) + ": pausa em " + step, pause);
}

void HoldRunsAtForTesting(const std::string &text) {
    std::lock_guard lock(g_mutex);
    g_holdText = text;
    // Clears an earlier release, which would otherwise let the next hold pass at once.
    g_holdReleased = false;
}

void ReleaseHeldRunForTesting() {
    std::lock_guard lock(g_mutex);
    g_holdText.clear();
    // A run already started has its own copy of the text, so clearing g_holdText does not reach
    // it; this flag ends its wait.
    g_holdReleased = true;
}

bool RunHeldForTesting() {
    return g_holdWaiting;
}

void TRunHold::Start() {
    {
        std::lock_guard lock(g_mutex);
        m_text = g_holdText;
    }
    if (m_text.empty()) m_text = TestHookText(HoldRunAtVariable);
    m_releaseFile = TestHookText(HoldRunReleaseVariable);
}

void TRunHold::Reach(const std::string &point, const std::atomic<bool> &cancelled,
                     const std::function<void()> &pump) {
    if (m_text.empty() || point.find(m_text) == std::string::npos) return;
    // Cleared before the wait, so later points with the same text pass straight through.
    m_text.clear();
    TTestPause pause;
    pause.over = [&cancelled] { return cancelled.load(); };
    pause.released = [] { return g_holdReleased.load(); };
    pause.releaseFile = m_releaseFile;
    pause.pump = pump;
    pause.waiting = &g_holdWaiting;
    PauseForTest(std::string(HoldRunAtVariable) + ": backup parado em " + point, pause);
}

} // namespace rz
