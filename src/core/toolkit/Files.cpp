/*
 * Wraps the POSIX file calls: queries, folder creation, copying, whole-file reads and writes, and
 * listing by wildcard mask. An owner object closes descriptors on early returns and exceptions,
 * and one loop completes partial writes. Text written without append goes through the atomic
 * writer, which makes the folder, fills and flushes a temporary file, renames it over the target
 * and flushes the folder. Errno values become Portuguese texts, handed back through an optional
 * string or thrown. Cleanup code saves errno first, because the unlink that follows may overwrite
 * it.
 */
#include "toolkit/Files.h"

#include "toolkit/Encoding.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rz {
namespace {

// Closes a descriptor when it goes out of scope.
struct TFd {
    int fd = -1;
    explicit TFd(int f) : fd(f) {}
    ~TFd() {
        // An error from this close is lost, so writers that must see it call close(release())
        // themselves.
        if (fd >= 0) ::close(fd);
    }
    // Two copies would close the same number twice, and by then it may belong to another file.
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// write() may take fewer bytes than asked, so the loop advances until none are left. On false,
// errno still holds the reason for the caller.
bool WriteAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void ThrowWrite(const std::string &fileName, int error) {
    throw EInOutError("Erro ao gravar o arquivo " + fileName + ": " + ErrnoText(error));
}

} // namespace

std::string ErrnoText(int error) {
    switch (error) {
    case ENOSPC:
        return "não há espaço suficiente no disco";
    case EDQUOT:
        return "a cota de disco foi excedida";
    case EACCES:
    case EPERM:
        return "permissão negada";
    case ENOENT:
        return "arquivo ou pasta não encontrado";
    case EROFS:
        return "o sistema de arquivos é somente leitura";
    case EIO:
        return "erro de entrada/saída";
    case ELOOP:
        return "laço de links simbólicos";
    case ENOTDIR:
        return "um componente do caminho não é uma pasta";
    case EISDIR:
        return "o caminho é uma pasta";
    case EEXIST:
        return "o arquivo já existe";
    case ENAMETOOLONG:
        return "nome de arquivo muito longo";
    case EMFILE:
    case ENFILE:
        return "arquivos abertos demais";
    default:
        return std::strerror(error);
    }
}

bool FileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSize64(const std::string &path) {
    struct stat st {};
    // A result of 0 means an empty file as well as one that is missing or not regular.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

TDateTime FileDateTime(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return TDateTime{};
    return FromUnixTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool DeleteFileIfExists(const std::string &path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link is found and removed, and a link's target
    // is left alone.
    if (::lstat(path.c_str(), &st) != 0) return true;
    return ::unlink(path.c_str()) == 0;
}

// Works upwards by recursion: for /a/b/c with only /a present, the call for c first calls itself
// for b, which makes b, and then c is made.
bool ForceDirectories(const std::string &path, std::string *errorText) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    // Tested before any mkdir, which could otherwise create the folder on the disk beneath the
    // absent mount.
    if (IsUnmountedRemovablePath(path)) {
        if (errorText) *errorText = "a unidade de " + path + " não está montada";
        return false;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::string parent = ExtractFileDir(p);
    // The test parent != p ends the recursion at a path that is its own parent.
    if (!parent.empty() && parent != p && !DirectoryExists(parent) && !ForceDirectories(parent, errorText))
        return false;
    // EEXIST is let through because another process may make the folder after the check above; the
    // next test then tells a folder from a file of that name.
    if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) {
        if (errorText) *errorText = ErrnoText(errno);
        return false;
    }
    if (!DirectoryExists(p)) {
        if (errorText) *errorText = ErrnoText(ENOTDIR);
        return false;
    }
    return true;
}

bool CopyFileTo(const std::string &source, const std::string &target, bool failIfExists,
                std::string *errorText, unsigned mode) {
    auto fail = [&](int error) {
        if (errorText) *errorText = ErrnoText(error);
        return false;
    };
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; the S_ISREG test below then
    // rejects it.
    TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EISDIR);
    // O_EXCL makes the existence test and the creation one step, so no file can slip in between.
    // With O_TRUNC an existing target keeps its own permissions, since mode counts only on
    // creation.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    TFd out(::open(target.c_str(), flags, static_cast<mode_t>(mode)));
    if (out.fd < 0) return fail(errno);
    std::string buffer(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // On a failed read the write is skipped, so errno is still that of read(). At end of file
        // n is 0, nothing is written and the loop ends below.
        if (n < 0 || !WriteAll(out.fd, buffer.data(), static_cast<std::size_t>(n > 0 ? n : 0))) {
            int error = errno;
            ::unlink(target.c_str());
            return fail(error);
        }
        if (n == 0) break;
    }
    // Some file systems report a failed write only at close, so the copy counts as done only after
    // this succeeds.
    if (::close(out.release()) != 0) {
        int error = errno;
        ::unlink(target.c_str());
        return fail(error);
    }
    return true;
}

bool SyncToDisk(const std::string &path, std::string *errorText) {
    // A read-only descriptor is enough for fsync, and a folder cannot be opened for writing.
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd >= 0 && ::fsync(fd.fd) == 0) return true;
    if (errorText) *errorText = ErrnoText(errno);
    return false;
}

