/*
 * Lists the backup archives found in local folders and in the cloud, checks them, and brings cloud
 * copies to a temporary folder. A small text file remembers which archives were found sound; the
 * key of a mark includes the size, and for local files the modification time, so a changed file no
 * longer matches its mark. VerifyArchive sets or removes marks, and the listing and the
 * WasVerified functions look them up. BringCloudArchive joins the parts: download, verify, then
 * mark the cloud entry. A downloaded copy lives as long as the TDownloadedArchive that owns its
 * folder.
 */
#include "app/RestorableArchives.h"

#include "engine/ArchiveName.h"
#include "net/IdFtp.h"
#include "net/RestServer.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace rz {

namespace {

// Marks kept, the newest ones.
constexpr std::size_t kMarksKept = 500;

// Keeps a path from breaking the record, where tabs part the fields and line breaks part the
// marks. A tab becomes "%09", and "%" itself becomes "%25" so that different paths never give the
// same text.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            static const char *hex = "0123456789ABCDEF";
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// One mark: what the archive is (kind, where, size, modification time in
// nanoseconds; 0 for the cloud) and when it was found sound.
struct TMark {
    std::string key;
    std::int64_t when = 0;
};

// The path enters as spelled, so the same file reached through another spelling has another key. A
// modification time of 2 s and 5 ns is written as 2000000005.
std::string FileKey(const std::string &path, const struct stat &st) {
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return "arquivo\t" + Escaped(path) + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(mtime);
}

// Built the same way for marking and for looking up, so folder, name and size must all agree for a
// mark to be found.
std::string CloudKey(const std::string &folder, const std::string &name, std::int64_t size) {
    return "nuvem\t" + Escaped(WithTrailingBackslash(folder) + name) + "\t" + std::to_string(size) + "\t0";
}

std::vector<TMark> ReadMarks() {
    std::vector<TMark> marks;
    std::string text;
    try {
        if (!FileExists(VerificationRecordFile())) return marks;
        text = ReadFileBytes(VerificationRecordFile());
    } catch (const std::exception &) {
        return marks; // unreadable: no archive counts as verified
    }
    for (const std::string &line : SplitText(text, "\n")) {
        // The key holds tabs of its own, so the line is cut at the last one: what follows it is
        // the time in Unix seconds, what precedes it is the whole key. Lines that do not parse are
        // skipped and vanish at the next write.
        const std::size_t tab = line.rfind('\t');
        if (line.empty() || tab == std::string::npos) continue;
        std::int64_t when = 0;
        if (!TryParseInt(line.substr(tab + 1), when)) continue;
        marks.push_back({line.substr(0, tab), when});
    }
    return marks;
}

void WriteMarks(std::vector<TMark> marks) {
    // SetMark appends at the end, so the oldest marks are at the front: with 501 marks the first
    // one goes.
    if (marks.size() > kMarksKept) marks.erase(marks.begin(), marks.end() - kMarksKept);
    std::string text;
    for (const TMark &m : marks)
        text += m.key + "\t" + std::to_string(m.when) + "\n";
    try {
        ForceDirectories(ExtractFileDir(VerificationRecordFile()));
        WriteFileAtomic(VerificationRecordFile(), text, 0600);
    } catch (const std::exception &) {
        // A mark that cannot be kept only means the list shows "não verificado".
    }
}

// Marks are read, changed and written whole: one thread of the process at a time.
std::mutex &MarksMutex() {
    static std::mutex mutex;
    return mutex;
}

// Removes the old mark before adding the new one, which keeps one mark per key and moves a renewed
// one to the end, away from the trimming in WriteMarks. With verified false the mark is only
// removed.
void SetMark(const std::string &key, bool verified) {
    std::lock_guard<std::mutex> lock(MarksMutex());
    std::vector<TMark> marks = ReadMarks();
    marks.erase(std::remove_if(marks.begin(), marks.end(), [&](const TMark &m) { return m.key == key; }),
                marks.end());
    if (verified)
        marks.push_back(
            {key, std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count()});
    WriteMarks(std::move(marks));
}

// Leaves when untouched if there is no mark; when may be null.
bool FindMark(const std::vector<TMark> &marks, const std::string &key, TDateTime *when) {
    for (auto it = marks.rbegin(); it != marks.rend(); ++it)
        if (it->key == key) {
            if (when) *when = FromUnixTime(it->when);
            return true;
        }
    return false;
}

// The archives of this program in a folder (not its subfolders).
void ListFolder(const std::string &folder, TArchivePlace place, const std::string &computer,
                const std::vector<TMark> &marks, std::vector<TRestorableArchive> &out) {
    // An empty or unreadable folder adds nothing and reports nothing.
    if (folder.empty()) return;
    const std::string base = WithTrailingBackslash(folder);
    DIR *dir = ::opendir(base.c_str());
    if (!dir) return;
    while (dirent *e = ::readdir(dir)) {
        const auto parsed = ParseArchiveFileName(e->d_name);
        // The ".inf" file that goes with an archive bears a name that parses too, but it is not an
        // archive to restore.
        if (!parsed || parsed->extension == "inf") continue;
        // An empty computer accepts the archives of every computer.
        if (!computer.empty() && parsed->computer != computer) continue;
        const std::string path = base + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        TRestorableArchive a;
        a.place = place;
        a.fileName = e->d_name;
        a.path = path;
        a.moment = FromLocal(parsed->moment);
        a.backupName = parsed->backupName;
        a.computer = parsed->computer;
        a.size = static_cast<std::int64_t>(st.st_size);
        a.rar = parsed->extension == "rar";
        a.verified = FindMark(marks, FileKey(path, st), &a.verifiedAt);
        out.push_back(std::move(a));
    }
    ::closedir(dir);
}

// Equal moments are sorted by the order in which TArchivePlace declares its values, so reordering
// the enum changes the list.
int PlaceOrder(TArchivePlace place) {
    return static_cast<int>(place);
}

} // namespace

