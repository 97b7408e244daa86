#pragma once
// What a zip run reuses from the previous archive: the setting that allows it,
// the choice of the previous archive (the newest archive of the local folder,
// else the copy of the last archive kept in the program's cache folder) and
// that cached copy, kept when the local folder does not hold the archive.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rz {

// ROZoruza.ini "Config" / "ReaproveitarCompactacao" (default on).
bool ReuseOfCompressionEnabled();

// The program's cache folders (with trailing "/"): the archive indexes the
// builder reads and writes, and the cached copy of the last archive.
std::string ArchiveIndexFolder();
std::string CachedArchiveFolder();

// Whether another process still writes the file (it holds an exclusive lock
// on it, as the local copy does on its partial copies).
bool IsBeingWritten(const std::string &path);

struct TPreviousArchiveQuery {
    bool localCopy = false;  // the local copy is on (and its folder not blank)
    std::string localFolder; // its folder
    // This computer as archive names carry it (ArchiveComputerPart); empty: any.
    std::string computer;
    std::string cacheFolder; // CachedArchiveFolder() unless a test moves it
};

struct TPreviousArchive {
    std::string path;   // empty: nothing to reuse
    std::string reason; // why there is none (a detail line); empty when found
};

// The newest complete zip archive of this computer in the local folder when
// the local copy is on and its folder is there; else (or when the local
// folder holds none) the cached copy of the last archive, if any. Newest by
// the moment in the archive's name (engine/ArchiveName.h), never by the
// file's time, and never one dated after Now(): a clock once set wrong must
// not make the choice for every later run.
TPreviousArchive ChoosePreviousArchive(const TPreviousArchiveQuery &query);

// Bytes the user may still write below a folder (statvfs); -1 when unknown.
std::int64_t FreeDiskSpace(const std::string &folder);

struct TCachedCopyOptions {
    std::string cacheFolder; // CachedArchiveFolder() unless a test moves it
    // Free space of the disk that holds a folder; FreeDiskSpace when empty.
    std::function<std::int64_t(const std::string &folder)> freeSpace;
};

// Room kept free on the cache folder's disk beyond the cached copy.
constexpr std::int64_t CachedCopyFreeMargin = 256ll * 1024 * 1024;

// Keeps a copy of the archive just built in the cache folder (0700, the file
// 0600), under the archive's own name, replacing what was there: a hard link
// when the archive lies on the same file system, else a copy written under a
// temporary name and renamed. Only when the cache folder's disk keeps
// CachedCopyFreeMargin free after it (the space of the copy it replaces counts
// as free). Returns the detail lines that say what happened; a failure is one
// of them, never an exception.
std::vector<std::string> KeepCachedCopy(const std::string &archive, const TCachedCopyOptions &options);

// Removes the cached copy (the local folder holds the last archive now);
// returns the detail lines of what was removed.
std::vector<std::string> RemoveCachedCopy(const std::string &cacheFolder);

} // namespace rz
