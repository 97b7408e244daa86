/*
 * Turns stored values and given moments into the Portuguese texts and flags that the dashboard and
 * tray show. Dates are compared by local day number; the state of the last backup is first reduced
 * to one of three outcomes, from which the band and the tray line are then chosen. The disk probe
 * is a separate step that asks the file system and leaves its findings in a plain struct, which
 * DestinationSpaceLine words later without touching the disk.
 */
#include "app/DashboardTexts.h"

#include "engine/ArchiveReuse.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <sys/stat.h>

#include <chrono>

namespace rz {

namespace {

// The local date of a moment as a day number, so that neighbouring days
// compare across month and year ends.
std::int64_t LocalDayNumber(TDateTime moment) {
    using namespace std::chrono;
    const TLocalTime t = ToLocal(moment);
    const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                              day{static_cast<unsigned>(t.day)}};
    // Counts calendar days, not elapsed hours: 1 March minus 28 February gives 1, or 2 in a leap
    // year, and a day of 23 or 25 hours at a clock change still counts as 1.
    return sys_days{date}.time_since_epoch().count();
}

} // namespace

std::string BackupDateText(std::optional<TDateTime> moment, TDateTime now) {
    if (!moment) return NoBackupYetText;
    const std::int64_t days = LocalDayNumber(now) - LocalDayNumber(*moment);
    const std::string time = FormatDateTime("hh:nn", *moment);
    // Only the date matters, not the hours between: 23:59 seen at 00:01 gives 1 and reads as
    // yesterday. A future day gives a negative number and falls through to the full date.
    if (days == 0) return "Hoje, às " + time;
    if (days == 1) return "Ontem, às " + time;
    return FormatDateTime("dd/mm/yyyy", *moment) + ", às  " + time; // two spaces, as the window always showed
}

std::string LastBackupDateText(const TIniFile &ini, TDateTime now) {
    TDateTime moment{};
    if (!TryParseDateTimeText(ini.ReadString("Config", "UltimoBackup"), moment)) return NoBackupYetText;
    return BackupDateText(moment, now);
}

TBackupOutcome BackupOutcome(bool backupDone, const std::string &errorCountText) {
    if (!backupDone) return TBackupOutcome::NoBackup;
    // Compared as text, so an empty count or "00" means errors; a caller holding a number must
    // pass it as plain "0".
    return errorCountText == "0" ? TBackupOutcome::Success : TBackupOutcome::Errors;
}

TBackupOutcome KeptBackupOutcome(const TIniFile &ini, const std::string &keptErrorCount) {
    TDateTime moment{};
    const bool done = TryParseDateTimeText(ini.ReadString("Config", "UltimoBackup"), moment);
    std::int64_t errors = 0;
    const std::string stored = ini.ReadString("Config", "Erros");
    // A stored number is brought to the exact text BackupOutcome compares: zero or less becomes
    // "0" and means success, 3 becomes "3". Empty or non-numeric text leaves the decision to the
    // window's count.
    if (!stored.empty() && TryParseInt(Trim(stored), errors))
        return BackupOutcome(done, errors > 0 ? std::to_string(errors) : "0");
    return BackupOutcome(done, keptErrorCount);
}

TBackupOutcomeBand BackupOutcomeBand(TBackupOutcome outcome) {
    switch (outcome) {
    case TBackupOutcome::NoBackup:
        return {false, false, {}};
    case TBackupOutcome::Success:
        return {true, true, "  Backup realizado com sucesso!"};
    default:
        return {true, false, "  Ocorreram erros no backup. Por favor, verifique!"};
    }
}

std::string TrayLastBackupLine(TBackupOutcome outcome, const std::string &dateText,
                               const std::string &sizeText) {
    switch (outcome) {
    case TBackupOutcome::NoBackup:
        return std::string("Último backup: ") + NoBackupYetText;
    case TBackupOutcome::Success:
        return "Último backup: " + dateText + " (" + sizeText + ")";
    default:
        return "Erro no backup executado em " + dateText;
    }
}

std::string TrayHintAfterRun(int errors, TDateTime finished, std::int64_t archiveBytes) {
    // The end of the run serves as its own now, so the day difference is 0 and the text reads
    // "Hoje, às hh:nn".
    const std::string date = BackupDateText(finished, finished);
    if (errors <= 0) return "Último backup: " + date + " (" + SizeText(archiveBytes) + ")";
    return "Erro no backup executado em " + date;
}

TDestinationSpace ProbeDestinationSpace(bool localCopy, const std::string &localFolder) {
    TDestinationSpace space;
    space.LocalCopy = localCopy && !IsBlank(localFolder);
    if (!space.LocalCopy) return space;
    const std::string folder = WithoutTrailingSlash(Trim(localFolder));
    // Must come before the climb below, which would otherwise find a parent folder of the absent
    // drive and report the room of the disk that holds it.
    if (IsUnmountedRemovablePath(folder)) {
        space.NotMounted = true;
        return space;
    }
    // A folder the first copy will create counts its disk's room.
    std::string existing = folder;
    struct stat st {};
    // With only /data present, /data/a/b climbs to /data. The tests for the empty path and "/" end
    // the loop even when nothing can be read; an empty rest is then probed as "/".
    while (!existing.empty() && existing != "/" && ::stat(existing.c_str(), &st) != 0)
        existing = ExtractFileDir(existing);
    space.FreeBytes = FreeDiskSpace(existing.empty() ? "/" : existing);
    return space;
}

TDestinationSpaceLine DestinationSpaceLine(const TDestinationSpace &space, std::int64_t lastArchiveBytes) {
    if (!space.LocalCopy) return {"Cópia local desligada", false};
    if (space.NotMounted) return {"Unidade da pasta local não conectada", true};
    // Tested before the comparison below, where -1 would pass for too little room and raise a
    // warning.
    if (space.FreeBytes < 0) return {"Desconhecido", false};
    const std::string free = SizeText(space.FreeBytes) + " livres";
    // After an archive of 10 GB, 19 GB free warns and 20 GB does not. A size of zero or less gives
    // nothing to compare with, so no warning follows.
    if (lastArchiveBytes > 0 && space.FreeBytes < 2 * lastArchiveBytes)
        return {free + ": menos que o espaço de 2 backups (" + SizeText(lastArchiveBytes) + " cada)", true};
    return {free, false};
}

} // namespace rz
