// The service API client against the fake service of tests/servers/.
#include "net/NetFixture.h"

#include "net/RestServer.h"
#include "toolkit/Codec.h"
#include "toolkit/Encoding.h"
#include "toolkit/IniFile.h"

#include <chrono>

namespace rz::test {
namespace {

// Drives the service client against a fake HTTP service and checks what callers get back. Most
// tests put a reply on a route with SetRoute, make the call, then look at the result and sometimes
// at the request the fake recorded. Failures surface in two ways: Get hands back an error text
// with ok false, while reading the FTP settings or the backup list can also raise. RestServer() is
// shared by the process, so SetUp reloads it for each fixture test and a test that changes it
// starts from the fake's address. FormEncode and CustomerCloudFolder are checked without the
// service.
class RestServerTest : public TNetTest {};

TEST_F(RestServerTest, GetJudgesRepliesByStatusAndErrorMarker) {
    struct Case {
        const char *name;
        TApiRoute route;
        bool ok;
        const char *textStart;
    } cases[] = {
        {"plain 200", {200, "{\"a\":1}"}, true, "{\"a\":1}"},
        {"marker in lower case in a 200 reply", {200, "falha: [error] sem dados"}, false, "falha: [error]"},
        {"404 becomes an error text", {404, "nao existe"}, false, "[ERROR]\r\nHTTP 404"},
        {"500 becomes an error text", {500, "quebrou"}, false, "[ERROR]\r\nHTTP 500"},
        {"204 without the marker counts as ok", {204, ""}, true, ""},
    };
    // Each turn gives the same path a new route, so a later SetRoute has to replace the earlier
    // one.
    for (const auto &c : cases) {
        api.SetRoute("/teste", c.route);
        THORSE_CONSULTA r = RestServer().Get("teste");
        EXPECT_EQ(r.ok, c.ok) << c.name;
        // rfind with position 0 is a "starts with" test, so whatever follows the expected start is
        // left open. For the 204 case the expected start is empty and matches any text; only ok
        // and encoded decide there.
        EXPECT_EQ(r.text.rfind(c.textStart, 0), 0u) << c.name << ": " << r.text;
        EXPECT_FALSE(r.encoded) << c.name;
    }
}

TEST_F(RestServerTest, GetBuildsTheAddressWithJoinedParams) {
    api.SetRoute("/v2/ping", {200, "pong"});
    THORSE_CONSULTA r = RestServer().Get("v2/ping", {"abc", "12", "x y"});
    EXPECT_TRUE(r.ok);
    // The url field keeps the parameters readable, joined by bars, while the query on the wire is
    // percent-encoded: the bar arrives as %7C and the space as %20.
    EXPECT_EQ(r.url, "http://127.0.0.1:" + std::to_string(api.Port()) + "/v2/ping?p=abc|12|x y");
    auto requests = api.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v2/ping");
    EXPECT_EQ(requests[0].query, "p=abc%7C12%7Cx%20y");

    // A host that names its own scheme is used as it is.
    RestServer().host = "http://127.0.0.1";
    // Even with a scheme in host the port is still added, and a call without parameters gets no
    // "?p=" at all.
    r = RestServer().Get("v2/ping");
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.url, "http://127.0.0.1:" + std::to_string(api.Port()) + "/v2/ping");
}

TEST_F(RestServerTest, EncodedRepliesAreDecodedOnlyWithTheExactMarker) {
    std::string plain = "host=smtp.exemplo\r\nuser=relatório";
    // The ó takes two bytes in UTF-8 but one in Windows-1252, so the text only compares equal if
    // the client undoes both steps: base64 first, then the code page.
    api.SetRoute("/enc", {200, "[ENCODED]" + Encode64(Utf8ToWin1252(plain))});
    THORSE_CONSULTA r = RestServer().Get("enc");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.encoded);
    EXPECT_EQ(r.text, plain);

