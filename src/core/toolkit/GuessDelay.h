#pragma once
// Wrong answers to a password question are answered ever more slowly: after
// the n-th wrong guess in a row no answer is taken for 2^(n-1) seconds (1, 2,
// 4 … at most 30 s); a right one starts the count again. Times come from the
// program's clock (Now()), so tests move through the delays without waiting.
#include "toolkit/DateTime.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace rz {

class WrongGuessDelay {
public:
    static constexpr std::chrono::seconds Longest{30};
    // The delay earned by the given number of wrong guesses in a row (0: none).
    static std::chrono::seconds DelayAfter(int wrongGuesses);

    // A wrong guess at now: returns the delay it earned.
    std::chrono::seconds Wrong(TDateTime now);
    // A right guess: the count starts again.
    void Right();
    // How long from now until an answer is taken again (zero: at once).
    std::chrono::milliseconds Remaining(TDateTime now) const;
    int WrongGuesses() const;

private:
    mutable std::mutex m_mutex;
    int m_wrong = 0;
    std::optional<TDateTime> m_until;
};

// The settings-protection password's delay, one for the whole process.
WrongGuessDelay &ProtectionGuessDelay();

} // namespace rz
