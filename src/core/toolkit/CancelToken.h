#pragma once
// The one way a piece of work is asked to stop: whoever watches it (a
// window's button, Ctrl+C, SIGTERM) calls Cancel, from any thread or from a
// signal handler; the work looks at it between its small units, and hands
// Flag() to the waits that take a flag (an archive check, a hold of a test).
//
// The same token serves one run after another. A run clears it when it
// starts (ClearUnlessRequestedSince) unless a cancel was asked for after the
// previous run had ended: a cancel pressed while the run is still being set
// up on another thread is kept, one left over from the last run is not.
#include <atomic>
#include <cstdint>

namespace rz {

class TCancelToken {
public:
    TCancelToken() = default;
    TCancelToken(const TCancelToken &) = delete;
    TCancelToken &operator=(const TCancelToken &) = delete;

    // Async-signal-safe.
    void Cancel() noexcept {
        m_requests.fetch_add(1);
        m_cancelled.store(true);
    }
    bool Cancelled() const noexcept { return m_cancelled.load(); }
    explicit operator bool() const noexcept { return Cancelled(); }
    // How many times Cancel was called.
    std::uint64_t Requests() const noexcept { return m_requests.load(); }
    // Clears the token when Cancel was called no more than seen times in all.
    void ClearUnlessRequestedSince(std::uint64_t seen) noexcept {
        if (m_requests.load() != seen) return;
        m_cancelled.store(false);
        // A Cancel between the look and the store above is not lost.
        if (m_requests.load() != seen) m_cancelled.store(true);
    }
    const std::atomic<bool> *Flag() const noexcept { return &m_cancelled; }

private:
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
                  "set from a signal handler");
    std::atomic<bool> m_cancelled{false};
    std::atomic<std::uint64_t> m_requests{0};
};

} // namespace rz
