/*
 * Works on path text with "/" as the separator and finds the folders the program uses. The text
 * functions only cut, join and filter strings, while the private, temporary and removable-media
 * functions also ask the file system or change it. Environment variables choose the home, cache,
 * runtime and temporary folders, and each has a fallback for when it is unset. The program folder
 * is shared state behind a mutex: it is worked out on first request and kept until
 * SetProgramFolder replaces it.
 */
#include "toolkit/Paths.h"

#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rz {
namespace {

// Characters a generated file name may not carry.
constexpr std::u32string_view UnsafeNameChars = U"\\/:?<>|*+{}=&§@#$%¨\"'";

// Line breaks, tabs and the other control characters: a name carrying one
// cannot be uploaded, listed or typed.
bool IsControlChar(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::mutex g_folderMutex;
std::string g_programFolder;

// getenv gives null for an unset variable; here unset and set but empty both come back as an empty
// string, so callers test only for emptiness.
std::string EnvOr(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string WithoutTrailingSlash(std::string_view path) {
    // The size test keeps the root: "/srv//" becomes "/srv", but "//" stops at "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

std::string WithTrailingBackslash(std::string_view path) {
    // A blank path stays blank; with a slash added it would name the root. A one-character path
    // such as "/" is returned as it is too.
    if (IsBlank(path) || path.size() == 1) return std::string(path);
    std::string p(path);
    if (p.back() != '/') p += '/';
    return p;
}

std::string QuotePath(std::string_view path, bool stripQuotes) {
    std::string p(path);
    // Stripping comes before wrapping, so it cannot remove the pair added on the next line. Only a
    // space calls for quotes.
    if (stripQuotes) p = ReplaceAll(p, "\"", "");
    if (p.find(' ') != std::string::npos) p = "\"" + p + "\"";
    return p;
}

std::string PrettyFolderPath(std::string_view path) {
    if (path.empty()) return {};
    std::string p(path);
    // The slash is added before the loop that folds repeated ones, so "//srv//x" comes out as
    // "/srv/x/" and a doubled end cannot arise.
    if (p.back() != '/') p += '/';
    std::string out;
    for (char c : p)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

std::string CleanFilePath(std::string_view path) {
    auto slash = path.rfind('/');
    // The folder part keeps its slash; without one it is empty, and PrettyFolderPath leaves it
    // empty, so a bare name stays relative. "a//b?.txt" gives "a/" and "b.txt".
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::u32string name;
    for (char32_t c : DecodeUtf8(file))
        if (UnsafeNameChars.find(c) == std::u32string_view::npos && !IsControlChar(c)) name += c;
    return PrettyFolderPath(folder) + EncodeUtf8(name);
}

std::string ExtractFileName(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // The folder of "/etc" is "/", not an empty string: empty is kept for names without a slash,
    // and loops that climb with this function rely on the difference.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string ChangeFileExt(std::string_view path, std::string_view extension) {
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "/a.b/c" with ".txt" gives "/a.b/c.txt".
    // Otherwise only the last extension is replaced, so "x.tar.gz" with ".zip" gives "x.tar.zip".
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(path) + std::string(extension);
    return std::string(path.substr(0, dot)) + std::string(extension);
}

std::string FileExtLower(std::string_view path) {
    // The folder is cut off first so that a dot in its name is not taken for an extension. The
    // result keeps the dot: "A.PDF" gives ".pdf".
    std::string name = ExtractFileName(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : LowerCase(name.substr(dot));
}

std::string ExecutablePath() {
    char buf[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string ProgramFolder() {
    std::lock_guard lock(g_folderMutex);
    // Empty means not determined yet; SetProgramFolder with an empty string therefore makes the
    // next call read the environment again.
    if (g_programFolder.empty()) {
        std::string home = EnvOr("ROZORUZA_HOME");
        g_programFolder = PrettyFolderPath(!IsBlank(home) ? home : ExtractFileDir(ExecutablePath()));
    }
    return g_programFolder;
}

void SetProgramFolder(const std::string &folder) {
    std::lock_guard lock(g_folderMutex);
    g_programFolder = folder.empty() ? std::string() : PrettyFolderPath(folder);
}

std::string HomeFolder() {
    std::string home = EnvOr("HOME");
    if (!home.empty()) return home;
    if (passwd *pw = getpwuid(getuid())) return pw->pw_dir;
    return "/";
}

std::string CacheHome() {
    std::string cache = EnvOr("XDG_CACHE_HOME");
    // A relative value would depend on the current folder, so it counts as unset.
    if (!cache.empty() && cache.front() == '/') return cache;
    return HomeFolder() + "/.cache";
}

bool MakePrivateFolder(const std::string &folder, std::string *errorText) {
    auto fail = [errorText](const std::string &reason) {
        if (errorText) *errorText = reason;
        return false;
    };
    const std::string path = WithoutTrailingSlash(folder);
    if (path.empty()) return fail(ErrnoText(ENOENT));
    const std::string parent = ExtractFileDir(path);
    std::string reason;
    // mkdir creates one level only, so the parents must exist first. A bare name has no parent,
    // and "/" is its own; both skip this.
    if (!parent.empty() && parent != path && !ForceDirectories(parent, &reason)) return fail(reason);
    // An existing entry is no failure yet: the open and the checks below decide whether it will
    // do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(ErrnoText(errno));
    // Opened without following a link, so that the checks and the mode
    // change below concern one and the same folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(path + ": " + ErrnoText(errno == ELOOP ? ENOTDIR : errno));
    // The reason is built as an argument, before close runs, so close cannot disturb the errno it
    // was made from.
    auto failClosing = [&](const std::string &why) {
        ::close(fd);
        return fail(why);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failClosing(path + ": " + ErrnoText(errno));
    // The owner is checked before the mode changes, because a process running as root could
    // otherwise narrow another user's folder.
    if (st.st_uid != ::getuid()) return failClosing(path + " pertence a outro usuário");
    // Only group and other bits count: 0755 leaves 055 and is narrowed, while 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return failClosing(path + ": " + ErrnoText(errno));
    ::close(fd);
    return true;
}

std::string PrivateRuntimeFolder() {
    const std::string runtime = EnvOr("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/' && DirectoryExists(runtime)) {
        const std::string folder = WithoutTrailingSlash(runtime) + "/rozoruza";
        // When the runtime folder cannot be made private, control falls through to the cache
        // folder.
        if (MakePrivateFolder(folder)) return folder;
    }
    const std::string folder = CacheHome() + "/rozoruza";
    MakePrivateFolder(folder);
    return folder;
}

std::string TempFolder() {
    std::string tmp = EnvOr("TMPDIR");
    // A folder named by TMPDIR is used as it is; only the program's own fallback is created and
    // set to 0700.
    if (!IsBlank(tmp)) return WithTrailingBackslash(tmp);
    std::string folder = CacheHome() + "/rozoruza/tmp";
    ForceDirectories(folder);
    ::chmod(folder.c_str(), 0700);
    return WithTrailingBackslash(folder);
}

std::string TempFileName(std::string_view prefix, std::string_view extension) {
    std::string p = IsBlank(prefix) ? "Temp" : std::string(prefix);
    std::string e = IsBlank(extension) ? ".tmp" : std::string(extension);
    if (e.find('.') == std::string::npos) e = "." + e;
    // One generator serves all calls, seeded on the first. The number has four digits, as in
    // "Temp4321.tmp"; only a name is made, no file.
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> number(1000, 9998);
    return TempFolder() + p + std::to_string(number(generator)) + e;
}

bool IsUnmountedRemovablePath(const std::string &path) {
    static const char *const Roots[] = {"/run/media/", "/media/", "/mnt/"};
    const char *root = nullptr;
    for (const char *r : Roots)
        if (path.rfind(r, 0) == 0) {
            root = r;
            break;
        }
    if (!root) return false;
    // The deepest folder that exists on the way to the path.
    std::string existing = path;
    struct stat st {};
    // Climbs until something exists: with only /media present, "/media/u/disk/a" ends at "/media".
    // The climb stops at "/" at the latest.
    while (!existing.empty() && ::stat(existing.c_str(), &st) != 0)
        existing = ExtractFileDir(existing);
    if (existing.empty()) return true;
    // Drops the final slash of the root: "/media/" becomes "/media".
    std::string rootDir(root, std::char_traits<char>::length(root) - 1);
    struct stat rootSt {};
    // Without the media root itself, nothing can be mounted below it.
    if (::stat(rootDir.c_str(), &rootSt) != 0) return true;
    // Nothing is mounted between the media root and the path: creating the
    // missing folders would write onto the system disk.
    return st.st_dev == rootSt.st_dev && existing != path;
}

namespace {

// Splits "/a/b" into "/", "a" and "b", so that comparisons go by whole names.
std::vector<std::string> PathComponents(const std::filesystem::path &path) {
    std::vector<std::string> parts;
    for (const std::filesystem::path &part : path)
        if (!part.empty()) parts.push_back(part.string()); // a trailing separator gives an empty one
    return parts;
}

} // namespace

std::string ResolvedPath(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path given(WithoutTrailingSlash(path));
    fs::path resolved = fs::weakly_canonical(given, ec);
    // When links cannot be resolved, the path is folded as text alone.
    if (ec) resolved = given.lexically_normal();
    return WithoutTrailingSlash(resolved.string());
}

bool IsSameOrInsideFolder(std::string_view inner, std::string_view outer) {
    const auto in = PathComponents(ResolvedPath(inner)), out = PathComponents(ResolvedPath(outer));
    // The size test must come first: std::equal reads as many parts of in as out has, and would
    // run past the end of a shorter one.
    return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

} // namespace rz