    // Unlike the error marker, which counts in lower case too, this one is case-sensitive. The
    // reply stays a success and its text comes back whole, marker included.
    api.SetRoute("/enc", {200, "[encoded]abc"});
    r = RestServer().Get("enc");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.encoded);
    EXPECT_EQ(r.text, "[encoded]abc");
}

TEST_F(RestServerTest, UnreachableAndStalledServiceComeBackAsErrorTexts) {
    // The port is changed on the shared object itself, not in the environment.
    RestServer().port = UnusedPort();
    THORSE_CONSULTA r = RestServer().Get("v2/ftp/config");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("[ERROR]\r\nNão foi possível conectar ao servidor", 0), 0u) << r.text;

    // Brings back the fake's port from the environment; without it the next calls would still go
    // to the unused port.
    RestServer().LoadSettings();
    Env("ROZORUZA_STALLTIMEOUT", "3");
    api.SetRoute("/lento", {200, "{}", 30.0});
    auto start = std::chrono::steady_clock::now();
    r = RestServer().Get("lento");
    // The cast drops fractions of a second. A call that sat out the route's 30 seconds would fail
    // the limit of 15 below.
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("[ERROR]\r\nTempo de espera esgotado", 0), 0u) << r.text;
    EXPECT_LT(seconds, 15) << "the stall limit (3 s) must end the call";

    // The route says 200, yet the call has to fail. Only the marker line is compared, so the
    // wording after it may change freely.
    api.SetRoute("/cai", {200, "", 0, "", true});
    r = RestServer().Get("cai");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("[ERROR]\r\n", 0), 0u);
}

TEST_F(RestServerTest, FetchFtpConfigUnpacksTheReply) {
    // Key names in mixed case, and a port and a passive flag sent as texts, must all be accepted.
    // The password travels in the ProtectDigits form and has to come back plain, accent included.
    nlohmann::json reply = {
        {"HOST", "ftp.exemplo"}, {"User", "cliente"}, {"pass", ProtectDigits("s3nhá!", BuiltInKey())},
        {"port", "2121"},        {"passive", "true"}, {"backup", "/bk"},
        {"update", "/up"}};
    api.SetRoute("/v2/ftp/config", {200, reply.dump()});
    THORSE_FTP ftp = FetchFtpConfig();
    EXPECT_TRUE(ftp.ok);
    EXPECT_EQ(ftp.host, "ftp.exemplo");
    EXPECT_EQ(ftp.user, "cliente");
    EXPECT_EQ(ftp.password, "s3nhá!");
    EXPECT_EQ(ftp.port, 2121);
    EXPECT_TRUE(ftp.passive);
    EXPECT_EQ(ftp.backup, "/bk");
    EXPECT_EQ(ftp.update, "/up");
}

TEST_F(RestServerTest, FetchFtpConfigFailures) {
    // An error reported by the service itself does not raise: it comes back with ok false and the
    // service's own words in message.
    api.SetRoute("/v2/ftp/config", {200, ReadAll(FixturesFolder() + "api/error.json")});
    THORSE_FTP ftp = FetchFtpConfig();
    EXPECT_FALSE(ftp.ok);
    EXPECT_EQ(ftp.message, "Pasta não encontrada no servidor!");

    api.SetRoute("/v2/ftp/config",
                 {200, R"({"user":"u","pass":"","port":21,"passive":true,"backup":"b","update":"u"})"});
    // Written as try and catch instead of EXPECT_THROW because the exception's text matters: it
    // has to name the missing key in quotes.
    try {
        FetchFtpConfig();
        ADD_FAILURE() << "a reply without host must raise";
    } catch (const EServiceReply &e) {
        EXPECT_NE(std::string(e.what()).find("\"host\""), std::string::npos) << e.what();
    }

    // A port sent as text is fine when it is a number, as "2121" above; "vinte" cannot be
    // converted and raises.
    api.SetRoute(
        "/v2/ftp/config",
        {200,
         R"({"host":"h","user":"u","pass":"","port":"vinte","passive":true,"backup":"b","update":"u"})"});
    EXPECT_THROW(FetchFtpConfig(), EServiceReply);

    api.SetRoute("/v2/ftp/config", {200, ReadAll(FixturesFolder() + "api/malformed.json")});
    EXPECT_THROW(FetchFtpConfig(), EServiceReply);

    // With no route left the request itself fails, and that failure is returned in message like
    // Get's error texts, not raised.
    api.RemoveRoute("/v2/ftp/config");
    ftp = FetchFtpConfig();
    EXPECT_FALSE(ftp.ok);
    EXPECT_EQ(ftp.message.rfind("[ERROR]", 0), 0u);
}

