/*
 * Finds the user's other processes that run this executable through /proc, and ends them in two
 * stages. EndOtherInstances takes one list of processes, sends SIGTERM to each, polls until they
 * have ended or the time is up, and sends SIGKILL to those still alive. Alive decides both when
 * the wait is over and who is killed.
 */
#include "app/InstanceTerminator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace rz {

namespace {

std::string ReadLink(const std::string &path) {
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    // An empty result stands for failure, for example when the process has gone or its link may
    // not be read.
    if (n <= 0) return {};
    std::string target(buffer, static_cast<std::size_t>(n));
    // An executable replaced on disk (self-update) still names the old file.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

bool Alive(pid_t pid) {
    // EPERM means the process exists but belongs to someone else, so it still counts as alive.
    if (::kill(pid, 0) != 0) return errno == EPERM;
    // A zombie still answers kill(0): it has ended all the same.
    std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    FILE *file = std::fopen(stat.c_str(), "r");
    if (!file) return false;
    char state = 0;
    int fields = std::fscanf(file, "%*d %*s %c", &state);
    std::fclose(file);
    return fields == 1 && state != 'Z';
}

} // namespace

bool RunsThisProgram(pid_t pid) {
    // Zero and negative numbers address process groups in kill, so they must not reach Alive.
    if (pid <= 0 || !Alive(pid)) return false;
    const std::string self = ReadLink("/proc/self/exe");
    if (self.empty()) return false;
    if (ReadLink("/proc/" + std::to_string(pid) + "/exe") == self) return true;
    // The same file under another name (a link to the program folder).
    struct stat mine {
    }, theirs{};
    return ::stat("/proc/self/exe", &mine) == 0 &&
           ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &theirs) == 0 &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::vector<pid_t> FindProgramProcesses(const std::string &exePath, uid_t uid, pid_t self) {
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are numbers to the last character are processes: "1234" passes, "self"
        // and "12x" do not.
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        std::string folder = std::string("/proc/") + entry->d_name;
        struct stat info {};
        // A process can end between readdir and stat; it is then skipped.
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != uid) continue;
        if (ReadLink(folder + "/exe") == exePath) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

int EndOtherInstances(int graceMs) {
    std::string self = ReadLink("/proc/self/exe");
    if (self.empty()) return 0;
    // Taken once: a copy started after this point gets no signal.
    std::vector<pid_t> pids = FindProgramProcesses(self, ::getuid(), ::getpid());
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    // The steady clock keeps the wait correct when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        bool anyAlive = false;
        for (pid_t pid : pids)
            anyAlive = anyAlive || Alive(pid);
        if (!anyAlive || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    for (pid_t pid : pids)
        if (Alive(pid)) ::kill(pid, SIGKILL);
    // Counts the processes found, including those that ended by themselves after SIGTERM.
    return static_cast<int>(pids.size());
}

} // namespace rz
