// Whole backup runs with local copy, cloud upload and e-mail report against
// the real FTP and SMTP peers and the fake service API.
#include "net/MailParts.h"
#include "net/NetFixture.h"

#include "engine/Backup.h"
#include "support/RunFixture.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Version.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace rz::test {
namespace {

// Each test starts the peers, fills a TBackup with Prepare, calls Executar and compares what
// reached the peers with what the run left on disk. StartPeers sets the default service replies,
// so a test that needs another reply sets its route afterwards.
class CloudRunTest : public TNetTest {
protected:
    void SetUp() override {
        TNetTest::SetUp();
        // Temporary and staging files go below the test's own folder; only tmp is created here.
        Env("ROZORUZA_STAGINGFOLDER", work.Path() + "staging");
        Env("TMPDIR", work.Path() + "tmp");
        fs::create_directories(work.Path() + "tmp");
        WriteAll(Folder() / "ROZoruzaEmail.html",
                 "<html><body><h1>{sistema}</h1><p>{nomeCliente}</p><p>Erros: {numeroDeErros}</p>"
                 "<div>{logFormatadoHTML}</div>{mensagensDeErro}</body></html>");
        fs::create_directories(work.Path() + "dados");
        WriteAll(work.Path() + "dados/caixa.dat", std::string(200000, '\x07') + "fim\r\n");
        WriteAll(work.Path() + "dados/notas.xml", "<nota>1</nota>");
        configExport = work.Path() + "ROZoruzaConfig.ini";
        // The first test expects this file in the cloud byte for byte; the second removes it
        // before its runs.
        WriteAll(configExport, "[CONFIG]\r\nNOME=PADARIA SAO JOAO\r\nEMAIL_PARA=dono@padaria.test\r\n");
    }
    void StartPeers(const std::vector<std::string> &ftpExtra = {}) {
        ASSERT_TRUE(ftp.Start(ftpExtra));
        ASSERT_TRUE(smtp.Start());
        Env("ROZORUZA_CAFILE", smtp.CaFile());
        // The replies are built from the peers, so both must have started before the routes are
        // set.
        api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
        api.SetRoute("/emailSistemas", {200, EmailSystemReply(smtp)});
    }
    void Prepare(TBackup &backup) {
        backup.Cliente.Cnpj = "123.456.789-09";
        backup.Cliente.Nome = "Padaria São João";
        backup.Config.Debug = true;
        backup.Config.ArquivoConfig = configExport;
        backup.Config.LocalBackup = true;
        // The closing slash matters: the tests join this folder and a file name by plain
        // concatenation.
        backup.Config.LocalPasta = work.Path() + "destino/";
        backup.Config.BackEnviar = true;
        backup.Config.BackNome = "Diário";
        backup.Config.EmailEnviar = true;
        backup.Config.EmailPara = "dono@padaria.test;contador@padaria.test";
        backup.ListaPastas = {work.Path() + "dados/"};
        // The run reports into the fixture's view, which Errors reads. A test that sets another
        // view has to declare it before the backup, so that it outlives it.
        backup.VisorMensagens = &view;
    }
    // Picks error lines by their pure red colour. The closing "Erros encontrados: n" line is red
    // too, so the list is one longer than the error count: two errors give three lines.
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const auto &line : view.lines)
            if (line.style.color == TRgb{255, 0, 0}) errors.push_back(line.text);
        return errors;
    }
    std::string CloudFolder() const {
        // The folder name is the client's number as 14 digits, padded with zeros, then the name
        // without accents: "123.456.789-09" has 11 digits and becomes 00012345678909, and "São
        // João" becomes "Sao Joao".
        return ftp.Root() + "backups/00012345678909 Padaria Sao Joao/" + ComputerName() + "/";
    }
    std::string HtmlOf(const TMailReceived &mail) const {
        auto parts = PartsOf(mail.raw);
        // A mail without parts gives an empty text, so the caller's search fails as a check
        // instead of reading past the end.
        return parts.empty() ? "" : parts[0].body;
    }

    TPeerFolder work{"rz-cloudrun"};
    std::string configExport;
    TFtpPeer ftp;
    TSmtpPeer smtp;
    TRecordingView view;
};

