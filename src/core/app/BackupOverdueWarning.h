#pragma once
// The warning that no backup without errors exists for days: every run may
// fail for weeks while nobody looks at the tray. The threshold is a
// preference of this computer, ProgramIni "Config"/"AvisarSemBackupDias"
// (default 3 days, 0 turns the warning off); the desktop program shows the
// warning on its dashboard and tray hint and in an error notice at most once
// a calendar day, and "rozoruza-cli status" prints it.
//
// What counts: the newest LOGS record with SUCESSO true (a run with errors
// does not reset the count); when there is none, the age of the
// installation, that is the creation of the configuration database
// ROZORUZA.FDB, which the installer makes.
#include "toolkit/DateTime.h"

#include <optional>
#include <string>

namespace rz {

class TIniFile;
class Tdm;

inline constexpr const char *OverdueDaysIniKey = "AvisarSemBackupDias";
inline constexpr const char *OverdueNoticeDayIniKey = "AvisoSemBackupData";
inline constexpr int DefaultOverdueDays = 3;
inline constexpr int MaxOverdueDays = 365;

// The threshold in days, 0 (off) to MaxOverdueDays; missing or unreadable
// gives the default, a value out of range the nearest end.
int OverdueWarningDays(const TIniFile &ini);
void SetOverdueWarningDays(TIniFile &ini, int days);

// Whole days (periods of 24 hours) from a moment to now; 0 when the moment
// is not in the past.
int WholeDaysSince(TDateTime moment, TDateTime now);

// "Nenhum backup sem erros há N dias!", the same form for every N.
std::string OverdueWarningText(int days);

// The warning's text, or empty when none applies: the threshold is 0, or
// fewer whole days than the threshold passed since the last run without
// errors (when there was one) or else since the installation (unknown:
// none).
std::string OverdueWarning(std::optional<TDateTime> lastRunWithoutErrors, std::optional<TDateTime> installed,
                           int thresholdDays, TDateTime now);

// The same over the stored history and ini: what the dashboard and
// "rozoruza-cli status" show. Reads LOGS (dates only) and the database's
// creation; the caller must own the database at the moment.
std::string OverdueWarning(Tdm &dm, const TIniFile &ini, TDateTime now);

// The once-a-day rule of the warning's notice, over ProgramIni
// "Config"/"AvisoSemBackupData" (the local date, yyyymmdd, it was last
// shown): when it was not shown on now's date, writes that date and returns
// true; else changes nothing.
bool ClaimOverdueNotice(TIniFile &ini, TDateTime now);

} // namespace rz
