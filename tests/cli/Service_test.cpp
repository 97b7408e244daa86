// rozoruza-cli service as a plain process over a private program folder, as
// an office's Linux server runs it: a scheduled time fires once (on the
// program's clock moved by ROZORUZA_CLOCK_OFFSET, not by waiting for a real
// minute), a time missed while it was not running is made up, the overdue
// warning goes to the suite's SMTP server once a day, the command line is
// answered through its channel, SIGTERM in the middle of a run (stopped at
// the engine's test stop) cancels and records it, SIGHUP rereads the
// settings, it refuses to start where the program folder or the database is
// held, and a signed update installs and restarts it in the same process.
// Every wait is for something the service writes (its journal lines, with
// ROZORUZA_TRACE_SCHEDULE one per schedule tick) and is bounded.
#include "app/BackupOverdueWarning.h"
#include "net/MailParts.h"
#include "net/NetFixture.h"
#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/SettingsFixture.h"
#include "support/Peers.h"
#include "support/Processes.h"
#include "support/SigningKey.h"
#include "support/TestDir.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"
#include "toolkit/InstanceLock.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;
using namespace std::chrono_literals;

namespace {

constexpr const char *Started = "Serviço do RO-Zoruza iniciado";
constexpr const char *FromService = "(informado pelo serviço do RO-Zoruza)";

// How many lines of text contain part.
int CountLines(const std::string &text, const std::string &part) {
    int count = 0;
    for (const std::string &line : SplitText(text, "\n"))
        count += line.find(part) != std::string::npos;
    return count;
}

// Waits (bounded, looking every 50 ms) until condition holds.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The body of a single-part message.
std::string MessageText(const std::string &raw) {
    const auto parts = test::PartsOf(raw);
    return parts.size() == 1 ? parts[0].body : "";
}

// A copy of the executable whose version stamp (the bytes "RZ-VERSAO:", the
// version, NUL padding to 32 bytes) says version.
bool CopyWithVersion(const std::string &from, const std::string &to, const std::string &version) {
    std::string bytes = test::ReadFile(from);
    const std::string marker = "RZ-VERSAO:";
    std::vector<std::size_t> stamps;
    for (auto at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
        const std::string text = bytes.substr(at + marker.size(), 32);
        const auto end = text.find('\0');
        if (text.size() == 32 && end != std::string::npos && end > 0 &&
            text.find_first_not_of("0123456789.") == end &&
            text.find_first_not_of('\0', end) == std::string::npos)
            stamps.push_back(at);
    }
    if (stamps.size() != 1) return false;
    std::string stamp = version;
    stamp.resize(32, '\0');
    bytes.replace(stamps[0] + marker.size(), 32, stamp);
    test::WriteFile(to, bytes);
    return ::chmod(to.c_str(), 0755) == 0;
}

// ROZORUZA_CLOCK_OFFSET's text for a span (seconds with milliseconds).
std::string OffsetText(std::chrono::milliseconds span) {
    const long long ms = span.count();
    const long long whole = (ms < 0 ? -ms : ms) / 1000, part = (ms < 0 ? -ms : ms) % 1000;
    std::string text = std::to_string(whole) + "." + ZeroPad(static_cast<int>(part), 3);
    return ms < 0 ? "-" + text : text;
}

class ServiceTest : public test::TNetTest {
protected:
    void SetUp() override {
        TNetTest::SetUp();
        home = Folder().Path();
        test::CreateBaselineDatabase(home);
        for (const char *sub : {"docs", "destino", "staging", "tmp", "run", "cache", "saidas"})
            fs::create_directories(home + sub);
        ::chmod((home + "run").c_str(), 0700);
        test::WriteFile(home + "docs/contrato.txt", "contrato");
        test::WriteFile(home + "docs/notas.bin", test::RandomBytes(200000));
        Env("ROZORUZA_STAGINGFOLDER", home + "staging/");
        Env("TMPDIR", home + "tmp");
        Env("XDG_RUNTIME_DIR", home + "run");
        Env("XDG_CACHE_HOME", home + "cache");
        Configure([this](Tdm &dm) {
            dm.Config.Cnpj = "11.222.333/0001-81";
            dm.Config.Nome = "Padaria Central";
            dm.Config.BackNome = "Servidor";
            dm.Config.Iniciar = false;
            dm.Config.LocalBackup = true;
            dm.Config.LocalPasta = home + "destino/";
            dm.Config.LocalApagar = false;
            dm.Config.BackEnviar = false;
            dm.Config.EmailEnviar = false;
            dm.Config.Hora1 = dm.Config.Hora2 = dm.Config.Hora3 = dm.Config.Hora4 = "";
            dm.AddItem(TLista::Pastas, home + "docs/");
        });
    }
    void TearDown() override {
        for (pid_t pid : m_started)
            if (::kill(pid, 0) == 0) test::Kill(pid);
        TNetTest::TearDown();
    }

