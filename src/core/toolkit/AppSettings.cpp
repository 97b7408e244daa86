/*
 * Looks up settings by key, trying the environment first and then the cached ini file of the
 * program folder. The other readers all go through Setting, so they share its precedence and its
 * cache, which g_mutex guards.
 */
#include "toolkit/AppSettings.h"

#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace rz {
namespace {

// rozoruza.conf of the current program folder, read once.
struct TSettingsCache {
    std::string folder;
    std::unique_ptr<TIniFile> file;
};

std::mutex g_mutex;
TSettingsCache g_cache;

} // namespace

std::string Setting(const std::string &key, const std::string &fallback) {
    // ApiHost is looked up as ROZORUZA_APIHOST. A variable that is set but empty still wins over
    // the file and the fallback.
    if (const char *env = std::getenv(("ROZORUZA_" + UpperCase(key)).c_str())) return env;
    std::lock_guard lock(g_mutex);
    std::string folder = ProgramFolder();
    // A changed program folder forces a new read; edits to the same file stay unseen until
    // ReloadSettings.
    if (!g_cache.file || g_cache.folder != folder) {
        g_cache.file = std::make_unique<TIniFile>(folder + "rozoruza.conf");
        g_cache.folder = folder;
    }
    return g_cache.file->ReadString("settings", key, fallback);
}

std::string RequiredSetting(const std::string &key) {
    std::string value = Setting(key);
    if (IsBlank(value))
        throw ESettingMissing("Configuração incompleta: a chave " + key + " não está definida no arquivo " +
                              ProgramFolder() + "rozoruza.conf (seção [settings]).");
    return value;
}

int SettingInt(const std::string &key, int fallback) {
    std::int64_t v = 0;
    return TryParseInt(Setting(key), v) ? static_cast<int>(v) : fallback;
}

void ReloadSettings() {
    std::lock_guard lock(g_mutex);
    g_cache = {};
}

std::string StagingRoot() {
    std::string value = Setting(conf::StagingFolder);
    if (IsBlank(value)) return WithTrailingBackslash(CacheHome() + "/RO-ZORUZA");
    value = ReplaceAll(value, "$XDG_CACHE_HOME", CacheHome());
    value = ReplaceAll(value, "$HOME", HomeFolder());
    // Only a leading "~/" is expanded, and substr(1) keeps its slash: "~/x" becomes the home
    // folder plus "/x".
    if (value.rfind("~/", 0) == 0) value = HomeFolder() + value.substr(1);
    return WithTrailingBackslash(value);
}

} // namespace rz
