#pragma once
// A private program folder per test: its own rozoruza.conf, ROZORUZA_HOME and
// Firebird lock folder, removed afterwards. Nothing is shared between test
// processes, so ctest -j runs them side by side.
#include "toolkit/AppSettings.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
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

// Another process holding a database file: isql-fb, started on it (with a
// lock folder of its own when one is given), has answered a query and keeps
// the file open until Release() or the end of the object.
class THeldDatabase {
public:
    explicit THeldDatabase(const std::string &db, const std::string &lockFolder = "") {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::dup2(fromChild[1], 2);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (!lockFolder.empty()) ::setenv("FIREBIRD_LOCK", lockFolder.c_str(), 1);
            ::execlp("isql-fb", "isql-fb", "-q", "-user", "SYSDBA", db.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
        const std::string query = "select count(*) from config;\n";
        if (::write(m_input, query.data(), query.size()) != static_cast<ssize_t>(query.size())) return;
        // Wait, bounded, until isql has answered: it holds the file now.
        for (int i = 0; i < 100 && !Held(); ++i) {
            pollfd p{m_output, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[256];
                const ssize_t n = ::read(m_output, buf, sizeof buf);
                if (n <= 0) break;
                m_seen.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ~THeldDatabase() { Release(); }
    THeldDatabase(const THeldDatabase &) = delete;
    THeldDatabase &operator=(const THeldDatabase &) = delete;

    bool Held() const { return m_seen.find("COUNT") != std::string::npos; }
    const std::string &Output() const { return m_seen; }

    // isql ends at the end of its input; one that does not is killed.
    void Release() {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
        if (m_child > 0) {
            bool ended = false;
            for (int i = 0; i < 50 && !ended; ++i) {
                ended = ::waitpid(m_child, nullptr, WNOHANG) == m_child;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!ended) {
                ::kill(m_child, SIGKILL);
                ::waitpid(m_child, nullptr, 0);
            }
            m_child = -1;
        }
        if (m_output >= 0) ::close(m_output);
        m_output = -1;
    }

private:
    pid_t m_child = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_seen;
};

} // namespace rz::test
