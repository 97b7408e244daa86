// rozoruza-cli restore ARCHIVE --to DIR: brings a backup's files back into a
// folder (never outside it) or to the places they came from; with
// --test-databases restores each database dump into a temporary database to
// prove that it can bring the data back; with --database one dump becomes a
// new database file.
#include "ArchiveArgument.h"
#include "Command.h"
#include "Terminal.h"

#include "app/ArchiveRestore.h"
#include "settings/KVIConnection.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <iostream>

namespace rz::cli {
namespace {

// An empty string means that the option was not given, and Run picks the mode from that. folder
// has two meanings: the destination folder, or the path of the new database file when database is
// set.
struct TRestoreArguments {
    std::string archive, folder, database;
    std::vector<std::string> only;
    bool original = false, overwrite = false, keepBoth = false, testDatabases = false;
};

// Quotes a name for the terminal. Names come out of an archive and may hold control bytes that
// would move the cursor or break the line, so each becomes '?': "a\nb" is shown as "a?b". The cast
// to unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up are negative and would
// all pass for control characters.
std::string Shown(const std::string &name) {
    std::string text = name;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "\"" + text + "\"";
}

// Called through onEntry while RestoreArchive runs. Entries that went as expected return early
// without a line, so only the exceptions are listed and the totals are left to ExtractFiles.
void PrintEntry(TTerminalOutput &terminal, const TRestoredEntry &entry) {
    std::string label, reason = entry.reason;
    switch (entry.outcome) {
    case TRestoreOutcome::Restored:
        // Only a copy beside a file that was there ("Manter os dois") is told.
        if (ExtractFileName(WithoutTrailingSlash(entry.target)) ==
            ExtractFileName(WithoutTrailingSlash(entry.path)))
            return;
        // Reached when the last part of the written path differs from the stored one, as "NOTA
        // (restaurado).xml" does from "NOTA.xml". The line then gives the full target in place of
        // a reason.
        label = "Restaurado com outro nome";
        reason = entry.target;
        break;
    case TRestoreOutcome::Kept:
        if (reason.empty()) return;
        // The label hangs on the wording of the reason: rfind with position 0 tests whether the
        // text begins with "já existe". If that wording changes where the reason is made, such
        // entries turn into "Pulado" and lose the hint about --overwrite.
        label = reason.rfind("já existe", 0) == 0 ? "Mantido" : "Pulado";
        if (label == "Mantido") reason += " (use --overwrite para substituir)";
        break;
    case TRestoreOutcome::Refused:
        label = "Recusado";
        break;
    case TRestoreOutcome::Failed:
        label = "Erro";
        break;
    }
    terminal.ClearProgress();
    // A refused name is told as stored; everything else as the office knows it.
    std::cout << label << ": " << Shown(entry.outcome == TRestoreOutcome::Refused ? entry.name : entry.path)
              << ": " << reason << std::endl;
}

// Restores files and prints the totals. It returns false for a general error, for a selection that
// matched nothing, for refused or failed entries and for a cancelled run; files kept because they
// already exist do not count against success.
bool ExtractFiles(const TRestoreArguments &args, const std::string &archive, const std::string &password) {
    TTerminalOutput terminal;
    TRestoreOptions options;
    options.password = password;
    // With --original the folder passed below is empty, because Run refuses --to and --original
    // together.
    options.target = args.original ? TRestoreTarget::OriginalPlace : TRestoreTarget::OtherFolder;
    options.folder = args.folder;
    options.only = args.only;
    // --overwrite is tested first, but the order decides nothing: Run has already refused it
    // together with --keep-both. With neither, existing files stay.
    options.conflicts = args.overwrite  ? TConflictChoice::Replace
                        : args.keepBoth ? TConflictChoice::KeepBoth
                                        : TConflictChoice::Skip;
    options.progress = &terminal;
    options.cancel = &InterruptFlag();
    // The callback holds a reference to terminal, which is declared before options and so outlives
    // it.
    options.onEntry = [&terminal](const TRestoredEntry &entry) { PrintEntry(terminal, entry); };
    const TRestoreResult result = RestoreArchive(archive, options);
    terminal.ClearProgress();
    if (!result.error.empty()) {
        std::cout << result.error << std::endl;
        return false;
    }
    if (result.selected == 0) {
        // The first pattern follows the "--only" of the message and the others bring their own:
        // "a" and "b" give "a --only b", printed as "--only a --only b".
        std::string patterns;
        for (const std::string &p : args.only)
            patterns += (patterns.empty() ? "" : " --only ") + p;
        std::cout << "Nenhuma entrada do backup corresponde a --only " << patterns << std::endl;
        return false;
    }
    std::cout << (args.original ? std::string("Arquivos restaurados nos locais de origem")
                                : "Arquivos restaurados em " + WithTrailingBackslash(args.folder))
              << ": " << result.restored << " (" << SizeText(result.bytes) << ")";
    if (result.kept) std::cout << "; mantidos: " << result.kept;
    if (result.refused) std::cout << "; recusados: " << result.refused;
    if (result.failed) std::cout << "; com erro: " << result.failed;
    std::cout << std::endl;
    if (result.cancelled) std::cout << "Restauração cancelada." << std::endl;
    return result.refused == 0 && result.failed == 0 && !result.cancelled;
}

// Prints one line per dump from two callbacks: the first writes the entry's name without a line
// end and flushes it, so that it is visible during a long restore, and the second completes the
// line with the verdict.
bool TestDumps(const std::string &archive, const std::string &password) {
    std::string error;
    std::cout << "Teste de restauração dos bancos de dados:" << std::endl;
    bool allGood = true;
    const std::vector<TDumpTest> tests = TestDatabaseDumps(
        archive, ProgramFolder(), error, {},
        [](const std::string &entry) { std::cout << "  " << entry << "... " << std::flush; },
        [&allGood](const TDumpTest &test) {
            if (test.restorable)
                std::cout << "restaurável (" << test.tables << " tabela(s))" << std::endl;
            else
                std::cout << "NÃO restaurável: " << test.reason << std::endl;
            // Can only go from true to false, so one dump that cannot be restored decides the
            // result whatever the later ones give.
            allGood = allGood && test.restorable;
        },
        &InterruptFlag(), password);
    // Stands before the check of error so that both ways out of the function pass through it.
    // RestoreDatabase keeps the same order.
    ShutdownDatabaseEngine();
    if (!error.empty()) {
        std::cout << error << std::endl;
        return false;
    }
    // A backup without dumps is told but is no failure: allGood is still true and the exit code
    // stays ExitOk.
    if (tests.empty())
        std::cout << "  O backup não contém cópias de bancos de dados (BD/*.bak, BD/*.fbk)." << std::endl;
    return allGood;
}

// Here args.folder is the path of the new database file, not a folder; Run has made sure that it
// is not empty.
bool RestoreDatabase(const TRestoreArguments &args, const std::string &archive, const std::string &password) {
    std::cout << "Restaurando " << args.database << " em um novo banco de dados..." << std::endl;
    const TDatabaseRestore result = RestoreDatabaseDump(archive, args.database, args.folder, ProgramFolder(),
                                                        {}, &InterruptFlag(), password);
    ShutdownDatabaseEngine();
    if (!result.restored) {
        std::cout << "Banco de dados NÃO restaurado: " << result.reason << std::endl;
        return false;
    }
    std::cout << "Banco de dados restaurado em " << result.database << " (" << result.tables << " tabela(s))"
              << std::endl;
    return true;
}

int UsageError(const std::string &text) {
    std::cerr << "Uso incorreto: " << text << "\nUse --help para ver as opções." << std::endl;
    return ExitUsage;
}

// Checks the combination of options before touching the archive, since finding it may mean a
// download. --database stands alone; otherwise at least one of --to, --original and
// --test-databases is needed, and --test-databases may go with either of the other two.
int Run(const TRestoreArguments &args) {
    if (!args.database.empty()) {
        if (args.folder.empty()) return UsageError("informe o novo banco de dados com --to ARQUIVO.FDB.");
        if (args.original || !args.only.empty() || args.overwrite || args.keepBoth || args.testDatabases)
            return UsageError(
                "--database não se combina com --original, --only, --overwrite, --keep-both nem "
                "--test-databases.");
    } else if (args.original && !args.folder.empty()) {
        return UsageError("use --to PASTA ou --original, não os dois.");
    } else if (args.folder.empty() && !args.original && !args.testDatabases) {
        return UsageError(
            "informe a pasta de destino com --to PASTA, ou use --original ou --test-databases.");
    }
    if (args.overwrite && args.keepBoth) return UsageError("use --overwrite ou --keep-both, não os dois.");
    // Comes before the archive is looked up and before any restore, so the InterruptFlag handed to
    // the calls below is already served when the long work starts.
    CancelOnInterrupt();
    TArchiveArgument archive;
    int code = ExitOk;
    // On false, code already holds the exit code to return; the same holds for ArchivePassword.
    if (!ResolveArchiveArgument(args.archive, archive, code)) return code;
    std::string password;
    if (!ArchivePassword(archive.path, password, code)) return code;
    if (!args.database.empty()) return RestoreDatabase(args, archive.path, password) ? ExitOk : ExitRunErrors;
    bool ok = true;
    if (!args.folder.empty() || args.original) ok = ExtractFiles(args, archive.path, password);
    // TestDumps stands on the left of && on purpose: written the other way round, a failed
    // extraction would short-circuit and the databases would not be tested. With both asked for,
    // the exit code is ExitOk only if both succeed.
    if (args.testDatabases) ok = TestDumps(archive.path, password) && ok;
    return ok ? ExitOk : ExitRunErrors;
}

TRegisterCommand reg(71, [](CLI::App &app) {
    auto *sub =
        app.add_subcommand("restore", "Restaura os arquivos ou um banco de dados de um backup (.zip)");
    // The options bind to fields of this struct by reference, and parsing happens after this
    // function has returned. The shared pointer, captured by value in the returned function, keeps
    // the fields alive until Run has used them.
    auto args = std::make_shared<TRestoreArguments>();
    sub->add_option(
           "ARQUIVO", args->archive,
           "O arquivo de backup (.zip), ou o nome de um backup da lista de \"archives\" (pasta local, "
           "cache ou nuvem)")
        ->required();
    sub->add_option("--to", args->folder,
                    "Pasta onde os arquivos são gravados (criada se não existir), cada um com o seu caminho "
                    "de origem; com --database, o arquivo do novo banco de dados");
    sub->add_flag("--original", args->original, "Restaura cada arquivo no seu local de origem");
    sub->add_option(
        "--only", args->only,
        "Só as entradas cujo caminho de origem ou nome no backup corresponde ao padrão (* e ?), ou "
        "que estão na pasta indicada (ex.: /home/ana/Documentos, BD ou \"Files/*.xml\"); pode ser "
        "repetido");
    sub->add_flag("--overwrite", args->overwrite, "Substitui arquivos que já existem no destino");
    sub->add_flag("--keep-both", args->keepBoth,
                  "Mantém os arquivos que já existem no destino e grava a cópia restaurada como "
                  "\"NOME (restaurado).EXT\"");
    sub->add_flag(
        "--test-databases", args->testDatabases,
        "Restaura cada cópia de banco de dados do backup (BD/*.bak, BD/*.fbk) com o gbak em um banco "
        "temporário, abre-o, conta as tabelas e o apaga");
    sub->add_option("--database", args->database,
                    "Restaura esta cópia de banco de dados (ex.: BD/LOJA0.bak) em um novo banco, o arquivo "
                    "dado por --to (nunca sobre um arquivo existente)");
    sub->footer(
        "Nada é gravado fora do destino: nomes absolutos, passos \"..\", links simbólicos e nomes "
        "com caracteres de controle são recusados, cada um com uma mensagem. Arquivos existentes são "
        "mantidos, a menos que se use --overwrite ou --keep-both.\n"
        "Códigos de saída: 0 tudo restaurado (e todos os bancos restauráveis); 1 alguma entrada recusada "
        "ou com erro, nenhuma entrada escolhida, backup ilegível ou banco não restaurável; 2 uso incorreto; "
        "4 o backup não foi encontrado ou não pôde ser baixado.");
    return [args]() { return Run(*args); };
});

} // namespace
} // namespace rz::cli