    // Changes the stored configuration while no service holds it.
    void Configure(const std::function<void(Tdm &)> &change) {
        Tdm dm;
        change(dm);
        dm.PostConfig();
        dm.Commit();
    }
    // ROZoruza.ini on the disk, as the service reads it at its start or SIGHUP.
    void SetIni(const std::function<void(TIniFile &)> &change) {
        TIniFile ini(home + "ROZoruza.ini");
        change(ini);
        ini.UpdateFile();
    }

    // The service, its journal in log; extra: more NAME=VALUE. executable: the
    // program folder's own copy; unprivileged: in a user namespace of its
    // own, where the tests' root is no administrator but still owns its files.
    pid_t StartService(const std::string &log, std::vector<std::string> extra = {},
                       std::string executable = "", bool unprivileged = false) {
        extra.push_back("ROZORUZA_TRACE_SCHEDULE=1");
        if (executable.empty()) executable = test::BuiltProgram("rozoruza-cli");
        // The namespace's user takes its own lock folder for the database engine (in its runtime folder).
        if (unprivileged) extra.push_back("FIREBIRD_LOCK=");
        const pid_t pid =
            unprivileged && ::geteuid() == 0
                ? test::StartProgram("/usr/bin/unshare", {"--user", executable, "service"}, extra, Log(log))
                : test::StartProgram(executable, {"service"}, extra, Log(log));
        if (pid > 0) m_started.push_back(pid);
        return pid;
    }
    bool WaitStarted(pid_t pid, const std::string &log, int times = 1) {
        return WaitUntil([&] { return CountLines(Journal(log), Started) >= times || ::kill(pid, 0) != 0; }) &&
               CountLines(Journal(log), Started) >= times;
    }
    // SIGTERM and its exit code.
    int Stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        return test::WaitExit(pid, 120000);
    }
    std::string Log(const std::string &name) const { return home + "saidas/" + name; }
    std::string Journal(const std::string &name) const { return test::ReadFile(Log(name)); }
    // Waits until the journal holds a schedule tick at or after moment (the program's clock).
    bool WaitForTickAfter(const std::string &log, TDateTime moment) {
        return WaitUntil([&] {
            for (const std::string &line : SplitText(Journal(log), "\n")) {
                const auto at = line.find("agenda tique ");
                if (at == std::string::npos) continue;
                TDateTime tick{};
                if (TryParseDateTimeText(line.substr(at + 13, 19), tick) && tick >= moment) return true;
            }
            return false;
        });
    }

    // rozoruza-cli with args; its standard output and error together in output.
    int Cli(const std::vector<std::string> &args, std::string *output = nullptr) {
        const std::string log = Log("cli-" + std::to_string(++m_cliRuns) + ".txt");
        const pid_t pid = test::StartProgram(test::BuiltProgram("rozoruza-cli"), args, {}, log);
        const int code = test::WaitExit(pid, 180000);
        if (output) *output = test::ReadFile(log);
        return code;
    }
    // The same with input on standard input (a password): through the shell of the tests.
    int CliWithInput(const std::string &input, const std::string &args, std::string *output) {
        return test::RunShell("printf '%s\\n' '" + input + "' | '" + test::BuiltProgram("rozoruza-cli") +
                                  "' " + args + " 2>&1",
                              output);
    }
    std::vector<TLogRow> History() {
        Tdm dm;
        return dm.Logs(true);
    }
    // A history record dated when, as a run leaves it.
    void Record(TDateTime when, int errors, const std::string &messages) {
        SetClockForTesting([when] { return when; });
        TRunSummary run;
        run.Erros = errors;
        {
            Tdm dm;
            dm.WriteHistory(messages, "", run);
        }
        SetClockForTesting({});
    }

