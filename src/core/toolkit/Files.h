#pragma once
// File helpers. Failures are reported through results (or exceptions where
// the comment says so), never by crashing.
#include "DateTime.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rz {

// An input/output failure with a Portuguese message for the user.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A file the program reads could not be opened.
class EFOpenError : public EInOutError {
public:
    using EInOutError::EInOutError;
};
// A file the program writes (or its folder) could not be created.
class EFCreateError : public EInOutError {
public:
    using EInOutError::EInOutError;
};

bool FileExists(const std::string &path);      // a regular file (links followed)
bool DirectoryExists(const std::string &path); // a folder (links followed)
std::int64_t FileSize64(const std::string &path);
TDateTime FileDateTime(const std::string &path); // epoch on failure
bool DeleteFileIfExists(const std::string &path);
// Creates a folder with all missing parents; false when it cannot (also when
// the folder lies on removable media that is not mounted). errorText gets the reason.
bool ForceDirectories(const std::string &path, std::string *errorText = nullptr);
// A new target gets mode (the umask can only make it stricter).
bool CopyFileTo(const std::string &source, const std::string &target, bool failIfExists,
                std::string *errorText = nullptr, unsigned mode = 0644);
// Flushes a file's data, or a folder's entries, to the disk (fsync).
bool SyncToDisk(const std::string &path, std::string *errorText = nullptr);

// Writes text + "\r\n" (Windows-1252, or UTF-8 when utf8) to a file, creating
// its folder. Without append the file is written under a temporary name and
// renamed, so a crash never leaves half a file; a file it makes gets mode.
// Throws EInOutError.
void WriteTextFile(const std::string &text, const std::string &fileName, bool append, bool utf8,
                   unsigned mode = 0644);
// Reads a whole file as bytes; throws EInOutError.
std::string ReadFileBytes(const std::string &fileName);
// Writes bytes under a temporary name in the same folder, flushes them to the
// disk, renames, and flushes the folder: a crash at any moment leaves the old
// or the new file. Throws EInOutError.
void WriteFileAtomic(const std::string &fileName, const std::string &bytes, unsigned mode = 0644);

// Appends folder + name of every matching non-folder entry, then recurses into
// subfolders (symbolic links to folders are not followed). Names beginning
// with "." are hidden.
void ListFiles(const std::string &folder, const std::string &mask, std::vector<std::string> &list,
               bool recurse, bool includeHidden);

// Wildcard match of a file name against a mask with "*" and "?" ("*.*" matches every name).
bool MatchesMask(std::string_view name, std::string_view mask);

std::string ErrnoText(int error); // Portuguese reason for an errno value

} // namespace rz
