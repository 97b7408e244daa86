#pragma once
// Retention in the local folder. Only names this program makes for this
// computer's archives are ever deleted (the other computers of a shared
// folder and the user's own files are left alone), an archive's age is the
// moment in its name (a copy or a clock once set wrong does not change it),
// and the newest archives made by runs without errors are kept whatever
// their age.
//
// Which archives came from runs without errors is kept in a small hidden
// file of the local folder itself, one per computer
// (".rozoruza-backups-sem-erros (COMPUTER)"): it travels with a removable
// drive, needs nothing of the file system (FAT and exFAT hold no extended
// attributes) and serves the command line's runs, which have no
// configuration database. It is written under a temporary name and renamed.
// An archive it does not list, or lists with another size, counts as one of
// a run with errors.
//
// Versions by calendar (off by default, beside the age rule): the newest
// archive of each of the D most recent days, W most recent weeks and M most
// recent months that have an archive stays, whatever its age. Days, weeks
// and months are those of the local calendar, read from the moment in the
// archive's name; a week is an ISO week, Monday to Sunday (the days of a
// week that spans a new year belong to the year of its Thursday). A period
// is represented by its newest archive of a run without errors, or by its
// newest archive when none of them is good. Periods without an archive (a
// holiday, a computer that was off) are skipped, not counted, so a pause
// never costs the versions kept before it. Names dated in the future take
// no period.
#include "toolkit/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rz {

class TIniFile;

// ProgramIni "Config"/"ManterMinimo": how many of the newest archives made by
// runs without errors retention keeps whatever their age (default 3; 0 keeps
// none of them for that reason).
inline constexpr const char *KeepMinimumIniKey = "ManterMinimo";
inline constexpr int DefaultKeepMinimum = 3;
inline constexpr int MaxKeepMinimum = 999;
// Missing or unreadable gives the default, a value out of range the nearest end.
int KeepMinimum(const TIniFile &ini);
void SetKeepMinimum(TIniFile &ini, int count);

// ProgramIni "Config" keys of the versions by calendar: how many days, weeks
// and months keep their newest archive (0, the default, keeps none for that
// reason; all three 0 is the calendar rule off).
inline constexpr const char *DailyVersionsIniKey = "ManterDiarios";
inline constexpr const char *WeeklyVersionsIniKey = "ManterSemanais";
inline constexpr const char *MonthlyVersionsIniKey = "ManterMensais";
inline constexpr int MaxCalendarVersions = 999;

struct TCalendarVersions {
    int daily = 0, weekly = 0, monthly = 0;
    bool On() const { return daily > 0 || weekly > 0 || monthly > 0; }
};
// Each count: missing or unreadable gives 0, a value out of range the nearest end.
TCalendarVersions CalendarVersions(const TIniFile &ini);
void SetCalendarVersions(TIniFile &ini, const TCalendarVersions &versions);

// The ISO week of a local date: its year (the year of the week's Thursday)
// times 100 plus its number (1 to 53).
int IsoWeekKey(int year, int month, int day);

// The record's file name for this computer (COMPUTER as archive names carry it).
std::string GoodArchivesRecordName(std::string_view computerPart);

struct TFolderFile {
    std::string name;
    std::int64_t size = 0;
};
// The regular files of a folder (links are not followed, hidden names left out).
std::vector<TFolderFile> FolderFiles(const std::string &folder);

// The archives of this computer the folder's record lists (name and size as
// they were when recorded); empty when there is no record.
std::vector<TFolderFile> ReadGoodArchives(const std::string &folder, std::string_view computerPart);
// Adds an archive of the folder to the record, dropping the entries whose
// archive is gone or has another size now. False with the reason when the
// record cannot be written.
bool RecordGoodArchive(const std::string &folder, const std::string &archiveName,
                       std::string_view computerPart, std::string *errorText = nullptr);

struct TRetentionRule {
    std::string computerPart; // this computer, as archive names carry it
    TDateTime now{};
    int days = 0;               // archives this many whole days old or more go
    int keepMinimum = 0;        // ... except the newest ones of runs without errors
    TCalendarVersions calendar; // ... and the versions by calendar
};

struct TRetentionPlan {
    // One entry per archive that goes: its archive file(s), then its
    // information file (an information file without its archive alone).
    std::vector<std::vector<std::string>> deleted;
    // Old enough, kept as one of the newest archives of runs without errors.
    std::vector<std::string> keptAsNewestGood;
    // Old enough, kept as a version by calendar: the name and the periods it
    // stands for ("diária", "semanal", "mensal", joined by ", ").
    std::vector<std::pair<std::string, std::string>> keptByCalendar;
    // Dated after now in their names: never deleted by age, never counted
    // among the newest good ones.
    std::vector<std::string> keptDatedInTheFuture;
};

// What retention does with the files of a folder given the recorded good
// archives. Names are file names of the folder.
TRetentionPlan PlanRetention(const std::vector<TFolderFile> &files, const std::vector<TFolderFile> &good,
                             const TRetentionRule &rule);

} // namespace rz
