#pragma once
// One backup run at a time per staging folder, whoever runs it (the desktop
// program, the command line, a service): a run holds an exclusive lock
// (flock) on a file named after its staging folder from before it touches
// anything until its end. The file lies in the program's cache folder, outside
// the folder that the run empties (so emptying it cannot drop the lock) and
// outside every folder of the user's, and a process that dies releases the
// lock by itself. The file is never deleted: a run that opened it and one that
// made a new one in its place could each take a lock of their own.
#include "toolkit/Environment.h"

#include <string>

namespace rz {

inline constexpr const char *RunAlreadyActiveText = "Já existe um backup em andamento.";

// A second run refused while another holds the staging folder: it touched nothing.
class ERunAlreadyActive : public EKVError {
public:
    ERunAlreadyActive() : EKVError(RunAlreadyActiveText) {}
};

// The lock file of a staging root: $XDG_CACHE_HOME/rozoruza/execucao/ and the
// MD5 of the root's path (its folder's links resolved) with ".lock".
std::string RunLockPath(const std::string &stagingRoot);

class TRunLock {
public:
    enum TResult { Taken, HeldElsewhere, Failed };

    TRunLock() = default;
    ~TRunLock() { Release(); }
    TRunLock(const TRunLock &) = delete;
    TRunLock &operator=(const TRunLock &) = delete;

    // Takes the lock of the staging root without waiting (a lock held already
    // is released first). Failed: the lock file cannot be made; errorText
    // then tells why.
    TResult TryTake(const std::string &stagingRoot, std::string *errorText = nullptr);
    bool Held() const { return m_fd >= 0; }
    // Whether this object holds the lock of that staging root.
    bool HoldsFor(const std::string &stagingRoot) const;
    void Release();

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace rz
