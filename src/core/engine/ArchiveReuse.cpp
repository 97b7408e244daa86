/*
 * Finds the previous archive a run can reuse and looks after the cached copy that stands in when
 * the local folder has none. The choice lists a folder's regular files, keeps those whose names
 * parse as zip archives, and takes the latest moment; the local folder is asked first, then the
 * cache. Keeping a copy goes through a hidden partial name and a rename, and older files are
 * removed after that. Nothing is held in memory between calls: the folders, file names and file
 * locks carry the state.
 */
#include "engine/ArchiveReuse.h"

#include "engine/ArchiveName.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace rz {

namespace {

constexpr const char *ReasonPrefix = "Nenhum backup anterior para reaproveitar: ";

// Regular files of a folder (links are not followed), with their status.
std::vector<std::pair<std::string, struct stat>> RegularFiles(const std::string &folder) {
    std::vector<std::pair<std::string, struct stat>> files;
    DIR *dir = ::opendir(WithoutTrailingSlash(folder).c_str());
    // A folder that cannot be opened gives the same empty list as an empty one, so callers cannot
    // tell the two apart.
    if (!dir) return files;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((WithTrailingBackslash(folder) + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.emplace_back(name, st);
    }
    ::closedir(dir);
    return files;
}

// The newest complete archive of this computer in a folder; empty when none.
std::string NewestArchive(const std::string &folder, const TPreviousArchiveQuery &query) {
    // Read once, so that every file of the listing is measured against the same moment.
    const TDateTime now = Now();
    std::string best;
    TDateTime bestMoment{};
    for (const auto &[name, st] : RegularFiles(folder)) {
        // Partial copies have hidden names ("." + name + ".part") and never parse.
        const auto parsed = ParseArchiveFileName(name);
        if (!parsed || parsed->extension != "zip") continue;
        if (!query.computer.empty() && parsed->computer != query.computer) continue;
        const TDateTime moment = FromLocal(parsed->moment);
        if (moment > now) continue;
        const std::string path = WithTrailingBackslash(folder) + name;
        // An empty file or one still locked by its writer is passed over even when its name is the
        // newest, and an older archive is taken instead.
        if (st.st_size == 0 || IsBeingWritten(path)) continue;
        // On equal moments the greater path wins, so the result does not depend on the order
        // readdir returns the names.
        if (best.empty() || moment > bestMoment || (moment == bestMoment && path > best)) {
            best = path;
            bestMoment = moment;
        }
    }
    return best;
}

// A folder of the user's own (never a link), mode 0700, made when missing.
bool MakeOwnPrivateFolder(const std::string &path, std::string &reason) {
    // An existing entry is accepted here and judged below: lstat does not follow links, so a link
    // under this name fails the folder test, and so does a folder of another user.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        reason = "\"" + path + "\" não é uma pasta do usuário";
        return false;
    }
    // A folder that was already there may have a wider mode than mkdir would have given it, so it
    // is narrowed to 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        reason = ErrnoText(errno);
        return false;
    }
    return true;
}

// The cache folder and the program's folder above it (rozoruza/), both
// private to the user: they hold copies of the office's data.
bool MakePrivateFolder(const std::string &folder, std::string &reason) {
    const std::string path = WithoutTrailingSlash(folder);
    const std::string parent = ExtractFileDir(path);
    // For ".../rozoruza/anterior/" the folders above rozoruza are made with ordinary rules, then
    // rozoruza and anterior in that order, each private; the first failure stops the chain and
    // leaves its reason.
    return ForceDirectories(ExtractFileDir(parent), &reason) && MakeOwnPrivateFolder(parent, reason) &&
           MakeOwnPrivateFolder(path, reason);
}

} // namespace

bool ReuseOfCompressionEnabled() {
    return ProgramIni().ReadBool("Config", "ReaproveitarCompactacao", true);
}

std::string ArchiveIndexFolder() {
    return CacheHome() + "/rozoruza/indices/";
}

std::string CachedArchiveFolder() {
    return CacheHome() + "/rozoruza/anterior/";
}

