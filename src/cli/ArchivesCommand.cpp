// rozoruza-cli archives: the backups a restore can start from, newest first:
// this computer's archives in the local folder, the cached copy of the last
// one and, with --cloud, the customer's cloud folder; --folder lists another
// folder (a removable drive, another computer's backups) instead of the
// local folder.
#include "Command.h"
#include "DesktopForwarding.h"
#include "SettingsCommon.h"

#include "app/RestorableArchives.h"
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "net/RestServer.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

// The text padded with spaces to width characters (not bytes: "ã" is one).
std::string Pad(const std::string &text, std::size_t width) {
    std::size_t characters = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++characters;
    return text + std::string(characters < width ? width - characters : 1, ' ');
}

struct TArchivesArguments {
    bool cloud = false;
    std::string folder;
};

int Run(const TArchivesArguments &args) {
    TArchiveSources sources;
    sources.cacheFolder = CachedArchiveFolder();
    sources.computer = ArchiveComputerPart(ComputerName());
    sources.otherFolder = args.folder;
    if (args.folder.empty() || args.cloud) {
        int code = ExitOk;
        TArchiveSourceFolders stored;
        if (auto dm = OpenSettings(code, false)) {
            stored = ReadArchiveSourceFolders(*dm);
        } else if (code != ExitDatabaseBusy) {
            return code;
        } else if (!ForwardArchiveSources(stored)) { // asked of the program that holds the database
            PrintDatabaseHeld();
            return ExitDatabaseBusy;
        } else {
            sources.cacheFolder = stored.Cache; // that program's copy of the last archive
        }
        if (args.folder.empty()) sources.localFolder = stored.Local;
        if (args.cloud) sources.cloudFolder = stored.Cloud;
    }
    if (args.cloud) std::cerr << "Lendo backups do cliente..." << std::endl;
    const TArchiveListing listing = ListRestorableArchives(sources);
    if (listing.archives.empty()) {
        std::cout << "Nenhum backup encontrado." << std::endl;
    } else {
        std::cout << std::left << std::setw(21) << "Data" << std::right << std::setw(12) << "Tamanho"
                  << "  " << std::left << std::setw(16) << "Computador" << std::setw(16) << "Onde"
                  << std::setw(22) << "Verificado"
                  << "Arquivo\n";
        for (const TRestorableArchive &a : listing.archives) {
            const std::string verified =
                a.verified ? "sim, " + DateTimeText(a.verifiedAt).substr(0, 16) : "não";
            std::cout << Pad(DateTimeText(a.moment), 21) << std::right << std::setw(12) << SizeText(a.size)
                      << "  " << Pad(a.computer, 16) << Pad(ArchivePlaceText(a.place), 16)
                      << Pad(a.rar ? "não (rar)" : verified, 22) << (a.path.empty() ? a.fileName : a.path)
                      << "\n";
        }
        std::cout << "\nBackups: " << listing.archives.size() << std::endl;
    }
    if (!listing.cloudError.empty()) {
        std::cerr << "ERRO!\n" << ReplaceAll(listing.cloudError, "|", "\n") << std::endl;
        return ExitFailure;
    }
    return ExitOk;
}

TRegisterCommand reg(68, [](CLI::App &app) {
    auto *sub = app.add_subcommand("archives",
                                   "Lista os backups que podem ser restaurados, do mais novo ao mais antigo");
    auto args = std::make_shared<TArchivesArguments>();
    sub->add_flag("--cloud", args->cloud, "Inclui os backups guardados na nuvem");
    sub->add_option(
        "--folder", args->folder,
        "Lista os backups de outra pasta (um disco removível, outro computador) em vez da pasta local");
    sub->footer(
        "Lista os backups deste computador na pasta local (LOCAL_PASTA) e a cópia do último backup guardada "
        "em "
        "~/.cache/rozoruza/anterior/, com a data, o tamanho, o computador, onde está e se foi verificado "
        "(rozoruza-cli verify). Um nome desta lista pode ser dado a list, verify e restore.\n"
        "Códigos de saída: 0 lista mostrada; 3 ROZORUZA.FDB em uso por outro processo; 4 a nuvem não pôde "
        "ser lida.");
    return [args]() { return Run(*args); };
});

} // namespace
} // namespace rz::cli