    std::string home;
    std::vector<pid_t> m_started;
    int m_cliRuns = 0;
};

} // namespace

// No time is set when the service starts; "config set HORA1" through the
// channel sets one a few seconds ahead on the service's clock, which then
// fires exactly once, in its second, while the ticks go on past it.
TEST_F(ServiceTest, ATimeSetThroughTheChannelFiresOnceOnTheServicesClock) {
    const TDateTime realNow = std::chrono::system_clock::now();
    // The scheduled minute: the first whole minute at least 20 s away; the service's clock starts 10 s before
    // it.
    TLocalTime local = ToLocal(realNow + 20s);
    local.second = 0;
    const TDateTime minute = FromLocal(local) + 60s;
    const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>((minute - 10s) - realNow);
    Env("ROZORUZA_CLOCK_OFFSET", OffsetText(offset));
    const pid_t service = StartService("servico.txt");
    ASSERT_TRUE(WaitStarted(service, "servico.txt")) << Journal("servico.txt");

    std::string out;
    ASSERT_EQ(Cli({"config", "set", "HORA1", FormatDateTime("hh:nn", minute)}, &out), 0) << out;
    EXPECT_NE(out.find("Configuração gravada."), std::string::npos) << out;
    ASSERT_TRUE(WaitForTickAfter("servico.txt", minute + 4s)) << Journal("servico.txt");
    const std::string journal = Journal("servico.txt");
    EXPECT_EQ(CountLines(journal, "Backup iniciado (horário agendado)."), 1) << journal;
    EXPECT_EQ(CountLines(journal, "backup iniciado"), 1) << journal;
    EXPECT_EQ(CountLines(journal, "agenda tique " + DateTimeText(minute) + " backup iniciado"), 1) << journal;
    EXPECT_EQ(CountLines(journal, "<5>Backup concluído: bak "), 1) << journal;
    EXPECT_EQ(Stop(service), 0) << Journal("servico.txt");
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].Sucesso);
    EXPECT_EQ(fs::exists(home + "destino") ? std::distance(fs::directory_iterator(home + "destino"), {}) : 0,
              3)
        << "the archive, its .inf and the record of good backups";
}

// RecuperarBackups on, the last run a day ago, a time two minutes ago:
// the service makes up for it with one run whose first line names the time,
// and no other run follows.
TEST_F(ServiceTest, ATimeMissedWhileItWasNotRunningIsMadeUpOnce) {
    const TDateTime now = std::chrono::system_clock::now();
    TLocalTime local = ToLocal(now - 2min);
    local.second = 0;
    const TDateTime missed = FromLocal(local);
    Configure([&](Tdm &dm) { dm.Config.Hora1 = FormatDateTime("hh:nn", missed); });
    SetIni([&](TIniFile &ini) {
        ini.WriteBool("Config", "RecuperarBackups", true);
        ini.WriteDateTime("Config", "UltimoBackup", now - 24h);
    });
    const pid_t service = StartService("servico.txt");
    ASSERT_TRUE(WaitUntil([&] { return CountLines(Journal("servico.txt"), "Backup concluído") > 0; }))
        << Journal("servico.txt");
    const std::string line =
        "Recuperando o backup perdido do horário de " + FormatDateTime("dd/mm/yyyy hh:nn", missed);
    // A few more ticks: nothing more is made up.
    ASSERT_TRUE(WaitForTickAfter("servico.txt", std::chrono::system_clock::now() + 3s))
        << Journal("servico.txt");
    const std::string journal = Journal("servico.txt");
    EXPECT_EQ(CountLines(journal, "Backup iniciado (recuperação de um horário perdido)."), 1) << journal;
    EXPECT_EQ(CountLines(journal, "<5>Backup iniciado ("), 1) << journal;
    EXPECT_EQ(CountLines(journal, "<6>" + line), 1) << journal;
    EXPECT_EQ(Stop(service), 0);
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Info.substr(0, history[0].Info.find('\r')), line);
}

