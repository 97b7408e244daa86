#pragma once
// Paths: "/" is the separator; folder paths carry a trailing "/".
#include <string>
#include <string_view>

namespace rz {

std::string WithTrailingBackslash(std::string_view path); // appends "/"
std::string WithoutTrailingSlash(std::string_view path);  // drops trailing "/" ("/" stays)
std::string QuotePath(std::string_view path, bool stripQuotes = false);
std::string PrettyFolderPath(std::string_view path);
// The folder part made pretty; the file part without the characters a
// generated file name may not carry (\ / : ? < > | * + { } = & § @ # $ % ¨ " ')
// nor control characters.
std::string CleanFilePath(std::string_view path);

std::string ExtractFileName(std::string_view path);
std::string ExtractFileDir(std::string_view path); // without trailing "/"
std::string ChangeFileExt(std::string_view path, std::string_view extension);
std::string FileExtLower(std::string_view path);

// The program folder: ROZORUZA_HOME when set, else the executable's folder.
std::string ProgramFolder();
void SetProgramFolder(const std::string &folder); // tests and tools
// The user's temporary folder: $TMPDIR, else $XDG_CACHE_HOME/rozoruza/tmp/ (mode 0700).
std::string TempFolder();
std::string TempFileName(std::string_view prefix, std::string_view extension);
std::string CacheHome();  // $XDG_CACHE_HOME or ~/.cache, without trailing "/"
std::string HomeFolder(); // $HOME or the password database's entry
std::string ExecutablePath();

// Makes folder (with missing parents) a folder only this user can enter:
// created with mode 0700, or an existing one that is a real folder (not a
// link) owned by this user, whose mode is then narrowed to 0700. Only that
// folder's own mode is ever changed, never a parent's. False with the reason
// when the folder cannot be had or belongs to someone else.
bool MakePrivateFolder(const std::string &folder, std::string *errorText = nullptr);
// The folder for this user's sockets and lock files (without trailing "/"):
// "rozoruza" inside $XDG_RUNTIME_DIR when that names a folder, else
// $XDG_CACHE_HOME/rozoruza (~/.cache/rozoruza); made private with
// MakePrivateFolder. $XDG_RUNTIME_DIR itself is used as it is, whatever its
// mode: it may be shared, and it is not the program's to change.
std::string PrivateRuntimeFolder();
// The path with every link resolved, without a trailing "/" (a missing tail
// is taken as written, "." and ".." steps folded).
std::string ResolvedPath(std::string_view path);
// Whether inner is outer itself or lies below it, by whole path components,
// links resolved in both ("/srv/copias2" is not inside "/srv/copias").
bool IsSameOrInsideFolder(std::string_view inner, std::string_view outer);

// True when path lies below a removable-media mount root (/media, /run/media, /mnt)
// whose mount point for it is not mounted: such a folder must not be created.
bool IsUnmountedRemovablePath(const std::string &path);

} // namespace rz
