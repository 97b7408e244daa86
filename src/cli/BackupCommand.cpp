// rozoruza-cli backup: one backup run, of the content given on the command
// line or, without content options, of the stored configuration.
#include "Command.h"
#include "DesktopForwarding.h"
#include "FileKind.h"
#include "SettingsCommon.h"
#include "Terminal.h"
#include "UsageErrors.h"

#include "app/RunProcedure.h"
#include "engine/Backup.h"
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/TestHooks.h"
#include "toolkit/Text.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace rz::cli {
namespace {

// Set by the first SIGINT or SIGTERM and not reset afterwards; volatile sig_atomic_t is a type the
// language lets a handler read and write.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<TCancelToken *> g_runCancel{nullptr}; // the token of the run under way
// An atomic built on a lock could deadlock here, because the signal may interrupt the very thread
// that holds the lock.
static_assert(std::atomic<TCancelToken *>::is_always_lock_free, "read in a signal handler");

// The first Ctrl+C cancels the run through its token; the second ends the
// program at once. (Not SA_RESETHAND: the database client library puts its
// own handler in place and calls this one from it, so only this one knows.)
void OnInterrupt(int signal) {
    // Both signals share the flag, so a SIGTERM after a Ctrl+C also counts as the second one. With
    // the default action back in place, the raised signal ends the process as killed by that
    // signal, which a calling shell can see, rather than as an ordinary exit.
    if (g_interrupted) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    g_interrupted = 1;
    // Loaded once, so the test and the call use the same pointer. It is null outside a run, and
    // then the signal only leaves its mark in the flag.
    if (TCancelToken *token = g_runCancel.load()) token->Cancel();
}

// What the parser fills in. An empty string or list and a zero count stand for "not given", and
// RunBackup chooses the kind of run from that.
struct TBackupOptions {
    std::vector<std::string> folders, files, databases, excludes;
    std::string local, name, document, customer;
    int keepDays = 0;
    int keepMin = DefaultKeepMinimum;
    TCalendarVersions calendar; // --keep-daily, --keep-weekly, --keep-monthly
    // keepMin starts at a default of its own, so its value can't tell whether the option was
    // typed; this is set from the parser's count.
    bool keepMinGiven = false;
    bool rar = false, debug = false, encrypt = false;
};

// Ctrl+C cancels the run the way the Cancel button does, for the life of
// this object; a second Ctrl+C ends the program.
class TCancelOnInterrupt {
public:
    // The backup must outlive this object, since the handler reaches into it through the pointer.
    // The token is published before the handlers go in, so even a signal arriving right after
    // sigaction finds it.
    explicit TCancelOnInterrupt(TBackup &backup) {
        g_runCancel = &backup.Cancelado;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    // Only the token is withdrawn; the handlers stay installed. Callers declare this object after
    // the backup, so it is destroyed first and no signal can reach a token that is gone.
    ~TCancelOnInterrupt() { g_runCancel = nullptr; }
    TCancelOnInterrupt(const TCancelOnInterrupt &) = delete;
    TCancelOnInterrupt &operator=(const TCancelOnInterrupt &) = delete;
};

// The stored configuration, as the run button of the desktop program runs it.
int RunStoredBackup() {
    // A service of this folder owns the database (its file may belong to the service's user): it runs the
    // backup.
    if (ServiceIsRunning()) {
        // ForwardBackup puts the service's exit code in rc when it succeeds. If the hand-over
        // fails, the command stops as "database busy" and does not try to open the database
        // itself.
        int rc = ExitFailure;
        if (ForwardBackup(rc)) return rc;
        PrintDatabaseHeld();
        return ExitDatabaseBusy;
    }
    TBackup backup;
    TTerminalOutput out;
    out.Attach(backup);
    TCancelOnInterrupt cancelOnInterrupt(backup);
    std::string erro;
    // Messages use "|" as their line separator: "ERRO!|texto" is printed as two lines. Those
    // passed to the callback are printed as they come, while the one left in erro waits until the
    // progress display is cleared.
    int rc = ExecutarBackupConfigurado(backup, erro, [](const std::string &error) {
        std::cerr << ReplaceAll(error, "|", "\n") << std::endl;
    });
    TestStop("concluido");
    out.ClearProgress();
    // The open desktop program holds the database: it runs the backup.
    if (rc == reBancoEmUso && ForwardBackup(rc)) return rc;
    // Also reached when the database was in use and forwarding failed, so the text in erro is
    // still shown.
    if (!erro.empty()) std::cerr << ReplaceAll(erro, "|", "\n") << std::endl;
    return rc;
}

// Runs the content named by the options, without the stored configuration. Arguments are checked
// before anything is set up, so a refusal returns ExitUsage with no backup started; from Executar
// on, failures return ExitRunErrors.
int RunAdHocBackup(const TBackupOptions &o) {
    if (IsBlank(o.local)) {
        std::cerr
            << "Uso incorreto: informe a pasta local (--local); sem ela o backup seria apagado ao final."
            << std::endl;
        return ExitUsage;
    }
    for (const auto &pattern : o.excludes)
        if (const std::string error = ExclusionPatternError(pattern); !error.empty()) {
            std::cerr << "Uso incorreto: --exclude: " << error << std::endl;
            return ExitUsage;
        }
    for (const auto &db : o.databases) {
        // The last bar is the one that counts, so the connection part may contain bars itself.
        // "srv:/d/a.fdb|V3" gives "|V3" and passes; "|V25", "|v3" or no bar at all is refused.
        auto bar = db.rfind('|');
        if (bar == std::string::npos || (db.substr(bar) != "|V2" && db.substr(bar) != "|V3")) {
            std::cerr << "Uso incorreto: banco de dados \"" << db << "\" deve terminar com |V2 ou |V3."
                      << std::endl;
            return ExitUsage;
        }
    }

    TBackup backup;
    if (o.encrypt) {
        // Read without echo, or from standard input: never an argument.
        backup.Config.Criptografar = true;
        backup.Config.SenhaArquivo = ReadSecret("Senha do backup: ");
        // An empty password is tested separately: when ArchivePasswordError has nothing to say
        // about it, the command still refuses, with its own message.
        if (const std::string error = ArchivePasswordError(backup.Config.SenhaArquivo);
            !error.empty() || backup.Config.SenhaArquivo.empty()) {
            std::cerr << "Uso incorreto: " << (error.empty() ? "informe a senha do backup." : error)
                      << std::endl;
            return ExitUsage;
        }
    }
    backup.Cliente.Cnpj = o.document;
    backup.Cliente.Nome = o.customer;
    backup.Config.Debug = o.debug;
    backup.Config.Formato = o.rar ? 1 : 0;
    backup.Config.LocalBackup = true;
    backup.Config.LocalPasta = o.local;
    // Either retention rule turns deletion on. With --keep-daily 7 alone, LocalApagar is true
    // while LocalDias stays 0; --keep-min alone leaves deletion off.
    backup.Config.LocalApagar = o.keepDays > 0 || o.calendar.On();
    backup.Config.LocalDias = o.keepDays;
    backup.Config.VersoesCalendario = o.calendar;
    backup.Config.ManterMinimo = o.keepMin;
    backup.Config.BackNome = o.name;
    backup.ListaPastas = o.folders;
    backup.ListaBancos = o.databases;
    for (const auto &pattern : o.excludes)
        backup.ExclusoesGlobais.push_back(Trim(pattern));

    TTerminalOutput out;
    out.Attach(backup);
    // Declared after backup so that it is destroyed before it. It comes after the password prompt,
    // so up to here Ctrl+C is not turned into the cancelling of a run.
    TCancelOnInterrupt cancelOnInterrupt(backup);
    // A named pipe would block the copy and a device would be read without
    // end: they are skipped, and the run counts as one with errors.
    int skipped = 0;
    // An empty kind means the file can be copied. Of three files with one pipe among them, two
    // enter the list and skipped becomes 1.
    for (const auto &file : o.files) {
        const std::string kind = SpecialFileKind(file);
        if (kind.empty()) {
            backup.ListaArquivos.push_back(file);
            continue;
        }
        out.Line(tmErro,
                 "Ignorado: " + file + " é " + kind + ", não um arquivo comum; o backup segue sem ele.");
        ++skipped;
    }
    // Set before Executar, so the run already knows that part of the requested content is left
    // out.
    backup.ConteudoIncompleto = skipped > 0;
    try {
        backup.Executar();
    } catch (const ERunAlreadyActive &e) {
        // Caught ahead of the general handler, so this message goes out without the "ERRO!"
        // prefix.
        std::cerr << e.what() << std::endl;
        return ExitRunErrors;
    } catch (const std::exception &e) {
        out.ClearProgress();
        std::cerr << "ERRO! " << e.what() << std::endl;
        return ExitRunErrors;
    }
    out.ClearProgress();
    // A normal return from Executar is not yet success: cancellation and counted errors are read
    // from the backup object.
    if (backup.Cancelado || backup.Erros > 0) return ExitRunErrors;
    std::cout << "Backup gravado em: " << WithTrailingBackslash(o.local) << std::endl;
    // The location is printed even when files were skipped, because the rest was saved, but the
    // exit code is then 1 so that a script notices the gap.
    return skipped > 0 ? ExitRunErrors : ExitOk;
}

// One folder, file or database is enough to choose the ad hoc run; the stored configuration runs
// only when no option asks for anything else.
int RunBackup(const TBackupOptions &o) {
    if (!o.folders.empty() || !o.files.empty() || !o.databases.empty()) return RunAdHocBackup(o);
    // These options have no effect on the stored configuration, so giving them without content is
    // refused instead of ignored. "backup --rar" ends with exit code 2. "--keep-days 0" equals the
    // default and still runs the stored configuration, while "--keep-min 3" counts as given
    // whatever its value.
    bool adHoc = !o.local.empty() || !o.name.empty() || !o.document.empty() || !o.customer.empty() ||
                 o.keepDays > 0 || o.keepMinGiven || o.rar || o.debug || o.encrypt || !o.excludes.empty() ||
                 o.calendar.On();
    if (adHoc) {
        std::cerr << "Uso incorreto: informe o conteúdo do backup (--folder, --file ou --database)."
                  << std::endl;
        return ExitUsage;
    }
    return RunStoredBackup();
}

TRegisterCommand reg(10, [](CLI::App &app) {
    // Shared, because the parser writes into these fields after this function has returned; the
    // returned function holds the reference that keeps them alive until the command runs.
    auto o = std::make_shared<TBackupOptions>();
    auto *sub =
        app.add_subcommand("backup", "Executa um backup agora e mostra cada mensagem da execução; sem "
                                     "--folder, --file ou --database executa a configuração gravada");
    sub->add_option("--folder", o->folders, "Pasta a incluir no backup (pode repetir)");
    sub->add_option("--file", o->files, "Arquivo avulso a incluir (pode repetir)");
    sub->add_option("--database", o->databases,
                    "Banco Firebird: 'CONEXÃO|V2' (gbak 2.5) ou 'CONEXÃO|V3' (gbak 3.0) (pode repetir)");
    sub->add_option("--exclude", o->excludes,
                    "Deixa de fora das pastas o que casa com o padrão (pode repetir): *.tmp em qualquer "
                    "subpasta, cache/ uma pasta inteira, Fotos/2019/* um caminho a partir da pasta; sem "
                    "diferença entre maiúsculas e minúsculas");
    sub->add_option("--local", o->local, "Pasta local que recebe o backup");
    sub->add_option("--keep-days", o->keepDays, "Apaga da pasta local backups com N dias ou mais (0: nunca)")
        ->check(WholeNumber(0, 99999));
    // The option pointer is kept because only after parsing can its count tell whether --keep-min
    // was typed.
    auto *keepMin =
        sub->add_option(
               "--keep-min", o->keepMin,
               "Com --keep-days, mantém sempre os N backups sem erros mais recentes deste computador, "
               "mesmo mais antigos (padrão 3)")
            ->check(WholeNumber(0, MaxKeepMinimum));
    // One row for each calendar option; the member pointer says which counter it fills, so the
    // three share a single registration below.
    const struct {
        const char *name, *what;
        int TCalendarVersions::*count;
    } calendar[] = {{"--keep-daily", "cada um dos N dias mais recentes", &TCalendarVersions::daily},
                    {"--keep-weekly", "cada uma das N semanas (de segunda a domingo) mais recentes",
                     &TCalendarVersions::weekly},
                    {"--keep-monthly", "cada um dos N meses mais recentes", &TCalendarVersions::monthly}};
    // The option is bound to a counter inside *o, not to the table row, so the table may go away
    // when this function returns.
    for (const auto &c : calendar)
        sub->add_option(c.name, o->calendar.*c.count,
                        std::string("Mantém na pasta local o último backup de ") + c.what +
                            " que têm backup, mesmo mais antigo que --keep-days (0: nenhum)")
            ->check(WholeNumber(0, MaxCalendarVersions));
    sub->add_option("--name", o->name, "Nome do backup (faz parte do nome do arquivo)");
    sub->add_option("--document", o->document, "CPF ou CNPJ do cliente");
    sub->add_option("--customer", o->customer, "Nome do cliente");
    sub->add_flag("--rar", o->rar, "Compacta com o programa rar da pasta do programa em vez de zip");
    sub->add_flag(
        "--encrypt", o->encrypt,
        "Criptografa cada arquivo do backup (AES-256); a senha é lida sem eco ou da entrada padrão, "
        "nunca de um argumento");
    sub->add_flag("--debug", o->debug,
                  "Mostra as mensagens de detalhe (na configuração gravada decide a chave "
                  "Debug da seção Config de ROZoruza.ini)");
    // Called after parsing, when the options and the count are final.
    return [o, keepMin]() {
        o->keepMinGiven = keepMin->count() > 0;
        return RunBackup(*o);
    };
});

} // namespace
} // namespace rz::cli