void WriteFileAtomic(const std::string &fileName, const std::string &bytes, unsigned mode) {
    std::string dir = ExtractFileDir(fileName);
    std::string reason;
    if (!dir.empty() && !ForceDirectories(dir, &reason))
        throw EFCreateError("Erro ao gravar o arquivo " + fileName + ": " + reason);
    // The temporary file lies beside the target because rename cannot cross file systems. mkstemp
    // replaces the X's in this string, so temp then holds the real name.
    std::string temp = fileName + ".tmp-XXXXXX";
    TFd fd(::mkstemp(temp.data()));
    if (fd.fd < 0) throw EFCreateError("Erro ao gravar o arquivo " + fileName + ": " + ErrnoText(errno));
    // mkstemp creates the file for its owner only; fchmod sets exactly mode, without the umask.
    // The fsync must come before the rename, or a power cut could leave the new name on incomplete
    // data.
    if (!WriteAll(fd.fd, bytes.data(), bytes.size()) || ::fchmod(fd.fd, mode) != 0 || ::fsync(fd.fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        ThrowWrite(fileName, error);
    }
    if (::close(fd.release()) != 0 || ::rename(temp.c_str(), fileName.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        ThrowWrite(fileName, error);
    }
    // The new name itself reaches the disk too: after a power cut the folder
    // names the new file, not the old one or none.
    SyncToDisk(dir.empty() ? "." : dir);
}

void WriteTextFile(const std::string &text, const std::string &fileName, bool append, bool utf8,
                   unsigned mode) {
    std::string bytes = (utf8 ? text : Utf8ToWin1252(text)) + "\r\n";
    // A missing file takes the atomic path even with append, which also creates its folder; the
    // open below has no O_CREAT.
    if (!append || !FileExists(fileName)) {
        WriteFileAtomic(fileName, bytes, mode);
        return;
    }
    TFd fd(::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.fd < 0 || !WriteAll(fd.fd, bytes.data(), bytes.size()) || ::close(fd.release()) != 0)
        ThrowWrite(fileName, errno);
}

std::string ReadFileBytes(const std::string &fileName) {
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0) throw EFOpenError("Erro ao ler o arquivo " + fileName + ": " + ErrnoText(errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        throw EInOutError("Erro ao ler o arquivo " + fileName + ": " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        throw EInOutError("Erro ao ler o arquivo " + fileName + ": " + ErrnoText(EISDIR));
    std::string data;
    char buf[65536];
    // Reads until read() returns 0 instead of relying on st_size, so a file that changes size
    // meanwhile is still read to its end.
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError("Erro ao ler o arquivo " + fileName + ": " + ErrnoText(errno));
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    // Taken literally, "*.*" would refuse names without a dot.
    if (mask == "*.*" || mask == "*") return true;
    // Iterative wildcard match, ASCII letters compared without case.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // starM is the last star in the mask and starN the name position where its match ends. On a
    // mismatch the star takes one more character and matching resumes after it. For "a.b.ini" and
    // "*.ini", the star first takes "a", fails at "b" against "i", grows to "a.b", and the rest
    // matches.
    std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
            ++n, ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest of the name.
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

void ListFiles(const std::string &folder, const std::string &mask, std::vector<std::string> &list,
               bool recurse, bool includeHidden) {
    std::string dir = WithTrailingBackslash(folder);
    // Subfolders are visited after closedir, so deep trees do not hold one open handle per level.
    std::vector<std::string> subfolders;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat lst {};
            // lstat keeps a link to a folder from counting as a folder, so link cycles are not
            // followed; FileExists below then drops it as not a regular file.
            if (::lstat((dir + name).c_str(), &lst) != 0) continue;
            if (S_ISDIR(lst.st_mode)) {
                subfolders.push_back(dir + name);
                continue;
            }
            if (!FileExists(dir + name)) continue; // devices, sockets, FIFOs and dangling links
            if (name.front() == '.' && !includeHidden) continue;
            if (MatchesMask(name, mask)) list.push_back(dir + name);
        }
        ::closedir(d);
    }
    if (recurse)
        for (const auto &sub : subfolders)
            ListFiles(sub, mask, list, true, true);
}

} // namespace rz
