#pragma once
// The archives a restore can start from, and what is known of each: this
// computer's archives in the local folder (LOCAL_PASTA), the copy of the last
// archive kept in the cache folder, the customer's cloud folder (the listing
// of "Meus backups") and any other folder the user opens (a removable drive,
// another computer's backups). Also reading an archive back ("Verificar"),
// which leaves a mark that the list shows, and bringing a cloud archive into
// a private temporary folder.
//
// Every operation runs on the caller's thread and hands back values; progress,
// pump and cancel are the engine's caller interfaces (toolkit/Sinks.h).
#include "engine/ArchiveCheck.h"
#include "toolkit/DateTime.h"
#include "toolkit/Sinks.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rz {

enum class TArchivePlace { LocalFolder, CachedCopy, Cloud, OtherPlace };

// "Pasta local", "Cópia em cache", "Nuvem", "Outro local".
std::string ArchivePlaceText(TArchivePlace place);

struct TRestorableArchive {
    TArchivePlace place = TArchivePlace::LocalFolder;
    std::string fileName; // "bak 2026-12-15 08;30;00 Loja (PC).zip"
    std::string path;     // the file (empty for the cloud: DownloadCloudArchive brings it)
    TDateTime moment{};   // the run's start, from the name
    std::string backupName, computer;
    std::int64_t size = 0;
    bool rar = false; // listed, but there is no rar reader to open it
    bool verified = false;
    TDateTime verifiedAt{};
};

struct TArchiveSources {
    std::string localFolder; // LOCAL_PASTA; empty: not listed
    std::string cacheFolder; // CachedArchiveFolder(); empty: not listed
    // This computer's name as archive names carry it: the local folder and
    // the cache list only its archives.
    std::string computer;
    // "Abrir outro local…": every archive name of this program there, of any computer.
    std::string otherFolder;
    // The customer's cloud folder (CustomerCloudFolder); empty: the cloud is not asked.
    std::string cloudFolder;
    EventPump pump;
};

struct TArchiveListing {
    std::vector<TRestorableArchive> archives; // newest first
    std::string cloudError;                   // the cloud could not be listed (the rest still is)
};

TArchiveListing ListRestorableArchives(const TArchiveSources &sources);

// ---------------------------------------------------------------- verification

// Whether an archive file was read back whole and found sound, as long as it
// is the same file (path, size and modification time); when.
bool WasVerified(const std::string &path, TDateTime *when = nullptr);
// The same for a cloud archive (folder, name and size).
bool WasVerifiedInCloud(const std::string &cloudFolder, const std::string &fileName, std::int64_t size,
                        TDateTime *when = nullptr);
void MarkVerifiedInCloud(const std::string &cloudFolder, const std::string &fileName, std::int64_t size);

// Where the marks are kept: $XDG_CACHE_HOME/rozoruza/verificados.txt (0600).
std::string VerificationRecordFile();

// Reads the archive back (CheckZipArchive, with the information file beside
// it unless withoutInfo) and records the outcome: a sound archive is marked
// verified, a damaged one loses its mark; a cancel changes nothing.
TArchiveCheckResult VerifyArchive(const std::string &path, bool withoutInfo,
                                  const TArchiveCheckOptions &options = {},
                                  std::string *infoCompared = nullptr);

// ---------------------------------------------------------------- the cloud

// A cloud archive brought into a private temporary folder ($TMPDIR or
// ~/.cache/rozoruza/tmp, 0700), removed with its files when this goes.
class TDownloadedArchive {
public:
    TDownloadedArchive() = default;
    ~TDownloadedArchive();
    TDownloadedArchive(TDownloadedArchive &&other) noexcept;
    TDownloadedArchive &operator=(TDownloadedArchive &&other) noexcept;
    TDownloadedArchive(const TDownloadedArchive &) = delete;
    TDownloadedArchive &operator=(const TDownloadedArchive &) = delete;

    std::string path;     // the archive, once downloaded whole with the listing's size
    std::string infoPath; // its information file when the cloud has one, else empty
    std::string error;    // why it is not there (Portuguese)
    bool cancelled = false;
    std::string folder; // the private folder

private:
    void Remove();
};

struct TCloudDownloadOptions {
    IProgressBar *progress = nullptr; // 0..100 over the archive's bytes
    EventPump pump;
    const std::atomic<bool> *cancel = nullptr;
    std::string password; // of an encrypted archive, for its reading back
};

// Downloads the archive (and its information file) of the customer's cloud
// folder by FTP, with the settings the service API hands out; the size that
// arrived must be the listing's.
TDownloadedArchive DownloadCloudArchive(const std::string &cloudFolder, const std::string &fileName,
                                        std::int64_t expectedSize, const TCloudDownloadOptions &options = {});

// The whole way of a cloud archive before it is opened: downloaded as above,
// then read back (VerifyArchive, with its information file) and marked
// verified in the cloud. A damaged one is removed at once: path empty, error
// "Backup corrompido: NAME" and the reason; check gets the reading's result.
TDownloadedArchive BringCloudArchive(const std::string &cloudFolder, const std::string &fileName,
                                     std::int64_t expectedSize, const TCloudDownloadOptions &options = {},
                                     TArchiveCheckResult *check = nullptr);

} // namespace rz
