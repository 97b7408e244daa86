/*
 * Restores entries of a zip backup into another folder or their original place, and tests or
 * restores the database dumps kept under BD/. RestoreArchive reads the contents, picks the entries
 * in archive order and hands them one by one to a run object, which opens the folders step by
 * step, streams the data into a file without its final name, and names it once size and CRC-32
 * agree. The run shares the caller's result object and needs its root opened before anything else;
 * a final sync pushes the data to disk. The dump functions extract into a private temporary
 * folder, run gbak, then open the new database to count its tables. Errors travel as texts, where
 * an empty string means success.
 */
#include "app/ArchiveRestore.h"

#include "app/ZipReader.h"
#include "engine/ArchiveCheck.h"
#include "settings/KVIConnection.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/TestHooks.h"
#include "toolkit/Text.h"

#include <libdeflate.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace rz {

namespace {

// One buffer of this size is allocated per entry writer and reused for every streamed entry.
constexpr std::size_t kBuffer = 256 * 1024;
// Deflated entries up to this size are inflated whole by libdeflate (about
// twice as fast as zlib's stream); larger ones are streamed by libzip.
constexpr std::uint64_t kWholeEntryLimit = 8u << 20;
// Written data is flushed to disk at the end, and after this much.
constexpr std::int64_t kSyncBatch = 1ll << 30;
// Free space is asked before a file of this size, and after this much of smaller ones.
constexpr std::int64_t kSpaceCheckSize = 8ll << 20;
// Symbolic links followed while one path is resolved in place.
constexpr int kMaxLinks = 40;
// PartialOwner recognises leftovers by this prefix, so files left under another prefix would stay
// in the folders.
constexpr const char *kPartialPrefix = ".rz-restauro-";

// Closes a descriptor when it goes.
class TFd {
public:
    // A negative number means no descriptor, which is also the state left behind by a move.
    explicit TFd(int fd = -1) : m_fd(fd) {}
    ~TFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    TFd(TFd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    // The swap hands the old descriptor to the source object. When the source is a temporary, as
    // in "out = TFd()", the old descriptor is closed at the end of that statement; RestoreFile
    // relies on this.
    TFd &operator=(TFd &&other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Splits on "/" and drops empty and "." steps, so "a//./b/" gives "a" and "b", and "/" gives
// nothing. A ".." step is kept: UnsafeEntryReason looks for it, and link targets need it.
std::vector<std::string> Steps(const std::string &name) {
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string step = name.substr(start, end - start);
        if (!step.empty() && step != ".") steps.push_back(step);
        start = end + 1;
    }
    return steps;
}

// Replaces control bytes by "?" so that an entry name cannot break a message into lines: "a",
// newline, "b" is shown as "a?b". Bytes from 0x80 up stay, so UTF-8 text is unharmed.
std::string Shown(const std::string &name) {
    std::string text = name;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// RestoreFile compares a reason with this text to count an entry as kept and not as failed, so
// each place that reports an existing file has to use this constant.
const std::string kExists = "já existe no destino";

// Opens the folders of a path one step at a time, creating the missing ones
// (0700), never through a symbolic link, except in place through links owned
// by root or by this user (the office's own layout: a home folder that is a
// link). Each link is read from the link itself (O_PATH), so that one put in
// its place meanwhile is never followed.
class TFolderWalker {
public:
    explicit TFolderWalker(bool followTrustedLinks) : m_follow(followTrustedLinks) {}

    // The folder at steps[0..count) below root; -1 with the reason.
    // created: whether the last folder was made now.
    TFd Open(int root, const std::vector<std::string> &steps, std::size_t count, bool create,
             std::string &reason, bool *created = nullptr) {
        // The allowance is per call and is passed by reference through Walk and FollowLink, so two
        // links that point at each other use it up and end in an error.
        int linksLeft = kMaxLinks;
        return Walk(root, steps, count, create, linksLeft, reason, created, "");
    }

private:
    // Holds one open folder and opens the next step relative to it, so renaming a parent meanwhile
    // cannot divert the rest of the path. Walk and FollowLink call each other when a step is a
    // link. shownBase serves the messages alone.
    TFd Walk(int root, const std::vector<std::string> &steps, std::size_t count, bool create, int &linksLeft,
             std::string &reason, bool *created, const std::string &shownBase) {
        // A duplicate, because current closes its descriptor at each step while root stays the
        // caller's. With count 0 this duplicate is the result, as for a file that lies directly in
        // the target folder.
        TFd current(::dup(root));
        std::string path = shownBase;
        for (std::size_t i = 0; i < count; ++i) {
            path += (path.empty() ? "" : "/") + steps[i];
            // Reset at each step, so that the final value speaks of the last folder and not of a
            // parent made on the way.
            if (created) *created = false;
            int fd =
                ::openat(current.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                // EEXIST is accepted because another process may have made the folder since the
                // failed open. The open that follows applies the same flags, so a link put there
                // is still not followed.
                if (::mkdirat(current.get(), steps[i].c_str(), 0700) != 0 && errno != EEXIST) {
                    reason = "não foi possível criar a pasta " + Shown(path) + ": " + ErrnoText(errno);
                    return TFd();
                }
                if (created) *created = true;
                fd = ::openat(current.get(), steps[i].c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            // With O_DIRECTORY and O_NOFOLLOW together a symbolic link may be reported as ENOTDIR
            // or as ELOOP, and a plain file gives ENOTDIR too. FollowLink tells them apart.
            if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && m_follow) {
                // The descriptor that comes back is the folder the link leads to, and the next
                // step is opened from there.
                TFd followed = FollowLink(current.get(), steps[i], linksLeft, reason, path);
                if (followed.get() < 0) return TFd();
                current = std::move(followed);
                continue;
            }
            if (fd < 0) {
                reason = errno == ELOOP || errno == ENOTDIR
                             ? "\"" + Shown(path) +
                                   "\" já existe no destino e não é uma pasta (um link não é seguido)"
                             : "não foi possível abrir a pasta " + Shown(path) + ": " + ErrnoText(errno);
                return TFd();
            }
            current = TFd(fd);
        }
        return current;
    }

    // Checks the type and owner of the link, takes one from the allowance, reads the target and
    // walks it like a path of its own. A step that is not a link is an error here, since the
    // caller already failed to open it as a folder.
    TFd FollowLink(int parent, const std::string &step, int &linksLeft, std::string &reason,
                   const std::string &path) {
        TFd link(::openat(parent, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (link.get() < 0 || ::fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            reason = "\"" + Shown(path) + "\" já existe e não é uma pasta";
            return TFd();
        }
        // The owner of the link itself is compared, not that of its target: for effective user
        // 1000, links of 0 and 1000 are followed and one of 1001 is refused.
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            reason = "\"" + Shown(path) + "\" é um link de outro usuário e não é seguido";
            return TFd();
        }
        // With an allowance of 40, the 40th link brings the counter to 0 and is still followed;
        // the 41st makes it negative and ends the walk.
        if (--linksLeft < 0) {
            reason = "links demais no caminho " + Shown(path);
            return TFd();
        }
        std::string target(4096, '\0');
        const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
        // readlinkat cuts a long target without telling, so a result that fills the whole buffer
        // counts as unreadable. Walking a cut path could end in a different folder.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            reason = "não foi possível ler o link " + Shown(path) + ": " + ErrnoText(errno);
            return TFd();
        }
        target.resize(static_cast<std::size_t>(n));
        // An absolute target starts at the root of the system, a relative one at the folder that
        // holds the link: "../data/home" is walked as "..", "data", "home" from there.
        TFd start(target.front() == '/' ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::dup(parent));
        const std::vector<std::string> steps = Steps(target);
        // Nothing is created behind a link, so one whose target is missing fails. The arrow makes
        // messages show the way taken, as in "home →/srv/home".
        return Walk(start.get(), steps, steps.size(), false, linksLeft, reason, nullptr, path + " →");
    }

    bool m_follow;
};

// The temporary files this program writes while it restores: ".rz-restauro-PID-N".
bool PartialOwner(const char *name, pid_t &pid) {
    // The whole name has to fit: ".rz-restauro-123-4" yields process 123, while
    // ".rz-restauro-123-" and ".rz-restauro-123-4x" are turned down, which keeps similarly named
    // files of the user from being deleted.
    const std::size_t prefix = std::char_traits<char>::length(kPartialPrefix);
    if (std::strncmp(name, kPartialPrefix, prefix) != 0) return false;
    const char *p = name + prefix;
    char *end = nullptr;
    const long long value = std::strtoll(p, &end, 10);
    // Zero and negative numbers are refused because kill() takes them as process groups, and its
    // answer would not be about one process.
    if (end == p || *end != '-' || value <= 0) return false;
    const char *serial = end + 1;
    if (*serial == '\0') return false;
    for (const char *c = serial; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Removes the partial files of restores whose process is gone from a folder
// (only regular files of this user).
void RemoveDeadPartials(int folder) {
    // The duplicate lets closedir close a descriptor while the caller's stays open. Both share one
    // read position, hence the rewind before reading.
    const int fd = ::dup(folder);
    if (fd < 0) return;
    DIR *dir = ::fdopendir(fd); // closedir closes fd
    if (!dir) {
        ::close(fd);
        return;
    }
    ::rewinddir(dir);
    // Names are gathered first and removed after the scan, so the folder does not change while
    // readdir goes through it.
    std::vector<std::string> dead;
    while (dirent *e = ::readdir(dir)) {
        pid_t pid = 0;
        if (!PartialOwner(e->d_name, pid)) continue;
        // Signal 0 delivers nothing and just tests whether the process exists. EPERM means it
        // exists under another user, so ESRCH alone counts as gone. If the number now belongs to
        // another process, the file stays until a later restore.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            dead.emplace_back(e->d_name);
    }
    for (const std::string &name : dead)
        ::unlinkat(fd, name.c_str(), 0);
    ::closedir(dir);
}

std::string SpaceText(std::int64_t needed, std::int64_t available) {
    return "espaço insuficiente no destino (" + SizeText(needed) + " necessários, " + SizeText(available) +
           " livres)";
}

// Uses the blocks open to ordinary users, not the reserve kept for root: 1000 blocks of 4096 bytes
// give 4096000. The result -1 means unknown, and both callers then go on without a space check.
std::int64_t AvailableBytes(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// Writes all of it; empty, or the reason.
std::string WriteAll(int fd, const std::uint8_t *p, std::size_t left) {
    // One write may take less than it was given, so the pointer moves on by what was taken. An
    // interrupted call is repeated. With nothing to write the result is empty at once.
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return "erro ao gravar: " + ErrnoText(errno);
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return {};
}

std::string TooLarge(std::uint64_t declared) {
    return "os dados passam do tamanho declarado no diretório central (" + std::to_string(declared) +
           " bytes)";
}

std::string SizeDiffers(std::uint64_t read, std::uint64_t declared) {
    return "tamanho lido (" + std::to_string(read) + " bytes) difere do diretório central (" +
           std::to_string(declared) + " bytes)";
}

// RestoreFile tells a cancel from a failure by comparing with this text, so each route of
// TEntryWriter ends a cancel with it.
const std::string kCancelled = "cancelado";

// Streams an entry's data into fd, never more than the central directory
// declares, checked against its CRC-32 and size. onBytes is told of every
// piece written and gives false to stop (a cancel).
class TEntryWriter {
public:
    // The buffer and the decompressor serve one entry after another. If libdeflate cannot allocate
    // its decompressor, Write leaves small deflated entries to libzip instead.
    explicit TEntryWriter(TZipReader &zip)
        : m_zip(zip), m_buffer(new std::uint8_t[kBuffer]), m_inflater(libdeflate_alloc_decompressor()) {}
    ~TEntryWriter() {
        if (m_inflater) libdeflate_free_decompressor(m_inflater);
    }
    TEntryWriter(const TEntryWriter &) = delete;
    TEntryWriter &operator=(const TEntryWriter &) = delete;

    // Picks one of four routes: encrypted data through the reader, stored data read raw, small
    // deflated data in one piece, and the rest through libzip. Empty means the data was complete
    // and correct. After a failure fd may hold part of the data, so the caller must discard the
    // file. onBytes may be empty.
    std::string Write(zip_uint64_t index, int fd, const std::function<bool(std::size_t)> &onBytes) {
        zip_stat_t st;
        if (zip_stat_index(m_zip.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return "a entrada do diretório central é ilegível";
        // The two faster routes skip libzip's own decoding and make the checks here, so they need
        // the sizes, the CRC-32 and the method to be present, and the data unencrypted.
        const bool plain = (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) &&
                           (st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                           st.encryption_method == ZIP_EM_NONE;
        if (m_zip.IsEncrypted(index)) {
            // The callback can answer just false, whether the disk failed or the user cancelled.
            // The write error is kept here and takes precedence over the reason the reader gives.
            std::string failure;
            std::string reason = m_zip.ReadEncrypted(index, [&](const std::uint8_t *p, std::size_t n) {
                failure = WriteAll(fd, p, n);
                return failure.empty() && (!onBytes || onBytes(n));
            });
            return !failure.empty() ? failure : reason == "cancelado" ? kCancelled : reason;
        }
        // Raw reading bypasses libzip's CRC-32 check, which is why Stream is told to compute it.
        if (plain && st.comp_method == ZIP_CM_STORE)
            return Stream(index, st, ZIP_FL_COMPRESSED, true, fd, onBytes);
        // The compressed size is bounded too, at 8 MiB plus an eighth, or 9 MiB. An entry that
        // declares little output but holds a lot of compressed data is streamed rather than loaded
        // into memory.
        if (plain && st.comp_method == ZIP_CM_DEFLATE && st.size <= kWholeEntryLimit &&
            st.comp_size <= kWholeEntryLimit + kWholeEntryLimit / 8 && m_inflater)
            return InflateWhole(index, st, fd, onBytes);
        return Stream(index, st, 0, false, fd, onBytes);
    }

private:
    zip_file_t *Open(zip_uint64_t index, zip_flags_t flags, std::string &reason) {
        zip_file_t *file = zip_fopen_index(m_zip.get(), index, flags);
        if (!file) reason = m_zip.LastErrorText();
        return file;
    }
    // The error belongs to the open file, so it has to be read before zip_fclose.
    static std::string FileError(zip_file_t *file) {
        zip_error_t *e = zip_file_get_error(file);
        return ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
    }

    // Read to the end of the data so that libzip checks the CRC-32 (or it is
    // computed here for stored data), but never written past the declared size.
    std::string Stream(zip_uint64_t index, const zip_stat_t &st, zip_flags_t flags, bool computeCrc, int fd,
                       const std::function<bool(std::size_t)> &onBytes) {
        std::string reason;
        zip_file_t *file = Open(index, flags, reason);
        if (!file) return reason;
        std::uint64_t written = 0;
        std::uint32_t crc = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file, m_buffer.get(), kBuffer);
            if (n < 0) {
                reason = FileError(file);
                break;
            }
            if (n == 0) break;
            const auto count = static_cast<std::size_t>(n);
            // Tested before writing: with 100 bytes declared and 90 written, a piece of 20 stops
            // the entry and the file stays at 90.
            if (written + count > st.size) {
                reason = TooLarge(st.size);
                break;
            }
            // Each call continues from the previous value, starting at 0, so the result equals one
            // CRC-32 over all the pieces.
            if (computeCrc) crc = libdeflate_crc32(crc, m_buffer.get(), count);
            reason = WriteAll(fd, m_buffer.get(), count);
            if (!reason.empty()) break;
            written += count;
            if (onBytes && !onBytes(count)) {
                reason = kCancelled;
                break;
            }
        }
        // Each way out of the loop passes here, so the entry is closed once whatever the reason.
        zip_fclose(file);
        if (!reason.empty()) return reason;
        // Data that ends early is an error as well; the test inside the loop catches just the
        // excess.
        if (written != st.size) return SizeDiffers(written, st.size);
        if (computeCrc && crc != st.crc) return "CRC-32 não confere com o diretório central";
        return {};
    }

    // A small deflated entry: its compressed bytes, then one call of
    // libdeflate with room for one byte more than declared.
    std::string InflateWhole(zip_uint64_t index, const zip_stat_t &st, int fd,
                             const std::function<bool(std::size_t)> &onBytes) {
        std::string reason;
        zip_file_t *file = Open(index, ZIP_FL_COMPRESSED, reason);
        if (!file) return reason;
        // Both vectors keep their capacity between entries, so a run of small files causes few
        // allocations.
        m_in.resize(static_cast<std::size_t>(st.comp_size));
        std::uint64_t read = 0;
        // zip_fread may return less than asked, so the pieces are put together until the declared
        // compressed size is reached or the data ends.
        while (read < st.comp_size) {
            const zip_int64_t n = zip_fread(file, m_in.data() + read, st.comp_size - read);
            if (n < 0) {
                reason = FileError(file);
                break;
            }
            if (n == 0) break;
            read += static_cast<std::uint64_t>(n);
        }
        zip_fclose(file);
        if (!reason.empty()) return reason;
        if (read != st.comp_size) return ZipReadErrorText(ZIP_ER_EOF, 0);
        // The spare byte reveals wrong sizes. With 100 declared there is room for 101: data of 101
        // bytes fits and fails the size comparison, longer data runs out of space and is reported
        // as too large. An entry of 0 bytes still gets a real buffer.
        m_out.resize(static_cast<std::size_t>(st.size) + 1);
        std::size_t produced = 0;
        const libdeflate_result r = libdeflate_deflate_decompress(m_inflater, m_in.data(), m_in.size(),
                                                                  m_out.data(), m_out.size(), &produced);
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return TooLarge(st.size);
        if (r != LIBDEFLATE_SUCCESS) return ZipReadErrorText(ZIP_ER_COMPRESSED_DATA, 0);
        if (produced != st.size) return SizeDiffers(produced, st.size);
        // Here size and CRC-32 are verified before the first byte is written, unlike Stream, which
        // knows the outcome after writing.
        if (libdeflate_crc32(0, m_out.data(), produced) != st.crc)
            return "CRC-32 não confere com o diretório central";
        reason = WriteAll(fd, m_out.data(), produced);
        if (!reason.empty()) return reason;
        if (onBytes && !onBytes(produced)) return kCancelled;
        return {};
    }

    // Held by reference: the reader has to outlive the writer.
    TZipReader &m_zip;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    libdeflate_decompressor *m_inflater;
    std::vector<std::uint8_t> m_in, m_out;
};

// The process's file mode creation mask, read without changing it (umask()
// would, for every thread).
mode_t ProcessUmask() {
    std::FILE *status = std::fopen("/proc/self/status", "re");
    // This value stands if the status file cannot be opened or has no such line. The number is
    // read as octal, so "0027" becomes 027.
    unsigned mask = 022;
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
    }
    return static_cast<mode_t>(mask);
}

// Everything one restore keeps while it goes through the entries.
class TRestoreRun {
public:
    // Keeps references to the reader, the options and the result, which must all outlive the run.
    // Links are followed just when restoring to the original place; below a chosen folder none is.
    // A negative test hook value means the hook is off.
    TRestoreRun(TZipReader &zip, const TRestoreOptions &options, TRestoreResult &result)
        : m_zip(zip), m_options(options), m_result(result), m_writer(zip),
          m_walker(options.target == TRestoreTarget::OriginalPlace),
          m_stopAfter(TestHookBytes(StopRestoreAfterVariable)),
          m_pauseAfter(TestHookBytes(PauseRestoreAfterVariable)) {}

    // Has to succeed before CheckSpace and Restore, which work from m_root and m_rootPath. A
    // chosen folder is created if missing; the original place starts at "/".
    bool OpenRoot() {
        if (m_options.target == TRestoreTarget::OriginalPlace) {
            m_rootPath = "/";
        } else {
            std::string reason;
            if (m_options.folder.empty()) {
                m_result.error = "Informe a pasta de destino.";
                return false;
            }
            if (!ForceDirectories(m_options.folder, &reason)) {
                m_result.error = "A pasta de destino " + m_options.folder + " não pode ser criada: " + reason;
                return false;
            }
            // Restore joins this path and the relative one by plain concatenation, so the
            // separator has to be there already.
            m_rootPath = WithTrailingBackslash(m_options.folder);
        }
        // O_NOFOLLOW is absent on purpose of the rule's scope: the chosen folder may itself be a
        // link, and the ban on links begins with the steps below it.
        m_root = TFd(::open(m_rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (m_root.get() < 0) {
            m_result.error = "A pasta de destino " + m_rootPath + " não pode ser aberta: " + ErrnoText(errno);
            return false;
        }
        return true;
    }

    // The whole selection must fit on the target folder's disk.
    bool CheckSpace(std::int64_t needed) {
        // Files going back to their original place can lie on several file systems, so no single
        // figure applies; RestoreFile asks the file system of the folder concerned.
        if (m_options.target != TRestoreTarget::OtherFolder) return true;
        const std::int64_t available = AvailableBytes(m_root.get());
        if (available >= 0 && needed > available) {
            m_result.error = "Não há espaço em " + m_rootPath + " para restaurar " + SizeText(needed) + " (" +
                             SizeText(available) + " livres).";
            return false;
        }
        return true;
    }

    // A total of 0 switches the percentage off in Progress, which would otherwise divide by it.
    void SetTotal(std::int64_t total) { m_total = total; }

    bool Cancelled() const { return m_options.cancel && m_options.cancel->load(); }

    // One chosen entry; false when the restore stops (cancel).
    bool Restore(const TArchiveEntry &entry) {
        // The order matters: refusals are settled before any folder is created, database copies
        // are set aside next, and then the entry goes the way of a folder or of a file.
        TRestoredEntry done;
        done.name = entry.name;
        done.path = entry.path;
        const std::string relative = RelativeTarget(entry);
        done.target = m_rootPath + relative;
        if (const std::string why = Refusal(entry, relative); !why.empty())
            return Finish(done, TRestoreOutcome::Refused, why);
        if (m_options.target == TRestoreTarget::OriginalPlace && entry.kind == TArchiveEntryKind::Database)
            return Finish(done, TRestoreOutcome::Kept,
                          "cópia de banco de dados: não tem local de origem (restaure-a em outra pasta ou "
                          "como um novo banco de dados)");
        const std::vector<std::string> steps = Steps(relative);
        // A name such as "./" has no steps left and stands for the target folder itself, so there
        // is nothing to create.
        if (steps.empty()) return Finish(done, TRestoreOutcome::Kept, "");
        std::string reason;
        if (entry.folder) return RestoreFolder(entry, steps, done);
        // The descriptor is borrowed from m_parents and must not be closed here. It holds until a
        // later call of Parent empties that cache.
        const int parent = Parent(steps, reason);
        if (parent < 0) return Finish(done, TRestoreOutcome::Failed, reason);
        return RestoreFile(entry, parent, steps, done);
    }

    // The data is on disk: every file system written to is flushed.
    void SyncAll() {
        // One descriptor per device is enough, because syncfs flushes the whole file system it
        // lies on. The first error is kept and later ones do not overwrite it. Runs after each
        // batch and once more at the end.
        for (auto &[device, fd] : m_filesystems)
            if (::syncfs(fd.get()) != 0 && m_result.error.empty())
                m_result.error = "Erro ao gravar os arquivos restaurados no disco: " + ErrnoText(errno);
        m_sinceSync = 0;
    }

    // For another folder this is the target; for the original place it is the deepest folder
    // shared by what was restored, or empty if nothing was.
    std::string FolderToOpen() const {
        if (m_options.target == TRestoreTarget::OtherFolder) return m_rootPath;
        return m_commonFolder.empty() ? std::string() : m_commonFolder;
    }

private:
    // For the original place the leading slash is removed, so "/home/a" becomes "home/a" and can
    // be opened below the root descriptor.
    std::string RelativeTarget(const TArchiveEntry &entry) const {
        const std::string relative =
            m_options.target == TRestoreTarget::OriginalPlace
                ? (entry.path.size() > 1 && entry.path.front() == '/' ? entry.path.substr(1) : entry.path)
                : RelativeRestorePath(entry);
        return entry.folder ? WithTrailingBackslash(relative) : relative;
    }

    // Why an entry may not be written: its name, its type, and the path it
    // stands for (a single file's comment or its "_" read as "/").
    std::string Refusal(const TArchiveEntry &entry, const std::string &relative) const {
        std::string why = UnsafeEntryReason(entry.name, m_zip.IsSymbolicLink(entry.index));
        if (why.empty() && entry.special) why = "não é um arquivo comum";
        // Database copies are left out of this rule because Restore reports them as kept, with
        // their own explanation.
        if (why.empty() && m_options.target == TRestoreTarget::OriginalPlace &&
            entry.kind != TArchiveEntryKind::Database && (entry.path.empty() || entry.path.front() != '/'))
            why = "o caminho de origem não é absoluto";
        // The relative path is what gets written and may differ from the entry name, so passing
        // the name check is not enough.
        if (why.empty()) why = UnsafeEntryReason(relative, false);
        return why;
    }

    // Single exit for an entry's outcome: it sets the counter, tells the caller and lets the pump
    // run. The result depends on the cancel flag alone, so a refused or failed entry does not stop
    // the restore.
    bool Finish(TRestoredEntry &done, TRestoreOutcome outcome, std::string reason) {
        done.outcome = outcome;
        done.reason = std::move(reason);
        switch (outcome) {
        case TRestoreOutcome::Restored:
            ++m_result.restored;
            NoteRestored(done.target);
            break;
        case TRestoreOutcome::Kept:
            ++m_result.kept;
            break;
        case TRestoreOutcome::Refused:
            ++m_result.refused;
            break;
        case TRestoreOutcome::Failed:
            ++m_result.failed;
            break;
        }
        if (m_options.onEntry) m_options.onEntry(done);
        if (m_options.pump) m_options.pump();
        return !Cancelled();
    }

    // Shortens the common folder until it contains the new one. After "/a/b/c.txt" it is "/a/b";
    // restoring "/a/d/e.txt" shortens it to "/a".
    void NoteRestored(const std::string &target) {
        std::string folder = ExtractFileDir(WithoutTrailingSlash(target));
        if (folder.empty()) folder = "/";
        if (!m_anyRestored) {
            m_commonFolder = folder;
            m_anyRestored = true;
            return;
        }
        // The slash after the prefix is required so that "/a/bc" does not count as lying in
        // "/a/b". The loop ends at "/" at the latest.
        while (m_commonFolder.size() > 1 &&
               !(folder == m_commonFolder || (folder.size() > m_commonFolder.size() &&
                                              folder.compare(0, m_commonFolder.size(), m_commonFolder) == 0 &&
                                              folder[m_commonFolder.size()] == '/')))
            m_commonFolder = ExtractFileDir(m_commonFolder).empty() ? "/" : ExtractFileDir(m_commonFolder);
    }

    // The folder a file goes into, opened once per restore (and cleared of
    // dead restores' partial files then).
    int Parent(const std::vector<std::string> &steps, std::string &reason) {
        // The key is built from the steps before the file name: "a/b/c.txt" gives "a/b/", and a
        // file directly in the root gives an empty key.
        std::string key;
        for (std::size_t i = 0; i + 1 < steps.size(); ++i)
            key += steps[i] + "/";
        // The second condition covers the start: m_lastParentKey is then empty, like the key of a
        // file in the root, but no folder has been opened yet.
        if (key == m_lastParentKey && m_lastParent >= 0) return m_lastParent;
        auto it = m_parents.find(key);
        if (it == m_parents.end()) {
            // Clearing the map closes its descriptors, so the remembered number is dropped too;
            // the system may soon give that number to another file.
            if (m_parents.size() >= 256) m_parents.clear(), m_lastParent = -1;
            TFd fd = m_walker.Open(m_root.get(), steps, steps.size() - 1, true, reason);
            if (fd.get() < 0) return -1;
            // Folders are remembered by device and inode, so one reopened after the cache was
            // cleared, or reached by another path, is not scanned twice.
            if (m_cleaned.insert(FolderIdentity(fd.get())).second) RemoveDeadPartials(fd.get());
            NoteFilesystem(fd.get());
            it = m_parents.emplace(key, std::move(fd)).first;
        }
        m_lastParentKey = key;
        m_lastParent = it->second.get();
        return m_lastParent;
    }

    // Device and inode as text, such as "2049:131", which stays the same whatever path leads to
    // the folder.
    static std::string FolderIdentity(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }

    // Keeps its own duplicate of the first descriptor seen on each device, so SyncAll can still
    // reach the file system after the folder cache has been cleared.
    void NoteFilesystem(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        if (m_filesystems.count(st.st_dev)) return;
        m_filesystems.emplace(st.st_dev, TFd(::dup(fd)));
    }

    bool RestoreFolder(const TArchiveEntry &entry, const std::vector<std::string> &steps,
                       TRestoredEntry &done) {
        std::string reason;
        bool created = false;
        TFd fd = m_walker.Open(m_root.get(), steps, steps.size(), true, reason, &created);
        if (fd.get() < 0) return Finish(done, TRestoreOutcome::Failed, reason);
        NoteFilesystem(fd.get());
        // A folder that was already there keeps its permissions and times. For a new one, mode 0
        // in the entry leaves the 0700 it was created with, and the mask drops the setuid, setgid
        // and sticky bits.
        if (created) {
            if (entry.mode) ::fchmod(fd.get(), entry.mode & 0777);
            const struct timespec times[2] = {{UnixSeconds(entry.modified), 0},
                                              {UnixSeconds(entry.modified), 0}};
            ::futimens(fd.get(), times);
        }
        return Finish(done, TRestoreOutcome::Restored, "");
    }

    // Fractions of a second are dropped, so restored times are whole seconds.
    static time_t UnixSeconds(TDateTime moment) {
        return static_cast<time_t>(
            std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count());
    }

    // What to do with a file that is already where the entry goes.
    TConflictAnswer Ask(const TArchiveEntry &entry, const std::string &target, const struct stat &existing) {
        // An answer given for all the files wins over everything. Without one the callback
        // decides, and without a callback the choice set in the options does.
        if (m_forAll) return *m_forAll;
        TConflictAnswer answer{m_options.conflicts, false};
        if (m_options.askConflict) {
            TRestoreConflict conflict;
            conflict.path = entry.path;
            conflict.target = target;
            conflict.size = entry.size;
            conflict.modified = entry.modified;
            conflict.existingSize = static_cast<std::int64_t>(existing.st_size);
            conflict.existingModified = FromUnixTime(existing.st_mtim.tv_sec, existing.st_mtim.tv_nsec);
            conflict.existingIsFolder = S_ISDIR(existing.st_mode);
            answer = m_options.askConflict(conflict);
            if (answer.forAll) m_forAll = answer;
        }
        return answer;
    }

    // Settles a conflict with an existing file, checks the space, writes the data under no name or
    // a temporary one, and finally gives it its name. Until that last step a file already in place
    // is untouched, so an error or a cancel leaves it as it was.
    bool RestoreFile(const TArchiveEntry &entry, int parent, const std::vector<std::string> &steps,
                     TRestoredEntry &done) {
        std::string leaf = steps.back();
        // Taken before leaf can change, so that a copy under another name is reported with its
        // real path: "/x/a.txt" leaves "/x/" to join with the new name.
        const std::string folderPath = done.target.substr(0, done.target.size() - leaf.size());
        struct stat existing {};
        bool replace = false;
        // Links are not followed, so even one that leads nowhere counts as an existing file and
        // raises the question.
        if (::fstatat(parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            const TConflictAnswer answer = Ask(entry, done.target, existing);
            if (answer.choice == TConflictChoice::Skip) return Finish(done, TRestoreOutcome::Kept, kExists);
            if (answer.choice == TConflictChoice::Replace) {
                // A rename cannot put a file over a folder, so this is told before any data is
                // written.
                if (S_ISDIR(existing.st_mode))
                    return Finish(done, TRestoreOutcome::Failed, "existe uma pasta com esse nome no destino");
                replace = true;
            } else {
                leaf = FreeName(parent, leaf);
                if (leaf.empty())
                    return Finish(done, TRestoreOutcome::Failed, "não há um nome livre para a cópia");
                done.target = folderPath + leaf;
            }
        }
        // The disk is asked before a large file, and after every few MiB of small ones.
        if (entry.size >= kSpaceCheckSize || m_sinceSpaceCheck >= kSpaceCheckSize) {
            m_sinceSpaceCheck = 0;
            const std::int64_t available = AvailableBytes(parent);
            // Compares the size of this one file with the file system of its own folder; an
            // unknown amount of free space lets it pass.
            if (available >= 0 && entry.size > available)
                return Finish(done, TRestoreOutcome::Failed, SpaceText(entry.size, available));
        }
        // The size just checked counts too. After two files of 5 MiB the sum is 10 MiB, over the 8
        // MiB limit, so the third one asks the disk again.
        m_sinceSpaceCheck += entry.size;
        // An entry without a recorded mode gets 0644. Setuid, setgid and sticky bits are not
        // restored.
        const mode_t mode = entry.mode ? (entry.mode & 0777) : 0644;

        // Written whole before it gets its name: a new file as an unnamed
        // file of the folder (nothing is left if the process dies) that is
        // then linked under its name; a file that replaces another, or one on
        // a file system without unnamed files, under a hidden temporary name
        // that is then renamed.
        std::string temp;
        TFd out;
        // Linking cannot overwrite an existing name, so a replacement takes the other route. The
        // three error codes tested below are taken as a lack of support for unnamed files; out
        // then stays empty and the temporary name is used.
        if (!replace && m_unnamedFiles) {
            out = TFd(::openat(parent, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (out.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return Finish(done, TRestoreOutcome::Failed,
                              "não foi possível criar o arquivo: " + ErrnoText(errno));
        }
        if (out.get() < 0) {
            // Process number and a rising serial give names like ".rz-restauro-4321-1", the form
            // PartialOwner reads, so a later restore can remove the file if this process dies.
            temp = kPartialPrefix + m_pid + "-" + std::to_string(++m_serial);
            out = TFd(
                ::openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (out.get() < 0)
                return Finish(done, TRestoreOutcome::Failed,
                              "não foi possível criar o arquivo: " + ErrnoText(errno));
        }
        std::string why =
            m_writer.Write(entry.index, out.get(), [this](std::size_t n) { return Progress(n); });
        if (why.empty()) {
            // The times are set after the data, since each write would change them again.
            const time_t seconds = UnixSeconds(entry.modified);
            const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
            ::futimens(out.get(), times);
            // The creation mask may have removed bits: 0664 under mask 022 is created as 0644 and
            // is corrected here. With 0644 nothing was lost and no call is made.
            if ((mode & ~m_umask) != mode) ::fchmod(out.get(), mode);
        }
        if (why.empty() && temp.empty()) {
            // The entry in /proc is a link to the open file, so AT_SYMLINK_FOLLOW is needed and
            // the descriptor must still be open. If another program took the name since the
            // conflict check, linkat gives EEXIST and that file stays.
            const std::string self = "/proc/self/fd/" + std::to_string(out.get());
            if (::linkat(AT_FDCWD, self.c_str(), parent, leaf.c_str(), AT_SYMLINK_FOLLOW) != 0)
                why =
                    errno == EEXIST ? kExists : "não foi possível dar o nome ao arquivo: " + ErrnoText(errno);
        }
        // Closing also disposes of an unnamed file that was not linked, which is all the cleanup
        // that route needs.
        out = TFd();
        // For a replacement the rename swaps the name in one step, and a link in that place is
        // itself replaced, not its target. For a new file RENAME_NOREPLACE refuses a name taken in
        // the meantime.
        if (why.empty() && !temp.empty() &&
            ::renameat2(parent, temp.c_str(), parent, leaf.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0)
            why = errno == EEXIST ? kExists : "não foi possível dar o nome ao arquivo: " + ErrnoText(errno);
        if (!why.empty()) {
            if (!temp.empty()) ::unlinkat(parent, temp.c_str(), 0);
            // The interrupted file bypasses Finish: it is counted under no outcome and not told to
            // the caller. The cancelled mark makes RestoreArchive leave its loop.
            if (why == kCancelled) {
                m_result.cancelled = true;
                return false;
            }
            return Finish(done, why == kExists ? TRestoreOutcome::Kept : TRestoreOutcome::Failed, why);
        }
        m_result.bytes += entry.size;
        m_sinceSync += entry.size;
        if (m_sinceSync >= kSyncBatch) SyncAll();
        return Finish(done, TRestoreOutcome::Restored, "");
    }

    // "Manter os dois": the first of "NAME (restaurado).EXT", "NAME (restaurado 2).EXT"… not there.
    static std::string FreeName(int parent, const std::string &leaf) {
        // Nothing reserves the name found; the later link or rename still refuses it if it is
        // taken by then. After 1000 attempts the result is empty and the entry fails.
        for (int n = 1; n <= 1000; ++n) {
            const std::string name = KeepBothName(leaf, n);
            struct stat st {};
            // Just ENOENT proves that a name is free; any other error moves on to the next number.
            if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                return name;
        }
        return {};
    }

    // Called by the writer after each piece written. Returning false makes it stop with
    // kCancelled.
    bool Progress(std::size_t n) {
        m_done += static_cast<std::int64_t>(n);
        // Test hooks (toolkit/TestHooks.h): the kill tests stop the process, the
        // cancel tests hold the restore, in the middle of a file.
        if (m_stopAfter >= 0 && m_done >= m_stopAfter) {
            // Turned off before it acts, so the hook fires once.
            m_stopAfter = -1;
            StopForTest();
        }
        if (m_options.progress && m_total > 0) {
            // Whole percent of the total, so 50 of 200 bytes gives 25. The position is set on a
            // change alone, which spares the display many equal updates.
            const int position = static_cast<int>(m_done * 100 / m_total);
            if (position != m_options.progress->Position()) m_options.progress->SetPosition(position);
        }
        // After the progress: a watcher sees how far it got.
        if (m_pauseAfter >= 0 && m_done >= m_pauseAfter) {
            m_pauseAfter = -1;
            // The wait ends on a cancel or at the limit, and the pump is handed over for use
            // during it.
            TTestPause pause;
            pause.over = [this] { return Cancelled(); };
            pause.pump = m_options.pump;
            pause.limit = std::chrono::minutes(10);
            PauseForTest("", pause);
        }
        if (m_options.pump) m_options.pump();
        return !Cancelled();
    }

    TZipReader &m_zip;
    const TRestoreOptions &m_options;
    TRestoreResult &m_result;
    TEntryWriter m_writer;
    TFolderWalker m_walker;
    TFd m_root;
    std::string m_rootPath;
    // Owns the folder descriptors, by the key built in Parent; at most 256 are held at a time.
    std::unordered_map<std::string, TFd> m_parents;
    // Remembers the last folder, since entries in archive order often share one, and saves the
    // lookup in the map.
    std::string m_lastParentKey;
    int m_lastParent = -1;
    std::unordered_set<std::string> m_cleaned;
    std::map<dev_t, TFd> m_filesystems;
    std::optional<TConflictAnswer> m_forAll;
    // m_done counts bytes over the whole run, while the two "since" counters are set back to 0
    // after their sync or space check.
    std::int64_t m_total = 0, m_done = 0, m_sinceSync = 0, m_sinceSpaceCheck = 0, m_stopAfter = -1,
                 m_pauseAfter = -1;
    const mode_t m_umask = ProcessUmask();
    const std::string m_pid = std::to_string(::getpid());
    // Unnamed files are linked through /proc/self/fd.
    const bool m_unnamedFiles = ::access("/proc/self/fd", X_OK) == 0;
    unsigned m_serial = 0;
    std::string m_commonFolder;
    bool m_anyRestored = false;
};

// The entries chosen: by index (a folder brings what lies in it) and by
// pattern; in archive order, so that the archive is read front to back.
std::vector<const TArchiveEntry *> Choose(const TArchiveContents &contents, const TRestoreOptions &options) {
    // The pointers lead into contents.entries, so contents has to stay alive and unchanged while
    // the result is in use.
    std::vector<const TArchiveEntry *> chosen;
    // With neither indices nor patterns given, the whole archive is restored.
    const bool all = options.entries.empty() && options.only.empty();
    std::unordered_set<std::uint64_t> indices(options.entries.begin(), options.entries.end());
    std::vector<std::string> folders;
    // Folder names are gathered first because an entry may come before its folder in the archive.
    // Choosing "docs/" then brings "docs/a.txt" by comparing the start of the name.
    for (const TArchiveEntry &e : contents.entries)
        if (e.folder && indices.count(e.index)) folders.push_back(e.name);
    for (const TArchiveEntry &e : contents.entries) {
        bool take = all || indices.count(e.index) > 0;
        for (std::size_t i = 0; !take && i < folders.size(); ++i)
            take = e.name.size() > folders[i].size() && e.name.compare(0, folders[i].size(), folders[i]) == 0;
        for (std::size_t i = 0; !take && i < options.only.size(); ++i)
            take = EntrySelectedBy(e, options.only[i]);
        if (take) chosen.push_back(&e);
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const TArchiveEntry *a, const TArchiveEntry *b) { return a->index < b->index; });
    return chosen;
}

} // namespace

// Used for entry names and for the relative paths made from them. An empty result means that no
// rule was broken.
std::string UnsafeEntryReason(const std::string &name, bool symbolicLink) {
    if (symbolicLink) return "é um link simbólico";
    if (name.empty()) return "nome vazio";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "o nome contém um caractere de controle (quebra de linha, tabulação ou outro)";
    if (name.front() == '/') return "nome absoluto";
    // Just a whole step counts: "a..b" passes, while "a/../b" is refused even though it would stay
    // inside the folder.
    for (const std::string &step : Steps(name))
        if (step == "..") return "o nome contém um passo \"..\", que sairia da pasta de destino";
    return {};
}

bool EntryMatchesPattern(const std::string &pattern, const std::string &name) {
    if (pattern.empty()) return true;
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    std::string folder = pattern;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return !folder.empty() && name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
           name[folder.size()] == '/';
}

// The mark goes before the last dot: "a.txt" becomes "a (restaurado).txt", then "a (restaurado
// 2).txt", and "x.tar.gz" becomes "x.tar (restaurado).gz". A name whose sole dot comes first, like
// ".bashrc", gets the mark at the end.
std::string KeepBothName(const std::string &leaf, int n) {
    const std::string mark = n <= 1 ? " (restaurado)" : " (restaurado " + std::to_string(n) + ")";
    const std::size_t dot = leaf.rfind('.');
    if (dot == std::string::npos || dot == 0) return leaf + mark;
    return leaf.substr(0, dot) + mark + leaf.substr(dot);
}

TRestoreResult RestoreArchive(const std::string &archive, const TRestoreOptions &options) {
    TRestoreResult result;
    TZipReader zip(archive);
    zip.SetPassword(options.password);
    if (!zip.get()) {
        result.error = "O backup " + archive + " não pode ser lido: " + zip.Error();
        return result;
    }
    const TArchiveContents contents = ReadArchiveContents(zip, archive);
    if (!contents.error.empty()) {
        result.error = contents.error;
        return result;
    }
    const std::vector<const TArchiveEntry *> chosen = Choose(contents, options);
    result.selected = static_cast<int>(chosen.size());
    // Returns before the root is opened, so an empty choice does not create the target folder.
    if (chosen.empty()) return result;

    if (!options.password.empty()) {
        // Folders carry no data to decrypt, so just the chosen files are passed on.
        std::vector<zip_uint64_t> indices;
        for (const TArchiveEntry *e : chosen)
            if (!e->folder) indices.push_back(e->index);
        zip.PrepareKeys(indices);
    }
    TRestoreRun run(zip, options, result);
    if (!run.OpenRoot()) return result;
    std::int64_t total = 0;
    for (const TArchiveEntry *e : chosen)
        if (!e->folder) total += e->size;
    if (!run.CheckSpace(total)) return result;
    run.SetTotal(total);
    if (options.progress) {
        options.progress->SetMax(100);
        options.progress->SetPosition(0);
    }
    for (const TArchiveEntry *e : chosen) {
        if (run.Cancelled()) {
            result.cancelled = true;
            break;
        }
        if (!run.Restore(*e)) {
            // The flag may have been set while the last entry was being finished, in which case
            // Restore itself did not mark the result.
            result.cancelled = result.cancelled || run.Cancelled();
            if (result.cancelled) break;
        }
    }
    // Runs after a cancel too, so that the files already restored reach the disk.
    run.SyncAll();
    result.folderToOpen = run.FolderToOpen();
    // Entries that were kept, refused or failed do not move the bar, so it is brought to the end
    // here. After a cancel it stays where it stopped.
    if (options.progress && !result.cancelled) options.progress->SetPosition(100);
    return result;
}

// ---------------------------------------------------------------- databases

namespace {

// Removes a private temporary folder and everything in it when it goes.
class TPrivateFolder {
public:
    TPrivateFolder() {
        // mkdtemp replaces the X characters in place and creates the folder with access for this
        // user alone. If it fails the path stays empty, which the callers test.
        std::string pattern = TempFolder() + "rz-teste-restauro-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TPrivateFolder() {
        // With an error code argument remove_all reports failure without throwing, which a
        // destructor needs.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TPrivateFolder(const TPrivateFolder &) = delete;
    TPrivateFolder &operator=(const TPrivateFolder &) = delete;
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadIfExists(const std::string &path) {
    // A log that is missing or unreadable counts as empty, because gbak may end before writing it.
    try {
        return FileExists(path) ? ReadFileBytes(path) : std::string();
    } catch (const EInOutError &) {
        return {};
    }
}

// The lines gbak marks as errors, joined; empty when there are none.
std::string GbakErrors(const std::string &text) {
    // Line ends are unified first, so logs of either kind split alike. Two lines "gbak: ERROR:a"
    // and "gbak: ERROR:b" become "gbak: ERROR:a / gbak: ERROR:b".
    std::string errors;
    for (const std::string &line : SplitText(ReplaceAll(text, "\r\n", "\n"), "\n")) {
        const std::string t = Trim(line);
        if (ContainsText(t, "ERROR:") || ContainsText(t, "Exiting before completion due to errors"))
            errors += (errors.empty() ? "" : " / ") + t;
    }
    return errors;
}

bool IsDump(const std::string &name) {
    // FNM_PATHNAME keeps "*" from matching "/", so "BD/x.bak" is a dump and "BD/old/x.bak" is not.
    // Case counts as well.
    return ::fnmatch("BD/*.bak", name.c_str(), FNM_PATHNAME) == 0 ||
           ::fnmatch("BD/*.fbk", name.c_str(), FNM_PATHNAME) == 0;
}

// The gbak that restores a dump of this kind: the 3.0 tool for .bak, the 2.5
// tool's path for .fbk.
std::string GbakFor(const std::string &entry, const std::string &programFolder) {
    const bool v3 = FileExtLower(entry) == ".bak";
    return WithTrailingBackslash(programFolder) + (v3 ? "fire/gbak" : "fire25/gbak");
}

// Copies the dump's data out of the archive into dump; empty, or the reason.
// What a dump's restore gives way to: the caller's pump and cancel flag.
struct TDumpWork {
    EventPump pump;
    // Owned by the caller, who may set it from another thread; null means the work cannot be
    // cancelled.
    const std::atomic<bool> *cancel = nullptr;
    bool Cancelled() const { return cancel && cancel->load(); }
};

const std::string kDumpCancelled = "cancelado pelo usuário";

std::string ExtractDump(TZipReader &zip, zip_uint64_t index, const std::string &dump, const TDumpWork &work) {
    // O_EXCL demands a new file, and 0600 keeps the extracted database copy private.
    TFd out(::open(dump.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return ErrnoText(errno);
    TEntryWriter writer(zip);
    const std::string why = writer.Write(index, out.get(), [&](std::size_t) {
        if (work.pump) work.pump();
        return !work.Cancelled();
    });
    // Tested before the writer's reason, since a cancel also comes back as a reason and would
    // otherwise be reported as a damaged copy.
    if (work.Cancelled()) return kDumpCancelled;
    return why.empty() ? std::string() : "a cópia do banco está danificada no backup: " + why;
}

// Restores dump into database (a path that does not exist yet) with the
// embedded engine: no server and no password are involved. work holds the
// log and gbak's output. Empty, or the reason.
std::string RunGbakRestore(const std::string &tool, const std::string &dump, const std::string &database,
                           const std::string &work, const TDumpWork &dumpWork) {
    EnsurePrivateFirebirdLock();
    // A truncated dump makes gbak ask for the next volume: its input is
    // empty, so it gives up ("Backup incomplete") with a non-zero exit code.
    TRunOptions run;
    run.stdoutFile = work + "/gbak.out";
    run.stderrFile = work + "/gbak.err";
    run.pump = dumpWork.pump;
    run.cancel = dumpWork.cancel;
    const std::string log = work + "/gbak.log";
    // Success needs the program to run and to end with code 0. The tests further down also ask for
    // output without error lines and for a database file.
    const bool ok = RunAndWait({tool, "-c", "-v", "-user", "SYSDBA", dump, database, "-y", log}, &run) &&
                    run.exitCode == 0;
    // Comes before the error search, because a gbak that was stopped may leave partial output
    // behind.
    if (run.cancelled) return kDumpCancelled;
    // The log and both outputs are searched together, so an error line counts wherever it appears,
    // even with exit code 0.
    const std::string errors = GbakErrors(ReadIfExists(log) + "\n" + ReadIfExists(run.stdoutFile) + "\n" +
                                          ReadIfExists(run.stderrFile));
    if (!ok || !errors.empty() || !FileExists(database))
        return errors.empty() ? "o gbak terminou com erro (código " + std::to_string(run.exitCode) + ")"
                              : errors;
    return {};
}

// Opens a restored database with the embedded engine and counts its tables
// (views and system tables left out). False with the reason.
bool CountTables(const std::string &database, std::int64_t &tables, std::string &reason) {
    try {
        TKVIConnection connection;
        connection.Database = database;
        connection.Connect();
        // The system flag may be null, which COALESCE treats as 0, a user table. Views are
        // recognised by their stored definition.
        tables = AsInt(connection.QueryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                             "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"));
        connection.Disconnect();
        return true;
    } catch (const std::exception &e) {
        reason = std::string("o banco restaurado não abre: ") + e.what();
        return false;
    }
}

// Each step stops the test by leaving a reason, so restorable is set just after extraction, gbak
// and the table count have all been reached.
void TestOneDump(TZipReader &zip, zip_uint64_t index, TDumpTest &test, const std::string &programFolder,
                 const TDumpWork &dumpWork) {
    const std::string tool = GbakFor(test.entry, programFolder);
    if (!FileExists(tool)) {
        test.reason = "programa gbak não encontrado: " + tool;
        return;
    }
    // Holds the copy, the database and the logs, and is removed on return, so the test leaves the
    // restored database nowhere.
    TPrivateFolder work;
    if (work.Path().empty()) {
        test.reason =
            "não foi possível criar uma pasta temporária em " + TempFolder() + ": " + ErrnoText(errno);
        return;
    }
    const std::string dump = work.Path() + (FileExtLower(test.entry) == ".bak" ? "/copia.bak" : "/copia.fbk");
    const std::string database = work.Path() + "/TESTE.FDB";
    test.reason = ExtractDump(zip, index, dump, dumpWork);
    if (!test.reason.empty()) return;
    test.reason = RunGbakRestore(tool, dump, database, work.Path(), dumpWork);
    if (!test.reason.empty()) return;
    test.restorable = CountTables(database, test.tables, test.reason);
}

} // namespace

// error speaks of an archive that cannot be opened, while a problem with one dump goes into that
// dump's own reason and the next one is still tried. Both callbacks may be empty.
std::vector<TDumpTest> TestDatabaseDumps(const std::string &archive, const std::string &programFolder,
                                         std::string &error, const EventPump &pump,
                                         const std::function<void(const std::string &entry)> &onStart,
                                         const std::function<void(const TDumpTest &)> &onTested,
                                         const std::atomic<bool> *cancel, const std::string &password) {
    std::vector<TDumpTest> tests;
    const TDumpWork dumpWork{pump, cancel};
    TZipReader zip(archive);
    zip.SetPassword(password);
    if (!zip.get()) {
        error = "O backup " + archive + " não pode ser lido: " + zip.Error();
        return tests;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = zip.Name(index);
        if (!IsDump(name)) continue;
        if (dumpWork.Cancelled()) break; // the dumps not tried are not told
        TDumpTest test;
        // Control characters are replaced for display; the archive is addressed by index, so the
        // changed name does not affect the extraction.
        test.entry = Shown(name);
        if (onStart) onStart(test.entry);
        if (zip.IsSymbolicLink(index))
            test.reason = "é um link simbólico";
        else
            TestOneDump(zip, index, test, programFolder, dumpWork);
        // A dump interrupted by a cancel is still told, with the cancel as its reason; the check
        // at the top of the loop then ends the run.
        if (onTested) onTested(test);
        tests.push_back(std::move(test));
    }
    return tests;
}

// Makes a new database from one dump and does not replace an existing file. The cheap checks come
// first, then extraction, gbak under a hidden name, the rename, and a table count that has to
// succeed before restored is set.
TDatabaseRestore RestoreDatabaseDump(const std::string &archive, const std::string &dump,
                                     const std::string &database, const std::string &programFolder,
                                     const EventPump &pump, const std::atomic<bool> *cancel,
                                     const std::string &password) {
    const TDumpWork dumpWork{pump, cancel};
    TDatabaseRestore result;
    result.database = database;
    TZipReader zip(archive);
    zip.SetPassword(password);
    if (!zip.get()) {
        result.reason = "O backup " + archive + " não pode ser lido: " + zip.Error();
        return result;
    }
    zip_int64_t found = -1;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count && found < 0; ++i) {
        const std::string name = zip.Name(static_cast<zip_uint64_t>(i));
        // The dump may be given with or without its folder, as "BD/x.bak" or "x.bak". The first
        // match in the archive ends the search.
        if (IsDump(name) && (name == dump || name == "BD/" + dump)) found = i;
    }
    if (found < 0) {
        result.reason = "o backup não contém a cópia de banco de dados \"" + Shown(dump) + "\"" +
                        " (as cópias ficam em BD/*.bak e BD/*.fbk)";
        return result;
    }
    const auto index = static_cast<zip_uint64_t>(found);
    result.entry = zip.Name(index);
    if (zip.IsSymbolicLink(index)) {
        result.reason = "a cópia do banco é um link simbólico";
        return result;
    }
    const std::string tool = GbakFor(result.entry, programFolder);
    if (!FileExists(tool)) {
        result.reason = "programa gbak não encontrado: " + tool;
        return result;
    }
    const std::string name = ExtractFileName(database);
    const std::string folder = ExtractFileDir(database);
    // Both a folder and a file name are needed: the hidden file is made in that folder and later
    // renamed to that name.
    if (name.empty() || folder.empty()) {
        result.reason = "informe o caminho completo do novo banco de dados";
        return result;
    }
    struct stat st {};
    // lstat does not follow links, so one that leads nowhere also counts as taken. This spares a
    // long restore; the rename at the end decides again.
    if (::lstat(database.c_str(), &st) == 0) {
        result.reason =
            "o arquivo " + database + " já existe: informe um arquivo novo (nada foi substituído)";
        return result;
    }
    if (!DirectoryExists(folder)) {
        result.reason = "a pasta " + folder + " não existe";
        return result;
    }
    TPrivateFolder work;
    if (work.Path().empty()) {
        result.reason =
            "não foi possível criar uma pasta temporária em " + TempFolder() + ": " + ErrnoText(errno);
        return result;
    }
    const std::string copy =
        work.Path() + (FileExtLower(result.entry) == ".bak" ? "/copia.bak" : "/copia.fbk");
    result.reason = ExtractDump(zip, index, copy, dumpWork);
    if (!result.reason.empty()) return result;

    // gbak writes a hidden file beside the target, named only once whole; what
    // a restore that was killed left there goes first.
    if (TFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFd.get() >= 0)
        RemoveDeadPartials(folderFd.get());
    // The serial 0 cannot clash with RestoreFile, whose numbers start at 1. RemoveDeadPartials
    // skips names with this process's own number, so a leftover from an earlier process with the
    // same number is unlinked here. Lying in the target folder, the file can be renamed without
    // copying.
    const std::string partial =
        WithTrailingBackslash(folder) + kPartialPrefix + std::to_string(::getpid()) + "-0";
    ::unlink(partial.c_str());
    result.reason = RunGbakRestore(tool, copy, partial, work.Path(), dumpWork);
    if (!result.reason.empty()) {
        ::unlink(partial.c_str());
        return result;
    }
    // RENAME_NOREPLACE covers the time gbak took: if a file has appeared under the name since the
    // first check, it is kept and the new database is discarded.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, database.c_str(), RENAME_NOREPLACE) != 0) {
        result.reason = errno == EEXIST ? "o arquivo " + database +
                                              " já existe: informe um arquivo novo (nada foi substituído)"
                                        : "não foi possível dar o nome ao banco: " + ErrnoText(errno);
        ::unlink(partial.c_str());
        return result;
    }
    // Opening the database is the last test. If it fails, the file that was just named is removed,
    // so a database that does not open is not left as a result.
    if (!CountTables(database, result.tables, result.reason)) {
        ::unlink(database.c_str());
        return result;
    }
    result.restored = true;
    return result;
}

} // namespace rz
