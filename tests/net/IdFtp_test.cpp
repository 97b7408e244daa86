// The FTP client against a real FTP server (pyftpdlib) on 127.0.0.1.
#include "net/NetFixture.h"

#include "net/IdFtp.h"
#include "support/TestClock.h"
#include "toolkit/DateTime.h"

#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace rz::test {
namespace {

// Drives TIdFtp against a server process and checks both ends: results, LastError and Listing on
// the client, files below Root() and recorded commands on the server. The usual order is StartFtp,
// Connect, ChangeDir, then transfers, which act on the session's current folder. Tests that need
// other server options for each case start their own TFtpPeer inside the loop. The ParseListing
// tests need no server: they pass raw listing lines to the static parser, under a fixed clock
// where the year has to be worked out.
class IdFtpTest : public TNetTest {
protected:
    void StartFtp(const std::vector<std::string> &extra = {}) {
        // A failed ASSERT returns from this helper only; the calling test goes on with its next
        // line.
        ASSERT_TRUE(ftp.Start(extra)) << "the FTP server did not start";
        api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
    }
    // The third argument of ConnectTo chooses passive mode; the active mode tests call ConnectTo
    // themselves with false.
    bool Connect(TIdFtp &client) {
        return client.ConnectTo("127.0.0.1", ftp.User, true, ftp.Port(), ftp.Password);
    }
    // Writes the file and returns its path. The name matters, since Upload uses it on the server
    // unless it is given another one; a repeated name replaces the earlier file.
    std::string Local(const std::string &name, const std::string &bytes) {
        std::string path = m_local.Path() + name;
        WriteAll(path, bytes);
        return path;
    }

