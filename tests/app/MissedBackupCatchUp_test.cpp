// The catch-up of missed scheduled backups and the detection of the
// computer's return from sleep, with given moments.
#include "app/MissedBackupCatchUp.h"

#include "settings/Dm.h"
#include "settings/SettingsFixture.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <optional>

using namespace rz;
using namespace std::chrono_literals;

namespace {

// Year and month are fixed to December 2026; rows that need another month build their moment with
// FromLocal.
TDateTime At(int day, int hour, int minute, int second = 0) {
    return FromLocal({2026, 12, day, hour, minute, second, 0});
}

constexpr TScheduleGate Open{};
// The fourth field stays empty, so the tables also cover an unset time among set ones.
const TScheduleTimes Times{"08:00", "12:30", "18:00", ""};

} // namespace

// The candidate is the latest scheduled time not after now, and it is returned only if the last
// run lies before it. At 07:59 nothing is scheduled yet that day, so the 18:00 of the day before
// is the candidate. A time equal to now counts as missed, and a run one second after a time covers
// it. Without any known run there is no gap to measure, hence no result.
TEST(MissedBackupCatchUp, TheLatestScheduledTimeSinceTheLastRunIsMadeUpOnce) {
    struct Case {
        const char *name;
        bool enabled;
        TScheduleTimes times;
        std::optional<TDateTime> lastRun;
        TDateTime now;
        std::optional<TDateTime> expected;
    } cases[] = {
        {"off: nothing", false, Times, At(14, 18, 5), At(15, 9, 0), std::nullopt},
        {"a gap over one time", true, Times, At(15, 7, 0), At(15, 9, 0), At(15, 8, 0)},
        {"a gap over several times: the latest", true, Times, At(13, 18, 10), At(15, 13, 0), At(15, 12, 30)},
        {"the latest is yesterday's", true, Times, At(14, 12, 0), At(15, 7, 59), At(14, 18, 0)},
        {"a month's end",
         true,
         {"23:00", "", "", ""},
         FromLocal({2026, 11, 29, 8, 0, 0, 0}),
         FromLocal({2026, 12, 1, 6, 0, 0, 0}),
         FromLocal({2026, 11, 30, 23, 0, 0, 0})},
        {"a run after the missed time", true, Times, At(15, 8, 5), At(15, 9, 0), std::nullopt},
        {"a run in the missed minute itself", true, Times, At(15, 8, 0, 1), At(15, 9, 0), std::nullopt},
        {"a gap without a scheduled time", true, Times, At(15, 8, 30), At(15, 12, 29), std::nullopt},
        {"the time is now", true, Times, At(15, 8, 30), At(15, 12, 30), At(15, 12, 30)},
        {"no run ever, no installation", true, Times, std::nullopt, At(15, 9, 0), std::nullopt},
        {"no time configured", true, {"", "  :  ", "25:00", ""}, At(10, 8, 0), At(15, 9, 0), std::nullopt},
        {"a last run in the future (clock set back)", true, Times, At(16, 9, 0), At(15, 9, 0), std::nullopt},
    };
    for (const Case &c : cases) {
        // A new object for each row, since it remembers the time it gave out and would refuse the
        // same one in a later row.
        MissedBackupCatchUp catchUp;
        EXPECT_EQ(catchUp.MomentToMakeUp(c.enabled, c.times, c.lastRun, c.now, Open), c.expected) << c.name;
    }
}

