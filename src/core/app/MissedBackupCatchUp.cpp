/*
 * Works out from given moments whether a scheduled backup was missed and which single moment a run
 * should make up for. MomentToMakeUp passes the last run's moment to LatestScheduledMomentIn and
 * keeps its answer, so a later question can only yield a newer moment. The jump detector holds
 * separate state: the clock pair of its previous call.
 */
#include "app/MissedBackupCatchUp.h"

#include "settings/Dm.h"
#include "toolkit/IniFile.h"

#include <algorithm>

namespace rz {

bool CatchUpEnabled(const TIniFile &ini) {
    return ini.ReadBool("Config", CatchUpIniKey, false);
}

void SetCatchUpEnabled(TIniFile &ini, bool enabled) {
    ini.WriteBool("Config", CatchUpIniKey, enabled);
}

std::optional<TDateTime> LatestScheduledMomentIn(const TScheduleTimes &times, TDateTime since,
                                                 TDateTime now) {
    if (now <= since) return std::nullopt;
    const TLocalTime today = ToLocal(now);
    std::optional<TDateTime> latest;
    for (const std::string &text : times) {
        const auto time = ParseScheduleTime(text);
        if (!time) continue;
        // Today's moment, or yesterday's when today's is still ahead.
        TDateTime moment = AtTimeOfDay(today, 0, *time);
        // With times 08:00 and 18:00 and now at 10:00, 18:00 moves back to yesterday while 08:00
        // stays today, so 08:00 wins.
        if (moment > now) moment = AtTimeOfDay(today, -1, *time);
        if (!latest || moment > *latest) latest = moment;
    }
    if (!latest || *latest <= since) return std::nullopt;
    return latest;
}

std::optional<TDateTime> LastRunMoment(const TIniFile &ini, const TConfigRow &config) {
    std::optional<TDateTime> last = config.IUBackup;
    TDateTime finished{};
    if (TryParseDateTimeText(ini.ReadString("Config", "UltimoBackup"), finished) &&
        (!last || finished > *last))
        last = finished;
    return last;
}

std::string CatchUpRunLine(TDateTime missedMoment) {
    return "Recuperando o backup perdido do horário de " + FormatDateTime("dd/mm/yyyy hh:nn", missedMoment);
}

std::optional<TDateTime> MissedBackupCatchUp::MomentToMakeUp(bool enabled, const TScheduleTimes &times,
                                                             std::optional<TDateTime> lastRun, TDateTime now,
                                                             TScheduleGate gate) {
    if (!enabled || gate.Closed() || !lastRun) return std::nullopt;
    const auto missed = LatestScheduledMomentIn(times, *lastRun, now);
    // An older moment is refused too, not just the same one; it can turn up when the times are
    // edited or the clock is set back.
    if (!missed || (m_lastMadeUp && *missed <= *m_lastMadeUp)) return std::nullopt;
    m_lastMadeUp = missed;
    return missed;
}

bool WallClockJumpDetector::Jumped(TDateTime wall, std::chrono::steady_clock::time_point steady) {
    bool jumped = false;
    if (m_lastWall && m_lastSteady) {
        const auto wallSpan = wall - *m_lastWall;
        const auto steadySpan = std::chrono::duration_cast<TDateTime::duration>(steady - *m_lastSteady);
        // Taken as an absolute difference, so a clock set back counts as well: 7200 s of wall time
        // against 5 s of steady time drifts 7195 s, above the 60 s allowed.
        const auto drift = wallSpan > steadySpan ? wallSpan - steadySpan : steadySpan - wallSpan;
        jumped = drift > Tolerance;
    }
    m_lastWall = wall;
    m_lastSteady = steady;
    return jumped;
}

} // namespace rz
