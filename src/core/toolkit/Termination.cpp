/*
 * Keeps one process-wide flag that goes from false to true and is not set back, so readers may
 * poll it late.
 */
#include "toolkit/Termination.h"

#include <atomic>

namespace rz {

namespace {

std::atomic<bool> g_terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

} // namespace

void NoteTerminationRequest() noexcept {
    g_terminationRequested.store(true);
}

bool TerminationRequested() noexcept {
    return g_terminationRequested.load();
}

} // namespace rz
