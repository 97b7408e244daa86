/*
 * Reads, checks and writes the program's settings in one ini section, driven by a table that gives
 * each key its kind, range, fallback and caption. A change by key goes through SetLocalSetting,
 * which looks the key up, validates the text by its kind and only then stores it; LocalSettingText
 * gives the current value back as text. The exclusion patterns and the drive record also have
 * functions of their own, which write what they are given without those checks.
 */
#include "app/LocalSettings.h"

#include "app/BackupOverdueWarning.h"
#include "app/MissedBackupCatchUp.h"
#include "engine/Retention.h"
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>

namespace rz {

namespace {

constexpr const char *Section = "Config";

// Checks the characters and the length, not the grouping, because file systems write their
// identifiers differently: "1A2B-3C4D" on FAT, 36 characters on ext4. Empty text passes too, which
// is how the registered drive can be cleared.
bool IsUuidText(const std::string &text) {
    if (text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
}

} // namespace

std::vector<std::string> GlobalExclusions(const TIniFile &ini) {
    // The test is for the key, not its content: only a missing key brings the defaults, so a list
    // that was emptied on purpose does not turn back into them.
    if (!ini.ValueExists(Section, GlobalExclusionsIniKey)) return DefaultGlobalExclusions();
    std::vector<std::string> patterns;
    // A pattern that can no longer be stored (a hand edit) is left out, never applied half-read.
    for (const std::string &p : SplitExclusionList(ini.ReadString(Section, GlobalExclusionsIniKey)))
        if (ExclusionPatternError(p).empty()) patterns.push_back(p);
    return patterns;
}

void SetGlobalExclusions(TIniFile &ini, const std::vector<std::string> &patterns) {
    ini.WriteString(Section, GlobalExclusionsIniKey, JoinExclusionList(patterns));
}

TLocalDriveRecord LocalDriveRecord(const TIniFile &ini) {
    return {Trim(ini.ReadString(Section, LocalDriveUuidIniKey)),
            ini.ReadString(Section, LocalDriveFolderIniKey)};
}

void SetLocalDriveRecord(TIniFile &ini, const TLocalDriveRecord &record) {
    // Were only the first key to reach the file, ExpectedLocalDrive would pair the new drive with
    // the old folder.
    TIniFile::TDeferredWrites together(ini); // the two keys in one write
    ini.WriteString(Section, LocalDriveUuidIniKey, record.uuid);
    ini.WriteString(Section, LocalDriveFolderIniKey, record.folder);
}

std::string ExpectedLocalDrive(const TIniFile &ini, const std::string &localFolder) {
    const TLocalDriveRecord record = LocalDriveRecord(ini);
    // An empty result tells the caller that no particular drive is expected.
    if (record.uuid.empty() || IsBlank(localFolder)) return {};
    // The identifier holds only for the folder it was recorded with. A record for /media/usb/bk
    // still applies to "/media/usb/bk/", but once the local folder is changed to another path it
    // is ignored.
    return WithoutTrailingSlash(Trim(record.folder)) == WithoutTrailingSlash(Trim(localFolder))
               ? record.uuid
               : std::string();
}

const std::vector<TLocalSetting> &LocalSettings() {
    using K = TLocalSettingKind;
    // Each row gives key, kind, minimum, maximum, fallback and caption; the zeros of pattern and
    // drive rows are unused, as those kinds have no range. The table is built on the first call
    // and never changes, so the pointers from FindLocalSetting stay valid while the program runs.
    static const std::vector<TLocalSetting> settings = {
        {"Debug", K::Switch, 0, 1, 0, "Mostrar informações detalhadas no arquivo de mensagens"},
        {"MostrarGuiaMens", K::Switch, 0, 1, 0, "Mostrar as mensagens no momento do backup"},
        {CatchUpIniKey, K::Switch, 0, 1, 0,
         "Executar os backups perdidos quando o computador estava desligado"},
        {OverdueDaysIniKey, K::Count, 0, MaxOverdueDays, DefaultOverdueDays,
         "Avisar quando não houver backup sem erros há N dias (0: não avisar)"},
        {KeepMinimumIniKey, K::Count, 0, MaxKeepMinimum, DefaultKeepMinimum,
         "Manter sempre os N backups sem erros mais recentes"},
        {DailyVersionsIniKey, K::Count, 0, MaxCalendarVersions, 0, "Versões por calendário: backups diários"},
        {WeeklyVersionsIniKey, K::Count, 0, MaxCalendarVersions, 0,
         "Versões por calendário: backups semanais"},
        {MonthlyVersionsIniKey, K::Count, 0, MaxCalendarVersions, 0,
         "Versões por calendário: backups mensais"},
        {"ReaproveitarCompactacao", K::Switch, 0, 1, 1, "Reaproveitar a compactação do backup anterior"},
        {GlobalExclusionsIniKey, K::Patterns, 0, 0, 0,
         "Excluir de todas as pastas (padrões separados por ;)"},
        {LocalDriveUuidIniKey, K::DriveUuid, 0, 0, 0,
         "Unidade da pasta local (vazio: aceita a próxima unidade conectada)"},
        {LocalDriveFolderIniKey, K::KeptBySystem, 0, 0, 0, "Pasta local da unidade registrada"},
    };
    return settings;
}

const TLocalSetting *FindLocalSetting(const std::string &key) {
    for (const TLocalSetting &s : LocalSettings())
        if (SameText(s.key, Trim(key))) return &s;
    return nullptr;
}

std::string LocalSettingText(const TIniFile &ini, const TLocalSetting &s) {
    switch (s.kind) {
    case TLocalSettingKind::Switch:
        return ini.ReadBool(Section, s.key, s.fallback != 0) ? "true" : "false";
    case TLocalSettingKind::Count:
        // A number outside the range, as a hand edit can leave it, is shown at the nearest limit:
        // -5 reads as 0 where the minimum is 0. The file keeps what it holds.
        return std::to_string(
            std::clamp<std::int64_t>(ini.ReadInteger(Section, s.key, s.fallback), s.minimum, s.maximum));
    case TLocalSettingKind::Patterns:
        // Gives the patterns in force, not the raw text: the defaults when the key is missing, and
        // without entries that fail validation.
        return JoinExclusionList(GlobalExclusions(ini));
    default:
        return ini.ReadString(Section, s.key);
    }
}

std::string LocalSettingValueError(const TLocalSetting &s, const std::string &value) {
    const std::string key = s.key;
    switch (s.kind) {
    case TLocalSettingKind::Switch: {
        bool b = false;
        return ParseBoolText(value, b) ? std::string()
                                       : "Valor inválido para " + key + ": use true/false ou sim/não.";
    }
    case TLocalSettingKind::Count: {
        std::int64_t n = 0;
        if (TryParseInt(Trim(value), n) && n >= s.minimum && n <= s.maximum) return {};
        return "Valor inválido para " + key + ": informe um número inteiro de " + std::to_string(s.minimum) +
               " a " + std::to_string(s.maximum) + ".";
    }
    case TLocalSettingKind::Patterns:
        // Checked on the whole text before it is split, since an ini value occupies a single line
        // and a line break would cut the list short.
        if (HasControlCharacters(value))
            return "O valor de " + key +
                   " não aceita caracteres de controle, como quebras de linha e tabulações.";
        return ExclusionListError(SplitExclusionList(value));
    case TLocalSettingKind::DriveUuid:
        if (IsUuidText(Trim(value))) return {};
        return "Valor inválido para " + key +
               ": informe o UUID do sistema de arquivos (dígitos hexadecimais e \"-\") ou vazio para aceitar "
               "a "
               "próxima unidade conectada.";
    case TLocalSettingKind::KeptBySystem:
        // Every value is refused, which is what keeps SetLocalSetting from writing such a key;
        // SetLocalDriveRecord writes it directly.
        return "A chave " + key + " é mantida pelo próprio sistema e não pode ser alterada.";
    }
    return {};
}

bool SetLocalSetting(TIniFile &ini, const std::string &key, const std::string &value, std::string &error) {
    const TLocalSetting *s = FindLocalSetting(key);
    if (!s) {
        error = "Chave desconhecida: " + key + ". Use \"config\" para ver as chaves.";
        return false;
    }
    // For a known key this also clears an earlier message, so on success error is empty. Nothing
    // has been written when a check fails.
    error = LocalSettingValueError(*s, value);
    if (!error.empty()) return false;
    switch (s->kind) {
    case TLocalSettingKind::Switch: {
        bool b = false;
        // The result can go unchecked because the validation above parsed the same text. Without
        // that check, an unreadable value would be stored as false here and as 0 for a count.
        ParseBoolText(value, b);
        ini.WriteBool(Section, s->key, b);
        break;
    }
    case TLocalSettingKind::Count: {
        std::int64_t n = 0;
        TryParseInt(Trim(value), n);
        ini.WriteInteger(Section, s->key, n);
        break;
    }
    case TLocalSettingKind::Patterns:
        SetGlobalExclusions(ini, SplitExclusionList(value));
        break;
    // Only the drive identifier arrives here, as the keys kept by the system failed validation.
    // Storing it empty leaves the recorded folder in place, but ExpectedLocalDrive then expects no
    // drive.
    default:
        ini.WriteString(Section, s->key, Trim(value));
        break;
    }
    return true;
}

} // namespace rz
