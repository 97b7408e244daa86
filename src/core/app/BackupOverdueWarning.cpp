/*
 * Judges whether too many days have passed without a clean backup, and words the warning. The
 * overload taking plain values holds the rule; the other feeds it from the ini and the database.
 * Claiming the day's notice is a separate step that the text functions never take, so asking for
 * the text does not use it up.
 */
#include "app/BackupOverdueWarning.h"

#include "settings/Dm.h"
#include "toolkit/IniFile.h"

#include <algorithm>
#include <chrono>

namespace rz {

int OverdueWarningDays(const TIniFile &ini) {
    // Stays 64 bits wide until clamped, so a huge stored number ends at 365 instead of wrapping in
    // the cast; -5 becomes 0, which is off.
    const std::int64_t days = ini.ReadInteger("Config", OverdueDaysIniKey, DefaultOverdueDays);
    return static_cast<int>(std::clamp<std::int64_t>(days, 0, MaxOverdueDays));
}

void SetOverdueWarningDays(TIniFile &ini, int days) {
    ini.WriteInteger("Config", OverdueDaysIniKey, std::clamp(days, 0, MaxOverdueDays));
}

int WholeDaysSince(TDateTime moment, TDateTime now) {
    if (now <= moment) return 0;
    using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
    // The cast drops the fraction: 71 hours are 2 days, so a threshold of 3 is met only from 72
    // hours on.
    return static_cast<int>(std::chrono::duration_cast<Days>(now - moment).count());
}

std::string OverdueWarningText(int days) {
    return "Nenhum backup sem erros há " + std::to_string(days) + " dias!";
}

std::string OverdueWarning(std::optional<TDateTime> lastRunWithoutErrors, std::optional<TDateTime> installed,
                           int thresholdDays, TDateTime now) {
    if (thresholdDays <= 0) return {};
    const std::optional<TDateTime> since = lastRunWithoutErrors ? lastRunWithoutErrors : installed;
    if (!since) return {};
    const int days = WholeDaysSince(*since, now);
    if (days < thresholdDays) return {};
    return OverdueWarningText(days);
}

std::string OverdueWarning(Tdm &dm, const TIniFile &ini, TDateTime now) {
    const int threshold = OverdueWarningDays(ini);
    if (threshold <= 0) return {};
    const std::optional<TDateTime> good = dm.LastRunWithoutErrors();
    return OverdueWarning(good, good ? std::nullopt : dm.CreationMoment(), threshold, now);
}

bool ClaimOverdueNotice(TIniFile &ini, TDateTime now) {
    const std::string today = DateStamp(now);
    // Tests for a different date, not a later one, so a clock set back to another day claims a
    // notice too.
    if (ini.ReadString("Config", OverdueNoticeDayIniKey) == today) return false;
    ini.WriteString("Config", OverdueNoticeDayIniKey, today);
    return true;
}

} // namespace rz