    TFtpPeer ftp;
    TPeerFolder m_local{"rz-ftp-local"};
};

TEST_F(IdFtpTest, LoginRefusedKeepsTheReasonOnOneLine) {
    StartFtp();
    TIdFtp client;
    EXPECT_FALSE(client.ConnectTo("127.0.0.1", ftp.User, true, ftp.Port(), "senha-errada"));
    EXPECT_FALSE(client.Connected());
    // The wording tells a refused login from a server that cannot be reached, which the closed
    // port below produces.
    EXPECT_NE(client.LastError().find("Usuário ou senha recusados"), std::string::npos) << client.LastError();
    EXPECT_EQ(client.LastError().find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(client.LastError().find("senha-errada"), std::string::npos) << "the password must never show";

    EXPECT_FALSE(client.ConnectTo("127.0.0.1", ftp.User, true, UnusedPort(), ftp.Password));
    EXPECT_NE(client.LastError().find("Não foi possível conectar"), std::string::npos) << client.LastError();

    // The same object connects after two failures, and success clears the error they left.
    EXPECT_TRUE(Connect(client));
    EXPECT_TRUE(client.LastError().empty());
}

TEST_F(IdFtpTest, ConnectWithServerSettingsTakesFoldersAndDecodedPassword) {
    StartFtp();
    TIdFtp client;
    EXPECT_TRUE(client.ConnectWithServerSettings()) << client.LastError();
    EXPECT_EQ(client.BackupFolder, "/backups");
    EXPECT_EQ(client.UpdateFolder, "/updates");
    EXPECT_EQ(client.Host, "127.0.0.1");

    // An error object sent with status 200 must end in the same text as a failed request. A field
    // that is present but blank and a field that is missing give different texts, and the latter
    // names the field.
    struct Case {
        const char *name;
        TApiRoute route;
        const char *error;
    } cases[] = {
        {"error object",
         {200, "{\"error\":\"bloqueado\"}"},
         "FTP: Não foi possível obter a configuração do servidor!"},
        {"service down", {503, "fora"}, "FTP: Não foi possível obter a configuração do servidor!"},
        {"blank host",
         {200, R"({"host":"","user":"u","pass":"","port":21,"passive":true,"backup":"b","update":"u"})"},
         "FTP: Configuração do servidor não é válida!"},
        {"missing user",
         {200, R"({"host":"h","pass":"","port":21,"passive":true,"backup":"b","update":"u"})"},
         "Resposta do servidor sem o campo \"user\"!"},
    };
    for (const auto &c : cases) {
        api.SetRoute("/v2/ftp/config", c.route);
        // A new client for each case, so that neither the connection made above nor an earlier
        // error can affect the result.
        TIdFtp other;
        EXPECT_FALSE(other.ConnectWithServerSettings()) << c.name;
        EXPECT_EQ(other.LastError(), c.error) << c.name;
    }
}

TEST_F(IdFtpTest, ChangeDirCreatesStepByStepAndCollapsesDoubledSlashes) {
    StartFtp();
    // The first level exists beforehand, so the calls below meet both a folder to open and folders
    // to create.
    fs::create_directories(ftp.Root() + "backups");
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    EXPECT_TRUE(client.ChangeDir("", false));
    // With false as second argument a missing folder is an error and is not created.
    EXPECT_FALSE(client.ChangeDir("/backups/00012345678909 Padaria Sao Joao", false));
    EXPECT_EQ(client.LastError(), "Impossível abrir a pasta: /backups/00012345678909 Padaria Sao Joao");

    // One call creates both missing levels, the customer's folder and CAIXA01. The doubled slash
    // after "backups" must not count as a level of its own: CurrentDir below has a single one.
    EXPECT_TRUE(client.ChangeDir("/backups//00012345678909 Padaria Sao Joao/CAIXA01", true))
        << client.LastError();
    EXPECT_TRUE(fs::is_directory(ftp.Root() + "backups/00012345678909 Padaria Sao Joao/CAIXA01"));
    EXPECT_EQ(client.CurrentDir(), "/backups/00012345678909 Padaria Sao Joao/CAIXA01");

    EXPECT_TRUE(client.ChangeDir("/backups//00012345678909 Padaria Sao Joao", false))
        << "an existing folder opens";
    EXPECT_TRUE(client.LastError().empty());
    EXPECT_EQ(client.CurrentDir(), "/backups/00012345678909 Padaria Sao Joao");
}

TEST_F(IdFtpTest, RefusedMkdFailsWithTheFolderText) {
    StartFtp({"--deny-mkd"});
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    EXPECT_FALSE(client.ChangeDir("/backups/novo", true));
    EXPECT_EQ(client.LastError(), "Impossível abrir a pasta: /backups/novo");
    // Not even the first level of the path was created.
    EXPECT_FALSE(fs::exists(ftp.Root() + "backups"));
    EXPECT_TRUE(client.Connected()) << "a refused command keeps the session";
    // The failed ChangeDir leaves the session in the login folder, so the file arrives directly in
    // the root.
    EXPECT_TRUE(client.Upload(Local("a.txt", "abc"))) << client.LastError();
    EXPECT_TRUE(fs::exists(ftp.Root() + "a.txt"));
}

TEST_F(IdFtpTest, UploadStoresBinaryBytesAndReplacesAnOlderCopy) {
    StartFtp();
    fs::create_directories(ftp.Root() + "pasta");
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.ChangeDir("/pasta", false));
    std::string bytes;
    // The loop goes through all 256 byte values, zero, CR and LF among them, and the tail adds
    // line ends in both orders. A transfer in text mode could rewrite these, so the comparison
    // proves a binary one.
    for (int i = 0; i < 300000; ++i)
        bytes += static_cast<char>(i % 256);
    bytes += "linha\r\nfinal\n\r";
    std::string local = Local("bak 2026-12-15 14;05;09 Loja (CAIXA01).zip", bytes);
    EXPECT_TRUE(client.Upload(local)) << client.LastError();
    EXPECT_EQ(ReadAll(ftp.Root() + "pasta/bak 2026-12-15 14;05;09 Loja (CAIXA01).zip"), bytes);

    WriteAll(ftp.Root() + "pasta/outro.inf", std::string(5000, 'x'));
    // Only the last part of the second argument counts: "/qualquer" is dropped and the file goes
    // to the current folder as outro.inf. Its 5 bytes replace 5000, so anything left of the older
    // copy would show.
    EXPECT_TRUE(client.Upload(Local("novo.inf", "curto"), "/qualquer/outro.inf")) << client.LastError();
    EXPECT_EQ(ReadAll(ftp.Root() + "pasta/outro.inf"), "curto");

    // A local file that does not exist fails with its name in the error.
    EXPECT_FALSE(client.Upload(m_local.Path() + "nao-existe.zip"));
    EXPECT_NE(client.LastError().find("nao-existe.zip"), std::string::npos);
}

TEST_F(IdFtpTest, ActiveModeTransfersToo) {
    StartFtp();
    TIdFtp client;
    // With false the client asks for active mode, where the server opens the data connection back
    // to the client.
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", ftp.User, false, ftp.Port(), ftp.Password))
        << client.LastError();
    EXPECT_TRUE(client.Upload(Local("ativo.zip", "modo ativo"))) << client.LastError();
    EXPECT_EQ(ReadAll(ftp.Root() + "ativo.zip"), "modo ativo");
}

TEST_F(IdFtpTest, DownloadAndDeleteRemote) {
    StartFtp();
    WriteAll(ftp.Root() + "controle.txt", "versao=2.1.5\r\n");
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    // The old content is longer than the new, so a download that did not truncate the file would
    // leave a tail behind.
    std::string local = Local("controle.txt", "antigo e maior do que o novo");
    EXPECT_TRUE(client.Download("controle.txt", local)) << client.LastError();
    EXPECT_EQ(ReadAll(local), "versao=2.1.5\r\n");

    std::string stale = Local("falta.txt", "velho");
    EXPECT_FALSE(client.Download("falta.txt", stale));
    EXPECT_FALSE(fs::exists(stale)) << "the local file goes even when the transfer fails";
    EXPECT_FALSE(client.LastError().empty());

    // As with Upload, the folder part of the name is ignored and the file is deleted in the
    // current folder.
    EXPECT_TRUE(client.DeleteRemote("/qualquer/controle.txt")) << client.LastError();
    EXPECT_FALSE(fs::exists(ftp.Root() + "controle.txt"));
    EXPECT_FALSE(client.DeleteRemote("controle.txt"));
    // The server's own reply is kept, code first: 550 is FTP's answer for a file that is not
    // available. rfind with position 0 tests the start of the text.
    EXPECT_EQ(client.LastError().rfind("550", 0), 0u) << client.LastError();
    EXPECT_TRUE(client.Upload(Local("x.txt", "x"))) << "the session survives a refused delete";
}

// A download with a limit: exactly the limit arrives whole; one byte more
// stops the transfer there (the server sees it cut off, far before the end
// of a file much larger than any socket buffer) and leaves no local file.
TEST_F(IdFtpTest, ADownloadStopsAtItsLimit) {
    StartFtp();
    const std::string small = "exatamente vinte e oito bytes";
    WriteAll(ftp.Root() + "exato.bin", small);
    WriteAll(ftp.Root() + "grande.bin", std::string(64 << 20, 'g'));
    TIdFtp client;
    ASSERT_TRUE(Connect(client));

    const std::string exact = m_local.Path() + "exato.bin";
    // The limits here are taken from small.size(), so the text can change without breaking the
    // test. A file of exactly that size is accepted.
    EXPECT_TRUE(client.Download("exato.bin", exact, 0600, static_cast<std::int64_t>(small.size())))
        << client.LastError();
    EXPECT_FALSE(client.DownloadTooLarge());
    EXPECT_EQ(ReadAll(exact), small);
    const std::string shorter = m_local.Path() + "exato-menor.bin";
    EXPECT_FALSE(client.Download("exato.bin", shorter, 0600, static_cast<std::int64_t>(small.size()) - 1));
    // DownloadTooLarge tells this failure from the others, for instance a file that is not on the
    // server.
    EXPECT_TRUE(client.DownloadTooLarge());
    EXPECT_FALSE(fs::exists(shorter));

    const std::string big = m_local.Path() + "grande.bin";
    EXPECT_FALSE(client.Download("grande.bin", big, 0600, 4096));
    EXPECT_TRUE(client.DownloadTooLarge());
    EXPECT_EQ(client.LastError(), "O arquivo grande.bin é maior que o esperado (4096 bytes)");
    EXPECT_FALSE(fs::exists(big));
    // The server tells how the transfer ended once it notices the closed connection.
    std::vector<TFtpFileSent> sent;
    // The server records a transfer after the client has already returned, so the test polls for
    // up to 10 seconds, 200 times 50 ms.
    for (int i = 0; i < 200; ++i) {
        sent = ftp.FilesSent();
        if (sent.size() == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The three records are exato.bin twice and then grande.bin. Only the last is checked for
    // being cut off, since the server may send a file as short as exato.bin in full before it
    // notices that the client has closed.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].name, "grande.bin");
    EXPECT_FALSE(sent[2].complete) << "the whole file went out: the download did not stop at its limit";

    // A limit is the caller's per call: the next download without one is whole.
    EXPECT_TRUE(client.Download("exato.bin", exact)) << client.LastError();
    // The flag describes the last download, so a later good one must clear it.
    EXPECT_FALSE(client.DownloadTooLarge());
}

TEST_F(IdFtpTest, ListRemoteParsesTheServersListingAndFiltersByMask) {
    StartFtp();
    WriteAll(ftp.Root() + "a.zip", std::string(1234, 'a'));
    WriteAll(ftp.Root() + "b.inf", "b");
    fs::create_directories(ftp.Root() + "sub");
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    // An empty mask lists everything, and true asks for the details (size, date and kind) that are
    // read below.
    client.ListRemote("", true);
    ASSERT_EQ(client.ListingCount, 3);
    // Keyed by name, so the checks don't depend on the order in which the server lists the
    // entries.
    std::map<std::string, TFileInfoRec> byName;
    for (const auto &rec : client.Listing)
        byName[rec.name] = rec;
    ASSERT_EQ(byName.count("a.zip"), 1u);
    EXPECT_EQ(byName["a.zip"].size, 1234);
    EXPECT_TRUE(byName["a.zip"].isFile);
    // This entry carries a fixed word instead of the server's line, while the "ftpsite" layout
    // tested further down keeps the raw line.
    EXPECT_EQ(byName["a.zip"].line, "DirectoryListing");
    EXPECT_FALSE(byName["sub"].isFile);
    auto age = Now() - byName["a.zip"].modified;
    // A listing gives the time without seconds or time zone, so the check allows 25 hours either
    // way.
    EXPECT_LT(std::chrono::abs(age), std::chrono::hours(25)) << "a file made now is dated today";

    client.ListRemote("*.zip", true);
    ASSERT_EQ(client.ListingCount, 1);
    EXPECT_EQ(client.Listing[0].name, "a.zip");
    // Numbers start at 1, not at 0 like the index.
    EXPECT_EQ(client.Listing[0].number, 1);

    // The count must fall from 1 to 0, so nothing of the previous listing may remain when no name
    // matches.
    client.ListRemote("controle.txt", false);
    EXPECT_EQ(client.ListingCount, 0) << "the update check tells a missing file by the count";
}

// Every command of a kind the server saw, and whether one of them came unprotected.
struct TProtection {
    int seen = 0;
    int unprotected = 0;
};
// data chooses what is examined: true for TLS on the data connection, which carries files and
// listings, false for TLS on the control connection, which carries the commands. Check seen as
// well, because unprotected is also 0 when no such command came.
TProtection Protection(const std::vector<TFtpCommandSeen> &commands,
                       std::initializer_list<const char *> kinds, bool data) {
    TProtection p;
    for (const auto &c : commands)
        for (const char *kind : kinds)
            if (c.command == kind) {
                ++p.seen;
                if (!(data ? c.tlsData : c.tlsControl)) ++p.unprotected;
            }
    return p;
}

TEST_F(IdFtpTest, TlsIsUsedWheneverTheServerOffersItAndEveryOperationWorksOverIt) {
    struct Case {
        const char *name;
        std::vector<std::string> server;
        bool secure;
    } cases[] = {
        {"plain server", {}, false},
        {"server offering TLS", {"--tls"}, true},
        {"server demanding TLS", {"--tls-required"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TFtpPeer server;
        ASSERT_TRUE(server.Start(c.server)) << "the FTP server did not start";
        // The client checks the server's certificate against this file. The override ends with the
        // iteration, before the next server brings its own.
        TEnvOverride trust("ROZORUZA_CAFILE", server.CaFile());
        TIdFtp client;
        ASSERT_TRUE(client.ConnectTo("127.0.0.1", server.User, true, server.Port(), server.Password))
            << client.LastError();
        EXPECT_EQ(client.Secure(), c.secure);

        ASSERT_TRUE(client.ChangeDir("/backups/cliente/CAIXA01", true)) << client.LastError();
        std::string bytes;
        // 7 and 256 share no factor, so the steps still reach every byte value.
        for (int i = 0; i < 200000; ++i)
            bytes += static_cast<char>((i * 7) % 256);
        std::string remote = server.Root() + "backups/cliente/CAIXA01/";
        // An older copy with other content must be replaced over TLS too.
        WriteAll(remote + "bak.zip", "copia antiga");
        EXPECT_TRUE(client.Upload(Local("bak.zip", bytes))) << client.LastError();
        EXPECT_TRUE(ReadAll(remote + "bak.zip") == bytes) << ReadAll(remote + "bak.zip").size() << " bytes";
        EXPECT_TRUE(client.Upload(Local("bak.inf", "info"))) << client.LastError();

        client.ListRemote("*.zip", true);
        ASSERT_EQ(client.ListingCount, 1) << client.LastError();
        EXPECT_EQ(client.Listing[0].name, "bak.zip");
        EXPECT_EQ(client.Listing[0].size, static_cast<std::int64_t>(bytes.size()));
        // Without a mask bak.inf counts as well, so there are 2 entries where "*.zip" gave 1.
        client.ListRemote("", false);
        EXPECT_EQ(client.ListingCount, 2) << client.LastError();

        std::string back = m_local.Path() + "volta.zip";
        EXPECT_TRUE(client.Download("bak.zip", back)) << client.LastError();
        EXPECT_TRUE(ReadAll(back) == bytes) << ReadAll(back).size() << " bytes";
        EXPECT_TRUE(client.DeleteRemote("bak.inf")) << client.LastError();
        EXPECT_FALSE(fs::exists(remote + "bak.inf"));
        client.SafeDisconnect();

        auto seen = server.Commands();
        TProtection login = Protection(seen, {"USER", "PASS"}, false);
        TProtection transfers = Protection(seen, {"STOR", "RETR", "LIST", "NLST"}, true);
        TProtection commands = Protection(seen, {"CWD", "MKD", "DELE"}, false);
        // One USER and one PASS: all the operations above must run in a single session, without a
        // second login.
        ASSERT_EQ(login.seen, 2);
        ASSERT_EQ(transfers.seen, 5) << "two uploads, two listings, one download";
        // A minimum, because the number of CWD commands depends on how the client walks the path.
        // Three missing levels need three MKD, entering the folder at least one CWD, and the
        // deletion one DELE, which makes 5.
        ASSERT_GE(commands.seen, 5);
        // On the plain server both login commands must count as unprotected, which also shows that
        // the counting can tell the difference.
        EXPECT_EQ(login.unprotected, c.secure ? 0 : 2) << "the password crosses protected";
        EXPECT_EQ(transfers.unprotected, c.secure ? 0 : 5) << "the files cross protected";
        EXPECT_EQ(commands.unprotected, c.secure ? 0 : commands.seen);
    }
}

TEST_F(IdFtpTest, ActiveModeSettingStillTransfersOverTls) {
    StartFtp({"--tls-required"});
    Env("ROZORUZA_CAFILE", ftp.CaFile());
    TIdFtp client;
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", ftp.User, false, ftp.Port(), ftp.Password))
        << client.LastError();
    EXPECT_TRUE(client.Secure());
    EXPECT_TRUE(client.Upload(Local("ativo.zip", "modo ativo protegido"))) << client.LastError();
    EXPECT_EQ(ReadAll(ftp.Root() + "ativo.zip"), "modo ativo protegido");
    // Only the protection of the stored file is checked here, not which side opened the data
    // connection.
    TProtection stored = Protection(ftp.Commands(), {"STOR"}, true);
    EXPECT_EQ(stored.seen, 1);
    EXPECT_EQ(stored.unprotected, 0);
}

TEST_F(IdFtpTest, UploadThatArrivesIncompleteIsAnErrorThoughTheServerReportsSuccess) {
    for (const char *mode : {"--tls-required", ""}) {
        SCOPED_TRACE(*mode ? mode : "plain");
        TFtpPeer server;
        // The server keeps the first 1000 bytes of an upload and still reports success, so the
        // client has to compare sizes itself.
        std::vector<std::string> options = {"--keep-bytes", "1000"};
        if (*mode) options.push_back(mode);
        ASSERT_TRUE(server.Start(options)) << "the FTP server did not start";
        TEnvOverride trust("ROZORUZA_CAFILE", server.CaFile());
        TIdFtp client;
        ASSERT_TRUE(client.ConnectTo("127.0.0.1", server.User, true, server.Port(), server.Password))
            << client.LastError();
        // 1000 of 5000 bytes arrive, and the error gives both numbers.
        EXPECT_FALSE(client.Upload(Local("bak.zip", std::string(5000, 'b'))));
        EXPECT_EQ(client.LastError(),
                  "O arquivo bak.zip chegou incompleto ao servidor FTP 127.0.0.1 (1000 de 5000 bytes)");
        // A file of exactly 1000 bytes arrives whole on the same server, so the comparison must
        // not refuse it, and the earlier error must be cleared.
        EXPECT_TRUE(client.Upload(Local("curto.inf", std::string(1000, 'c')))) << client.LastError();
        EXPECT_TRUE(client.LastError().empty());
    }
}

TEST_F(IdFtpTest, ServerOfferingTlsThatFailsIsNeverUsedInTheClear) {
    struct Case {
        const char *name;
        std::vector<std::string> server;
        // False leaves the server's authority unknown to the client. With true, as in the case
        // with another name, the authority is accepted and only the name can cause the refusal.
        bool trustCa;
        const char *error;
        bool passwordSent; // protected, when sent at all
    } cases[] = {
        {"certificate from an unknown authority",
         {"--tls"},
         false,
         "Conexão segura com o servidor FTP 127.0.0.1 recusada: o certificado do servidor não é confiável",
         false},
        {"certificate for another name",
         {"--tls", "--cert-names", "DNS:outro.test"},
         true,
         "Conexão segura com o servidor FTP 127.0.0.1 recusada: o certificado do servidor não é confiável",
         false},
        {"data connections left unprotected",
         {"--refuse-prot"},
         true,
         "O servidor FTP 127.0.0.1 oferece conexão segura (TLS), mas recusou proteger a transferência dos "
         "arquivos (PROT P)",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TFtpPeer server;
        ASSERT_TRUE(server.Start(c.server)) << "the FTP server did not start";
        std::unique_ptr<TEnvOverride> trust;
        // Held by pointer so that the variable is set only for the cases that need it, yet lasts
        // until the end of the iteration.
        if (c.trustCa) trust = std::make_unique<TEnvOverride>("ROZORUZA_CAFILE", server.CaFile());
        TIdFtp client;
        EXPECT_FALSE(client.ConnectTo("127.0.0.1", server.User, true, server.Port(), server.Password));
        EXPECT_FALSE(client.Connected());
        EXPECT_FALSE(client.Secure());
        // Compares only the start, so a more detailed reason may follow the fixed text.
        EXPECT_EQ(client.LastError().rfind(c.error, 0), 0u) << client.LastError();
        EXPECT_EQ(client.LastError().find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(client.LastError().find(server.Password), std::string::npos);
        // An upload after the refusal must fail too, rather than open a new connection without
        // protection.
        EXPECT_FALSE(client.Upload(Local("nada.zip", "x")));

        auto seen = server.Commands();
        ASSERT_FALSE(seen.empty());
        // AUTH comes before anything else, so TLS is requested before the user name or password
        // could be sent.
        EXPECT_EQ(seen[0].command, "AUTH");
        TProtection login = Protection(seen, {"USER", "PASS"}, false);
        // In the last case the control connection is already protected, so both login commands are
        // sent, and the client gives up once the server refuses PROT P.
        EXPECT_EQ(login.seen, c.passwordSent ? 2 : 0) << "no login after a failed handshake";
        EXPECT_EQ(login.unprotected, 0);
        // No transfer or listing was started, nor a passive data connection requested.
        EXPECT_EQ(Protection(seen, {"STOR", "RETR", "LIST", "NLST", "EPSV", "PASV"}, false).seen, 0);
        EXPECT_TRUE(fs::is_empty(server.Root()));
    }
}

TEST(ParseListing, FixedLayoutsOfOtherServers) {
    // "ftpsite" layout: "ftpsite" at columns 25-31, size 32-41, month 43-45, day 47-48, year 51-54, name 56-.
    auto ftpSite = [](const char *type, const char *size, const char *month, const char *day,
                      const char *year, const char *name) {
        // The widths in the format put each field in its columns: 10 characters of type and 14 of
        // links and owner make 24, so "ftpsite" starts at column 25.
        char line[256];
        std::snprintf(line, sizeof line, "%-10s   1 owner    ftpsite%10s %3s %2s  %4s %s", type, size, month,
                      day, year, name);
        return std::string(line);
    };
    std::string withYear = ftpSite("-rw-r--r--", "123456", "Mar", "15", "2024", "bak.zip");
    std::string folder = ftpSite("drwxr-xr-x", "0", "Jan", "02", "2023", "pasta");
    std::string lowerMonth = ftpSite("-rw-r--r--", "10", "mar", "15", "2024", "x.zip");
    // These check the test's own lines before the parser sees them. substr counts from 0, so 24 is
    // column 25; a shifted field stops the test here instead of looking like a parser error.
    ASSERT_EQ(withYear.substr(24, 7), "ftpsite");
    ASSERT_EQ(withYear.substr(50, 4), "2024");
    ASSERT_EQ(withYear.substr(55), "bak.zip");
    auto list = TIdFtp::ParseListing({withYear, folder, lowerMonth}, true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "bak.zip");
    EXPECT_EQ(list[0].size, 123456);
    EXPECT_TRUE(list[0].isFile);
    // This layout has a date but no time, and the parser returns one second past midnight for it.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss", list[0].modified), "15/03/2024 00:00:01");
    EXPECT_EQ(list[0].line, withYear);
    EXPECT_FALSE(list[1].isFile);
    EXPECT_EQ(list[2].modified, TDateTime{}) << "a month in another case cannot be read";
    EXPECT_EQ(list[2].number, 3);

    // DOS-style layout: date 1-8, time 11-17, size or <DIR> 19-38, name 40-.
    std::string dosFile = "12-15-24  02:05PM              2048576 bak 2024.zip";
    std::string dosDir = "01-02-23  09:30AM       <DIR>          Backups";
    // Column 40 is index 39, where the name starts and runs to the end of the line, spaces
    // included.
    ASSERT_EQ(dosFile.substr(39), "bak 2024.zip");
    list = TIdFtp::ParseListing({dosFile, dosDir}, true);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "bak 2024.zip");
    EXPECT_EQ(list[0].size, 2048576);
    // The month comes first and the year has two digits: 12-15-24 is 15/12/2024, and 02:05PM
    // becomes 14:05.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm", list[0].modified), "15/12/2024 14:05");
    EXPECT_TRUE(list[0].isFile);
    EXPECT_FALSE(list[1].isFile);
    EXPECT_EQ(list[1].name, "Backups");

    // Unix listings of pyftpdlib and vsftpd are parsed by the client.
    list = TIdFtp::ParseListing({"-rw-r--r--    1 102      105            77 Dec 15  2025 v.txt",
                                 "-rw-r--r--   1 root     root            1 Jan 05 06:52 new file.txt"},
                                true);
    EXPECT_EQ(list[0].name, "v.txt");
    EXPECT_EQ(list[0].size, 77);
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy", list[0].modified), "15/12/2025");
    // The space stays in the name. This line has a time in place of the year, so its date would
    // depend on the clock and is not compared here.
    EXPECT_EQ(list[1].name, "new file.txt");
}

// A Unix line without a year is dated in the twelve months up to a day ahead
// of the clock (a server whose clock or zone is ahead lists today's files
// with tomorrow's date): across the end of a month and of a year, and 29 February.
TEST(ParseListing, AUnixDateWithoutAYearLiesInTheYearUpToADayAhead) {
    // At 22:00 on 31/12/2026 the latest accepted moment is 22:00 on 01/01/2027. "Jan  1 01:30"
    // lies before it and gets 2027, while "Jan  2 08:00" lies after it and falls back to 2026. The
    // last two cases test the limit to the minute: at noon on 15 December, 11:59 on the 16th is
    // still this year and 12:01 is last year.
    struct Case {
        TDateTime now;
        const char *listed; // month, day and time as the server lists them
        // A null pointer expects the epoch, the value for a date that cannot be read: seen from
        // 01/03/2027, 29 February exists in neither 2027 nor 2026.
        const char *date;
    } cases[] = {
        {test::LocalMoment(2026, 12, 31, 22, 0), "Jan  1 01:30", "01/01/2027 01:30"},
        {test::LocalMoment(2026, 12, 31, 22, 0), "Dec 31 21:59", "31/12/2026 21:59"},
        {test::LocalMoment(2026, 12, 31, 22, 0), "Jan  2 08:00", "02/01/2026 08:00"},
        {test::LocalMoment(2027, 1, 1, 0, 30), "Dec 31 23:59", "31/12/2026 23:59"},
        {test::LocalMoment(2027, 1, 31, 23, 0), "Feb  1 06:00", "01/02/2027 06:00"},
        {test::LocalMoment(2027, 1, 31, 23, 0), "Feb  2 06:00", "02/02/2026 06:00"},
        {test::LocalMoment(2028, 2, 29, 12, 0), "Mar  1 09:00", "01/03/2028 09:00"},
        {test::LocalMoment(2028, 3, 1, 8, 0), "Feb 29 23:00", "29/02/2028 23:00"},
        {test::LocalMoment(2027, 3, 1, 8, 0), "Feb 29 23:00", nullptr}, // no such day within a year
        {test::LocalMoment(2026, 12, 15, 12, 0), "Dec 16 11:59", "16/12/2026 11:59"},
        {test::LocalMoment(2026, 12, 15, 12, 0), "Dec 16 12:01", "16/12/2025 12:01"},
    };
    for (const Case &c : cases) {
        // The parser takes the current moment from the program's clock, so it has to be fixed
        // before ParseListing runs.
        test::TFixedClock clock(c.now);
        const std::string line =
            std::string("-rw-r--r--   1 root     root           10 ") + c.listed + " x.zip";
        const auto list = TIdFtp::ParseListing({line}, true);
        ASSERT_EQ(list.size(), 1u) << line;
        if (c.date)
            EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm", list[0].modified), c.date)
                << "at " << DateTimeText(c.now) << ": " << line;
        else
            EXPECT_EQ(list[0].modified, TDateTime{}) << line;
    }
}

// Some servers send 1601 for a date they do not know; no moment holds it (nor
// 9999): such a date reads as unknown, the epoch, like any other unreadable one.
TEST(ParseListing, YearsNoMomentCanHoldReadAsUnknown) {
    struct Case {
        const char *line;
        const char *date; // nullptr: unknown
    };
    // The dates of 1900 and 2190 must still be read, so the rejected years on either side cannot
    // be met by refusing everything unusual. The last two lines repeat the check for the "ftpsite"
    // layout.
    const Case cases[] = {
        {"-rw-r--r--    1 ftp      ftp           123 Jan  1  1601 antigo.zip", nullptr},
        {"-rw-r--r--    1 ftp      ftp           123 Dec 31  9999 futuro.zip", nullptr},
        {"-rw-r--r--    1 ftp      ftp           123 Jan  1  1899 velho.zip", nullptr},
        {"-rw-r--r--    1 ftp      ftp           123 Jan  2  1900 limite.zip", "02/01/1900"},
        {"-rw-r--r--    1 ftp      ftp           123 Dec 30  2190 fim.zip", "30/12/2190"},
        {"-rw-r--r--   1 owner    ftpsite       123 Jan 01  1601 site.zip", nullptr},
        {"-rw-r--r--   1 owner    ftpsite       123 Jan 01  9999 site2.zip", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto list = TIdFtp::ParseListing({c.line}, true);
        ASSERT_EQ(list.size(), 1u);
        // Only the date is lost; the entry stays in the list with its size.
        EXPECT_EQ(list[0].size, 123);
        if (c.date) {
            EXPECT_EQ(FormatDateTime("dd/mm/yyyy", list[0].modified), c.date);
        } else {
            EXPECT_EQ(list[0].modified, TDateTime{});
        }
    }
}

TEST_F(IdFtpTest, IdleTimeOutNeverSendsAFileIntoTheWrongFolder) {
    // The server ends a session after one idle second, and the waits of 2.5 seconds below leave a
    // clear margin.
    StartFtp({"--idle-timeout", "1"});
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.ChangeDir("/backups/cliente/CAIXA01", true)) << client.LastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the server closes the idle session
    // Upload has to log in again and return to the folder by itself. A new session starts in the
    // login folder, so without that second step the file would land in the root, which is checked
    // below.
    EXPECT_TRUE(client.Upload(Local("depois.zip", "dados"))) << client.LastError();
    EXPECT_EQ(ReadAll(ftp.Root() + "backups/cliente/CAIXA01/depois.zip"), "dados");
    EXPECT_FALSE(fs::exists(ftp.Root() + "depois.zip"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A deletion needs the same recovery, or it would look for the file in the login folder.
    EXPECT_TRUE(client.DeleteRemote("depois.zip")) << client.LastError();
    EXPECT_FALSE(fs::exists(ftp.Root() + "backups/cliente/CAIXA01/depois.zip"));
}

TEST_F(IdFtpTest, ProtectedSessionLogsInAgainOverTlsAfterAnIdleTimeOut) {
    StartFtp({"--idle-timeout", "1", "--tls"});
    Env("ROZORUZA_CAFILE", ftp.CaFile());
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.ChangeDir("/backups/cliente/CAIXA01", true)) << client.LastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the server closes the idle session
    EXPECT_TRUE(client.Upload(Local("depois.zip", "dados"))) << client.LastError();
    EXPECT_EQ(ReadAll(ftp.Root() + "backups/cliente/CAIXA01/depois.zip"), "dados");
    auto seen = ftp.Commands();
    TProtection login = Protection(seen, {"PASS"}, false);
    // One PASS from Connect and one from the upload after the wait.
    EXPECT_EQ(login.seen, 2) << "the server's time-out made the client log in again";
    EXPECT_EQ(login.unprotected, 0);
    // The new session must protect its data connection again, not just the login.
    EXPECT_EQ(Protection(seen, {"STOR"}, true).unprotected, 0);
}

TEST_F(IdFtpTest, ServerDroppingTheConnectionMidUploadEndsInAnError) {
    // The connection is cut after 200000 of the 4194304 bytes, well inside the transfer.
    StartFtp({"--drop-after-bytes", "200000"});
    TIdFtp client;
    ASSERT_TRUE(Connect(client));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Upload(Local("grande.zip", std::string(4 * 1024 * 1024, 'z'))));
    // The upload must fail soon after the cut instead of waiting on a dead connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(client.LastError().empty());
    EXPECT_EQ(client.LastError().find_first_of("\r\n"), std::string::npos);
}

} // namespace
} // namespace rz::test