std::string ArchivePlaceText(TArchivePlace place) {
    switch (place) {
    case TArchivePlace::LocalFolder:
        return "Pasta local";
    case TArchivePlace::CachedCopy:
        return "Cópia em cache";
    case TArchivePlace::Cloud:
        return "Nuvem";
    case TArchivePlace::OtherPlace:
        return "Outro local";
    }
    return {};
}

std::string VerificationRecordFile() {
    return CacheHome() + "/rozoruza/verificados.txt";
}

TArchiveListing ListRestorableArchives(const TArchiveSources &sources) {
    TArchiveListing listing;
    // Read once for the whole listing, so that the record file is not read again for each archive.
    const std::vector<TMark> marks = ReadMarks();
    ListFolder(sources.localFolder, TArchivePlace::LocalFolder, sources.computer, marks, listing.archives);
    // When both settings name the same folder, its archives are listed once, as the local
    // folder's.
    if (!sources.cacheFolder.empty() &&
        WithTrailingBackslash(sources.cacheFolder) != WithTrailingBackslash(sources.localFolder))
        ListFolder(sources.cacheFolder, TArchivePlace::CachedCopy, sources.computer, marks, listing.archives);
    // The other folder is listed without the computer filter, so archives made on another computer
    // appear as well.
    ListFolder(sources.otherFolder, TArchivePlace::OtherPlace, "", marks, listing.archives);
    if (!sources.cloudFolder.empty()) {
        try {
            // A failure to read the cloud goes to cloudError and leaves the archives of the local
            // folders in the listing.
            for (const TRemoteBackup &remote : ReadRemoteBackups(sources.cloudFolder, sources.pump)) {
                const auto parsed = ParseArchiveFileName(remote.file);
                if (!parsed || parsed->extension == "inf") continue;
                TRestorableArchive a;
                a.place = TArchivePlace::Cloud;
                a.fileName = remote.file;
                a.moment = FromLocal(parsed->moment);
                a.backupName = parsed->backupName;
                a.computer = parsed->computer;
                a.size = remote.size;
                a.rar = parsed->extension == "rar";
                a.verified =
                    FindMark(marks, CloudKey(sources.cloudFolder, remote.file, remote.size), &a.verifiedAt);
                listing.archives.push_back(std::move(a));
            }
        } catch (const std::exception &e) {
            listing.cloudError = e.what();
        }
    }
    // Newest first; for the same moment the place decides, then the file name.
    std::stable_sort(listing.archives.begin(), listing.archives.end(),
                     [](const TRestorableArchive &a, const TRestorableArchive &b) {
                         if (a.moment != b.moment) return a.moment > b.moment;
                         if (a.place != b.place) return PlaceOrder(a.place) < PlaceOrder(b.place);
                         return a.fileName < b.fileName;
                     });
    return listing;
}

