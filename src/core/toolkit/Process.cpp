#include "toolkit/Process.h"

#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace rz {
namespace {

// A started program begins with no signal blocked and the usual actions of
// the signals a caller may block or ignore for itself (the headless service
// blocks SIGTERM, SIGINT and SIGHUP and ignores SIGPIPE).
void GiveSignalsBack(posix_spawnattr_t &attr, short &flags) {
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&reset, signal);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

// An empty path stands for /dev/null in either direction. Close-on-exec keeps these descriptors
// out of programs that other threads start meanwhile; the copies that dup2 makes in the child do
// not carry that flag.
int OpenFor(const std::string &path, bool write) {
    const char *p = path.empty() ? "/dev/null" : path.c_str();
    return write ? ::open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                 : ::open(p, O_RDONLY | O_CLOEXEC);
}

} // namespace

bool RunAndWait(const std::vector<std::string> &argv, TRunOptions *options) {
    TRunOptions defaults;
    TRunOptions &opt = options ? *options : defaults;
    opt.exitCode = -1;
    opt.cancelled = false;
    if (argv.empty() || argv[0].empty()) return false;

    int in = OpenFor(opt.stdinFile, false);
    int out = opt.inheritOutput ? ::dup(STDOUT_FILENO) : OpenFor(opt.stdoutFile, true);
    int err = opt.inheritOutput                                             ? ::dup(STDERR_FILENO)
              : opt.stderrFile == opt.stdoutFile && !opt.stdoutFile.empty() ? ::dup(out)
                                                                            : OpenFor(opt.stderrFile, true);
    auto closeAll = [&] {
        for (int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
    };
    if (in < 0 || out < 0 || err < 0) {
        closeAll();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Nothing else of this process reaches the tool: not the embedded
    // engine's open database files, nor the program's sockets.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child gets its own process group, so a Ctrl+C in the terminal reaches
    // only the caller, which decides about cancelling.
    posix_spawnattr_setpgroup(&attr, 0);
    short flags = POSIX_SPAWN_SETPGROUP;
    GiveSignalsBack(attr, flags);
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos && opt.environment.count(entry.substr(0, eq))) continue;
        envText.push_back(std::move(entry));
    }
    for (const auto &[k, v] : opt.environment)
        envText.push_back(k + "=" + v);
    std::vector<char *> envp, args;
    for (auto &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto &a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data())
                 : posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeAll();
    if (rc != 0) return false;

    int status = 0;
    const auto end = std::chrono::steady_clock::now() + opt.timeout;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return false;
        if (opt.timeout.count() > 0 && std::chrono::steady_clock::now() >= end) {
            ::kill(-pid, SIGKILL); // its process group, as a cancel below

            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        if (opt.pump) opt.pump();
        if (opt.cancel && opt.cancel->load()) {
            // The child leads a process group of its own: it and whatever it started go.
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            opt.cancelled = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (WIFSIGNALED(status)) return false;
    opt.exitCode = WEXITSTATUS(status);
    // 127 is what a spawned child returns when exec itself failed.
    return opt.exitCode != 255 && opt.exitCode != 127;
}

bool StartDetached(const std::vector<std::string> &argv, const std::string &workingFolder, int *pid) {
    if (argv.empty() || argv[0].empty()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSID;
    GiveSignalsBack(attr, flags);
    posix_spawnattr_setflags(&attr, flags);
    std::vector<std::string> argCopy = argv;
    std::vector<char *> args;
    for (auto &a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t child = 0;
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&child, args[0], &actions, &attr, args.data(), environ)
                 : posix_spawn(&child, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    if (pid) *pid = child;
    // Nobody waits for it here; a thread of its own collects its exit status
    // so that it never lingers as a zombie while this program runs on.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::string CommandLineText(const std::vector<std::string> &argv) {
    std::string text;
    for (const auto &a : argv) {
        if (!text.empty()) text += ' ';
        text += QuotePath(a);
    }
    return text;
}

std::string ComputerName() {
    char buf[256] = {};
    // The buffer starts zeroed and its last byte is never offered, so even a cut name ends with a
    // NUL.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string UserName() {
    if (passwd *pw = ::getpwuid(::geteuid())) return UpperCase(pw->pw_name);
    const char *user = std::getenv("USER");
    return UpperCase(user ? user : "");
}

void LowerThisThreadsPriority() {
    // On Linux the nice value belongs to the thread: this one and its children.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    // -1 is a valid nice value as well as the error result, so only errno, cleared beforehand,
    // tells them apart. The new value stops at 19: from 16 it goes to 19, not 21.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(now + 5, 19));
}

void ReturnFreeMemoryToSystem() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace rz
