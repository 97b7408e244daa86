#pragma once
// Test hooks: named places of the programs where a test stops or holds them,
// so that it acts at a known point (kills the program, cancels, starts a
// second run, ends it) instead of racing their speed. Without the hook's
// environment variable (or its in-process setting) nothing happens there.
// Every hook reads the environment through TestHookText/TestHookBytes and
// every pause waits through PauseForTest.
//
//   ROZORUZA_TEST_STOP_AT=MOMENT          the process stops itself (SIGSTOP) at a moment of a
//                                         backup run: "preparado" (it holds its lock and has
//                                         prepared its staging folder), "concluido" (the stored
//                                         configuration's run has recorded its end and the
//                                         command line is about to end); the test resumes it
//                                         (SIGCONT), signals or kills it
//   ROZORUZA_TEST_STOP_LOCAL_COPY_AFTER=N the same once the local copy has written N bytes
//   ROZORUZA_TEST_STOP_RESTORE_AFTER=N    the same once a restore has written N bytes
//   ROZORUZA_TEST_HOLD_RUN_AT=TEXT        a backup run holds at a point (TRunHold below) until it is
//                                         cancelled or released: ROZORUZA_TEST_HOLD_RUN_RELEASE names
//                                         the file whose existence releases it
//   ROZORUZA_TEST_PAUSE_AT=STEP           the desktop program holds at a step of its start-up
//                                         ("start", "splash", "schema", "window", "events") until
//                                         it is asked to end
//   ROZORUZA_TEST_PAUSE_RESTORE_AFTER=N   a restore holds once it has written N bytes until it is
//                                         cancelled
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace rz {

inline constexpr const char *StopAtVariable = "ROZORUZA_TEST_STOP_AT";
inline constexpr const char *StopLocalCopyAfterVariable = "ROZORUZA_TEST_STOP_LOCAL_COPY_AFTER";
inline constexpr const char *StopRestoreAfterVariable = "ROZORUZA_TEST_STOP_RESTORE_AFTER";
inline constexpr const char *HoldRunAtVariable = "ROZORUZA_TEST_HOLD_RUN_AT";
inline constexpr const char *HoldRunReleaseVariable = "ROZORUZA_TEST_HOLD_RUN_RELEASE";
inline constexpr const char *PauseAtVariable = "ROZORUZA_TEST_PAUSE_AT";
inline constexpr const char *PauseRestoreAfterVariable = "ROZORUZA_TEST_PAUSE_RESTORE_AFTER";

// The hook's setting: the variable's text (empty when unset) or its number
// of bytes (-1 when unset or empty).
std::string TestHookText(const char *variable);
std::int64_t TestHookBytes(const char *variable);

// How a pause ends: what it waits for besides its release, its release (in
// this process, or a file another process's test creates), what runs while
// it waits and the longest wait (a failed test never hangs).
struct TTestPause {
    std::function<bool()> over;
    std::function<bool()> released;
    std::string releaseFile;
    std::function<void()> pump;
    std::chrono::milliseconds limit{std::chrono::minutes(1)};
    std::atomic<bool> *waiting = nullptr; // set while it waits
};
// Unless already released: writes the line (when not empty) to standard
// error and waits until the pause ends.
void PauseForTest(const std::string &line, const TTestPause &pause);

// The process stops itself (SIGSTOP) at a moment named by ROZORUZA_TEST_STOP_AT;
// tests inside one process set a handler instead, which runs at every moment.
void TestStop(const char *moment);
// handler empty: back to the environment's rule.
void SetTestStopHandlerForTesting(std::function<void(const char *moment)> handler);
// The process stops itself now (a hook whose count of bytes was reached).
void StopForTest();

// The desktop program's start-up holds at step when ROZORUZA_TEST_PAUSE_AT
// names it ("ROZORUZA_TEST_PAUSE_AT: pausa em <step>" on standard error),
// until a termination request has been noted (at most a minute).
void PauseForTestingAt(const char *step);

// A backup run's hold. A run reaches a point with each message it shows (the
// point is the message's text) and, in the middle of each file that goes
// into the archive (part of its data is in: the second progress report of
// the archive builder for that file), with the point ArchiveDataHoldPoint.
// The first point of a run that contains the hold's text makes the run wait
// there, its pump running, until the run is cancelled or the hold is
// released (at most a minute); standard error gets
// "ROZORUZA_TEST_HOLD_RUN_AT: backup parado em <point>". Another process sets
// the hold through ROZORUZA_TEST_HOLD_RUN_AT, read when a run starts, and
// releases it by creating the file ROZORUZA_TEST_HOLD_RUN_RELEASE names (a
// run that reaches its point while that file exists does not wait); a test
// of this process uses the functions below.
inline constexpr const char *ArchiveDataHoldPoint = "#dados-no-arquivo";

// In this process: runs started from now on hold at text (empty: no hold).
void HoldRunsAtForTesting(const std::string &text);
// The waiting run goes on, and runs started later do not hold.
void ReleaseHeldRunForTesting();
// A run waits at the hold now.
bool RunHeldForTesting();

// One run's hold, taken when the run starts.
class TRunHold {
public:
    void Start(); // the hold of this run: the in-process one, else the environment's
    // Waits when point is the hold's; afterwards this run holds no more.
    void Reach(const std::string &point, const std::atomic<bool> &cancelled,
               const std::function<void()> &pump);

private:
    std::string m_text;
    std::string m_releaseFile;
};

} // namespace rz
