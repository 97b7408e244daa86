// The e-mail sender against a real SMTP server (aiosmtpd, implicit TLS under
// a throwaway CA, AUTH LOGIN) and the fake service API for its settings.
#include "net/MailParts.h"
#include "net/NetFixture.h"

#include "net/IdFtp.h"
#include "net/KVEmail.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Text.h"

namespace rz::test {
namespace {

class KVEmailTest : public TNetTest {
protected:
    void StartSmtp(const std::vector<std::string> &extra = {}, bool trustCa = true) {
        ASSERT_TRUE(smtp.Start(extra)) << "the SMTP server did not start";
        if (trustCa) Env("ROZORUZA_CAFILE", smtp.CaFile());
        api.SetRoute("/emailSistemas", {200, EmailSystemReply(smtp)});
    }
    // A sender with the system settings, collecting its progress texts.
    void Prepare(TKVEmail &email) {
        ASSERT_TRUE(email.LoadSystemSettings());
        email.Charset = "UTF-8";
        email.LabelMens = [this](const std::string &text) { statuses.push_back(text); };
    }

    void TearDown() override {
        SetClockForTesting({});
        TNetTest::TearDown();
    }

    TSmtpPeer smtp;
    std::vector<std::string> statuses;
};

TEST_F(KVEmailTest, SendsTheHtmlReportOverImplicitTlsWithAuthLogin) {
    StartSmtp();
    TKVEmail email;
    Prepare(email);
    EXPECT_EQ(email.EmailDe, "RO-Zoruza <" + smtp.User + ">");
    EXPECT_EQ(email.ConPorta, smtp.Port());
    EXPECT_TRUE(email.ConSSL);
    EXPECT_EQ(email.ConSenha, smtp.Password);
    email.EmailPara = "dono@padaria.test; Contadora Sônia <sonia@contab.test>";
    email.EmailParaCopia = "gerente@padaria.test";
    email.EmailParaCCO = "arquivo@rozoruza.test";
    email.EmailResposta = "suporte@rozoruza.test";
    email.Assunto = "RO-Zoruza (2) Padaria São João — relatório diário do backup com um assunto bem comprido";
    email.Texto = "<html><body><p>Relatório: ação concluída</p>\r\n<p>fim</p></body></html>";
    std::vector<std::string> events;
    email.OnBeforeSend = [&](TKVEmail &) { events.push_back("before"); };
    email.OnAfterSend = [&](TKVEmail &, TKVEmailStatus s) {
        events.push_back(s == seOK ? "after ok" : "after error");
    };
    // The mail is dated by the program's clock, in UTC whatever the zone.
    SetClockForTesting([] { return FromUnixTime(1940937610); });

    ASSERT_TRUE(email.Send()) << email.LastError();
    EXPECT_TRUE(email.LastError().empty());
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after ok"}));
    for (const char *text :
         {"Conectando ao servidor...", "Conectado.", "Enviando mensagem...", "Desconectado."})
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), text), statuses.end()) << text;

    auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1u);
    const TMailReceived &mail = mails[0];
    EXPECT_EQ(mail.mechanism, "LOGIN");
    EXPECT_EQ(mail.from, smtp.User);
    EXPECT_EQ(mail.to, (std::vector<std::string>{"dono@padaria.test", "sonia@contab.test",
                                                 "gerente@padaria.test", "arquivo@rozoruza.test"}));
    EXPECT_EQ(DecodeWords(HeaderOf(mail.raw, "Subject")), email.Assunto);
    for (const auto &line : SplitText(mail.raw.substr(0, mail.raw.find("\r\n\r\n")), "\r\n"))
        EXPECT_LE(line.size(), 76u) << line;
    EXPECT_NE(HeaderOf(mail.raw, "To").find("dono@padaria.test"), std::string::npos);
    EXPECT_EQ(DecodeWords(HeaderOf(mail.raw, "To")), "dono@padaria.test, Contadora Sônia <sonia@contab.test>")
        << HeaderOf(mail.raw, "To");
    EXPECT_EQ(HeaderOf(mail.raw, "Cc"), "gerente@padaria.test");
    EXPECT_EQ(HeaderOf(mail.raw, "Reply-To"), "suporte@rozoruza.test");
    EXPECT_EQ(HeaderOf(mail.raw, "Bcc"), "") << "blind copies only in the envelope";
    EXPECT_EQ(mail.raw.find("arquivo@rozoruza.test"), std::string::npos);
    EXPECT_EQ(HeaderOf(mail.raw, "X-Priority"), "1 (Highest)");
    EXPECT_EQ(HeaderOf(mail.raw, "Date"), "Fri, 04 Jul 2031 13:20:10 +0000");
    EXPECT_EQ(HeaderOf(mail.raw, "Content-Type"), "text/html; charset=UTF-8");
    auto parts = PartsOf(mail.raw);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].body, email.Texto) << "a text with the html tag goes as it is";
}

