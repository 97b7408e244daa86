#pragma once
// Catch-up of scheduled backups missed while the computer was off or asleep.
//
// The schedule itself skips a time that passes without a tick. With the
// catch-up on (ProgramIni "Config"/"RecuperarBackups", off by default), the
// desktop program asks once after its first activation and again when the
// computer resumes whether a scheduled time passed since the last run; if
// so, one run makes up for the latest time missed, however many were missed.
// Pure logic over given moments, so that it is tested without waiting.
#include "app/BackupSchedule.h"
#include "toolkit/DateTime.h"

#include <chrono>
#include <optional>
#include <string>

namespace rz {

class TIniFile;
struct TConfigRow;

// ProgramIni "Config" keys of this computer's catch-up preference.
inline constexpr const char *CatchUpIniKey = "RecuperarBackups";
bool CatchUpEnabled(const TIniFile &ini); // missing: off
void SetCatchUpEnabled(TIniFile &ini, bool enabled);

// The latest moment of a scheduled time (HORA1..HORA4 as stored) in the span
// (since, now]; empty when the span holds none. Times that are not a time of
// day never count.
std::optional<TDateTime> LatestScheduledMomentIn(const TScheduleTimes &times, TDateTime since, TDateTime now);

// When the last run happened, as the run procedure records it: the later of
// ProgramIni "Config"/"UltimoBackup" (written when a run reaches its final
// step) and CONFIG IUBACKUP (written when any run that started has ended).
// Empty when neither holds a moment.
std::optional<TDateTime> LastRunMoment(const TIniFile &ini, const TConfigRow &config);

// The message line a catch-up run starts with.
std::string CatchUpRunLine(TDateTime missedMoment);

class MissedBackupCatchUp {
public:
    // The scheduled moment to make up for now, or empty. lastRun is the last
    // run's moment (LastRunMoment); when no run ever happened the caller
    // passes the installation's moment instead, and with neither nothing is
    // made up. Nothing is made up when the catch-up is off, while the gate is
    // closed (asked again later), when a run happened after the latest
    // scheduled moment, or when that moment was already answered once by
    // this object.
    std::optional<TDateTime> MomentToMakeUp(bool enabled, const TScheduleTimes &times,
                                            std::optional<TDateTime> lastRun, TDateTime now,
                                            TScheduleGate gate);

    // The moment answered last (empty before the first answer).
    std::optional<TDateTime> LastMadeUp() const { return m_lastMadeUp; }

private:
    std::optional<TDateTime> m_lastMadeUp;
};

// Notices the computer's return from sleep (or a clock set by hand) between
// two ticks of a timer: the wall clock moved more than Tolerance away from
// the steady clock, which on Linux stands still while the system sleeps.
class WallClockJumpDetector {
public:
    static constexpr std::chrono::seconds Tolerance{60};

    // Called by every tick; true when the wall clock jumped since the last
    // call (never on the first call).
    bool Jumped(TDateTime wall, std::chrono::steady_clock::time_point steady);

private:
    std::optional<TDateTime> m_lastWall;
    std::optional<std::chrono::steady_clock::time_point> m_lastSteady;
};

} // namespace rz
