#pragma once
// Ends every running copy of this program that belongs to the calling user:
// processes whose /proc/PID/exe is this executable and whose owner is this
// user (never chosen by name). The calling process is not touched; the
// caller ends itself afterwards.
#include <string>
#include <sys/types.h>
#include <vector>

namespace rz {

// Whether the live process pid runs this program's executable (by its
// /proc/PID/exe, never by a name); a process ending or ended does not.
bool RunsThisProgram(pid_t pid);
// The processes of the user uid running the executable exePath, without self.
std::vector<pid_t> FindProgramProcesses(const std::string &exePath, uid_t uid, pid_t self);
// Asks each to end (SIGTERM), waits up to graceMs for them, then kills the
// survivors (SIGKILL). Returns how many processes were found.
int EndOtherInstances(int graceMs = 3000);

} // namespace rz
