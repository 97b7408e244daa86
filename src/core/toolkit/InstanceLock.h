#pragma once
// A lock file that one process holds for its whole life: an flock on the
// file, which a killed process releases by itself, and the file records its
// holder, one item a line, its process id first. The desktop program's
// single instance and the headless service's hold on a program folder are
// such locks; another process asks who holds one with ReadLockHolder.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rz {

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Takes the lock at path: the file is made with mode when missing (never
    // through a symbolic link) and must be a regular file of this user. A
    // lock nobody holds is taken over, unless recordedStillHolds says that the
    // process it records is still its holder (a live instance whose lock is
    // not seen, as on a file system that does not share locks). The file then
    // holds this process's id and the lines given. False when another process
    // holds it (or the file cannot be had).
    bool Take(const std::string &path, const std::vector<std::string> &lines,
              const std::function<bool(pid_t)> &recordedStillHolds = {}, unsigned mode = 0600);
    // Removes the file while still holding it (nobody takes a lock on a file
    // that is going away) and gives the lock up.
    void Release();
    bool Held() const { return m_fd >= 0; }
    const std::string &Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Who holds a lock file now.
struct TLockHolder {
    bool Held = false;              // a process holds the flock
    pid_t Pid = 0;                  // the process id it records (0: none)
    std::vector<std::string> Lines; // the lines after the process id
};
// Reads the lock file at path (a missing or unreadable file: not held).
TLockHolder ReadLockHolder(const std::string &path);

} // namespace rz