// A file that changed since its check has another size or time, so its key finds no mark and the
// answer is false.
bool WasVerified(const std::string &path, TDateTime *when) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return FindMark(ReadMarks(), FileKey(path, st), when);
}

bool WasVerifiedInCloud(const std::string &cloudFolder, const std::string &fileName, std::int64_t size,
                        TDateTime *when) {
    return FindMark(ReadMarks(), CloudKey(cloudFolder, fileName, size), when);
}

void MarkVerifiedInCloud(const std::string &cloudFolder, const std::string &fileName, std::int64_t size) {
    SetMark(CloudKey(cloudFolder, fileName, size), true);
}

TArchiveCheckResult VerifyArchive(const std::string &path, bool withoutInfo,
                                  const TArchiveCheckOptions &options, std::string *infoCompared) {
    TArchiveCheckOptions check = options;
    const std::string info = ChangeFileExt(path, ".inf");
    // An infoFile given in the options wins, even with withoutInfo set; that flag only stops the
    // search for the ".inf" beside the archive.
    if (!withoutInfo && check.infoFile.empty() && FileExists(info)) check.infoFile = info;
    if (infoCompared) *infoCompared = check.infoFile;
    struct stat before {};
    // When stat fails the check still runs, so the caller gets its result, but no mark is changed.
    const bool known = ::stat(path.c_str(), &before) == 0;
    TArchiveCheckResult result = CheckZipArchive(path, check);
    // A cancelled check proves nothing either way, so an earlier mark stays as it is.
    if (!known || result.cancelled) return result;
    // The mark names the file as it was read.
    struct stat after {};
    // A file that changed during the check, say from 100 to 120 bytes, gets no mark, because the
    // result may describe neither state.
    if (::stat(path.c_str(), &after) != 0 || FileKey(path, after) != FileKey(path, before)) return result;
    // An archive found unsound loses the mark it had from an earlier check.
    SetMark(FileKey(path, before), result.sound);
    return result;
}

// ---------------------------------------------------------------- the cloud

TDownloadedArchive::~TDownloadedArchive() {
    Remove();
}

// The new object starts without a folder, so the Remove() inside the assignment has nothing to
// delete.
TDownloadedArchive::TDownloadedArchive(TDownloadedArchive &&other) noexcept {
    *this = std::move(other);
}

TDownloadedArchive &TDownloadedArchive::operator=(TDownloadedArchive &&other) noexcept {
    if (this != &other) {
        // The folder held until now is deleted first; once its name is overwritten nothing would
        // remove it.
        Remove();
        path = std::move(other.path);
        infoPath = std::move(other.infoPath);
        error = std::move(other.error);
        cancelled = other.cancelled;
        folder = std::move(other.folder);
        // A moved-from string has no guaranteed value, so it is cleared here. Otherwise the
        // destructor of other could delete the folder that now belongs to this object.
        other.folder.clear();
        other.path.clear();
        other.infoPath.clear();
    }
    return *this;
}

// May be called more than once: the cleared folder makes later calls do nothing. The error_code
// form keeps a failed deletion from throwing out of the destructor or the noexcept move.
void TDownloadedArchive::Remove() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
}

namespace {

class ECancelledDownload : public std::runtime_error {
public:
    ECancelledDownload() : std::runtime_error("cancelado") {}
};

} // namespace

