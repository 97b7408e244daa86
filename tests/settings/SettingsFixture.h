#pragma once
// A private program folder per test: its own rozoruza.conf, ROZORUZA_HOME and
// Firebird lock folder, removed afterwards. Nothing is shared between test
// processes, so ctest -j runs them side by side.
#include "settings/AppSettings.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace rz::test {

inline std::string SourceFile(const std::string &relative) {
    return std::string(RZ_TESTS_DIR) + "/../" + relative;
}

// A fresh folder below the system's temporary folder, with trailing "/".
inline std::string MakeTempFolder(const std::string &prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ + "/";
}

// The embedded engine reads FIREBIRD_LOCK once, at its first use in the
// process: one private lock folder per test process.
inline void UsePrivateFirebirdLock() {
    static const std::string lock = [] {
        std::string folder = MakeTempFolder("rz-fblock");
        ::setenv("FIREBIRD_LOCK", folder.c_str(), 1);
        // Registered before the engine's own shutdown, so it runs after it.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::getenv("FIREBIRD_LOCK"), ec);
        });
        return folder;
    }();
    (void)lock;
}

class TProgramFolder {
public:
    // conf empty: the installed resources/rozoruza.conf.
    explicit TProgramFolder(const std::string &conf = "") : m_path(MakeTempFolder("rz-prog")) {
        UsePrivateFirebirdLock();
        if (conf.empty())
            std::filesystem::copy_file(SourceFile("resources/rozoruza.conf"), m_path + "rozoruza.conf");
        else
            std::ofstream(m_path + "rozoruza.conf") << conf;
        ::setenv("ROZORUZA_HOME", m_path.c_str(), 1);
        SetProgramFolder(m_path);
        ReloadSettings();
    }
    ~TProgramFolder() {
        ReleaseProgramIni();
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
        ::unsetenv("ROZORUZA_HOME");
        SetProgramFolder("");
        ReloadSettings();
    }
    TProgramFolder(const TProgramFolder &) = delete;
    TProgramFolder &operator=(const TProgramFolder &) = delete;

    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + name; }

private:
    std::string m_path;
};

// Creates folder/ROZORUZA.FDB with the baseline schema, as the installer does.
inline void CreateBaselineDatabase(const std::string &folder) {
    const std::string command =
        "bash '" + SourceFile("scripts/create-config-db.sh") + "' '" + folder + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("create-config-db.sh failed for " + folder);
}

inline void WriteRawFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A codec setting that makes vectors easy to compute by hand.
inline const char *PlainCodecConf =
    "[settings]\n"
    "BuiltInKey=abcdefghijklmnopqrstuvwxyz0123456789\n"
    "CodecAlphabet=0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_\n";

} // namespace rz::test
