/*
 * Guards one process-wide handler with a mutex; while it is empty, a moment equal to the
 * environment's text raises SIGSTOP.
 */
#include "toolkit/TestStops.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rz {
namespace {

std::mutex g_mutex;
std::function<void(const char *)> g_handler;

} // namespace

void TestStop(const char *moment) {
    std::function<void(const char *)> handler;
    {
        // The lock covers only the copy, so a running handler may replace itself.
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler) return handler(moment);
    const char *wanted = std::getenv("ROZORUZA_TEST_STOP_AT");
    if (wanted && std::strcmp(wanted, moment) == 0) ::raise(SIGSTOP);
}

void SetTestStopHandlerForTesting(std::function<void(const char *moment)> handler) {
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

} // namespace rz
