#include "toolkit/Termination.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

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

void PauseForTestingAt(const char *step) {
    const char *wanted = std::getenv(PauseAtVariable);
    if (!wanted || std::strcmp(wanted, step) != 0) return;
    std::cerr << PauseAtVariable << ": pausa em " << step << std::endl;
    const timespec slice{0, 5'000'000};
    for (int waited = 0; waited < 12'000 && !TerminationRequested(); ++waited)
        ::nanosleep(&slice, nullptr);
}

} // namespace rz
