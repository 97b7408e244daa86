/*
 * Takes, records and probes an flock on a named file. Take opens the file, locks it, makes sure
 * the path still names what it locked, asks about the process recorded there and then writes its
 * own record. The open descriptor in m_fd is the lock itself, so it stays open until Release.
 * ReadLockHolder needs no TInstanceLock and reads the record only when it finds the lock held.
 */
#include "toolkit/InstanceLock.h"

#include "toolkit/Text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rz {

namespace {

constexpr std::size_t MaxRecordBytes = 4096;

// Reads from offset 0 whatever the descriptor's position. At most MaxRecordBytes come back, and a
// failed read gives an empty text, hence process id 0.
std::string ReadRecord(int fd) {
    std::string text(MaxRecordBytes, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// The process id of a record's first line (0: none).
pid_t RecordedPid(const std::vector<std::string> &lines) {
    if (lines.empty()) return 0;
    char *end = nullptr;
    const long pid = std::strtol(lines.front().c_str(), &end, 10);
    // The whole line must be a positive number: "812" gives 812, "812x" and "-5" give 0.
    return end != lines.front().c_str() && *end == '\0' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::vector<std::string> RecordLines(const std::string &text) {
    std::vector<std::string> lines = SplitText(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool SameFile(int fd, const std::string &path) {
    struct stat held {
    }, named{};
    // lstat does not follow links, so a symbolic link put at the path counts as a different file.
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

bool TInstanceLock::Take(const std::string &path, const std::vector<std::string> &lines,
                         const std::function<bool(pid_t)> &recordedStillHolds, unsigned mode) {
    if (Held()) return m_path == path;
    // A holder that ends meanwhile removes the file: one more try takes the new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_CLOEXEC keeps the descriptor out of programs this process starts, which could
        // otherwise hold the lock on after it ends.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // a live process holds it (or it is not ours to take)
            return false;
        }
        // The former holder may have unlinked the file between open and flock; this lock would
        // then be on a file without a name while another process locks a new one at the path.
        if (!SameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        const pid_t recorded = RecordedPid(RecordLines(ReadRecord(fd)));
        if (recorded != 0 && recorded != ::getpid() && recordedStillHolds && recordedStillHolds(recorded)) {
            ::close(fd);
            return false;
        }
        std::string record = std::to_string(::getpid()) + "\n";
        for (const std::string &line : lines)
            record += line + "\n";
        // Truncating first leaves no tail of a longer old record behind a shorter new one.
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
            ::close(fd);
            return false;
        }
        ::fchmod(fd, mode); // a file an older program made keeps no other mode
        m_fd = fd;
        m_path = path;
        return true;
    }
    return false;
}

void TInstanceLock::Release() {
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

TLockHolder ReadLockHolder(const std::string &path) {
    TLockHolder holder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return holder;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The shared lock is only a probe, given back at once: EWOULDBLOCK means held, another
        // error counts as not held.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            holder.Held = errno == EWOULDBLOCK;
        else
            ::flock(fd, LOCK_UN);
        if (holder.Held) {
            // (A holder that has just taken the lock may not have written its record yet.)
            std::vector<std::string> lines = RecordLines(ReadRecord(fd));
            holder.Pid = RecordedPid(lines);
            if (!lines.empty()) lines.erase(lines.begin());
            holder.Lines = std::move(lines);
        }
    }
    ::close(fd);
    return holder;
}

} // namespace rz
