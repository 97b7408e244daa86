#pragma once
// Dates and times in the program's fixed formats (day/month/year, 24-hour
// clock) and an injectable clock, so schedules and ages can be tested.
#include <chrono>
#include <functional>
#include <string>

namespace rz {

using TDateTime = std::chrono::system_clock::time_point;

// Now(), replaceable in tests.
TDateTime Now();
void SetClockForTesting(std::function<TDateTime()> clock); // empty: the real clock

// Local broken-down time.
struct TLocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0; // weekday 0 = Sunday
};
TLocalTime ToLocal(TDateTime moment);
TDateTime FromLocal(const TLocalTime &local);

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
