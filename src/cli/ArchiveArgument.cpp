/*
 * Turns the archive named on a command line into a readable path and finds the password that opens
 * it. A path is taken as it stands; a bare archive name is looked up in the local folder and the
 * cache, and in the cloud when neither has it, which ends in a download. The password step works
 * on the resolved path, so it comes after the lookup. A process-wide interrupt flag, set by the
 * signal handler once it is installed, is what cancels a download.
 */
#include "ArchiveArgument.h"

#include "Command.h"
#include "SettingsCommon.h"
#include "Terminal.h"

#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/zip/WinZipAes.h"
#include "net/RestServer.h"
#include "toolkit/Codec.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <csignal>
#include <iostream>

namespace rz::cli {
namespace {

std::atomic<bool> g_interrupted{false};

// Runs in signal context, so it only stores to the atomic; the long work polls the flag. Nothing
// here sets it back to false.
void OnInterrupt(int) {
    g_interrupted = true;
}

// The cloud archive: downloaded, its size checked, read back whole.
// An encrypted one is read back with the stored archive password.
bool FromCloud(const std::string &cloudFolder, const TRestorableArchive &found, TArchiveArgument &archive,
               const std::string &password, int &exitCode) {
    std::cout << "Baixando da nuvem: " << found.fileName << " (" << SizeText(found.size) << ")" << std::endl;
    TTerminalOutput terminal;
    TCloudDownloadOptions options;
    options.progress = &terminal;
    options.cancel = &g_interrupted;
    options.password = password;
    TArchiveCheckResult check;
    archive.download = BringCloudArchive(cloudFolder, found.fileName, found.size, options, &check);
    terminal.ClearProgress();
    // An empty path is the sign of failure; check.reason then tells a copy that failed its
    // read-back from one that never arrived.
    if (archive.download.path.empty()) {
        std::cout << archive.download.error << std::endl;
        // Damaged or cancelled: 1, as verify and restore say; not downloaded: 4.
        exitCode = archive.download.cancelled || !check.reason.empty() ? ExitRunErrors : ExitFailure;
        return false;
    }
    std::cout << "Backup íntegro: " << found.fileName << std::endl;
    // The path points into the copy held by archive.download, so the caller must keep the archive
    // object alive while reading it.
    archive.path = archive.download.path;
    archive.shown = found.fileName;
    return true;
}

} // namespace

const std::atomic<bool> &InterruptFlag() {
    return g_interrupted;
}

void CancelOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // The handler is dropped after its first signal, separately for SIGINT and SIGTERM, so a
    // repeat of the same signal gets the default action and ends the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool ResolveArchiveArgument(const std::string &argument, TArchiveArgument &archive, int &exitCode) {
    archive.path = argument;
    archive.shown = argument;
    // Text with a slash, an existing file or a name that does not parse as an archive name is
    // returned untouched, without checking that it can be read.
    if (argument.find('/') != std::string::npos || FileExists(argument) || !ParseArchiveFileName(argument))
        return true;
    // A bare archive name: the places the restore list shows, nearest first.
    auto dm = OpenSettings(exitCode);
    if (!dm) return false;
    TArchiveSources sources;
    if (!IsBlank(dm->Config.LocalPasta)) sources.localFolder = dm->Config.LocalPasta;
    sources.cacheFolder = CachedArchiveFolder();
    sources.computer = ArchiveComputerPart(ComputerName());
    // No cloud folder is set in these sources, so a name found nearby is resolved without listing
    // the cloud.
    const TArchiveListing near = ListRestorableArchives(sources);
    for (const TRestorableArchive &a : near.archives)
        if (a.fileName == argument) {
            archive.path = a.path;
            return true;
        }
    TArchiveSources cloud;
    cloud.cloudFolder = CustomerCloudFolder(dm->Config.Cnpj, dm->Config.Nome, ComputerName());
    const std::string password =
        IsBlank(dm->Config.SenhaArquivo) ? std::string() : UnprotectText(dm->Config.SenhaArquivo);
    // The folder and password are already copied out, so the settings are released before the slow
    // listing and download.
    dm.reset();
    std::cerr << "Lendo backups do cliente..." << std::endl;
    const TArchiveListing remote = ListRestorableArchives(cloud);
    for (const TRestorableArchive &a : remote.archives)
        if (a.fileName == argument) return FromCloud(cloud.cloudFolder, a, archive, password, exitCode);
    if (!remote.cloudError.empty())
        std::cout << "O backup " << argument
                  << " não está na pasta local nem no cache, e a nuvem não pôde ser lida: "
                  << ReplaceAll(remote.cloudError, "|", " ") << std::endl;
    else
        std::cout << "O backup " << argument << " não foi encontrado na pasta local, no cache nem na nuvem."
                  << std::endl;
    exitCode = ExitFailure;
    return false;
}

bool ArchivePassword(const std::string &archive, std::string &password, int &exitCode) {
    password.clear();
    // An empty password is tried first, and any answer but wrong leaves the password empty and
    // succeeds.
    if (zip::CheckArchivePassword(archive, "") != zip::TArchivePassword::wrong) return true;
    if (FileExists(Tdm::DatabaseFile())) {
        // Failing to open the settings is not an error here; it just leads to the prompt.
        int ignored = ExitOk;
        auto dm = OpenSettings(ignored);
        if (dm && !IsBlank(dm->Config.SenhaArquivo)) {
            const std::string stored = UnprotectText(dm->Config.SenhaArquivo);
            // The stored password may differ from the one this archive was made with, so it is
            // used only once it opens it.
            if (zip::CheckArchivePassword(archive, stored) == zip::TArchivePassword::opens) {
                password = stored;
                return true;
            }
        }
    }
    // Asked once; a wrong answer ends with ExitRunErrors.
    const std::string typed = ReadSecret("Senha do backup (o arquivo está criptografado): ");
    if (zip::CheckArchivePassword(archive, typed) == zip::TArchivePassword::opens) {
        password = typed;
        return true;
    }
    std::cout << "Senha do backup incorreta: o arquivo " << archive << " não pode ser lido sem ela."
              << std::endl;
    exitCode = ExitRunErrors;
    return false;
}

} // namespace rz::cli
