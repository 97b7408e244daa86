/*
 * Computes a doubling delay for wrong answers and keeps its state under a mutex. A wrong guess
 * raises the count and sets the moment until which answers wait; a right one clears both.
 */
#include "toolkit/GuessDelay.h"

#include <algorithm>

namespace rz {

std::chrono::seconds WrongGuessDelay::DelayAfter(int wrongGuesses) {
    if (wrongGuesses <= 0) return std::chrono::seconds(0);
    // 2^5 = 32 is already past the longest delay.
    const int doublings = std::min(wrongGuesses - 1, 5);
    // Three wrong guesses give 1 << 2 = 4 seconds; six give 32, cut to 30.
    return std::min(std::chrono::seconds(1LL << doublings), Longest);
}

std::chrono::seconds WrongGuessDelay::Wrong(TDateTime now) {
    std::lock_guard lock(m_mutex);
    // The count stops at 1000, so it cannot overflow; the delay peaks long before.
    if (m_wrong < 1000) ++m_wrong;
    const std::chrono::seconds delay = DelayAfter(m_wrong);
    m_until = now + delay;
    return delay;
}

void WrongGuessDelay::Right() {
    std::lock_guard lock(m_mutex);
    m_wrong = 0;
    m_until.reset();
}

std::chrono::milliseconds WrongGuessDelay::Remaining(TDateTime now) const {
    std::lock_guard lock(m_mutex);
    if (!m_until || now >= *m_until) return std::chrono::milliseconds(0);
    // A clock set back never makes the wait longer than the longest delay.
    return std::min(std::chrono::ceil<std::chrono::milliseconds>(*m_until - now),
                    std::chrono::milliseconds(Longest));
}

int WrongGuessDelay::WrongGuesses() const {
    std::lock_guard lock(m_mutex);
    return m_wrong;
}

WrongGuessDelay &ProtectionGuessDelay() {
    static WrongGuessDelay delay;
    return delay;
}

} // namespace rz