TEST_F(KVEmailTest, BodyRulesForPlainTextHtmlAndAttachments) {
    TPeerFolder folder{"rz-anexos"};
    std::string attachment = folder.Path() + "relatório.log";
    // The length counts the 7 + 2 + 7 characters of text and two more bytes. 0x01 and 0xff are not
    // printable, and 0xff cannot occur in UTF-8, so the attachment comes back equal only if it
    // travels as bytes and not as text.
    WriteAll(attachment, std::string("linha 1\r\nlinha 2\x01\xff", 18));
    // bodies lists the expected parts in order, the text before the attachment. Attachments are
    // given one path per line, and blank lines and missing files are passed over, so with nothing
    // left the mail stays a single HTML part. With a real attachment the HTML is turned into plain
    // text: <br> becomes a line break and the other tags go. An empty contentType means that the
    // header is not compared.
    struct Case {
        const char *name;
        std::string texto;
        std::string anexos;
        std::vector<std::string> bodies;
        const char *contentType;
    } cases[] = {
        {"plain text gets <br>",
         "Linha um\r\nLinha dois",
         "",
         {"Linha um<br>Linha dois"},
         "text/html; charset=UTF-8"},
        {"upper-case tag untouched",
         "<HTML>a\r\nb</HTML>",
         "",
         {"<HTML>a\r\nb</HTML>"},
         "text/html; charset=UTF-8"},
        {"missing attachment skipped",
         "x\r\ny",
         folder.Path() + "nao-existe.zip\r\n  \r\n",
         {"x<br>y"},
         "text/html; charset=UTF-8"},
        {"attachment makes plain text",
         "<html><body><b>Olá</b><br>fim</body></html>",
         folder.Path() + "nao-existe.zip\r\n" + attachment,
         {"Olá\r\nfim", std::string("linha 1\r\nlinha 2\x01\xff", 18)},
         ""},
    };
    for (const auto &c : cases) {
        TKVEmail email;
        email.EmailDe = "RO-Zoruza <a@b.test>";
        email.EmailPara = "c@d.test";
        email.Charset = "utf-8";
        email.Texto = c.texto;
        email.Anexos = c.anexos;
        std::string raw = email.BuildMessage();
        auto parts = PartsOf(raw);
        // Has to stop the test on a mismatch, because the loop below uses the index of parts on
        // bodies too.
        ASSERT_EQ(parts.size(), c.bodies.size()) << c.name;
        for (std::size_t i = 0; i < parts.size(); ++i)
            EXPECT_EQ(parts[i].body, c.bodies[i]) << c.name;
        if (*c.contentType) {
            EXPECT_EQ(HeaderOf(raw, "Content-Type"), c.contentType) << c.name;
        }
    }
}

TEST_F(KVEmailTest, PriorityAndForcedTlsDomains) {
    TKVEmail email;
    email.EmailDe = "a@b.test";
    email.PrioridadeAlta = false;
    email.ConServidor = "smtp.exemplo.com.br";
    std::string raw = email.BuildMessage();
    EXPECT_EQ(HeaderOf(raw, "X-Priority"), "3 (Normal)");
    EXPECT_EQ(HeaderOf(raw, "Importance"), "Normal");
    EXPECT_FALSE(email.ConTLS);

    email.ConServidor = "smtp.gmail.com"; // a forced-TLS domain of rozoruza.conf
    // BuildMessage is what switches ConTLS on, by looking at ConServidor, so the flag tells
    // nothing until it has run.
    email.BuildMessage();
    EXPECT_TRUE(email.ConTLS);

    TKVEmail other;
    other.ConServidor = "smtp.GMAIL.com";
    other.BuildMessage();
    EXPECT_FALSE(other.ConTLS) << "the domains are compared in exact case";
}

