/*
 * Replaces the program's clock through SetClockForTesting, either running on from a chosen moment
 * or standing still. There is one clock for the program, and both destructors go back to the real
 * one rather than to an earlier replacement, so these objects do not nest.
 */
#include "support/TestClock.h"

#include <chrono>

namespace rz::test {

TDateTime LocalMoment(int year, int month, int day, int hour, int minute, int second) {
    TLocalTime local;
    local.year = year;
    local.month = month;
    local.day = day;
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    return FromLocal(local);
}

TDateTime TodayAt(int hour, int minute, int second, int daysLater) {
    // Reads the system clock directly, not Now(), so a replaced clock cannot shift the date.
    static const TLocalTime today = ToLocal(std::chrono::system_clock::now());
    return LocalMoment(today.year, today.month, today.day + daysLater, hour, minute, second);
}

TRunningClock::TRunningClock(TDateTime start) {
    Restart(start);
}

TRunningClock::~TRunningClock() {
    SetClockForTesting({});
}

void TRunningClock::Restart(TDateTime start) {
    const auto origin = std::chrono::steady_clock::now();
    // Both values are captured by copy because the function outlives this call. With start at
    // 10:00:00, a reading 90 seconds later gives 10:01:30, even if the system clock is changed
    // meanwhile.
    SetClockForTesting([start, origin] {
        return start +
               std::chrono::duration_cast<TDateTime::duration>(std::chrono::steady_clock::now() - origin);
    });
}

TFixedClock::TFixedClock(TDateTime moment) {
    SetClockForTesting([moment] { return moment; });
}

TFixedClock::~TFixedClock() {
    SetClockForTesting({});
}

} // namespace rz::test
