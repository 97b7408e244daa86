/*
 * Lets a test stop a backup run at a chosen point. The test functions change state shared by the
 * process; Start copies the hold's text into the run, and Reach compares each point with that copy
 * and polls until it may go on.
 */
#include "engine/RunHold.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace rz {

namespace {

std::mutex g_holdMutex;
std::string g_holdText;
// Atomic because the waiting loop reads it without the mutex.
std::atomic<bool> g_released{false};
std::atomic<bool> g_waiting{false};

} // namespace

void HoldRunsAtForTesting(const std::string &text) {
    std::lock_guard lock(g_holdMutex);
    g_holdText = text;
    // Clears an earlier release, which would otherwise let the new hold pass at once.
    g_released = false;
}

void ReleaseHeldRunForTesting() {
    std::lock_guard lock(g_holdMutex);
    g_holdText.clear();
    g_released = true;
}

bool RunHeldForTesting() {
    return g_waiting;
}

void TRunHold::Start() {
    {
        std::lock_guard lock(g_holdMutex);
        m_text = g_holdText;
    }
    if (m_text.empty()) {
        const char *text = std::getenv(HoldRunAtVariable);
        m_text = text ? text : "";
    }
    const char *release = std::getenv(HoldRunReleaseVariable);
    m_releaseFile = release ? release : "";
}

bool TRunHold::Released() const {
    return g_released || (!m_releaseFile.empty() && ::access(m_releaseFile.c_str(), F_OK) == 0);
}

void TRunHold::Reach(const std::string &point, const std::atomic<bool> &cancelled,
                     const std::function<void()> &pump) {
    if (m_text.empty() || point.find(m_text) == std::string::npos) return;
    // Cleared before waiting, so a point reached from within pump does not start a second wait.
    m_text.clear();
    if (Released()) return;
    std::cerr << HoldRunAtVariable << ": backup parado em " << point << std::endl;
    g_waiting = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!cancelled && !Released() && std::chrono::steady_clock::now() < until) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_waiting = false;
}

} // namespace rz
