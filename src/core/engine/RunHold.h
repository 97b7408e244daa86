#pragma once
// A test hook of the backup run: the run holds at a known point, so that a
// test acts there (cancels the run, asks for a second one, closes the
// window) instead of racing the run's speed. A run reaches a point with each
// message it shows (the point is the message's text) and, in the middle of
// each file that goes into the archive (part of its data is in: the second
// progress report of the archive builder for that file), with the point
// ArchiveDataHoldPoint. The first point of a run that contains the hold's
// text makes the run wait there, its pump running, until the run is
// cancelled or the hold is released (at most a minute); standard error gets
// "ROZORUZA_TEST_HOLD_RUN_AT: backup parado em <point>". Another process sets
// the hold through ROZORUZA_TEST_HOLD_RUN_AT, read when a run starts, and
// releases it by creating the file ROZORUZA_TEST_HOLD_RUN_RELEASE names (a
// run that reaches its point while that file exists does not wait); a test
// of this process uses the functions below. Without a hold nothing changes.
#include <atomic>
#include <functional>
#include <string>

namespace rz {

inline constexpr const char *HoldRunAtVariable = "ROZORUZA_TEST_HOLD_RUN_AT";
inline constexpr const char *HoldRunReleaseVariable = "ROZORUZA_TEST_HOLD_RUN_RELEASE";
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
    bool Released() const;

    std::string m_text;
    std::string m_releaseFile;
};

} // namespace rz
