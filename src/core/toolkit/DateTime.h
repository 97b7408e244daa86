#pragma once
// Dates and times in the program's fixed formats (day/month/year, 24-hour
// clock) and an injectable clock, so schedules and ages can be tested.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rz {

using TDateTime = std::chrono::system_clock::time_point;
using TSteadyTime = std::chrono::steady_clock::time_point;

// Now(), replaceable in tests. Every time of day the programs read comes from
// here; file times come from the kernel and are never moved.
//
// The real clock is the system clock moved by the environment variable
// ROZORUZA_CLOCK_OFFSET, read once: seconds, negative or with a fraction
// ("-3600", "12.5"). The end-to-end tests start the programs with it to put a
// scheduled time a few seconds ahead instead of waiting for a real minute.
// A value that is not such a number (or more than a century) is ignored,
// with one line on standard error.
TDateTime Now();
void SetClockForTesting(std::function<TDateTime()> clock); // empty: the real clock

// The steady clock that spans and rates are measured on (a run's speed, how
// often its progress is shown), replaceable in tests: it never jumps with
// the time of day.
TSteadyTime SteadyNow();
void SetSteadyClockForTesting(std::function<TSteadyTime()> clock); // empty: the real clock

inline constexpr const char *ClockOffsetVariable = "ROZORUZA_CLOCK_OFFSET";
// The offset a ROZORUZA_CLOCK_OFFSET text gives; empty when it is not one.
std::optional<std::chrono::nanoseconds> ParseClockOffset(std::string_view text);

// Local broken-down time.
struct TLocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0; // weekday 0 = Sunday
};
TLocalTime ToLocal(TDateTime moment);

// Moments are held from 1900-01-01 to 2190-12-31 (UTC): inside that span any
// two of them can be subtracted without overflow. Dates outside it come from
// servers and files that mean "unknown" (1601, 9999).
//
// The moment of a local date and time; false when it lies outside that span.
bool TryFromLocal(const TLocalTime &local, TDateTime &moment);
// The same, clamped to the nearest end of the span.
TDateTime FromLocal(const TLocalTime &local);
// Seconds and nanoseconds since the Unix epoch (file times), clamped to the span.
TDateTime FromUnixTime(std::int64_t seconds, std::int64_t nanoseconds = 0);

// Formats with the tokens yyyy, yy, mmmm (month name), mmm, mm, dd, dddd (day
// name), ddd, hh, nn, ss; "mm" right after "hh" or "h" means minutes, as the
// program's format strings use it ("dd/mm/yyyy hh:mm:ss"). Other characters are copied.
std::string FormatDateTime(std::string_view format, TDateTime moment);
std::string DateTimeText(TDateTime moment);         // dd/mm/yyyy hh:mm:ss
std::string ElapsedText(std::chrono::seconds span); // hh:mm:ss
std::string DateStamp(TDateTime moment);            // yyyymmdd
std::string DateTimeStamp(TDateTime moment);        // yyyymmdd-hhnnss

extern const char *const LongMonthNames[12];
extern const char *const ShortMonthNames[12];
extern const char *const LongDayNames[7];
extern const char *const ShortDayNames[7];

} // namespace rz