// The missed time of "yesterday" across the ends of a month, of February in
// a leap year and of a year, and a time in the last minute of a month.
TEST(MissedBackupCatchUp, TheMissedTimeAcrossDateEdges) {
    // At is tied to December 2026, while these rows need other months and years.
    auto moment = [](int year, int month, int day, int hour, int minute, int second = 0) {
        return FromLocal({year, month, day, hour, minute, second, 0});
    };
    struct Case {
        const char *name;
        TScheduleTimes times;
        TDateTime lastRun, now;
        std::optional<TDateTime> missed;
        const char *line;
    } cases[] = {
        {"the last day of the year",
         {"08:00", "", "", ""},
         moment(2026, 12, 30, 20, 0),
         moment(2027, 1, 1, 7, 59),
         moment(2026, 12, 31, 8, 0),
         "Recuperando o backup perdido do horário de 31/12/2026 08:00"},
        {"the last minute of the year",
         {"23:59", "", "", ""},
         moment(2026, 12, 31, 12, 0),
         moment(2027, 1, 1, 0, 0),
         moment(2026, 12, 31, 23, 59),
         "Recuperando o backup perdido do horário de 31/12/2026 23:59"},
        {"29 February",
         {"08:00", "", "", ""},
         moment(2028, 2, 28, 20, 0),
         moment(2028, 3, 1, 7, 0),
         moment(2028, 2, 29, 8, 0),
         "Recuperando o backup perdido do horário de 29/02/2028 08:00"},
        {"28 February without a leap day",
         {"08:00", "", "", ""},
         moment(2027, 2, 27, 20, 0),
         moment(2027, 3, 1, 7, 0),
         moment(2027, 2, 28, 8, 0),
         "Recuperando o backup perdido do horário de 28/02/2027 08:00"},
        {"the last second of a 30-day month",
         {"23:59", "", "", ""},
         moment(2026, 11, 30, 8, 0),
         moment(2026, 11, 30, 23, 59, 59),
         moment(2026, 11, 30, 23, 59),
         "Recuperando o backup perdido do horário de 30/11/2026 23:59"},
        {"midnight on the first of the month",
         {"00:00", "", "", ""},
         moment(2026, 11, 30, 8, 0),
         moment(2026, 12, 1, 0, 0, 30),
         moment(2026, 12, 1, 0, 0),
         "Recuperando o backup perdido do horário de 01/12/2026 00:00"},
    };
    for (const Case &c : cases) {
        MissedBackupCatchUp catchUp;
        const auto missed = catchUp.MomentToMakeUp(true, c.times, c.lastRun, c.now, Open);
        // The lines below dereference the result, so an empty one has to end the test here.
        ASSERT_TRUE(missed.has_value()) << c.name;
        EXPECT_EQ(DateTimeText(*missed), DateTimeText(*c.missed)) << c.name;
        // The moment found goes straight into the run line, which shows the date of the missed
        // time and not that of the present run.
        EXPECT_EQ(CatchUpRunLine(*missed), c.line) << c.name;
    }
}

// A closed gate returns nothing and must not record the time as made up, or the missed backup
// would be lost. LastMadeUp staying empty shows this, and one minute later the same 08:00 is
// handed out.
TEST(MissedBackupCatchUp, NeverWhileBusyOrRunningButLaterYes) {
    MissedBackupCatchUp catchUp;
    const auto lastRun = At(15, 7, 0);
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 9, 0), {true, false}), std::nullopt);
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 9, 0), {false, true}), std::nullopt);
    EXPECT_EQ(catchUp.LastMadeUp(), std::nullopt);
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 9, 1), Open), At(15, 8, 0));
}

TEST(MissedBackupCatchUp, NeverTwiceForTheSameMissedTime) {
    MissedBackupCatchUp catchUp;
    // The run was refused (or is still going): the last run's moment did not move.
    const auto lastRun = At(15, 7, 0);
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 9, 0), Open), At(15, 8, 0));
    // The last run is still 07:00, so by the dates alone 08:00 would be due again. The object's
    // own memory refuses it, which keeps a refused run from being started over and over.
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 9, 30), Open), std::nullopt);
    // One minute before 12:30 the latest time is still 08:00, which has already been given out.
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 12, 29), Open), std::nullopt);
    // A later time missed in turn (a second sleep) is made up.
    EXPECT_EQ(catchUp.MomentToMakeUp(true, Times, lastRun, At(15, 13, 0), Open), At(15, 12, 30));
    // Only the most recent time is kept, so 12:30 has replaced 08:00.
    EXPECT_EQ(catchUp.LastMadeUp(), At(15, 12, 30));
}

