#pragma once
// External programs, started from an argument vector without a shell.
#include "toolkit/Sinks.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace rz {

struct TRunOptions {
    std::string stdinFile;                          // empty: /dev/null
    std::string stdoutFile;                         // empty: /dev/null
    std::string stderrFile;                         // empty: /dev/null
    std::map<std::string, std::string> environment; // added to the caller's
    EventPump pump;                                 // run every 30 ms while the program runs
    bool inheritOutput = false;                     // output and error are this process's own (files ignored)
    std::chrono::milliseconds timeout{0};           // past it the program is killed (0: no limit)
    // Read every 30 ms: once set, the program and what it started (its
    // process group) are killed and waited for, and RunAndWait returns false
    // with cancelled set.
    const std::atomic<bool> *cancel = nullptr;
    int exitCode = -1;      // out: the exit code, or -1
    bool cancelled = false; // out
};

// Starts argv[0] (a path) with argv and waits. False when it cannot start,
// exits with 255 (-1) or dies by a signal.
bool RunAndWait(const std::vector<std::string> &argv, TRunOptions *options = nullptr);
// Starts argv[0] (a path) with argv and does not wait: the program runs in
// a session of its own (it outlives this one and no terminal signal reaches
// it), in workingFolder when given, with standard input, output and error
// on /dev/null, no other file of this process (a database file the embedded
// engine keeps open and locked would otherwise stay locked by the new process)
// and this process's environment. False when it cannot start;
// pid receives its process id. The process is reaped in the background.
bool StartDetached(const std::vector<std::string> &argv, const std::string &workingFolder = "",
                   int *pid = nullptr);
// The command line as a person would type it (for messages): QuotePath of each argument.
std::string CommandLineText(const std::vector<std::string> &argv);

std::string ComputerName();
std::string UserName(); // upper-cased

// Background work: the calling thread gives way to the others of the
// process (nice + 5); threads it starts afterwards inherit that.
void LowerThisThreadsPriority();
// Hands the heap's free pages back to the system (after a large piece of
// work whose buffers are gone).
void ReturnFreeMemoryToSystem();

} // namespace rz