// A good run 5 days ago and a failed one yesterday: the service mails the
// warning with both to the notification address at its start; a restart the
// same day mails nothing; the next day (the clock a day on) one more mail.
// The journal tells, and holds no password.
TEST_F(ServiceTest, TheOverdueWarningIsMailedOnceADay) {
    test::TSmtpPeer smtp;
    ASSERT_TRUE(smtp.Start()) << "the SMTP server did not start";
    Env("ROZORUZA_CAFILE", smtp.CaFile());
    api.SetRoute("/emailSistemas", {200, test::EmailSystemReply(smtp)});
    Configure([](Tdm &dm) {
        dm.Config.EmailEnviar = true;
        dm.Config.EmailPara = "dono@padaria.test";
    });
    // The service's clock at noon, whatever the hour: "the same day" holds for the two first starts.
    const TDateTime realNow = std::chrono::system_clock::now();
    TLocalTime noon = ToLocal(realNow);
    noon.hour = 12, noon.minute = noon.second = 0;
    const TDateTime now = FromLocal(noon);
    Env("ROZORUZA_CLOCK_OFFSET",
        OffsetText(std::chrono::duration_cast<std::chrono::milliseconds>(now - realNow)));
    Record(now - 5 * 24h - 1h, 0, "tudo certo");
    Record(now - 24h, 1, "Backup iniciado\r\n*Arquivo não encontrado: /srv/notas/contrato.pdf\r\n");

    const auto mailed = [&smtp](std::size_t count) {
        return WaitUntil([&] { return smtp.Messages().size() >= count; }, 60s);
    };
    pid_t service = StartService("primeiro.txt");
    ASSERT_TRUE(mailed(1)) << Journal("primeiro.txt");
    ASSERT_TRUE(WaitUntil([&] {
        return CountLines(Journal("primeiro.txt"), "Aviso enviado por e-mail") > 0;
    })) << Journal("primeiro.txt");
    EXPECT_EQ(Stop(service), 0);
    auto messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to, std::vector<std::string>{"dono@padaria.test"});
    const std::string subject = test::DecodeWords(test::HeaderOf(messages[0].raw, "Subject"));
    EXPECT_EQ(subject, "RO-Zoruza Padaria Central: Nenhum backup sem erros há 5 dias!");
    const std::string body = MessageText(messages[0].raw);
    EXPECT_NE(body.find("Nenhum backup sem erros há 5 dias!"), std::string::npos) << body;
    EXPECT_NE(body.find(DateTimeText(now - 5 * 24h - 1h).substr(0, 16)), std::string::npos) << body;
    EXPECT_NE(body.find("Arquivo não encontrado: /srv/notas/contrato.pdf"), std::string::npos) << body;
    const std::string journal = Journal("primeiro.txt");
    EXPECT_EQ(CountLines(journal, "<4>Nenhum backup sem erros há 5 dias!"), 1) << journal;
    EXPECT_EQ(journal.find(smtp.Password), std::string::npos) << "the mail's password reached the journal";

    service = StartService("segundo.txt");
    ASSERT_TRUE(WaitStarted(service, "segundo.txt")) << Journal("segundo.txt");
    EXPECT_EQ(Stop(service), 0) << "a mail under way is waited for";
    EXPECT_EQ(smtp.Messages().size(), 1u) << Journal("segundo.txt");
    EXPECT_EQ(CountLines(Journal("segundo.txt"), "Nenhum backup sem erros"), 0) << Journal("segundo.txt");

    service = StartService(
        "amanha.txt",
        {"ROZORUZA_CLOCK_OFFSET=" +
         OffsetText(std::chrono::duration_cast<std::chrono::milliseconds>(now + 24h - realNow))});
    ASSERT_TRUE(mailed(2)) << Journal("amanha.txt");
    EXPECT_EQ(Stop(service), 0);
    messages = smtp.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(MessageText(messages[1].raw).find("Nenhum backup sem erros há 6 dias!"), std::string::npos);
}

