#pragma once
// Programs started by a test that it stops, resumes and kills at known
// moments (toolkit/TestHooks.h): every wait is bounded.
#include <string>
#include <sys/types.h>
#include <vector>

namespace rz::test {

// Starts program with args, this process's environment plus env ("NAME=VALUE",
// replacing a variable of the same name), standard input from /dev/null and
// both outputs into logFile. The child's pid, or -1.
pid_t StartProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &logFile);
// Waits until the child stops itself (SIGSTOP): false when it ended instead
// or timeoutMs passed.
bool WaitStopped(pid_t child, int timeoutMs = 120000);
// Waits for the child to end; past timeoutMs it is killed. Its exit code, or
// -1 when it did not exit by itself (a signal, the time-out).
int WaitExit(pid_t child, int timeoutMs = 120000);
// Sends SIGKILL and waits for the child; true when it died by that signal.
bool Kill(pid_t child);

} // namespace rz::test
