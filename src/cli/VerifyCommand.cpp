// rozoruza-cli verify ARCHIVE: reads a backup archive back (every entry
// decompressed, CRC-32 and size checked, the list compared with the
// information file beside it when there is one), and marks it verified for
// the restore list.
#include "ArchiveArgument.h"
#include "Command.h"
#include "Terminal.h"

#include "app/RestorableArchives.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <iostream>

namespace rz::cli {
namespace {

int Run(const std::string &argument, bool withoutInfo) {
    // Set up before the argument is resolved, so an interrupt is already handled while that step
    // runs; VerifyArchive gets the same flag below.
    CancelOnInterrupt();
    TArchiveArgument resolved;
    int code = ExitOk;
    // The helpers that can fail here fill in code themselves, so Run passes it on unchanged.
    if (!ResolveArchiveArgument(argument, resolved, code)) return code;
    // A cloud archive was read back as it arrived.
    if (!resolved.download.path.empty()) return ExitOk;
    // A reference into resolved, which therefore has to stay alive until the end of the function.
    const std::string &archive = resolved.path;
    // Refused before ArchivePassword is called, so that no password is looked up for an archive
    // that cannot be checked anyway.
    if (FileExtLower(archive) == ".rar") {
        std::cerr << "O arquivo " << archive
                  << " é um arquivo rar: não há leitor de arquivos rar neste sistema para verificá-lo."
                  << std::endl;
        return ExitFailure;
    }
    TArchiveCheckOptions options;
    if (!ArchivePassword(archive, options.password, code)) return code;
    TTerminalOutput terminal;
    // terminal is not attached to a backup run, so the bar drawn from SetMax and SetPosition is
    // the one that shows. The options hold only pointers to it and to the flag; both must last
    // through the check.
    options.progress = &terminal;
    options.cancel = &InterruptFlag();
    std::string info;
    TArchiveCheckResult result = VerifyArchive(archive, withoutInfo, options, &info);
    // The progress line ends without a line break, so it is erased before the result is printed;
    // otherwise the result would start on the same terminal row.
    terminal.ClearProgress();
    // Tested before sound: a check that was stopped says nothing about the archive and must not be
    // reported as damage. Both cases still end with ExitRunErrors, so a script cannot tell them
    // apart by the code.
    if (result.cancelled) {
        std::cout << "Verificação cancelada." << std::endl;
        return ExitRunErrors;
    }
    if (!result.sound) {
        std::cout << "Backup corrompido: " << archive << "\n" << result.reason << std::endl;
        return ExitRunErrors;
    }
    // info is filled in by VerifyArchive; when it stays empty the last line says that no
    // information file was compared, which is also a success.
    std::cout << "Backup íntegro: " << archive << "\n"
              << "  Entradas lidas: " << FormatNumber(static_cast<double>(result.entries), ",0") << " ("
              << SizeText(result.bytes) << ")\n"
              << "  Arquivo de informações: "
              << (info.empty() ? std::string("não comparado") : "confere (" + info + ")") << std::endl;
    return ExitOk;
}

// The number sets the place among the commands: main sorts by it, so verify (70) is listed after
// status (15).
TRegisterCommand reg(70, [](CLI::App &app) {
    auto *sub =
        app.add_subcommand("verify", "Verifica se um arquivo de backup (.zip) pode ser lido por inteiro");
    // The parser writes into these values after this registration function has returned, and the
    // returned closure reads them later still. Shared ownership by the closure keeps them alive
    // that long; plain locals would dangle.
    auto archive = std::make_shared<std::string>();
    auto withoutInfo = std::make_shared<bool>(false);
    sub->add_option(
           "ARQUIVO", *archive,
           "O arquivo de backup (.zip), ou o nome de um backup da lista de \"archives\" (pasta local, "
           "cache ou nuvem)")
        ->required();
    sub->add_flag("--no-info", *withoutInfo,
                  "Não compara a lista de arquivos com o arquivo de informações (.inf) ao lado do backup");
    sub->footer(
        "Lê cada entrada do backup, descomprime os dados e confere o CRC-32 e o tamanho com o diretório "
        "central; havendo um arquivo .inf com o mesmo nome ao lado, confere também a lista de arquivos. Um "
        "backup íntegro fica marcado como verificado na lista de \"archives\".\n"
        "Códigos de saída: 0 backup íntegro; 1 backup danificado (a primeira entrada danificada é "
        "nomeada); 2 uso incorreto; 4 o arquivo não pode ser verificado (rar).");
    return [archive, withoutInfo]() { return Run(*archive, *withoutInfo); };
});

} // namespace
} // namespace rz::cli
