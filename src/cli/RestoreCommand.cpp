// rozoruza-cli restore ARCHIVE --to DIR: extracts a backup's files into a
// folder (never outside it), and with --test-databases restores each database
// dump into a temporary database to prove that it can bring the data back.
#include "Command.h"
#include "Terminal.h"

#include "app/ArchiveRestore.h"
#include "settings/KVIConnection.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <iostream>

namespace rz::cli {
namespace {

struct TRestoreArguments {
    std::string archive, folder, only;
    bool overwrite = false, testDatabases = false;
};

std::string Shown(const std::string &name) {
    std::string text = name;
    // Entry names come from the archive and may hold line breaks or escape sequences that would
    // disturb the terminal, so "a", line feed, "b" is shown as "a?b". The cast matters where char
    // is signed: the bytes of accented UTF-8 letters would be negative there, count as below 0x20
    // and be replaced.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "\"" + text + "\"";
}

bool ExtractFiles(const TRestoreArguments &args) {
    TTerminalOutput terminal;
    TRestoreOptions options;
    options.only = args.only;
    options.overwrite = args.overwrite;
    options.progress = &terminal;
    // Called for entries while the extraction runs. Restored ones are only counted in the final
    // result; kept, refused and failed ones get a line with their reason.
    options.onEntry = [&terminal](const TRestoredEntry &entry) {
        const char *label = nullptr;
        switch (entry.outcome) {
        case TRestoreOutcome::Restored:
            return;
        case TRestoreOutcome::Kept:
            label = "Mantido";
            break;
        case TRestoreOutcome::Refused:
            label = "Recusado";
            break;
        case TRestoreOutcome::Failed:
            label = "Erro";
            break;
        }
        // Removes the progress display first, so that the message does not get mixed with it.
        terminal.ClearProgress();
        std::cout << label << ": " << Shown(entry.name) << ": " << entry.reason << std::endl;
    };
    const TRestoreResult result = RestoreArchive(args.archive, args.folder, options);
    terminal.ClearProgress();
    // An error for the archive as a whole replaces the summary; problems with single entries are
    // reported through the counts below.
    if (!result.error.empty()) {
        std::cout << result.error << std::endl;
        return false;
    }
    std::cout << "Arquivos restaurados em " << WithTrailingBackslash(args.folder) << ": " << result.restored
              << " (" << SizeText(result.bytes) << ")";
    if (result.kept) std::cout << "; mantidos: " << result.kept;
    if (result.refused) std::cout << "; recusados: " << result.refused;
    if (result.failed) std::cout << "; com erro: " << result.failed;
    std::cout << std::endl;
    // All four counts at zero mean that the pattern matched nothing. This is only a notice: the
    // result can still be success.
    if (result.restored + result.kept + result.refused + result.failed == 0 && !args.only.empty())
        std::cout << "Nenhuma entrada do backup corresponde a --only " << args.only << std::endl;
    if (result.cancelled) std::cout << "Restauração cancelada." << std::endl;
    // Kept files are no failure: 10 restored and 2 kept give true, while a single refused entry or
    // a cancelled run gives false.
    return result.refused == 0 && result.failed == 0 && !result.cancelled;
}

bool TestDumps(const TRestoreArguments &args) {
    std::string error;
    std::cout << "Teste de restauração dos bancos de dados:" << std::endl;
    bool allGood = true;
    // The two callbacks share one line of output per dump: the first prints the entry name and
    // flushes it without a line break, the second completes the line with the result once the test
    // is over.
    const std::vector<TDumpTest> tests = TestDatabaseDumps(
        args.archive, ProgramFolder(), error, {},
        [](const std::string &entry) { std::cout << "  " << entry << "... " << std::flush; },
        [&allGood](const TDumpTest &test) {
            if (test.restorable)
                std::cout << "restaurável (" << test.tables << " tabela(s))" << std::endl;
            else
                std::cout << "NÃO restaurável: " << test.reason << std::endl;
            // Once one dump has failed, the result stays false whatever the later ones give.
            allGood = allGood && test.restorable;
        });
    // Placed before the checks below so that the engine is shut down on the error path as well.
    ShutdownDatabaseEngine();
    if (!error.empty()) {
        std::cout << error << std::endl;
        return false;
    }
    // A backup without dumps leaves allGood true, so the absence of databases does not make the
    // command fail.
    if (tests.empty())
        std::cout << "  O backup não contém cópias de bancos de dados (BD/*.bak, BD/*.fbk)." << std::endl;
    return allGood;
}

int Run(const TRestoreArguments &args) {
    // At least one of the two tasks must be chosen; with --test-databases alone nothing is
    // extracted.
    if (args.folder.empty() && !args.testDatabases) {
        std::cerr << "Uso incorreto: informe a pasta de destino com --to PASTA, ou use --test-databases.\n"
                     "Use --help para ver as opções."
                  << std::endl;
        return ExitUsage;
    }
    bool ok = true;
    if (!args.folder.empty()) ok = ExtractFiles(args);
    // TestDumps stands on the left of && so that it runs even after a failed extraction; with ok
    // first, the tests would be skipped. Either failure makes the final code ExitRunErrors.
    if (args.testDatabases) ok = TestDumps(args) && ok;
    return ok ? ExitOk : ExitRunErrors;
}

TRegisterCommand reg(71, [](CLI::App &app) {
    auto *sub = app.add_subcommand("restore", "Restaura os arquivos de um backup (.zip) em uma pasta");
    // The options below are bound to the fields of this object, and the returned closure keeps it
    // alive until the command runs.
    auto args = std::make_shared<TRestoreArguments>();
    sub->add_option("ARQUIVO", args->archive, "O arquivo de backup (.zip)")->required();
    sub->add_option("--to", args->folder, "Pasta onde os arquivos são gravados (criada se não existir)");
    sub->add_option("--only", args->only,
                    "Só as entradas cujo nome corresponde ao padrão (* e ?), ou que estão na pasta indicada "
                    "(ex.: BD ou \"Files/*.xml\")");
    sub->add_flag("--overwrite", args->overwrite, "Substitui arquivos que já existem na pasta de destino");
    sub->add_flag(
        "--test-databases", args->testDatabases,
        "Restaura cada cópia de banco de dados do backup (BD/*.bak, BD/*.fbk) com o gbak em um banco "
        "temporário, abre-o, conta as tabelas e o apaga");
    sub->footer(
        "Nada é gravado fora da pasta de destino: nomes absolutos, passos \"..\", links simbólicos e nomes "
        "com caracteres de controle são recusados, cada um com uma mensagem. Arquivos existentes são "
        "mantidos, a menos que se use --overwrite.\n"
        "Códigos de saída: 0 tudo restaurado (e todos os bancos restauráveis); 1 alguma entrada recusada "
        "ou com erro, backup ilegível ou banco não restaurável; 2 uso incorreto.");
    return [args]() { return Run(*args); };
});

} // namespace
} // namespace rz::cli
