// Database dumps with the real gbak: embedded files and a real Firebird 3
// server on a loopback port; small shell-script tools for the judging rules.
#include "engine/Backup.h"
#include "support/RunFixture.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RunFixture;

namespace {

// A TCP port nobody listens on right now.
int FreePort() {
    // The kernel picks the port: bind with port 0 takes a free one, getsockname reads back which,
    // and close releases it. The number is only a hint, since another process may bind it before
    // the caller does.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialisation leaves sin_port at 0, the request for a port of the kernel's choice.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    // sin_port is in network byte order, so it is swapped back for use in connection strings.
    return ntohs(a.sin_port);
}

// Feeds SQL to isql-fb through a pipe. The text passes through a double-quoted shell word and SQL
// literals, so connection and password must hold no quotes, dollar signs or backticks. Without a
// password SYSDBA is named alone, as the embedded files need; the server test passes one.
void CreateDatabase(const std::string &connection, const std::string &password = "") {
    // A leading "/" means an embedded file, whose folder must exist first. A "host/port:path"
    // string is left to the server. The string must not be empty, because front() is read
    // unchecked.
    if (connection.front() == '/') fs::create_directories(fs::path(connection).parent_path());
    std::string user = password.empty() ? "USER 'SYSDBA'" : "USER 'SYSDBA' PASSWORD '" + password + "'";
    std::string out;
    int rc = test::RunShell("printf \"%s\" \"CREATE DATABASE '" + connection + "' " + user +
                                " PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;"
                                " CREATE TABLE CLIENTES (ID INTEGER, NOME VARCHAR(60));"
                                " INSERT INTO CLIENTES VALUES (1, 'Ana');"
                                " COMMIT;\" | isql-fb -q",
                            &out);
    // A fatal assertion returns only from this helper; the calling test still runs on, with the
    // failure recorded.
    ASSERT_EQ(rc, 0) << out;
}

class DumpsTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // Both generations link to the same system gbak, so these tests tell them apart by the
        // "|V3" or "|V2" suffix and the resulting file names, not by tool behaviour.
        InstallTool("fire/gbak", "/usr/bin/gbak");
        InstallTool("fire25/gbak", "/usr/bin/gbak");
        WriteConf("[settings]\nFirebirdPassword=Embutido-1\n");
    }
    // Replaces the whole settings file, then reloads, so that a test can change settings between
    // two runs.
    void WriteConf(const std::string &text) {
        test::WriteFile(programFolder + "/rozoruza.conf", text);
        ReloadSettings();
    }
    void InstallTool(const std::string &rel, const std::string &target) {
        fs::create_directories(fs::path(programFolder + "/" + rel).parent_path());
        // create_symlink fails when the path already exists, so an earlier tool is removed first;
        // removing a missing one is no error.
        fs::remove(programFolder + "/" + rel);
        fs::create_symlink(target, programFolder + "/" + rel);
    }
    // A stand-in tool: a shell script written into the program folder.
    void InstallScript(const std::string &rel, const std::string &body) {
        std::string path = programFolder + "/" + rel;
        // SetUp left a symlink to /usr/bin/gbak here. Writing without removing it would follow the
        // link and aim at the system's binary.
        fs::remove(path);
        test::WriteFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    // Each entry of bancos is a connection followed by "|V3" or "|V2", the generation of the
    // database.
    void Run(TBackup &backup, std::vector<std::string> bancos) {
        PrepareRun(backup);
        backup.ListaBancos = std::move(bancos);
        backup.Executar();
    }
    std::string ZipListing() {
        std::string out;
        // The glob stands outside the quotes so the shell expands it. It relies on a single
        // archive in localFolder: unzip would take a second name as an entry to look for.
        test::RunShell("unzip -Z1 '" + localFolder + "'/*.zip", &out);
        return out;
    }
};

} // namespace