bool IsBeingWritten(const std::string &path) {
    // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOFOLLOW makes it fail on a
    // link; a file that cannot be opened counts as not being written.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    // Tries the exclusive lock without waiting: EWOULDBLOCK means that someone else holds it. When
    // the try succeeds, the close below lets the lock go again.
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

TPreviousArchive ChoosePreviousArchive(const TPreviousArchiveQuery &query) {
    // The two flags are kept apart because the reason at the end tells three cases: local copy
    // off, folder out of reach, or folder without an archive of this computer.
    const bool localOn = query.localCopy && !IsBlank(query.localFolder);
    const bool localThere = localOn && DirectoryExists(query.localFolder);
    if (localThere) {
        const std::string local = NewestArchive(query.localFolder, query);
        if (!local.empty()) return {local, ""};
    }
    TPreviousArchiveQuery cached = query;
    cached.computer.clear(); // the cache holds this computer's archives only
    const std::string copy = NewestArchive(query.cacheFolder, cached);
    if (!copy.empty()) return {copy, ""};

    const std::string cacheText = "não há cópia do último backup em \"" + query.cacheFolder + "\".";
    if (!localOn) return {"", ReasonPrefix + std::string("a cópia local está desligada e ") + cacheText};
    if (!localThere)
        return {"", ReasonPrefix + ("a pasta local \"" + query.localFolder + "\" não está acessível e ") +
                        cacheText};
    return {"", ReasonPrefix +
                    ("a pasta local \"" + query.localFolder + "\" não tem backups deste computador e ") +
                    cacheText};
}

std::int64_t FreeDiskSpace(const std::string &folder) {
    struct statvfs vfs {};
    if (::statvfs(WithoutTrailingSlash(folder).c_str(), &vfs) != 0) return -1;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::vector<std::string> KeepCachedCopy(const std::string &archive, const TCachedCopyOptions &options) {
    const std::string folder = WithTrailingBackslash(options.cacheFolder);
    const std::string notKept = "Cópia do backup para reaproveitamento não guardada em \"" + folder + "\": ";
    struct stat source {};
    if (::stat(archive.c_str(), &source) != 0 || !S_ISREG(source.st_mode))
        return {notKept + ErrnoText(errno == 0 ? ENOENT : errno)};
    std::string reason;
    if (!MakePrivateFolder(folder, reason)) return {notKept + reason};

    // The copy it replaces frees its space, when it lies on that disk (a hard
    // link of the archive frees nothing).
    const auto previous = RegularFiles(folder);
    struct stat folderSt {};
    ::stat(WithoutTrailingSlash(folder).c_str(), &folderSt);
    std::int64_t freed = 0;
    // An old copy counts as freed space when it is on the folder's own device, is not the same
    // inode as the new archive, and has no other link that would keep its blocks in use.
    for (const auto &[name, st] : previous)
        if (st.st_dev == folderSt.st_dev && st.st_ino != source.st_ino && st.st_nlink == 1)
            freed += st.st_size;
    const std::int64_t free = options.freeSpace ? options.freeSpace(folder) : FreeDiskSpace(folder);
    // A 1 GiB archive asks for 1280 MiB: its own size plus the 256 MiB margin. The same figure is
    // asked for when a hard link will do.
    const std::int64_t needed = source.st_size + CachedCopyFreeMargin;
    if (free < 0) return {notKept + "não foi possível saber o espaço livre do disco."};
    if (free + freed < needed)
        return {notKept + "espaço livre insuficiente no disco (livre: " + SizeText(free + freed) +
                ", necessário: " + SizeText(needed) + ")."};

    const std::string name = ExtractFileName(archive);
    const std::string target = folder + name;
    // The extension read from this name is "part", which the parser refuses, so an unfinished copy
    // cannot be chosen as the previous archive.
    const std::string partial = folder + "." + name + ".part";
    ::unlink(partial.c_str());
    bool linked = false;
    // A link that fails falls through to the real copy. A link shares the archive's inode, so the
    // mode set below applies to the archive as well.
    if (source.st_dev == folderSt.st_dev) linked = ::link(archive.c_str(), partial.c_str()) == 0;
    if (!linked && !(CopyFileTo(archive, partial, true, &reason, 0600) && SyncToDisk(partial, &reason))) {
        ::unlink(partial.c_str());
        return {notKept + reason};
    }
    ::chmod(partial.c_str(), 0600);
    // Both names are in one folder, so the rename puts the finished file in place in a single
    // step; readers of the final name do not meet a half-written copy.
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        reason = ErrnoText(errno);
        ::unlink(partial.c_str());
        return {notKept + reason};
    }
    std::vector<std::string> lines{"Cópia do backup guardada para reaproveitamento: " + target +
                                   (linked ? " (vínculo físico)" : "")};
    // Runs after the rename, so the failures above leave the earlier copy in place. Every other
    // regular file listed in the folder goes, whatever its name; the name just written is spared.
    for (const auto &[old, st] : previous)
        if (old != name && ::unlink((folder + old).c_str()) == 0)
            lines.push_back("Cópia anterior removida: " + folder + old);
    return lines;
}

std::vector<std::string> RemoveCachedCopy(const std::string &cacheFolder) {
    const std::string folder = WithTrailingBackslash(cacheFolder);
    std::vector<std::string> lines;
    // Works on each regular file in the folder, not just archives; a missing folder gives an empty
    // list and no lines.
    for (const auto &[name, st] : RegularFiles(folder))
        if (::unlink((folder + name).c_str()) == 0)
            lines.push_back(
                "Cópia do backup para reaproveitamento removida (a pasta local guarda o backup): " + folder +
                name);
    return lines;
}

} // namespace rz