// A non-empty path in the result is the sign of success; it is set only at the end, after the size
// was compared. Every earlier return carries an error text instead.
TDownloadedArchive DownloadCloudArchive(const std::string &cloudFolder, const std::string &fileName,
                                        std::int64_t expectedSize, const TCloudDownloadOptions &options) {
    TDownloadedArchive result;
    const std::string shown = "Não foi possível baixar o backup " + fileName + " da nuvem: ";
    // The name is joined to the temporary folder's path, so it must be a plain file name: a "/" or
    // ".." would lead out of that folder.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        result.error = shown + "nome de arquivo inválido";
        return result;
    }
    // mkdtemp replaces the X's in place and creates a new folder that only this user can enter, so
    // two downloads of the same archive do not collide.
    std::string pattern = TempFolder() + "rz-nuvem-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        result.error = shown + "não foi possível criar uma pasta temporária em " + TempFolder() + ": " +
                       ErrnoText(errno);
        return result;
    }
    // Given to the result at once, so that the destructor removes the folder and any partial file
    // when a failed result is dropped.
    result.folder = pattern;
    const std::string local = result.folder + "/" + fileName;
    bool cancelled = false;
    TIdFtp ftp;
    ftp.Pump = [&] {
        // Progress is taken from the size of the file on disk: 50 MB of an expected 200 MB show
        // 25. The test for an expected size above zero avoids a division by zero, and min keeps a
        // longer file at 100.
        if (options.progress && expectedSize > 0) {
            struct stat st {};
            if (::stat(local.c_str(), &st) == 0)
                options.progress->SetPosition(
                    static_cast<int>(std::min<std::int64_t>(100, st.st_size * 100 / expectedSize)));
        }
        if (options.pump) options.pump();
        if (options.cancel && options.cancel->load()) {
            // Set before the throw, because after a failed Download this flag is what tells a
            // cancellation from a transfer error.
            cancelled = true;
            throw ECancelledDownload();
        }
    };
    if (options.progress) {
        options.progress->SetMax(100);
        options.progress->SetPosition(0);
    }
    if (!ftp.ConnectWithServerSettings()) {
        result.error = shown + ftp.LastError();
        return result;
    }
    const std::string remoteFolder = ftp.BackupFolder + "/" + cloudFolder;
    if (!ftp.ChangeDir(remoteFolder, false)) {
        result.error = shown + ftp.LastError();
        return result;
    }
    if (!ftp.Download(fileName, local, 0600)) {
        result.cancelled = cancelled;
        result.error = cancelled ? "Download cancelado." : shown + ftp.LastError();
        return result;
    }
    // Compared with the size the caller got from the listing; a transfer that ended short, or a
    // file replaced since then, is refused here.
    const std::int64_t size = FileSize64(local);
    if (size != expectedSize) {
        result.error = shown + "o arquivo recebido tem " + FormatInt(size) + " bytes e a nuvem informa " +
                       FormatInt(expectedSize) + " bytes";
        return result;
    }
    // The ".inf" is optional: without it infoPath stays empty and the download still succeeds. It
    // is saved beside the archive under the same base name, where VerifyArchive looks for it.
    const std::string info = ChangeFileExt(fileName, ".inf");
    if (ftp.Download(info, result.folder + "/" + info, 0600)) result.infoPath = result.folder + "/" + info;
    ftp.SafeDisconnect();
    if (options.progress) options.progress->SetPosition(100);
    result.path = local;
    return result;
}

TDownloadedArchive BringCloudArchive(const std::string &cloudFolder, const std::string &fileName,
                                     std::int64_t expectedSize, const TCloudDownloadOptions &options,
                                     TArchiveCheckResult *check) {
    TDownloadedArchive archive = DownloadCloudArchive(cloudFolder, fileName, expectedSize, options);
    // A failed download returns before any check, so *check keeps the value it had.
    if (archive.path.empty()) return archive;
    TArchiveCheckOptions reading;
    reading.progress = options.progress;
    reading.pump = options.pump;
    reading.cancel = options.cancel;
    reading.password = options.password;
    const TArchiveCheckResult result = VerifyArchive(archive.path, false, reading);
    if (check) *check = result;
    if (!result.sound) {
        // A new object without a folder carries only the error, so the caller never receives a
        // path to a copy that failed the check.
        TDownloadedArchive failed;
        failed.cancelled = result.cancelled;
        failed.error = result.cancelled ? "Verificação cancelada."
                                        : "Backup corrompido: " + fileName + "\n" + result.reason;
        return failed; // the damaged copy goes with `archive`
    }
    // VerifyArchive marked the temporary copy under its own path, which goes away with the folder.
    // The cloud entry needs this mark of its own to show as verified in later listings.
    MarkVerifiedInCloud(cloudFolder, fileName, expectedSize);
    return archive;
}

} // namespace rz
