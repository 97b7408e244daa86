// The headless service's systemd units: what "make install" writes into the
// program folder (the install script itself), what "rozoruza-cli service
// install [--user]", "status" and "uninstall" do below a folder that stands
// for the system's root (no service manager is asked then), and systemd's own
// verdict on the units (systemd-analyze verify, which must say nothing).
#include "settings/SettingsFixture.h"
#include "support/Peers.h"
#include "support/TestDir.h"
#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;

namespace {

class ServiceUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A program folder as "make install" makes it, for the unit's own user.
        // Its launcher goes below a home of the test's own.
        const int code =
            test::RunShell("HOME='" + work.Path() + "/casa' XDG_DATA_HOME= SERVICE_USER=backupsrv bash '" +
                               test::SourcePath("scripts/install-program-folder.sh") + "' '" +
                               std::string(RZ_BINARY_DIR) + "' '" + folder() + "' 2>&1",
                           &installed);
        ASSERT_EQ(code, 0) << installed;
    }
    std::string folder() const { return work.Path() + "/programa/"; }
    std::string root() const { return work.Path() + "/raiz"; }
    // rozoruza-cli of the program folder; its output (both streams) in output.
    int Cli(const std::string &args, std::string *output) {
        return test::RunShell("HOME='" + work.Path() + "/casa' XDG_CONFIG_HOME= '" + folder() +
                                  "rozoruza-cli' " + args + " 2>&1",
                              output);
    }
    // systemd-analyze verify of a unit; its whole output.
    static std::string Verify(const std::string &unit, bool user) {
        std::string output;
        const int code =
            test::RunShell(std::string(user ? "XDG_RUNTIME_DIR=/tmp " : "") + "systemd-analyze " +
                               (user ? "--user " : "") + "verify '" + unit + "' 2>&1",
                           &output);
        return code == 0 ? output : "exit " + std::to_string(code) + ": " + output;
    }
    static std::string Link(const std::string &path) {
        std::error_code ec;
        return fs::is_symlink(path, ec) ? fs::read_symlink(path, ec).string() : "";
    }

    test::TTestDir work;
    std::string installed;
};

// Both units in the program folder: the program and the folder quoted, the
// dedicated user, the hardening that keeps reading and writing possible,
// and nothing systemd would object to.
TEST_F(ServiceUnitsTest, MakeInstallWritesBothUnitsAndSystemdAcceptsThem) {
    const std::string system = test::ReadFile(folder() + "rozoruza.service");
    const std::string user = test::ReadFile(folder() + "rozoruza-user.service");
    const std::string base = folder().substr(0, folder().size() - 1);
    for (const std::string *unit : {&system, &user}) {
        EXPECT_NE(unit->find("\nExecStart=\"" + base + "/rozoruza-cli\" service\n"), std::string::npos)
            << *unit;
        EXPECT_NE(unit->find("\nEnvironment=\"ROZORUZA_HOME=" + folder() + "\"\n"), std::string::npos)
            << *unit;
        EXPECT_NE(unit->find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos);
        EXPECT_NE(unit->find("\nKillMode=mixed\n"), std::string::npos);
        EXPECT_NE(unit->find("\nNoNewPrivileges=yes\n"), std::string::npos);
    }
    for (const char *line : {"\nUser=backupsrv\n", "\nProtectSystem=full\n", "\nProtectHome=read-only\n",
                             "\nPrivateTmp=yes\n", "\nPrivateDevices=yes\n", "\nCapabilityBoundingSet=\n",
                             "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n",
                             "\nStateDirectory=rozoruza\n", "\nWantedBy=multi-user.target\n"})
        EXPECT_NE(system.find(line), std::string::npos) << line;
    EXPECT_NE(system.find("\nReadWritePaths=\"" + base + "\"\n"), std::string::npos) << system;
    EXPECT_EQ(user.find("\nUser="), std::string::npos) << user;
    EXPECT_NE(user.find("\nWantedBy=default.target\n"), std::string::npos) << user;
    EXPECT_EQ(Verify(folder() + "rozoruza.service", false), "");
    EXPECT_EQ(Verify(folder() + "rozoruza-user.service", true), "");
}