// Two databases share the name DADOS.FDB, so the position in the list keeps their dumps apart: the
// V3 one at 0 becomes DADOS0.bak, the V2 one at 1 becomes DADOS1.fbk.
TEST_F(DumpsTest, EmbeddedDatabasesOfBothGenerationsGoIntoTheArchive) {
    CreateDatabase(dir / "a/DADOS.FDB");
    CreateDatabase(dir / "b/DADOS.FDB");
    TBackup backup;
    Run(backup, {dir / "a/DADOS.FDB" + "|V3", dir / "b/DADOS.FDB" + "|V2"});
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_EQ(backup.QtdBancos, 2);
    std::string listing = ZipListing();
    for (const char *name : {"BD/DADOS0.bak", "BD/DADOS0.log", "BD/DADOS1.fbk", "BD/DADOS1.log"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << " in\n" << listing;
    EXPECT_TRUE(view.Contains(dir / "a/DADOS.FDB"));
}

TEST_F(DumpsTest, AFailingDumpShowsTheLogAndTheRunGoesOn) {
    CreateDatabase(dir / "ok/LOJA.FDB");
    TBackup backup;
    // The missing database comes first, so the good dump after it proves that the run continued.
    Run(backup, {dir / "nao/existe/ERP.FDB|V3", dir / "ok/LOJA.FDB|V3"});
    EXPECT_EQ(backup.Erros, 1) << view.Text();
    EXPECT_EQ(backup.QtdBancos, 1);
    // The message names the connection without its "|V3" suffix.
    EXPECT_EQ(ErrorLines()[0], "Erro ao gerar o backup do banco de dados: " + dir / "nao/existe/ERP.FDB");
    // The log is shown as one message: a rule of 47 dashes, a line break, then gbak's own text.
    // Both must be in the same line entry to count.
    bool logShown = false;
    for (const auto &l : view.lines)
        if (l.text.rfind(std::string(47, '-') + "\r\n", 0) == 0 &&
            l.text.find("gbak: ERROR:") != std::string::npos)
            logShown = true;
    EXPECT_TRUE(logShown) << view.Text();
    EXPECT_EQ(backup.TotalArquivos, 3) << "the failed log, the good dump and its log";
}

TEST_F(DumpsTest, AMissingToolStopsTheWholeStep) {
    CreateDatabase(dir / "LOJA.FDB");
    fs::remove(programFolder + "/fire25/gbak");
    TBackup backup;
    Run(backup, {dir / "LOJA.FDB|V3"}); // only generation 3, yet the 2.5 tool is required
    EXPECT_EQ(ErrorLines()[0], "Programa gbak, versão 2.5, não foi encontrado!");
    EXPECT_EQ(backup.QtdBancos, 0);

    // The 2.5 tool is put back so that 3.0 is the only one missing; the V2 entry then mirrors the
    // first half.
    InstallTool("fire25/gbak", "/usr/bin/gbak");
    fs::remove(programFolder + "/fire/gbak");
    TBackup second;
    // ErrorLines()[0] must come from the second run, not from the message of the first.
    view.lines.clear();
    Run(second, {dir / "LOJA.FDB|V2"});
    EXPECT_EQ(ErrorLines()[0], "Programa gbak, versão 3.0, não foi encontrado!");
}

TEST_F(DumpsTest, ThePasswordTravelsInAPrivateFileNeverOnTheCommandLine) {
    // The stand-in records its arguments and the password file it was given.
    InstallScript("fire/gbak", "printf '%s\\n' \"$@\" > \"" + dir / "args" +
                                   "\"\n"
                                   "echo dump > \"$2\"\n"
                                   "stat -c %a \"${10}\" > \"" +
                                   dir / "mode" + "\"; cat \"${10}\" > \"" + dir / "secret" + "\"\n");
    ::setenv("ROZORUZA_FIREBIRDPASSWORD", "s3nh@ $(x)", 1);
    // The variable set above wins over the Embutido-1 of the settings file. Its space and "$(x)"
    // would come out changed if a shell ever expanded the value.
    TBackup backup;
    backup.Config.Debug = true;
    Run(backup, {"servidor/3051:/srv/meus dados/LOJA.FDB|V3"});
    ::unsetenv("ROZORUZA_FIREBIRDPASSWORD");
    EXPECT_EQ(backup.QtdBancos, 1) << view.Text();
    std::string args = test::ReadFile(dir / "args");
    EXPECT_EQ(args.find("s3nh@"), std::string::npos) << args;
    // Compares the arguments before "-user", one per line, which fixes their order: "-user" is the
    // seventh and the password file the tenth, hence the braces in "${10}", as "$10" would mean
    // "$1" and a 0.
    EXPECT_EQ(args.substr(0, args.find("-user")),
              "servidor/3051:/srv/meus dados/LOJA.FDB\n" + stagingFolder + "/BD/LOJA0.bak\n-b\n-g\n-v\n-z\n");
    EXPECT_EQ(test::ReadFile(dir / "secret"), "s3nh@ $(x)\n");
    // Mode 600 lets only the owner read the file while the tool runs.
    EXPECT_EQ(test::ReadFile(dir / "mode"), "600\n");
    EXPECT_EQ(view.Text().find("s3nh@"), std::string::npos) << "the detail line masks the password";
    EXPECT_EQ(backup.TextoMensagens.find("s3nh@"), std::string::npos);
    for (const auto &e : fs::directory_iterator(dir / "tmp"))
        EXPECT_NE(e.path().filename().string().rfind("rzfb-", 0), 0u) << "the password file is removed";
}

TEST_F(DumpsTest, JudgingTheToolsOutput) {
    struct Case {
        const char *script;
        int erros;
    };
    // $2 is the output file, the last argument the log file.
    const Case cases[] = {
        {"echo dump > \"$2\"; for a; do log=$a; done; echo 'gbak: ERROR:io' > \"$log\"", 1},
        {"echo dump > \"$2\"; echo 'gbak:Exiting before completion due to errors' >&2", 1},
        {"echo dump > \"$2\"", 0},         // no log file: the dump counts
        {"exit 0", 1},                     // no output file
        {"echo dump > \"$2\"; exit 3", 0}, // the exit code plays no part
        {"echo dump > \"$2\"; exit 255", 1},
    };
    // The same dump passes with exit code 3 and fails with 255, while an error text fails it
    // whether it arrives in the log or on stderr. The database path need not exist, as the script
    // does not open it.
    for (const auto &c : cases) {
        InstallScript("fire/gbak", c.script);
        TBackup backup;
        view.lines.clear();
        Run(backup, {"/srv/LOJA.FDB|V3"});
        EXPECT_EQ(backup.Erros, c.erros) << c.script << "\n" << view.Text();
        // One database per run gives either one error or one dump: 1 - 1 = 0 or 1 - 0 = 1.
        EXPECT_EQ(backup.QtdBancos, 1 - c.erros) << c.script;
    }
}

TEST_F(DumpsTest, WithoutTheFirebirdPasswordSettingNoToolRunsAndTheErrorNamesKeyAndFile) {
    // The stand-in would leave a mark if it ran.
    InstallScript("fire/gbak", "echo dump > \"$2\"; touch \"" + dir / "ran" + "\"");
    const std::string confPath = programFolder + "/rozoruza.conf";
    const std::string expected =
        "Configuração incompleta: a chave FirebirdPassword não está definida no arquivo " + confPath +
        " (seção [settings]).";
    struct Case {
        const char *what;
        const char *conf; // nullptr: no file at all
    };
    const Case cases[] = {
        {"no file", nullptr},
        {"key missing", "[settings]\nApiHost=api.example\n"},
        {"key blank", "[settings]\nFirebirdPassword=   \n"},
        {"key in another section", "[outra]\nFirebirdPassword=x\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A missing file is a case apart from a missing key, and it needs the reload as well, or
        // the settings of the previous case would still be in use.
        if (c.conf)
            WriteConf(c.conf);
        else {
            fs::remove(confPath);
            ReloadSettings();
        }
        EXPECT_THROW(RequiredSetting(conf::FirebirdPassword), ESettingMissing);
        TBackup backup;
        view.lines.clear();
        Run(backup, {"/srv/LOJA.FDB|V3"});
        EXPECT_EQ(backup.Erros, 1) << view.Text();
        // Stops here when there is no error line, because the next check indexes the first one.
        ASSERT_FALSE(ErrorLines().empty());
        EXPECT_EQ(ErrorLines()[0], expected);
        EXPECT_EQ(backup.QtdBancos, 0);
        EXPECT_FALSE(fs::exists(dir / "ran")) << "gbak ran without a password";
    }
    // The key present: the same run dumps.
    WriteConf("[settings]\nFirebirdPassword=Embutido-1\n");
    // This run also validates the loop above: it shows that the script does leave its mark when it
    // is started.
    TBackup backup;
    view.lines.clear();
    Run(backup, {"/srv/LOJA.FDB|V3"});
    EXPECT_EQ(backup.QtdBancos, 1) << view.Text();
    EXPECT_TRUE(fs::exists(dir / "ran"));
}

// One server serves the whole suite; its folder, port and process id are static because the suite
// hooks run without a test object.
class FirebirdServerTest : public DumpsTest {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes running side by side out of each other's
        // folder.
        s_base = std::string(RZ_BINARY_DIR) + "/test-tmp/fbserver-" + std::to_string(::getpid());
        fs::create_directories(s_base);
        // A port found free may be taken by another test's server before this
        // one binds it (exit code 3): then another port.
        std::string out;
        // Starting at 3 lets the loop begin. Results 3, 3, 0 end it at the third port; any other
        // code ends it at once, and five attempts are the limit.
        int rc = 3;
        for (int attempt = 0; attempt < 5 && rc == 3; ++attempt) {
            s_port = FreePort();
            rc = test::RunShell("bash '" + test::SourcePath("tests/servers/firebird-server.sh") +
                                    "' start '" + s_base + "' " + std::to_string(s_port) + " " + s_password,
                                &out);
        }
        ASSERT_EQ(rc, 0) << out;
        // The script's output begins with the server's process id, which the teardown needs to
        // stop it.
        s_pid = std::stoi(out);
    }
    static void TearDownTestSuite() {
        // The id stays 0 when the start failed, and then there is nothing to stop.
        if (s_pid > 0)
            test::RunShell("bash '" + test::SourcePath("tests/servers/firebird-server.sh") + "' stop " +
                           std::to_string(s_pid));
        fs::remove_all(s_base);
    }
    // With port 40123 and /x/ERP.FDB this gives "localhost/40123:/x/ERP.FDB".
    std::string Connection(const std::string &path) {
        return "localhost/" + std::to_string(s_port) + ":" + path;
    }

    static inline std::string s_base;
    static inline int s_port = 0;
    static inline int s_pid = 0;
    // Goes unquoted into the start command, so it must stay free of spaces and shell characters.
    static inline const std::string s_password = "Srv-Teste-91";
};

TEST_F(FirebirdServerTest, DumpsThroughTheServerAndReportsAnUnreachableOne) {
    std::string db = s_base + "/ERP.FDB";
    CreateDatabase(Connection(db), s_password);
    ::setenv("ROZORUZA_FIREBIRDPASSWORD", s_password.c_str(), 1);
    TBackup backup;
    // The second entry names a port without a listener, so the connection is refused while the
    // first entry still dumps.
    Run(backup, {Connection(db) + "|V3", "localhost/" + std::to_string(FreePort()) + ":" + db + "|V3"});
    ::unsetenv("ROZORUZA_FIREBIRDPASSWORD");
    EXPECT_EQ(backup.QtdBancos, 1) << view.Text();
    EXPECT_EQ(backup.Erros, 1);
    ASSERT_FALSE(ErrorLines().empty());
    // Only the beginning is compared, because the port differs from run to run.
    EXPECT_EQ(ErrorLines()[0].rfind("Erro ao gerar o backup do banco de dados: localhost/", 0), 0u);
    EXPECT_NE(view.Text().find("Unable to complete network request"), std::string::npos);
    EXPECT_NE(ZipListing().find("BD/ERP0.bak"), std::string::npos);
}