TEST_F(RestServerTest, RemoteMethodGetReturnsTheWrappedText) {
    // Class, method and each argument become one path segment, in that order. The caller receives
    // the first element of "result", not the JSON around it.
    api.SetRoute("/datasnap/rest/tsm/EnviarEmailLogHTML/VGl0dWxv/UmVsYXRv", {200, R"({"result":["OK"]})"});
    EXPECT_EQ(RemoteMethodGet("127.0.0.1", api.Port(), "tsm", "EnviarEmailLogHTML", {"VGl0dWxv", "UmVsYXRv"}),
              "OK");
    EXPECT_EQ(RemoteMethodGet("127.0.0.1", api.Port(), "tsm", "Outro", {}), "\\ERROR\\");
    EXPECT_EQ(RemoteMethodGet("127.0.0.1", UnusedPort(), "tsm", "EnviarEmailLogHTML", {"a"}), "\\ERROR\\");
}

TEST_F(RestServerTest, ProgrammingModeCountsEveryCallInProgramIni) {
    api.SetRoute("/x", {200, "ok"});
    RestServer().Get("x");
    // With the mode off the section must not even be created, so a counter written as 0 would fail
    // here.
    EXPECT_FALSE(ProgramIni().SectionExists("_contagem_rest_"));

    RestServer().ModoProgramacao = true;
    RestServer().Get("x");
    // No route exists for this path, but the call still counts: "cont" reaches 2 because it counts
    // attempts, not successes. RemoteMethodGet has its own counter, "dataSnap".
    RestServer().Get("nada");
    RemoteMethodGet("127.0.0.1", api.Port(), "tsm", "m", {});
    RestServer().ModoProgramacao = false;
    EXPECT_EQ(ProgramIni().ReadInteger("_contagem_rest_", "cont", 0), 2);
    EXPECT_EQ(ProgramIni().ReadInteger("_contagem_rest_", "dataSnap", 0), 1);
}

TEST(FormEncode, LettersAndDigitsStaySpaceIsPlusEverythingElseHex) {
    EXPECT_EQ(FormEncode("00012345678909 Padaria Sao Joao/CAIXA01"),
              "00012345678909+Padaria+Sao+Joao%2FCAIXA01");
    // Hyphen, underscore, dot and tilde are turned into hex too, which usual URL encoding leaves
    // alone. The é gives two groups because each UTF-8 byte is encoded by itself.
    EXPECT_EQ(FormEncode("a-b_c.d~é"), "a%2Db%5Fc%2Ed%7E%C3%A9");
    EXPECT_EQ(FormEncode(""), "");
}

TEST(CustomerCloudFolder, DigitsPaddedToFourteenAndAccentsFolded) {
    struct Case {
        const char *cnpj, *nome, *expected;
    } cases[] = {
        {"123.456.789-09", "Padaria São João", "00012345678909 Padaria Sao Joao/CAIXA01"},
        {"12.345.678/0001-95", "Açougue Irmãos", "12345678000195 Acougue Irmaos/CAIXA01"},
        {"9912345678000195", "X", "12345678000195 X/CAIXA01"},
    };
    // Only the digits of the number count: 11 of them get three zeros in front, while 16 lose the
    // first two, so that the last 14 remain.
    for (const auto &c : cases)
        EXPECT_EQ(CustomerCloudFolder(c.cnpj, c.nome, "CAIXA01"), c.expected) << c.cnpj;
    // The machine name is the last path segment and keeps two machines of one customer from
    // sharing a folder.
    EXPECT_NE(CustomerCloudFolder("1", "A", "CAIXA01"), CustomerCloudFolder("1", "A", "CAIXA02"));
}

