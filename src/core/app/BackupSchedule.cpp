/*
 * Decides when a backup falls due from up to four "HH:MM" texts in local time, and when the next
 * update check may start. A schedule object is polled with the current time and remembers the
 * minute it last fired and the end of the pause that follows a run. Update checks are claimed
 * before they start: the moment goes to the ini, and a check that did not conclude takes it back
 * out.
 */
#include "app/BackupSchedule.h"

#include "settings/Dm.h"
#include "toolkit/IniFile.h"

#include <algorithm>

namespace rz {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool SameMinute(const TLocalTime &a, const TLocalTime &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}

} // namespace

TDateTime AtTimeOfDay(TLocalTime day, int daysLater, const TScheduleTime &time) {
    day.day += daysLater; // mktime carries the overflow into month and year
    day.hour = time.Hour;
    day.minute = time.Minute;
    day.second = 0;
    return FromLocal(day);
}

// Needs exactly five characters, so "8:30" is rejected while "08:30" gives 8 and 30; "24:00" has
// the right form but fails the range test.
std::optional<TScheduleTime> ParseScheduleTime(std::string_view text) {
    if (text.size() != 5 || text[2] != ':' || !IsDigit(text[0]) || !IsDigit(text[1]) || !IsDigit(text[3]) ||
        !IsDigit(text[4]))
        return std::nullopt;
    TScheduleTime time{(text[0] - '0') * 10 + (text[1] - '0'), (text[3] - '0') * 10 + (text[4] - '0')};
    if (time.Hour > 23 || time.Minute > 59) return std::nullopt;
    return time;
}

TScheduleTimes ScheduleTimesOf(const TConfigRow &config) {
    return {config.Hora1, config.Hora2, config.Hora3, config.Hora4};
}

void BackupSchedule::SetTimes(const TScheduleTimes &times) {
    m_times = times;
}

// True only within second 0 of a scheduled minute, so the caller has to poll at least once a
// second. A time that passes while the gate is closed or the pause lasts is not made up later.
bool BackupSchedule::IsBackupDue(TDateTime now, TScheduleGate gate) {
    if (gate.Closed()) return false;
    if (m_pausedUntil && now < *m_pausedUntil) return false;
    const TLocalTime local = ToLocal(now);
    if (local.second != 0) return false;
    // Several polls can land in the same second; the date is compared too, so the same time fires
    // again tomorrow.
    if (m_lastFired && SameMinute(*m_lastFired, local)) return false;
    const bool scheduled = std::any_of(m_times.begin(), m_times.end(), [&](const std::string &text) {
        const auto time = ParseScheduleTime(text);
        return time && time->Hour == local.hour && time->Minute == local.minute;
    });
    if (!scheduled) return false;
    m_lastFired = local;
    return true;
}

void BackupSchedule::RunFinished(TDateTime now) {
    m_pausedUntil = now + std::chrono::duration_cast<TDateTime::duration>(PauseAfterRun);
}

std::optional<TDateTime> BackupSchedule::NextScheduledTime(TDateTime now) const {
    return rz::NextScheduledTime(m_times, now);
}

std::optional<TDateTime> NextScheduledTime(const TScheduleTimes &times, TDateTime now) {
    const TLocalTime today = ToLocal(now);
    std::optional<TDateTime> next;
    for (const std::string &text : times) {
        const auto time = ParseScheduleTime(text);
        if (!time) continue;
        TDateTime moment = AtTimeOfDay(today, 0, *time);
        // A time equal to now counts as passed: at 08:00:00 exactly, "08:00" gives tomorrow.
        if (moment <= now) moment = AtTimeOfDay(today, 1, *time);
        if (!next || moment < *next) next = moment;
    }
    return next;
}

bool IsUpdateCheckDue(std::optional<TDateTime> lastCheck, TDateTime now, TScheduleGate gate) {
    if (gate.Closed()) return false;
    if (!lastCheck) return true;
    // The distance is taken in both directions, so a stamp far in the future, as after the clock
    // was set back, does not block checks until that date.
    const auto span = now > *lastCheck ? now - *lastCheck : *lastCheck - now;
    return std::chrono::duration_cast<std::chrono::hours>(span).count() >= UpdateCheckIntervalHours;
}

bool ClaimUpdateCheck(TIniFile &ini, TDateTime now, TScheduleGate gate) {
    std::optional<TDateTime> lastCheck;
    TDateTime stamp{};
    // A missing or unreadable stamp leaves lastCheck empty, which makes the check due.
    if (TryParseDateTimeText(ini.ReadString("Config", "LastUpdate"), stamp)) lastCheck = stamp;
    if (!IsUpdateCheckDue(lastCheck, now, gate)) return false;
    ini.WriteDateTime("Config", "LastUpdate", now);
    return true;
}

bool UpdateCheckStamp::Claim(TIniFile &ini, TDateTime now, TScheduleGate gate) {
    // The start kept in memory still holds back a new claim after Finished has deleted the ini
    // key.
    if (m_lastStart && !IsUpdateCheckDue(m_lastStart, now, gate)) return false;
    if (!ClaimUpdateCheck(ini, now, gate)) return false;
    Started(now);
    return true;
}

void UpdateCheckStamp::Finished(TIniFile &ini, bool concluded) {
    if (!concluded) ini.DeleteKey("Config", "LastUpdate");
}

} // namespace rz