TEST_F(CloudRunTest, ArchiveInformationAndSettingsArriveAndTheReportIsMailed) {
    StartPeers();
    TBackup backup;
    Prepare(backup);
    backup.Executar();
    // Later steps open the files this run produced, so the test stops here on an error and prints
    // the run's messages.
    ASSERT_EQ(backup.Erros, 0) << view.Text();

    std::string name = ExtractFileName(backup.ArquivoBackup);
    std::string info = ChangeFileExt(name, ".inf");
    std::string config = "bak-config-" + ExeVersionText(false) + ".txt";
    std::string local = backup.Config.LocalPasta;
    ASSERT_TRUE(fs::exists(local + name));
    std::set<std::string> arrived;
    for (const auto &entry : fs::directory_iterator(CloudFolder()))
        arrived.insert(entry.path().filename().string());
    // Comparing whole sets also catches a file too many, such as a leftover from the transfer.
    EXPECT_EQ(arrived, (std::set<std::string>{name, info, config}));
    EXPECT_EQ(ReadAll(CloudFolder() + name), ReadAll(local + name));
    EXPECT_EQ(fs::file_size(CloudFolder() + name), static_cast<std::uintmax_t>(backup.TamanhoZip));
    EXPECT_EQ(ReadAll(CloudFolder() + info), ReadAll(local + info));
    EXPECT_EQ(ReadAll(CloudFolder() + config), ReadAll(configExport));

    auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(DecodeWords(HeaderOf(mails[0].raw, "Subject")), "RO-Zoruza Padaria São João");
    EXPECT_EQ(mails[0].to, (std::vector<std::string>{"dono@padaria.test", "contador@padaria.test"}));
    EXPECT_EQ(HeaderOf(mails[0].raw, "From"), "\"RO-Zoruza\" <" + smtp.User + ">");
    std::string html = HtmlOf(mails[0]);
    // rfind with position 0 tries only the start of the text, so a result of 0 means that the mail
    // begins with this prefix, its placeholders filled in.
    EXPECT_EQ(html.rfind("<html><body><h1>RO-Zoruza</h1><p>Padaria São João</p><p>Erros: 0</p>", 0), 0u)
        << html;
    EXPECT_NE(html.find("<span class=\"fase\">ENVIAR BACKUP PARA NUVEM</span>"), std::string::npos);
    EXPECT_NE(html.find("Arquivos enviados: 3"), std::string::npos);
    EXPECT_NE(html.find("Arquivo enviado."), std::string::npos);
    EXPECT_EQ(html.find("E-mail enviado com sucesso!"), std::string::npos)
        << "the mail carries the report of its moment";
    // The saved report, unlike the mailed one, also holds the outcome of the mailing itself.
    std::string saved = ReadAll(backup.ArquivoHtml);
    EXPECT_NE(saved.find("E-mail enviado com sucesso!"), std::string::npos);

    // Both passwords pass through the run, yet must show up neither in its messages, nor in the
    // saved report, nor in the mail as received.
    for (const std::string &secret : {ftp.Password, smtp.Password}) {
        EXPECT_EQ(backup.TextoMensagens.find(secret), std::string::npos);
        EXPECT_EQ(saved.find(secret), std::string::npos);
        EXPECT_EQ(mails[0].raw.find(secret), std::string::npos);
    }
}

