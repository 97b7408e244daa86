#pragma once
// The preferences of this computer kept in ROZoruza.ini section "Config", in
// one table: key, kind, range and default. "rozoruza-cli config" shows and
// sets them through it, with the same checks the settings window and the
// first-run assistant apply; a value out of range or of the wrong kind is
// refused with a message that names the key and the range.
#include <string>
#include <vector>

namespace rz {

class TIniFile;

// The global exclusion patterns (see settings/Validation.h): every folder of
// the backup gets them besides its own. Stored separated by ";"; a missing
// key gives DefaultGlobalExclusions(), an empty one no global pattern.
inline constexpr const char *GlobalExclusionsIniKey = "ExclusoesGlobais";
std::vector<std::string> GlobalExclusions(const TIniFile &ini);
void SetGlobalExclusions(TIniFile &ini, const std::vector<std::string> &patterns);

// The file system of the local folder when it lies on a drive of its own: its
// UUID, recorded by the first copy without errors, and the local folder it was
// recorded for. A later run that finds another file system there copies
// nothing; emptying the UUID accepts the next drive. A change of local folder
// makes the record not apply: the next good copy records the new drive.
inline constexpr const char *LocalDriveUuidIniKey = "UnidadeLocalUUID";
inline constexpr const char *LocalDriveFolderIniKey = "UnidadeLocalPasta";
struct TLocalDriveRecord {
    std::string uuid;   // empty: no drive recorded (the next good copy records one)
    std::string folder; // the local folder it belongs to
};
TLocalDriveRecord LocalDriveRecord(const TIniFile &ini);
void SetLocalDriveRecord(TIniFile &ini, const TLocalDriveRecord &record);
// The UUID that applies to a local folder: the recorded one when it was
// recorded for that folder (trailing "/" ignored), else empty.
std::string ExpectedLocalDrive(const TIniFile &ini, const std::string &localFolder);

enum class TLocalSettingKind {
    Switch,      // 1 or 0 (true/false, sim/não)
    Count,       // a whole number in [minimum, maximum]
    Patterns,    // exclusion patterns separated by ";"
    DriveUuid,   // a file system UUID, or empty
    KeptBySystem // written by the program only
};

struct TLocalSetting {
    const char *key;
    TLocalSettingKind kind;
    int minimum = 0, maximum = 0;
    int fallback = 0;    // a missing Switch or Count
    const char *caption; // what it is, in the user's words
};

// Every key, in the order "config" shows them.
const std::vector<TLocalSetting> &LocalSettings();
// The entry of a key (any letter case), or null.
const TLocalSetting *FindLocalSetting(const std::string &key);
// The value as "config" shows it: a Switch as true/false, a Count as read
// (missing or unreadable: the default; out of range: the nearest end), the
// patterns joined by ";", texts as stored.
std::string LocalSettingText(const TIniFile &ini, const TLocalSetting &setting);
// Empty when the text is a value of the key, else the message that refuses
// it (naming the key; for a Count, its range).
std::string LocalSettingValueError(const TLocalSetting &setting, const std::string &value);
// Checks and writes the value (in the form LocalSettingText reads back);
// false with the message in error, and the file unchanged, when refused.
bool SetLocalSetting(TIniFile &ini, const std::string &key, const std::string &value, std::string &error);

} // namespace rz