TEST_F(KVEmailTest, UnreachableServerAndUntrustedCertificateAbortSilently) {
    StartSmtp({}, false); // the test CA is not trusted
    struct Case {
        const char *name;
        int port;
        const char *reason;
    } cases[] = {
        {"server down", UnusedPort(), "Não foi possível conectar ao servidor"},
        {"untrusted certificate", smtp.Port(), "certificado do servidor não confiável"},
    };
    for (const auto &c : cases) {
        TKVEmail email;
        Prepare(email);
        // Set after Prepare, which loads the port of the running server.
        email.ConPorta = c.port;
        email.EmailPara = "dono@padaria.test";
        bool after = false;
        email.OnAfterSend = [&](TKVEmail &, TKVEmailStatus s) { after = s == seError; };
        // A failed connection leaves Send by exception, unlike a refused login, which makes it
        // return false. OnAfterSend still has to run, with seError.
        EXPECT_THROW(email.Send(), EAbort) << c.name;
        EXPECT_TRUE(after) << c.name;
        EXPECT_EQ(email.LastError().rfind("** Erro ao conectar ao servidor de e-mail: ", 0), 0u)
            << email.LastError();
        EXPECT_NE(email.LastError().find(c.reason), std::string::npos) << email.LastError();
        // Leaving by exception must still reset the sending state.
        EXPECT_FALSE(email.Sending());
        EXPECT_EQ(statuses.empty() ? "" : statuses.back(), email.LastError()) << "the label shows the error";
    }
    EXPECT_TRUE(smtp.Messages().empty());
}

// Connect time-out and stall limit of every client of the program.
using SilentPeerTest = TNetTest;

TEST_F(SilentPeerTest, EveryClientGivesUpOnAPeerThatNeverAnswers) {
    TSilentListener silent;
    Env("ROZORUZA_CONNECTTIMEOUT", "2");
    Env("ROZORUZA_STALLTIMEOUT", "2");
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };

    TKVEmail email;
    email.ConServidor = "127.0.0.1";
    email.ConPorta = silent.Port();
    email.ConSSL = true;
    email.EmailDe = "a@b.test";
    email.EmailPara = "c@d.test";
    EXPECT_THROW(email.Send(), EAbort);
    EXPECT_NE(email.LastError().find("Tempo de espera esgotado"), std::string::npos) << email.LastError();
    EXPECT_LT(elapsed(), std::chrono::seconds(10));

    start = std::chrono::steady_clock::now();
    email.ConSSL = false; // a plain server that never greets
    EXPECT_THROW(email.Send(), EAbort);
    EXPECT_LT(elapsed(), std::chrono::seconds(10));

    start = std::chrono::steady_clock::now();
    TIdFtp ftp;
    EXPECT_FALSE(ftp.ConnectTo("127.0.0.1", "u", true, silent.Port(), "p"));
    EXPECT_NE(ftp.LastError().find("Tempo de espera esgotado"), std::string::npos) << ftp.LastError();
    EXPECT_LT(elapsed(), std::chrono::seconds(10));

    start = std::chrono::steady_clock::now();
    RestServer().port = silent.Port();
    THORSE_CONSULTA reply = RestServer().Get("v2/ftp/config");
    EXPECT_FALSE(reply.ok);
    EXPECT_LT(elapsed(), std::chrono::seconds(10));
}

TEST_F(KVEmailTest, RefusedLoginOrRecipientFailsWithTheSendText) {
    StartSmtp({"--refuse-rcpt", "ninguem@padaria.test"});
    // An empty password keeps the right one from the settings. In the second case one of the two
    // recipients is accepted, yet the send as a whole must fail, and the check at the end shows
    // that nobody got the mail.
    struct Case {
        const char *name;
        std::string password;
        std::string to;
        const char *detail;
    } cases[] = {
        {"wrong password", "senha-errada", "dono@padaria.test", "Usuário ou senha recusados"},
        {"refused recipient", "", "dono@padaria.test;ninguem@padaria.test", "550"},
    };
    for (const auto &c : cases) {
        TKVEmail email;
        Prepare(email);
        if (!c.password.empty()) email.ConSenha = c.password;
        email.EmailPara = c.to;
        email.Texto = "x";
        EXPECT_FALSE(email.Send()) << c.name;
        EXPECT_EQ(email.LastError().rfind("** Erro ao enviar a mensagem: ", 0), 0u) << email.LastError();
        EXPECT_NE(email.LastError().find(c.detail), std::string::npos) << email.LastError();
        // Neither the real password nor the wrong one may appear in a text that is shown to the
        // user.
        EXPECT_EQ(email.LastError().find(smtp.Password), std::string::npos);
        EXPECT_EQ(email.LastError().find("senha-errada"), std::string::npos);
    }
    EXPECT_TRUE(smtp.Messages().empty());
}