// With the service running: status, backup, config, history, check and
// config set are answered through its channel, and print what the command
// line prints over the database itself once the service has ended. A run's
// error is an error line in the journal; config set is refused for a wrong
// value and behind the protection password (a wrong one after its delay).
TEST_F(ServiceTest, TheCommandLineIsAnsweredThroughTheChannel) {
    Configure([this](Tdm &dm) {
        dm.AddItem(TLista::Arquivos, home + "sumiu.txt"); // gone: the run reports one error
        dm.Config.SenhaProt = ProtectText("SEGREDO");
    });
    const pid_t service = StartService("servico.txt");
    ASSERT_TRUE(WaitStarted(service, "servico.txt")) << Journal("servico.txt");

    std::string out;
    EXPECT_EQ(Cli({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("Último backup: Nenhum backup realizado!"), std::string::npos) << out;
    EXPECT_NE(out.find("Backup em andamento: Não"), std::string::npos) << out;
    EXPECT_NE(out.find(FromService), std::string::npos) << out;

    EXPECT_EQ(Cli({"backup"}, &out), 1) << out;
    EXPECT_NE(out.find("Copiado."), std::string::npos) << out;
    EXPECT_NE(out.find("sumiu.txt"), std::string::npos) << out;
    std::string journal = Journal("servico.txt");
    EXPECT_EQ(CountLines(journal, "Backup iniciado (pedido pela linha de comando)."), 1) << journal;
    EXPECT_EQ(CountLines(journal, "<3>Backup concluído com erros: bak "), 1) << journal;
    EXPECT_GE(CountLines(journal, "<3>"), 2) << "the run's error line and its end";
    EXPECT_EQ(CountLines(journal, "<5>>> COMPACTAR O BACKUP"), 1) << journal;

    std::string status, config, history, record, check;
    EXPECT_EQ(Cli({"status"}, &status), 0);
    EXPECT_NE(status.find("Erros no último backup: 1"), std::string::npos) << status;
    EXPECT_EQ(Cli({"config"}, &config), 0) << config;
    EXPECT_NE(config.find("Padaria Central"), std::string::npos) << config;
    EXPECT_EQ(Cli({"history"}, &history), 0) << history;
    EXPECT_EQ(CountLines(history, " erros "), 1) << history;
    EXPECT_EQ(Cli({"history", "1"}, &record), 0) << record;
    EXPECT_NE(record.find("Resultado: com erros"), std::string::npos) << record;
    std::string missing;
    EXPECT_EQ(Cli({"history", "7"}, &missing), 4) << missing;
    std::string archives;
    EXPECT_EQ(Cli({"archives"}, &archives), 0) << archives;
    EXPECT_NE(archives.find("Backups: 1"), std::string::npos) << archives;
    EXPECT_EQ(Cli({"check"}, &check), 4) << check; // no time is set
    EXPECT_NE(check.find("Horários de backup inválidos!"), std::string::npos) << check;

    // config set: a wrong value, the password, a tab inside a value.
    EXPECT_EQ(CliWithInput("SEGREDO", "config set HORA1 25:00", &out), 2) << out;
    EXPECT_NE(out.find("Nada foi gravado."), std::string::npos) << out;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(CliWithInput("errada", "config set NOME 'Padaria Nova'", &out), 2) << out;
    EXPECT_NE(out.find("Senha de proteção incorreta!"), std::string::npos) << out;
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1s)
        << "a wrong password is answered after its delay";
    EXPECT_EQ(CliWithInput("segredo", "config set NOME 'Padaria Nova' EMAIL_PARA dono@padaria.test", &out), 0)
        << out;
    EXPECT_NE(out.find("Configuração gravada."), std::string::npos) << out;
    EXPECT_EQ(Cli({"config", "set", "NOME", "Padaria\tHORA1\t08:00"}, &out), 2) << out;
    EXPECT_EQ(Cli({"config"}, &config), 0);
    EXPECT_NE(config.find("PADARIA NOVA"), std::string::npos) << config;
    EXPECT_NE(config.find("dono@padaria.test"), std::string::npos) << config;
    // A command the service does not run: the database is named as held.
    EXPECT_EQ(Cli({"folders", "list"}, &out), 3) << out;
    EXPECT_NE(out.find("O serviço do RO-Zoruza"), std::string::npos) << out;
    EXPECT_EQ(Stop(service), 0);

    // The same commands over the database itself print the same.
    std::string direct;
    EXPECT_EQ(Cli({"config"}, &direct), 0);
    EXPECT_EQ(direct, config);
    EXPECT_EQ(Cli({"history"}, &direct), 0);
    EXPECT_EQ(direct, history);
    EXPECT_EQ(Cli({"history", "1"}, &direct), 0);
    EXPECT_EQ(direct, record);
    EXPECT_EQ(Cli({"check"}, &direct), 4);
    EXPECT_EQ(direct, check);
    EXPECT_EQ(Cli({"archives"}, &direct), 0);
    EXPECT_EQ(direct, archives);
    Tdm dm;
    EXPECT_EQ(dm.Config.Nome, "PADARIA NOVA");
    EXPECT_EQ(dm.Config.Hora1, "");
}

// SIGTERM while a run waits at its test stop: the run is cancelled, its
// record written, its staging folder emptied, and the service ends with 0;
// the command line that asked for the run ends with 1.
TEST_F(ServiceTest, SigtermDuringARunCancelsAndRecordsIt) {
    const pid_t service = StartService("servico.txt", {"ROZORUZA_TEST_STOP_AT=preparado"});
    ASSERT_TRUE(WaitStarted(service, "servico.txt")) << Journal("servico.txt");
    const pid_t client =
        test::StartProgram(test::BuiltProgram("rozoruza-cli"), {"backup"}, {}, Log("backup.txt"));
    ASSERT_TRUE(test::WaitStopped(service)) << Journal("servico.txt");
    ::kill(service, SIGTERM);
    ::kill(service, SIGCONT);
    EXPECT_EQ(test::WaitExit(service, 120000), 0) << Journal("servico.txt");
    EXPECT_EQ(test::WaitExit(client, 60000), 1) << test::ReadFile(Log("backup.txt"));
    const std::string journal = Journal("servico.txt");
    EXPECT_EQ(CountLines(journal, "<4>Backup cancelado: "), 1) << journal;
    EXPECT_EQ(CountLines(journal, "Serviço do RO-Zoruza encerrado."), 1) << journal;
    EXPECT_NE(test::ReadFile(Log("backup.txt")).find("Cancelado pelo usuário!"), std::string::npos);
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].Sucesso);
    EXPECT_NE(history[0].Info.find("Cancelado pelo usuário!"), std::string::npos);
    EXPECT_FALSE(fs::exists(home + "staging") && !fs::is_empty(home + "staging"))
        << "the staging folder was left";
    EXPECT_EQ(std::distance(fs::directory_iterator(home + "destino"), {}), 0);
    EXPECT_FALSE(fs::exists(home + ".rozoruza-service.lock"));
}