TEST_F(RestServerTest, RemoteBackupsAreReadWithBasicAuthenticationAndTheFormEncodedFolder) {
    api.SetRoute("/backups/v2/files",
                 {200, ReadAll(FixturesFolder() + "api/backups.json"), 0, "kvapps:Tq7mWv2LpZc9Rb4N"});
    auto list = ReadRemoteBackups("00012345678909 José Silva/CAIXA01");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].file, "bak 2026-12-13 22;00;01 LOJA (CAIXA01).zip");
    // 3 GiB, which is more than a signed 32-bit integer can hold, so the size has to be kept in a
    // wider type.
    EXPECT_EQ(list[1].size, 3221225472LL);
    EXPECT_EQ(list[2].date, "15/12/2026 22:00");
    auto requests = api.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "f=00012345678909+Jos%C3%A9+Silva%2FCAIXA01");
    EXPECT_TRUE(requests[0].authOk);
    EXPECT_EQ(requests[0].userAgent, "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(RestServerTest, RemoteBackupsFailuresCarryTheUserTexts) {
    struct Case {
        const char *name;
        TApiRoute route;
        const char *message;
    } cases[] = {
        {"error object", {200, "{\"error\": \"Cliente sem backups\"}"}, "Cliente sem backups"},
        {"empty reply", {200, "  "}, "Erro ao ler os backups no servidor!"},
        {"space before the array", {200, " []"}, "Resposta do servidor inválida!"},
        {"wrong credentials",
         {200, "[]", 0, "kvapps:outra"},
         "Erro ao ler os backups no servidor! HTTP 401 unauthorized"},
    };
    // A blank reply counts as empty. A space before the array is refused although JSON allows it,
    // and a 401 must not pass for an empty list even though its route carries "[]".
    for (const auto &c : cases) {
        api.SetRoute("/backups/v2/files", c.route);
        try {
            ReadRemoteBackups("pasta");
            ADD_FAILURE() << c.name << " must raise";
        } catch (const ERemoteListing &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    // An empty array is a valid answer, a customer without backups, and does not raise.
    api.SetRoute("/backups/v2/files", {200, "[]"});
    EXPECT_TRUE(ReadRemoteBackups("pasta").empty());
}

// Malformed JSON, or an element that is not an object, is the service's
// fault: it is not one of the user's messages (EKVError) but an error of its
// own, which the window hands to the unexpected-error handling.
TEST_F(RestServerTest, RemoteBackupsMalformedRepliesAreNotUserMessages) {
    struct Case {
        const char *name;
        const char *body;
        const char *contains;
    } cases[] = {
        {"array cut short", "[{\"file\": \"a.zip\", \"size\": 1", "parse error"},
        {"object cut short", "{\"error\": ", "parse error"},
        {"trailing garbage", "[] x", "parse error"},
        {"a number in the list", "[{\"file\": \"a.zip\", \"size\": 1, \"date\": \"x\"}, 7]",
         "elemento 2 não é um objeto: 7"},
        {"a text in the list", "[\"a.zip\"]", "elemento 1 não é um objeto"},
    };
    // Elements are numbered from one in the message, so the 7 is "elemento 2". One bad element
    // refuses the whole reply, even when those before it are good.
    for (const auto &c : cases) {
        api.SetRoute("/backups/v2/files", {200, c.body});
        try {
            ReadRemoteBackups("pasta");
            ADD_FAILURE() << c.name << " must raise";
        } catch (const EKVError &e) {
            // This handler comes first so that an exception of the user-message kind is reported
            // as the failure it is. A type that neither handler names escapes the loop and fails
            // the test.
            ADD_FAILURE() << c.name << " became a user message: " << e.what();
        } catch (const EMalformedListing &e) {
            EXPECT_NE(std::string(e.what()).find(c.contains), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace rz::test
