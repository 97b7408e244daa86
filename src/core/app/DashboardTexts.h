#pragma once
// The texts of the main window's dashboard and tray icon that follow from
// values alone: the date of the last backup, the outcome band and the tray
// hints after a run. The window only displays them.
#include "toolkit/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rz {

class TIniFile;

inline constexpr const char *NoBackupYetText = "Nenhum backup realizado!";

// The date text of a moment against now, both read on the local calendar:
// "Hoje, às hh:nn" on today's date, "Ontem, às hh:nn" on the day before,
// "dd/mm/yyyy, às  hh:nn" otherwise (a moment in the future included).
// No moment gives "Nenhum backup realizado!".
std::string BackupDateText(std::optional<TDateTime> moment, TDateTime now);

// The last-backup text at start: ProgramIni "Config"/"UltimoBackup"; missing
// or unreadable gives "Nenhum backup realizado!".
std::string LastBackupDateText(const TIniFile &ini, TDateTime now);

// What the dashboard and the tray tell of the last backup: none before the
// first run that reached its final step, then success only when that run's
// error count reads exactly "0".
enum class TBackupOutcome { NoBackup, Success, Errors };
TBackupOutcome BackupOutcome(bool backupDone, const std::string &errorCountText);

// The outcome kept across restarts: ProgramIni "Config"/"UltimoBackup" says
// whether a run reached its final step and "Config"/"Erros" holds that run's
// error count (both written by the desktop program and the command line
// alike); keptErrorCount, the count the window kept, when "Erros" is missing.
TBackupOutcome KeptBackupOutcome(const TIniFile &ini, const std::string &keptErrorCount);

// The dashboard's band under the last backup: green for success, red for
// errors, none before the first backup.
struct TBackupOutcomeBand {
    bool Shown = true;
    bool Success = true;
    std::string Text; // the band's caption, with its two leading spaces; empty when not shown
};
TBackupOutcomeBand BackupOutcomeBand(TBackupOutcome outcome);

// The tray menu's first line: "Último backup: <date text> (<size>)" after a
// run without errors, "Erro no backup executado em <date text>" after one
// with errors, "Último backup: Nenhum backup realizado!" before any.
std::string TrayLastBackupLine(TBackupOutcome outcome, const std::string &dateText,
                               const std::string &sizeText);

// The tray hint after a run: "Último backup: <date text> (<archive size>)"
// when the run counted no error, else "Erro no backup executado em <date text>".
std::string TrayHintAfterRun(int errors, TDateTime finished, std::int64_t archiveBytes);

// The room on the local folder's disk, for the dashboard. Probed on a
// worker thread: a network share that stopped answering may hang statvfs.
struct TDestinationSpace {
    bool LocalCopy = false;      // the local copy is on
    bool NotMounted = false;     // a folder below a media root whose drive is not mounted
    std::int64_t FreeBytes = -1; // free to the user; -1 when unknown
};
// The free space of the nearest existing folder of the local folder.
TDestinationSpace ProbeDestinationSpace(bool localCopy, const std::string &localFolder);

// The dashboard's line for it, and whether it is a warning: less room than
// two archives the size of the last one, or the drive not mounted.
struct TDestinationSpaceLine {
    std::string Text;
    bool Warning = false;
};
TDestinationSpaceLine DestinationSpaceLine(const TDestinationSpace &space, std::int64_t lastArchiveBytes);

} // namespace rz
