/*
 * Starts child programs with posix_spawn and follows them with waitpid. StartProgram hands out a
 * pid; WaitStopped and WaitExit poll it through WaitFor, while Kill blocks until the child is
 * gone. A pid is spent once the child's end has been collected, be it by WaitExit, by Kill or by a
 * WaitStopped that returned false because the child ended.
 */
#include "support/Processes.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace rz::test {
namespace {

// Polls the child's state every 10 ms until wanted says it is reached.
template <typename Wanted> bool WaitFor(pid_t child, int options, int timeoutMs, int &status, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // WNOHANG makes waitpid return 0 while nothing has changed, so a silent child cannot hold
        // up the deadline check. That check comes after this call, so a timeoutMs of 0 still looks
        // once.
        const pid_t got = ::waitpid(child, &status, options | WNOHANG);
        if (got == child && wanted(status)) return true;
        if (got < 0 || (got == child && (WIFEXITED(status) || WIFSIGNALED(status)))) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

pid_t StartProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &logFile) {
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &mine : env)
            replaced = replaced || mine.substr(0, mine.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    // envp points into the strings of environment, so that vector must be complete by now: growing
    // it later could move them.
    std::vector<char *> envp, argv{const_cast<char *>(program.c_str())};
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Copying 1 after the log is open gives both outputs one shared file position, so neither
    // overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool WaitStopped(pid_t child, int timeoutMs) {
    int status = 0;
    // Without WUNTRACED waitpid would not report a stopped child.
    return WaitFor(child, WUNTRACED, timeoutMs, status, [](int s) { return WIFSTOPPED(s); });
}

int WaitExit(pid_t child, int timeoutMs) {
    int status = 0;
    if (WaitFor(child, 0, timeoutMs, status, [](int s) { return WIFEXITED(s) || WIFSIGNALED(s); }))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

bool Kill(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    // A child that exited before the signal arrived keeps its own exit status, so the result is
    // false.
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace rz::test