TEST_F(KVEmailTest, SystemSettingsFailures) {
    // A host of one space counts as blank. The keys are written in different cases here and in the
    // reply further down, and all of them have to be recognised.
    struct Case {
        const char *name;
        TApiRoute route;
        const char *message;
    } cases[] = {
        {"service error",
         {500, "x"},
         "Não foi possível conectar-se ao servidor e buscar as configurações de e-mail!"},
        {"blank host",
         {200, "host= \r\nuser=a\r\nport=465"},
         "Erro: Configurações para o envio do e-mail inválidas!"},
        {"port not a number", {200, "HOST=smtp.x\r\nport=abc"}, "'abc' não é um número inteiro válido"},
    };
    for (const auto &c : cases) {
        api.SetRoute("/emailSistemas", c.route);
        TKVEmail email;
        try {
            email.LoadSystemSettings();
            // Reached when nothing was thrown. The try block is there because the text is compared
            // too, which EXPECT_THROW cannot do.
            ADD_FAILURE() << c.name << " must raise";
        } catch (const EEmailSettings &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    // A reply may also arrive encoded: the prefix marks it, and the rest is decoded before the
    // keys are read.
    api.SetRoute(
        "/emailSistemas",
        {200, "[ENCODED]" + Encode64("Host=smtp.x\r\nUSER=u@x\r\nport=25\r\nauth=0\r\nssl=1\r\ntls=2")});
    TKVEmail email;
    ASSERT_TRUE(email.LoadSystemSettings());
    EXPECT_EQ(email.ConServidor, "smtp.x");
    EXPECT_EQ(email.ConPorta, 25);
    EXPECT_FALSE(email.ConAutentica);
    EXPECT_TRUE(email.ConSSL);
    EXPECT_FALSE(email.ConTLS) << "only \"1\" switches an option on";
}

TEST_F(KVEmailTest, DefaultSettingsAreLoadedBeforeSendingWhenAsked) {
    StartSmtp();
    nlohmann::json reply = {
        {"host", "127.0.0.1"}, {"user", smtp.User}, {"pass", ProtectDigits(smtp.Password, BuiltInKey())},
        {"port", smtp.Port()}, {"auth", true},      {"ssl", true},
        {"tls", false}};
    api.SetRoute("/v2/email/config", {200, reply.dump()});
    TKVEmail email;
    email.EmailPadrao = true;
    email.EmailPara = "dono@padaria.test";
    email.Assunto = "Padrão";
    EXPECT_TRUE(email.Send()) << email.LastError();
    EXPECT_FALSE(email.EmailPadrao);
    ASSERT_EQ(smtp.Messages().size(), 1u);

    struct Case {
        const char *name;
        TApiRoute route;
        std::string message;
    } cases[] = {
        {"error object", {200, "{\"Error\":\"conta suspensa\"}"}, "conta suspensa"},
        {"without user",
         {200, "{\"host\":\"h\"}"},
         "Erro interno: Configurações para o envio do e-mail inválidas!"},
        {"service down",
         {502, "gateway"},
         "Não foi possível conectar-se ao servidor e buscar as configurações de e-mail "
         "padrão!||[ERROR]\r\nHTTP 502 gateway"},
    };
    for (const auto &c : cases) {
        api.SetRoute("/v2/email/config", c.route);
        TKVEmail other;
        other.EmailPadrao = true;
        try {
            other.Send();
            ADD_FAILURE() << c.name << " must raise";
        } catch (const EEmailSettings &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        EXPECT_FALSE(other.Sending());
    }
}

} // namespace
} // namespace rz::test