TEST(MissedBackupCatchUp, TheRunLineNamesTheMissedMoment) {
    EXPECT_EQ(CatchUpRunLine(At(5, 8, 0)), "Recuperando o backup perdido do horário de 05/12/2026 08:00");
}

// Either source may be missing, and then the other one counts. With both present the later wins,
// whichever it is: first the ini stamp of 08:04, then IUBackup at 12:31.
TEST(MissedBackupCatchUp, TheLastRunIsTheLaterOfTheIniStampAndIubackup) {
    test::TProgramFolder folder;
    TIniFile ini(folder / "ROZoruza.ini");
    TConfigRow config;
    EXPECT_EQ(LastRunMoment(ini, config), std::nullopt);
    config.IUBackup = At(14, 18, 5);
    EXPECT_EQ(LastRunMoment(ini, config), At(14, 18, 5));
    ini.WriteDateTime("Config", "UltimoBackup", At(15, 8, 4));
    EXPECT_EQ(LastRunMoment(ini, config), At(15, 8, 4));
    // A run that ended before its final step (cancelled) moved only IUBACKUP.
    config.IUBackup = At(15, 12, 31);
    EXPECT_EQ(LastRunMoment(ini, config), At(15, 12, 31));
    // Text that is not a date is treated like a missing stamp, so with IUBackup emptied as well no
    // last run is left.
    ini.WriteString("Config", "UltimoBackup", "ontem");
    config.IUBackup.reset();
    EXPECT_EQ(LastRunMoment(ini, config), std::nullopt);
}

// A missing key means off. Switching off writes "0" and does not delete the key.
TEST(MissedBackupCatchUp, TheSettingIsOffUntilSetAndWrittenAsTheFilesOtherBooleans) {
    test::TProgramFolder folder;
    TIniFile ini(folder / "ROZoruza.ini");
    EXPECT_FALSE(CatchUpEnabled(ini));
    SetCatchUpEnabled(ini, true);
    EXPECT_EQ(ini.ReadString("Config", "RecuperarBackups"), "1");
    EXPECT_TRUE(CatchUpEnabled(ini));
    SetCatchUpEnabled(ini, false);
    EXPECT_EQ(ini.ReadString("Config", "RecuperarBackups"), "0");
}

// The detector compares how far the wall clock and the steady clock moved since the last tick.
// Only the difference counts: five minutes on both is just a late tick, 61 s against 1 s is
// exactly one minute and tolerated, 61.9 s against 0.9 s is 61 s and a jump. The sign does not
// matter, so a clock set back ten minutes is seen too.
TEST(WallClockJumpDetector, AJumpOfMoreThanAMinuteBetweenTwoTicksIsSeen) {
    // An arbitrary starting point, as only the steps between ticks are compared.
    const auto steady = std::chrono::steady_clock::time_point{} + 1000h;
    const TDateTime wall = At(15, 9, 0);
    struct Case {
        const char *name;
        TDateTime::duration wallStep;
        std::chrono::steady_clock::duration steadyStep;
        bool jumped;
    } cases[] = {
        {"an ordinary tick", 900ms, 900ms, false},
        {"a tick late under load: both clocks moved", 5min, 5min, false},
        {"a minute of drift is tolerated", 61s, 1s, false},
        {"asleep for two hours", 2h, 900ms, true},
        {"the clock set back", -10min, 900ms, true},
        {"the clock set forward by a minute and a second", 61s + 900ms, 900ms, true},
    };
    for (const Case &c : cases) {
        WallClockJumpDetector detector;
        // This call gives the detector its first pair of clock readings; without it the jump in
        // the next call could not be measured.
        EXPECT_FALSE(detector.Jumped(wall, steady)) << c.name << ": the first tick has nothing to compare";
        // After a jump the new readings have to replace the old ones. Otherwise the ordinary tick
        // that follows would report the same jump a second time.
        EXPECT_EQ(detector.Jumped(wall + c.wallStep, steady + c.steadyStep), c.jumped) << c.name;
        // The next ordinary tick compares with the jumped one.
        EXPECT_FALSE(detector.Jumped(wall + c.wallStep + 900ms, steady + c.steadyStep + 900ms)) << c.name;
    }
}
