// rozoruza-cli mail-test and remote-list against the real SMTP peer and the
// fake service API, with a configuration database made as the installer does.
#include "net/MailParts.h"
#include "net/NetFixture.h"

#include "settings/Dm.h"
#include "support/TestDir.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

namespace rz::test {
namespace {

// Runs the command-line program as a child process and judges it by its exit code, its printed
// text and what the SMTP peer and the fake API received. SetUp stores a customer in a database in
// the private folder, while hosts, ports and the CA file reach the child through environment
// variables. Routes and variables must therefore be in place before Cli is called. Both tests
// start with successful runs and end with failures, where exit code 4 is expected.
class NetCommandsTest : public TNetTest {
protected:
    void SetUp() override {
        TNetTest::SetUp();
        CreateBaselineDatabase(Folder().Path());
        Tdm dm;
        dm.Config.Cnpj = "123.456.789-09";
        dm.Config.Nome = "PADARIA SÃO JOÃO";
        dm.Config.EmailPara = "dono@padaria.test";
        dm.PostConfig();
        // The program reads the database from another process, so the settings must be committed
        // before it starts.
        dm.Commit();
    }
    // The exit code of rozoruza-cli; output gets standard output and error together.
    int Cli(const std::string &args, std::string *output) {
        // Standard input is /dev/null, so a prompt would meet end of file instead of hanging the
        // test. args stays unquoted so that the shell splits it into words.
        return RunShell("'" + BuiltProgram("rozoruza-cli") + "' " + args + " < /dev/null", output);
    }
    TSmtpPeer smtp;
};

TEST_F(NetCommandsTest, MailTestSendsTheSettingsWindowMessage) {
    ASSERT_TRUE(smtp.Start({"--refuse-rcpt", "recusado@padaria.test"}));
    Env("ROZORUZA_CAFILE", smtp.CaFile());
    // Built after Start because the reply carries the peer's port.
    api.SetRoute("/emailSistemas", {200, EmailSystemReply(smtp)});
    std::string out;
    EXPECT_EQ(Cli("mail-test", &out), 0) << out;
    EXPECT_NE(out.find("SUCESSO!\nMensagem enviada corretamente!"), std::string::npos) << out;
    EXPECT_EQ(Cli("mail-test outro@padaria.test", &out), 0) << out;

    auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 2u);
    // Without an argument the message goes to the EmailPara stored by SetUp; an address on the
    // command line replaces it.
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"dono@padaria.test"});
    EXPECT_EQ(mails[1].to, std::vector<std::string>{"outro@padaria.test"});
    EXPECT_EQ(HeaderOf(mails[0].raw, "Subject"), "RO-Zoruza");
    EXPECT_EQ(HeaderOf(mails[0].raw, "Content-Type"), "text/html; charset=UTF-8");
    // The Content-Type has no boundary, so PartsOf returns the whole message as one decoded part.
    EXPECT_EQ(PartsOf(mails[0].raw).at(0).body,
              "E-mail de teste do sistema!<br>Se você recebeu este e-mail, as configurações para envio estão "
              "corretas!<br><br>CPF/CNPJ: 123.456.789-09<br>Cliente: PADARIA SÃO JOÃO<br>");

    EXPECT_EQ(Cli("mail-test recusado@padaria.test", &out), 4) << out;
    EXPECT_NE(out.find("ERRO!\nOcorreu um erro ao tentar enviar a mensagem de teste para o e-mail "
                       "recusado@padaria.test.\n\nMensagem de retorno:\n** Erro ao enviar a mensagem: "),
              std::string::npos)
        << out;

    // The API still serves the mail settings, so this run gets as far as connecting and fails
    // there.
    smtp.Stop();
    EXPECT_EQ(Cli("mail-test", &out), 4) << out;
    EXPECT_NE(out.find("Mensagem de retorno:\n** Erro ao conectar ao servidor de e-mail: "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(smtp.Password), std::string::npos);
}

TEST_F(NetCommandsTest, RemoteListShowsNewestFirstWithTotals) {
    api.SetRoute("/backups/v2/files",
                 {200, ReadAll(FixturesFolder() + "api/backups.json"), 0, "kvapps:Tq7mWv2LpZc9Rb4N"});
    std::string out;
    ASSERT_EQ(Cli("remote-list", &out), 0) << out;
    // The fixture lists the oldest backup first, so row 001 is its last entry.
    auto newest = out.find(" 001   bak 2026-12-15 22;00;03 LOJA (CAIXA01).zip");
    auto middle = out.find(" 002   bak 2026-12-14 22;00;02 LOJA (CAIXA01).zip");
    auto oldest = out.find(" 003   bak 2026-12-13 22;00;01 LOJA (CAIXA01).zip");
    EXPECT_NE(newest, std::string::npos) << out;
    EXPECT_LT(newest, middle);
    EXPECT_LT(middle, oldest);
    // 3221225472 bytes are 3 GiB, more than a signed 32-bit integer can hold.
    EXPECT_NE(out.find(SizeText(3221225472LL) + "  14/12/2026 22:00"), std::string::npos) << out;
    EXPECT_NE(out.find("Localização: 00012345678909 PADARIA SAO JOAO/" + ComputerName()), std::string::npos)
        << out;
    EXPECT_NE(out.find("Backups: 3\n"), std::string::npos);
    EXPECT_NE(out.find("Espaço utilizado: " + SizeText(1048576LL + 3221225472LL + 512) + "\n"),
              std::string::npos);
    ASSERT_FALSE(api.Requests().empty());
    // The 11 digits of the stored number are padded to 14 and the accents folded before the folder
    // name is form-encoded.
    EXPECT_EQ(api.Requests().back().query,
              "f=00012345678909+PADARIA+SAO+JOAO%2F" + FormEncode(ComputerName()));

    api.SetRoute("/backups/v2/files", {200, "[]"});
    ASSERT_EQ(Cli("remote-list", &out), 0) << out;
    EXPECT_NE(out.find("Backups: 0\nEspaço utilizado: " + SizeText(0)), std::string::npos) << out;

    // An error object fails the command even though the HTTP status is 200.
    api.SetRoute("/backups/v2/files", {200, "{\"error\":\"Cliente não cadastrado\"}"});
    EXPECT_EQ(Cli("remote-list", &out), 4) << out;
    EXPECT_NE(out.find("ERRO!\nCliente não cadastrado"), std::string::npos) << out;

    Env("ROZORUZA_LISTINGPORT", std::to_string(UnusedPort()));
    EXPECT_EQ(Cli("remote-list", &out), 4) << out;
    EXPECT_NE(out.find("ERRO!\nErro ao ler os backups no servidor! Não foi possível conectar ao servidor"),
              std::string::npos)
        << out;
}

} // namespace
} // namespace rz::test
