// rozoruza-cli verify ARCHIVE: reads a backup archive back (every entry
// decompressed, CRC-32 and size checked, the list compared with the
// information file beside it when there is one).
#include "Command.h"
#include "Terminal.h"

#include "engine/ArchiveCheck.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <iostream>

namespace rz::cli {
namespace {

// The return value becomes the exit code of the process: failure for a rar, run errors for a
// damaged archive, ok otherwise.
int Run(const std::string &archive, bool withoutInfo) {
    // Decided by the extension alone, before the archive is opened, and with its own code so that
    // a script can tell "cannot check" from "damaged".
    if (FileExtLower(archive) == ".rar") {
        std::cerr << "O arquivo " << archive
                  << " é um arquivo rar: não há leitor de arquivos rar neste sistema para verificá-lo."
                  << std::endl;
        return ExitFailure;
    }
    TTerminalOutput terminal;
    TArchiveCheckOptions options;
    // "x/a.zip" looks for "x/a.inf". When that file does not exist or --no-info is given, infoFile
    // stays empty and the report says the list was not compared.
    const std::string info = ChangeFileExt(archive, ".inf");
    if (!withoutInfo && FileExists(info)) options.infoFile = info;
    options.progress = &terminal;
    TArchiveCheckResult result = CheckZipArchive(archive, options);
    // The bar has no line end, so without this the verdict would be printed right after it on a
    // shared screen.
    terminal.ClearProgress();
    if (!result.sound) {
        std::cout << "Backup corrompido: " << archive << "\n" << result.reason << std::endl;
        return ExitRunErrors;
    }
    std::cout << "Backup íntegro: " << archive << "\n"
              << "  Entradas lidas: " << FormatNumber(static_cast<double>(result.entries), ",0") << " ("
              << SizeText(result.bytes) << ")\n"
              << "  Arquivo de informações: "
              << (options.infoFile.empty() ? std::string("não comparado") : "confere (" + info + ")")
              << std::endl;
    return ExitOk;
}

TRegisterCommand reg(70, [](CLI::App &app) {
    auto *sub =
        app.add_subcommand("verify", "Verifica se um arquivo de backup (.zip) pode ser lido por inteiro");
    // Shared pointers, because the parser fills these values after this lambda has returned; the
    // options write to them by reference and the returned function keeps them alive until it runs.
    auto archive = std::make_shared<std::string>();
    auto withoutInfo = std::make_shared<bool>(false);
    sub->add_option("ARQUIVO", *archive, "O arquivo de backup (.zip)")->required();
    sub->add_flag("--no-info", *withoutInfo,
                  "Não compara a lista de arquivos com o arquivo de informações (.inf) ao lado do backup");
    sub->footer(
        "Lê cada entrada do backup, descomprime os dados e confere o CRC-32 e o tamanho com o diretório "
        "central; havendo um arquivo .inf com o mesmo nome ao lado, confere também a lista de arquivos.\n"
        "Códigos de saída: 0 backup íntegro; 1 backup danificado (a primeira entrada danificada é "
        "nomeada); 2 uso incorreto; 4 o arquivo não pode ser verificado (rar).");
    // Nothing is checked here: main calls this function only if the parser chose the subcommand.
    return [archive, withoutInfo]() { return Run(*archive, *withoutInfo); };
});

} // namespace
} // namespace rz::cli