// SIGHUP rereads ROZoruza.ini: the warning switched on by hand there shows
// in the status at once, without a restart.
TEST_F(ServiceTest, SighupRereadsTheSettings) {
    SetIni([](TIniFile &ini) { ini.WriteInteger("Config", "AvisarSemBackupDias", 0); });
    // The database was made now: ten days later it is ten days old.
    const pid_t service =
        StartService("servico.txt", {"ROZORUZA_CLOCK_OFFSET=" + std::to_string(10 * 86400)});
    ASSERT_TRUE(WaitStarted(service, "servico.txt")) << Journal("servico.txt");
    std::string out;
    EXPECT_EQ(Cli({"status"}, &out), 0);
    EXPECT_EQ(out.find("Nenhum backup sem erros"), std::string::npos) << out;
    SetIni([](TIniFile &ini) { ini.WriteInteger("Config", "AvisarSemBackupDias", 3); });
    ::kill(service, SIGHUP);
    ASSERT_TRUE(WaitUntil([&] {
        return CountLines(Journal("servico.txt"), "Configuração relida (SIGHUP)") > 0;
    })) << Journal("servico.txt");
    EXPECT_EQ(Cli({"status"}, &out), 0);
    EXPECT_NE(out.find("Nenhum backup sem erros há 10 dias!"), std::string::npos) << out;
    EXPECT_EQ(Stop(service), 0);
}

