#pragma once
// The program's clock (Now()) for a test, so that its result depends on no
// hour, date or time zone of the machine: the test chooses the local moment
// the clock starts at, and from there it runs on with the real time (waits,
// time-outs and durations stay real).
#include "toolkit/DateTime.h"

namespace rz::test {

// A local date and time.
TDateTime LocalMoment(int year, int month, int day, int hour, int minute = 0, int second = 0);

// Today's local date, read once per test process from the real clock, at a
// time of day: a clock started there gives every test of the process the
// same date, far from midnight when the hour is, and stays within a day of
// the times the kernel gives the files a test writes (retention ages, the
// creation of a database).
TDateTime TodayAt(int hour, int minute = 0, int second = 0, int daysLater = 0);

// Sets the program's clock for the object's life; the real clock again
// afterwards.
class TRunningClock {
public:
    explicit TRunningClock(TDateTime start);
    ~TRunningClock();
    TRunningClock(const TRunningClock &) = delete;
    TRunningClock &operator=(const TRunningClock &) = delete;

    // The clock shows start now and runs on from there.
    void Restart(TDateTime start);
};

// A clock that stands still at one moment for the object's life (a rule
// checked to the second); the real clock again afterwards.
class TFixedClock {
public:
    explicit TFixedClock(TDateTime moment);
    ~TFixedClock();
    TFixedClock(const TFixedClock &) = delete;
    TFixedClock &operator=(const TFixedClock &) = delete;
};

} // namespace rz::test
