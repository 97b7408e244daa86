#pragma once
// When the unattended work of the desktop program is due: the four scheduled
// backup times (HORA1..HORA4) and the automatic update check. Pure logic over
// a given local time, so that the window's timers only ask and the rules are
// tested without waiting for real minutes.
#include "toolkit/DateTime.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rz {

class TIniFile;
struct TConfigRow;

// The window's gate flags: busy (first activation not finished, settings
// window open) and a backup run active. Either one makes the timers skip.
struct TScheduleGate {
    bool Busy = false;
    bool Running = false;
    bool Closed() const { return Busy || Running; }
};

// A time of day of the schedule, as stored: exactly two hour digits, ":",
// two minute digits, a real time of day ("00:00" to "23:59"). Anything else
// ("25:00", "8:30", " 8:30", "", "  :  ") is not a time and never fires.
struct TScheduleTime {
    int Hour = 0;
    int Minute = 0;
    bool operator==(const TScheduleTime &) const = default;
};
std::optional<TScheduleTime> ParseScheduleTime(std::string_view text);

// The moment of a time of day on the local date of day, daysLater days later
// (negative: earlier); the calendar carries over months and years.
TDateTime AtTimeOfDay(TLocalTime day, int daysLater, const TScheduleTime &time);

using TScheduleTimes = std::array<std::string, 4>;
TScheduleTimes ScheduleTimesOf(const TConfigRow &config); // HORA1..HORA4 as stored

// The scheduled-backup rule. A time fires during its second HH:MM:00 only,
// and once: the timer must tick more often than once a second (900 ms). A
// second that passes without a tick (sleep, heavy load), or while the gate is
// closed, is skipped, not postponed. "00:00" fires at midnight.
class BackupSchedule {
public:
    // Pause after a run ends before the schedule is asked again.
    static constexpr std::chrono::milliseconds PauseAfterRun{1000};

    BackupSchedule() = default;
    explicit BackupSchedule(const TScheduleTimes &times) { SetTimes(times); }

    // New times (after the settings window); what already fired stays remembered.
    void SetTimes(const TScheduleTimes &times);
    const TScheduleTimes &Times() const { return m_times; }

    // Asked by every tick of the schedule timer. True means: start a run now.
    // The answer true is given once per scheduled minute; the caller then
    // starts the run (or finds it refused) and calls RunFinished.
    bool IsBackupDue(TDateTime now, TScheduleGate gate);

    // The run started by a due time has ended (normally, with an error, or
    // refused at once): ticks before now + PauseAfterRun answer false.
    void RunFinished(TDateTime now);

    // The next moment a configured time would fire strictly after now: today
    // when one is still ahead, else the earliest one tomorrow. Empty when no
    // time is configured.
    std::optional<TDateTime> NextScheduledTime(TDateTime now) const;

private:
    TScheduleTimes m_times;
    std::optional<TDateTime> m_pausedUntil;
    std::optional<TLocalTime> m_lastFired; // the scheduled minute that fired last
};

// The same rule over any list of times, for one-off questions (the status
// command): the next firing moment after now, empty when none.
std::optional<TDateTime> NextScheduledTime(const TScheduleTimes &times, TDateTime now);

// The automatic update check: due when the whole number of hours between
// the last check and now (either way round, fractions dropped) is 2 or more;
// never while the gate is closed. No last check means due.
constexpr int UpdateCheckIntervalHours = 2;
bool IsUpdateCheckDue(std::optional<TDateTime> lastCheck, TDateTime now, TScheduleGate gate);

// The update tick's stamp handling over ProgramIni "Config"/"LastUpdate":
// when a check is due, writes now as the stamp before the check runs (so a
// failed check also waits two hours) and returns true; else changes nothing.
bool ClaimUpdateCheck(TIniFile &ini, TDateTime now, TScheduleGate gate);

// The update checks of one process over that stamp. A check that ends
// without a verdict (it failed, or refused what it found) takes the stamp
// out of the file, so that the next start of the program checks at once
// rather than two hours after a refused update; this process still waits
// two hours after the start of its last check, whatever its end.
class UpdateCheckStamp {
public:
    // As ClaimUpdateCheck; a check of this process less than two hours ago
    // also makes it not due. A claimed check counts as started.
    bool Claim(TIniFile &ini, TDateTime now, TScheduleGate gate);
    // A check starts now (the automatic one, or one asked for).
    void Started(TDateTime now) { m_lastStart = now; }
    // The check ended; concluded: it found the program up to date or an
    // install is under way.
    void Finished(TIniFile &ini, bool concluded);

private:
    std::optional<TDateTime> m_lastStart;
};

} // namespace rz