// The service starts only where nothing else holds the program folder: not
// beside another service of it, nor while another process holds
// ROZORUZA.FDB, nor beside this user's desktop program (its single-instance
// lock, as the desktop program records it); each says why, with exit code 3.
TEST_F(ServiceTest, ItRefusesToStartWhereTheFolderIsHeld) {
    const pid_t first = StartService("primeiro.txt");
    ASSERT_TRUE(WaitStarted(first, "primeiro.txt")) << Journal("primeiro.txt");
    const pid_t second = StartService("segundo.txt");
    EXPECT_EQ(test::WaitExit(second, 60000), 3);
    EXPECT_NE(
        Journal("segundo.txt").find("Já há um serviço do RO-Zoruza em execução para esta pasta do programa"),
        std::string::npos)
        << Journal("segundo.txt");
    EXPECT_EQ(Stop(first), 0);

    {
        test::THeldDatabase isql(home + "ROZORUZA.FDB");
        ASSERT_TRUE(isql.Held()) << isql.Output();
        const pid_t refused = StartService("isql.txt");
        EXPECT_EQ(test::WaitExit(refused, 60000), 3);
        EXPECT_NE(Journal("isql.txt")
                      .find("O banco de configurações (ROZORUZA.FDB) está em uso por outro processo"),
                  std::string::npos)
            << Journal("isql.txt");
    }
    {
        TInstanceLock desktop;
        ASSERT_TRUE(
            desktop.Take(home + "run/rozoruza/TfmMainBack-" + ComputerName() + "-" + UserName() + ".lock",
                         {"rozoruza", ComputerName()}));
        const pid_t refused = StartService("desktop.txt");
        EXPECT_EQ(test::WaitExit(refused, 60000), 3);
        EXPECT_NE(Journal("desktop.txt").find("O programa RO-Zoruza está aberto nesta sessão"),
                  std::string::npos)
            << Journal("desktop.txt");
    }
    EXPECT_EQ(History().size(), 0u);
}

// A signed update on the vendor's FTP server (a new rozoruza-cli, version
// 9.9, and a new report template): the service's update check at its first
// update tick downloads and checks it, installs it while no run is active,
// and the service executes its new self in the same process, which answers
// as the new version; nothing of the update is left behind.
TEST_F(ServiceTest, ASignedUpdateInstallsAndTheServiceRestartsItselfInPlace) {
    test::TSigningKey vendor;
    ASSERT_TRUE(vendor.Valid()) << "minisign could not make a key pair";
    test::TFtpPeer ftp;
    ASSERT_TRUE(ftp.Start());
    api.SetRoute("/v2/ftp/config", {200, test::FtpConfigReply(ftp)});
    Env("ROZORUZA_UPDATEPUBLICKEY", vendor.PublicKeyLine());
    // The program folder's own programs and template, as an installation has them.
    const std::string program = home + "rozoruza-cli";
    fs::copy_file(test::BuiltProgram("rozoruza-cli"), program);
    test::WriteFile(home + "ROZoruzaEmail.html", "modelo antigo");
    test::TPeerFolder release{"rz-release"};
    ASSERT_TRUE(CopyWithVersion(program, release.Path() + "rozoruza-cli", "9.9.0.0"));
    test::WriteFile(release.Path() + "ROZoruzaEmail.html", "modelo novo");
    const std::string updateFolder = ftp.Root() + "update/ROZoruza";
    fs::create_directories(ftp.Root() + "update");
    std::string signing;
    ASSERT_EQ(test::RunShell("bash '" + test::SourcePath("scripts/sign-update.sh") + "' -s '" +
                                 vendor.SecretKeyPath() + "' -v 9.9.0.0 -d 15/12/2026 '" + release.Path() +
                                 "' '" + updateFolder + "' 2>&1",
                             &signing),
              0)
        << signing;

    const pid_t service = StartService("servico.txt", {}, program, true);
    ASSERT_TRUE(WaitStarted(service, "servico.txt")) << Journal("servico.txt");
    ASSERT_TRUE(WaitUntil([&] {
        return CountLines(Journal("servico.txt"), "Serviço do RO-Zoruza iniciado (versão 9.9)") > 0 ||
               ::kill(service, 0) != 0;
    })) << Journal("servico.txt");
    const std::string journal = Journal("servico.txt");
    EXPECT_EQ(CountLines(journal, "Serviço do RO-Zoruza iniciado (versão 9.9)"), 1) << journal;
    EXPECT_EQ(CountLines(journal, "Atualização instalada: o serviço reinicia com a nova versão."), 1)
        << journal;
    EXPECT_EQ(::kill(service, 0), 0) << "the same process runs the new version";
    std::string out;
    EXPECT_EQ(Cli({"status"}, &out), 0) << out;
    EXPECT_NE(out.find(FromService), std::string::npos) << out;
    EXPECT_EQ(test::ReadFile(home + "ROZoruzaEmail.html"), "modelo novo");
    EXPECT_EQ(test::ReadFile(program), test::ReadFile(release.Path() + "rozoruza-cli"));
    EXPECT_FALSE(fs::exists(home + ".update"));
    EXPECT_FALSE(fs::exists(home + "_update.sh"));
    EXPECT_EQ(Stop(service), 0) << Journal("servico.txt");
}
