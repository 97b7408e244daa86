// Under the developer switches the configuration database is opened through
// a Firebird server on this machine instead of the embedded engine. The test
// starts a private server on a free loopback port and stops it by its PID.
#include "SettingsFixture.h"
#include "support/Peers.h"

#include "settings/Dm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace rz;
namespace fs = std::filesystem;

namespace {

const char *const FirebirdHome = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

// A Firebird server with a root folder, security database and lock folder of its own.
class TPrivateServer {
public:
    TPrivateServer(const std::string &base, const std::string &password) : m_base(base) {
        const std::string root = base + "root";
        fs::create_directories(root + "/intl");
        fs::create_directories(base + "lock");
        fs::create_directories(base + "tmp");
        for (const char *link : {"plugins", "lib", "UDF", "firebird.msg"})
            fs::create_symlink(std::string(FirebirdHome) + "/" + link, root + "/" + link);
        // A link to the character sets is not enough: WIN1252 must be copied.
        for (const char *file : {"intl/libfbintl.so", "intl/fbintl.conf"})
            fs::copy_file(std::string(FirebirdHome) + "/" + file, root + "/" + file);
        fs::copy_file(fs::canonical(std::string(FirebirdHome) + "/plugins.conf"), root + "/plugins.conf");
        std::ofstream(root + "/databases.conf") << "";
        m_port = test::UnusedPort();
        std::ofstream(root + "/firebird.conf") << "RemoteServicePort = " << m_port << "\n"
                                               << "RemoteBindAddress = 127.0.0.1\n"
                                               << "SecurityDatabase = " << base << "security3.fdb\n"
                                               << "ServerMode = Super\nAuthServer = Srp\nUserManager = Srp\n"
                                               << "WireCrypt = Enabled\n";
        const std::string env = "FIREBIRD='" + root + "' FIREBIRD_LOCK='" + base + "lock' ";
        const std::string security = base + "security3.fdb";
        Run("echo \"create database '" + security + "' user SYSDBA;\" | " + env + "isql-fb -q");
        Run("echo \"create or alter user SYSDBA password '" + password + "' using plugin Srp; commit;\" | " +
            env + "isql-fb -q -user SYSDBA '" + security + "'");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("FIREBIRD", root.c_str(), 1);
            ::setenv("FIREBIRD_LOCK", (base + "lock").c_str(), 1);
            ::setenv("FIREBIRD_TMP", (base + "tmp").c_str(), 1);
            ::execl("/usr/sbin/firebird", "firebird", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        m_ready = test::WaitForTcp(m_port, std::chrono::seconds(15));
    }
    ~TPrivateServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 20; ++i) { // it ends on SIGTERM about two runs in three
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    TPrivateServer(const TPrivateServer &) = delete;
    TPrivateServer &operator=(const TPrivateServer &) = delete;

    bool Ready() const { return m_ready; }
    int Port() const { return m_port; }

private:
    static void Run(const std::string &command) {
        if (std::system((command + " > /dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    std::string m_base;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_ready = false;
};

TEST(DevServer, TheProgramacaoSwitchOpensTheFileThroughTheLocalServer) {
    test::TProgramFolder folder{std::string(test::PlainCodecConf) + "FirebirdPassword=senha-de-teste\n"};
    test::CreateBaselineDatabase(folder.Path());
    TPrivateServer server(folder / "server/", "senha-de-teste");
    ASSERT_TRUE(server.Ready());
    Tdm::TOptions options;
    options.Programacao = true;
    options.ServerPort = std::to_string(server.Port());
    {
        Tdm dm(options);
        EXPECT_EQ(dm.cnn.ConnectionText(),
                  "localhost/" + options.ServerPort + ":" + folder.Path() + "ROZORUZA.FDB");
        EXPECT_EQ(dm.cnn.GetVersion(), Tdm::SchemaVersion);
        dm.AddItem(TLista::Pastas, "/srv/ação/");
        dm.PostConfig();
        dm.Commit();
    }
    {
        Tdm dm(options); // a second connection is fine: the server shares the file
        EXPECT_EQ(dm.Pastas().at(0).Nome, "/srv/ação/");
    }
    // A wrong administrator password is refused by the server.
    ::setenv("ROZORUZA_FIREBIRDPASSWORD", "errada", 1);
    EXPECT_THROW(Tdm{options}, EDmStartError);
    ::unsetenv("ROZORUZA_FIREBIRDPASSWORD");
}

} // namespace