// install, status and uninstall below a root folder: the unit in its place
// and the link that enables it, for the system and for the user; uninstall
// takes both away again.
TEST_F(ServiceUnitsTest, InstallStatusAndUninstallBelowARootFolder) {
    struct Case {
        const char *name;
        const char *option;
        std::string folder; // where the unit goes below the root
        std::string target;
        std::string linked; // the enabled link's target
        const char *kept;   // the program folder's unit it copies
    };
    const std::string home = work.Path() + "/casa";
    const Case cases[] = {
        {"system", "", root() + "/etc/systemd/system/", "multi-user.target",
         "/etc/systemd/system/rozoruza.service", "rozoruza.service"},
        {"user", " --user", root() + home + "/.config/systemd/user/", "default.target",
         home + "/.config/systemd/user/rozoruza.service", "rozoruza-user.service"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Cli(std::string("service status") + c.option + " --root '" + root() + "'", &out), 4) << out;
        EXPECT_NE(out.find("não instalado"), std::string::npos) << out;
        ASSERT_EQ(Cli(std::string("service install") + c.option + " --root '" + root() + "'", &out), 0)
            << out;
        EXPECT_EQ(test::ReadFile(c.folder + "rozoruza.service"), test::ReadFile(folder() + c.kept));
        struct stat st {};
        ASSERT_EQ(::stat((c.folder + "rozoruza.service").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(Link(c.folder + c.target + ".wants/rozoruza.service"), c.linked);
        EXPECT_EQ(Cli(std::string("service status") + c.option + " --root '" + root() + "'", &out), 0) << out;
        EXPECT_NE(out.find("Habilitado: Sim"), std::string::npos) << out;
        EXPECT_EQ(Verify(c.folder + "rozoruza.service", c.option[0] != '\0'), "");
        ASSERT_EQ(Cli(std::string("service uninstall") + c.option + " --root '" + root() + "'", &out), 0)
            << out;
        EXPECT_FALSE(fs::exists(c.folder + "rozoruza.service"));
        EXPECT_EQ(Link(c.folder + c.target + ".wants/rozoruza.service"), "");
    }
    // Another user given at install time makes the unit again for that user.
    std::string out;
    ASSERT_EQ(Cli("service install --service-user copias --root '" + root() + "'", &out), 0) << out;
    EXPECT_NE(test::ReadFile(root() + "/etc/systemd/system/rozoruza.service").find("\nUser=copias\n"),
              std::string::npos);
}

// What a unit's syntax would read otherwise never reaches one: a user name
// that is not a system account's, a program folder with a quote (a line of
// its own could follow it) or a line break.
TEST_F(ServiceUnitsTest, NamesAndFoldersThatAUnitCannotCarryAreRefused) {
    std::string out;
    EXPECT_EQ(Cli("service install --service-user 'Ana Maria' --root '" + root() + "'", &out), 2) << out;
    EXPECT_EQ(Cli("service units --service-user 'x\nUser=root'", &out), 2) << out;
    EXPECT_FALSE(fs::exists(root()));
    for (const char *name : {"pasta\"aspas", "pasta\nExecStartPre=/bin/false"}) {
        SCOPED_TRACE(name);
        const std::string odd = work.Path() + "/" + name + "/";
        fs::create_directories(odd);
        fs::copy_file(folder() + "rozoruza-cli", odd + "rozoruza-cli");
        ::chmod((odd + "rozoruza-cli").c_str(), 0755);
        const int code =
            test::RunShell("ROZORUZA_HOME='" + odd + "' '" + odd + "rozoruza-cli' service units 2>&1", &out);
        EXPECT_EQ(code, 4) << out;
        EXPECT_NE(out.find("uma unidade do systemd não leva"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(odd + "rozoruza.service"));
    }
}

} // namespace
