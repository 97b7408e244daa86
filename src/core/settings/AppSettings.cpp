/*
 * Looks a setting up by name: the environment variable ROZORUZA_<KEY> wins, then the [settings]
 * section of rozoruza.conf in the program folder, then the caller's fallback. The parsed file
 * stays in one mutex-guarded cache until the program folder changes or ReloadSettings empties it,
 * so edits to the file show only after that.
 */
#include "settings/AppSettings.h"

#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace rz {
namespace {

struct TSettingsCache {
    std::string folder;
    bool loaded = false;
    std::map<std::string, std::string> values; // keys lower-cased
};

std::mutex g_mutex;
TSettingsCache g_cache;

// Reads the [settings] section of rozoruza.conf.
std::map<std::string, std::string> LoadFile(const std::string &path) {
    std::map<std::string, std::string> values;
    std::string text;
    try {
        text = ReadFileBytes(path);
    } catch (const EInOutError &) {
        // A file that cannot be read counts as one without settings, and Setting caches that empty
        // result as loaded.
        return values;
    }
    bool inSection = false;
    for (const auto &raw : SplitText(ReplaceAll(text, "\r", ""), "\n")) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            inSection = SameText(line.substr(1, line.size() - 2), "settings");
            continue;
        }
        auto eq = line.find('=');
        if (inSection && eq != std::string::npos)
            values[LowerCase(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
    }
    return values;
}

} // namespace

std::string Setting(const std::string &key, const std::string &fallback) {
    // Read outside the lock and not cached. A variable that is set but empty still wins and gives
    // an empty text, not the fallback.
    if (const char *env = std::getenv(("ROZORUZA_" + UpperCase(key)).c_str())) return env;
    std::lock_guard lock(g_mutex);
    std::string folder = ProgramFolder();
    if (!g_cache.loaded || g_cache.folder != folder) {
        g_cache.values = LoadFile(folder + "rozoruza.conf");
        g_cache.folder = folder;
        g_cache.loaded = true;
    }
    auto it = g_cache.values.find(LowerCase(key));
    return it == g_cache.values.end() ? fallback : it->second;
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
    // Only the tilde is cut and the slash stays, so ~/x becomes the home folder followed by /x.
    if (value.rfind("~/", 0) == 0) value = HomeFolder() + value.substr(1);
    return WithTrailingBackslash(value);
}

} // namespace rz