TEST_F(CloudRunTest, RefusedFtpLoginIsOneErrorAndTheRunGoesOn) {
    StartPeers();
    // Replaces the default reply with a password the FTP peer doesn't accept.
    api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp, "/backups", "senha-que-o-servidor-recusa")});
    fs::remove(configExport); // and without the settings export file
    TBackup backup;
    Prepare(backup);
    backup.Executar();
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Erro ao conectar ao servidor!", "Erros encontrados: 1"}));
    EXPECT_EQ(backup.Erros, 1);
    // The client's reason follows the error, without the refused password.
    const auto reason = backup.TextoMensagens.find("Motivo: ");
    EXPECT_NE(reason, std::string::npos) << backup.TextoMensagens;
    // npos is the largest size_t, so a missing reason would pass this comparison; the check before
    // it rules that out.
    EXPECT_GT(reason, backup.TextoMensagens.find("Erro ao conectar ao servidor!"));
    EXPECT_EQ(backup.TextoMensagens.find("senha-que-o-servidor-recusa"), std::string::npos);
    // Nothing was created on the server, so the count at the end of this test covers the second
    // run's files alone.
    EXPECT_FALSE(fs::exists(ftp.Root() + "backups"));
    EXPECT_TRUE(fs::exists(backup.Config.LocalPasta + ExtractFileName(backup.ArquivoBackup)));
    auto mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The subject carries the error count in brackets; the first test shows that it's left out at
    // zero.
    EXPECT_EQ(DecodeWords(HeaderOf(mails[0].raw, "Subject")), "RO-Zoruza (1) Padaria São João");
    EXPECT_NE(HtmlOf(mails[0]).find("<span class=\"log-erro\">Erro ao conectar ao servidor!</span>"),
              std::string::npos);

    // Without the export file the archive and its information file still go, and nothing else.
    api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
    TRecordingView second;
    TBackup again;
    Prepare(again);
    // A view of its own keeps the first run's red lines out of this run's output.
    again.VisorMensagens = &second;
    again.Executar();
    EXPECT_EQ(again.Erros, 0) << second.Text();
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(CloudFolder()))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(CloudRunTest, ServiceUnreachableGivesOneErrorPerStepAndTheReportIsStillWritten) {
    StartPeers();
    Env("ROZORUZA_APIPORT", std::to_string(UnusedPort()));
    // The settings are loaded again so that the changed port takes effect.
    RestServer().LoadSettings();
    TBackup backup;
    Prepare(backup);
    backup.Executar();
    // The upload and the mailing each ask the service for their settings, so each fails once; the
    // third line is the summary.
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "Erro ao conectar ao servidor!",
                            "Erro ao enviar o e-mail: Não foi possível conectar-se ao servidor e buscar as "
                            "configurações de e-mail!",
                            "Erros encontrados: 2"}));
    EXPECT_EQ(backup.Erros, 2);
    // The mail peer is running, but the run never learned its settings.
    EXPECT_TRUE(smtp.Messages().empty());
    EXPECT_NE(ReadAll(backup.ArquivoHtml).find("Erros: 2"), std::string::npos);
}

TEST_F(CloudRunTest, RefusedFolderAndMailServerDownAreReportedAndCounted) {
    // The login works and only creating folders is refused, hence a different error from the one
    // for a refused login.
    StartPeers({"--deny-mkd"});
    // The service does answer here, but names a port where no mail server listens.
    std::string down = "host=127.0.0.1\r\nuser=x@y\r\npassword=\r\nport=" + std::to_string(UnusedPort()) +
                       "\r\nauth=1\r\nssl=1\r\ntls=0\r\n";
    api.SetRoute("/emailSistemas", {200, down});
    TBackup backup;
    Prepare(backup);
    backup.Executar();
    auto errors = Errors();
    // The checks below index three entries, so a shorter list must end the test here.
    ASSERT_EQ(errors.size(), 3u) << view.Text();
    EXPECT_EQ(errors[0], "Erro ao acessar a pasta de backups...");
    // Only the start is compared, because the connection's own reason follows it.
    EXPECT_EQ(errors[1].rfind("Erro ao enviar o e-mail: ** Erro ao conectar ao servidor de e-mail: ", 0), 0u)
        << errors[1];
    EXPECT_EQ(errors[2], "Erros encontrados: 2");
    EXPECT_TRUE(fs::exists(backup.ArquivoHtml));
}

} // namespace
} // namespace rz::test
