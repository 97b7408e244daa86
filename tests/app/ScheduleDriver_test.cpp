// The schedule driver without a window: a real configuration database and
// ROZoruza.ini in a private program folder, an owner that records what it
// is asked to do, and the wall and steady clocks given by the test (a
// suspended computer moves the wall clock only). The desktop program's
// window and the headless service own this same driver.
#include "app/ScheduleDriver.h"

#include "app/BackupOverdueWarning.h"
#include "app/MissedBackupCatchUp.h"
#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/SettingsFixture.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace rz;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

TDateTime At(int day, int hour, int minute, int second = 0) {
    return FromLocal({2026, 12, day, hour, minute, second, 0});
}

// What the driver asked for, in order.
class RecordingOwner : public ScheduleDriverOwner {
public:
    bool StartRun(const std::string &leadLine) override {
        asked.push_back("run " + leadLine);
        if (!acceptRuns) return false;
        runs.push_back(leadLine);
        return true;
    }
    void OverdueWarningChanged(const std::string &warning) override { warning_ = warning; }
    void NotifyOverdue(const std::string &warning) override { notices.push_back(warning); }
    bool StartUpdateCheck() override {
        ++updateChecks;
        return acceptUpdateCheck;
    }
    void UpdateWaitsForRun() override { asked.push_back("waits"); }
    bool InstallUpdate() override {
        ++installs;
        return installStarts;
    }

    bool acceptRuns = true;
    bool acceptUpdateCheck = true;
    bool installStarts = true;
    std::vector<std::string> asked;
    std::vector<std::string> runs; // the lead line of each run started
    std::string warning_ = "(never told)";
    std::vector<std::string> notices;
    int updateChecks = 0;
    int installs = 0;
};

class ScheduleDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateBaselineDatabase(folder.Path());
        dm = std::make_unique<Tdm>();
        dm->Config.Hora1 = "08:30";
        dm->Config.Hora2 = dm->Config.Hora3 = dm->Config.Hora4 = "";
        dm->PostConfig();
        dm->Commit();
    }
    void TearDown() override {
        driver.reset();
        dm.reset();
        SetClockForTesting({});
    }

    // A driver whose owner's start-up ended at `now` (busy until then).
    ScheduleDriver &Start(TDateTime now) {
        wall = now;
        driver = std::make_unique<ScheduleDriver>(owner, *dm, ProgramIni());
        driver->Started(wall);
        return *driver;
    }
    // Time passes with the computer awake: both clocks move.
    ScheduleDriver::TTickResult TickAt(TDateTime now) {
        steady += std::chrono::duration_cast<Steady::duration>(now - wall);
        wall = now;
        return driver->ScheduleTick(wall, steady);
    }
    // The computer slept until `now`: only the wall clock moved.
    ScheduleDriver::TTickResult TickAfterSleep(TDateTime now) {
        wall = now;
        return driver->ScheduleTick(wall, steady);
    }
    // Ticks every 900 ms from `from` to `to`; how many runs started.
    int TickThrough(TDateTime from, TDateTime to) {
        int started = 0;
        for (TDateTime t = from; t <= to; t += 900ms)
            started += TickAt(t) == ScheduleDriver::TTickResult::RunStarted;
        return started;
    }
    // A run ended at `now`, as the run procedure records it.
    void FinishRun(TDateTime now, int errors = 0) {
        SetClockForTesting([now] { return now; });
        TRunSummary run;
        run.Erros = errors;
        dm->WriteHistory("mensagens", "", run);
        ProgramIni().WriteDateTime("Config", "UltimoBackup", now);
        dm->Config.IUBackup = now;
        dm->PostConfig();
        dm->Commit();
        SetClockForTesting({});
        driver->RunFinished(now);
    }
    void CatchUpFrom(TDateTime lastRun) {
        SetCatchUpEnabled(ProgramIni(), true);
        ProgramIni().WriteDateTime("Config", "UltimoBackup", lastRun);
    }

    test::TProgramFolder folder;
    std::unique_ptr<Tdm> dm;
    RecordingOwner owner;
    std::unique_ptr<ScheduleDriver> driver;
    TDateTime wall{};
    Steady::time_point steady{Steady::now()};
};

} // namespace

// 08:30 fires once, during 08:30:00 only, whatever the ticks in that second
// and however quickly the run ends; the next day again.
TEST_F(ScheduleDriverTest, AScheduledTimeStartsOneRunInItsSecond) {
    Start(At(15, 8, 29, 50));
    EXPECT_EQ(TickThrough(At(15, 8, 29, 50), At(15, 8, 29, 59) + 900ms), 0);
    EXPECT_EQ(TickAt(At(15, 8, 30, 0) + 100ms), ScheduleDriver::TTickResult::RunStarted);
    EXPECT_EQ(owner.runs, std::vector<std::string>{""});
    EXPECT_EQ(TickAt(At(15, 8, 30, 0) + 500ms), ScheduleDriver::TTickResult::RunActive);
    FinishRun(At(15, 8, 30, 0) + 600ms); // a quick run, still in its second
    EXPECT_EQ(TickThrough(At(15, 8, 30, 0) + 700ms, At(15, 8, 31, 30)), 0);
    EXPECT_EQ(owner.runs.size(), 1u);
    EXPECT_EQ(TickThrough(At(16, 8, 29, 59), At(16, 8, 30, 1)), 1);
}

// The times as they are stored and the moments the ticks fall on.
TEST_F(ScheduleDriverTest, WhatFiresAndWhatIsSkipped) {
    struct Case {
        const char *name;
        const char *times[4];
        std::vector<TDateTime> ticks;
        int runs;
    } cases[] = {
        {"a jump over the second (load, sleep)",
         {"08:30", "", "", ""},
         {At(15, 8, 29, 59), At(15, 8, 30, 1)},
         0},
        {"two equal times fire once",
         {"08:30", "08:30", "", ""},
         {At(15, 8, 30, 0), At(15, 8, 30, 0) + 900ms},
         1},
        {"no time set", {"", "  :  ", "8:30", "25:00"}, {At(15, 8, 30, 0), At(15, 8, 30, 0) + 500ms}, 0},
        {"00:00 fires at midnight", {"00:00", "", "", ""}, {At(15, 23, 59, 59), At(16, 0, 0, 0) + 300ms}, 1},
        {"each of the four",
         {"01:00", "02:00", "03:00", "04:00"},
         {At(15, 1, 0, 0), At(15, 2, 0, 0), At(15, 3, 0, 0), At(15, 4, 0, 0)},
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dm->Config.Hora1 = c.times[0];
        dm->Config.Hora2 = c.times[1];
        dm->Config.Hora3 = c.times[2];
        dm->Config.Hora4 = c.times[3];
        owner.runs.clear();
        Start(c.ticks.front() - 5s);
        for (TDateTime t : c.ticks)
            if (TickAt(t) == ScheduleDriver::TTickResult::RunStarted) FinishRun(t + 10ms);
        EXPECT_EQ(int(owner.runs.size()), c.runs);
    }
}

// The gate: before the start-up ends, under an open window and during a run
// the time is skipped, not postponed; a run refused at once does not fire
// again in its second.
TEST_F(ScheduleDriverTest, TheGateSkipsTheTimeAndARefusalPausesTheSchedule) {
    wall = At(15, 8, 29, 59);
    driver = std::make_unique<ScheduleDriver>(owner, *dm, ProgramIni());
    EXPECT_EQ(TickAt(At(15, 8, 30, 0)), ScheduleDriver::TTickResult::Nothing) << "busy until Started";
    driver->Started(At(15, 8, 30, 1));
    EXPECT_EQ(TickThrough(At(15, 8, 30, 1) + 100ms, At(15, 8, 31, 0)), 0) << "skipped, not postponed";

    driver->SetBusy(true); // the settings window
    EXPECT_EQ(TickThrough(At(16, 8, 29, 59), At(16, 8, 30, 1)), 0);
    driver->SetBusy(false);

    driver->RunStarted(); // a run from F9 over the time
    EXPECT_EQ(TickThrough(At(17, 8, 29, 59), At(17, 8, 30, 1)), 0);
    FinishRun(At(17, 8, 30, 2));
    EXPECT_EQ(TickThrough(At(17, 8, 30, 3), At(17, 8, 31, 0)), 0)
        << "a run over the time: nothing afterwards";

    owner.acceptRuns = false; // the run gate refuses
    owner.asked.clear();
    EXPECT_EQ(TickAt(At(18, 8, 30, 0)), ScheduleDriver::TTickResult::Nothing);
    EXPECT_EQ(TickAt(At(18, 8, 30, 0) + 50ms), ScheduleDriver::TTickResult::Nothing);
    EXPECT_EQ(owner.asked, std::vector<std::string>{"run "}) << "asked once, then paused";
    EXPECT_FALSE(driver->Running());
}

// Started at 09:00 after a last run yesterday evening (times 08:00 and
// 12:00): one run makes up for 08:00 and says so first; ordinary ticks then
// start nothing; the computer sleeps until 12:30: one run makes up for 12:00.
TEST_F(ScheduleDriverTest, MissedTimesAreMadeUpAtStartAndAfterASleep) {
    dm->Config.Hora1 = "08:00";
    dm->Config.Hora2 = "12:00";
    CatchUpFrom(At(14, 20, 0));
    EXPECT_TRUE(Start(At(15, 9, 0)).Running());
    ASSERT_EQ(owner.runs, std::vector<std::string>{CatchUpRunLine(At(15, 8, 0))});
    EXPECT_EQ(owner.runs.front(), "Recuperando o backup perdido do horário de 15/12/2026 08:00");
    EXPECT_EQ(owner.warning_, "(never told)") << "the run looks at the warning when it ends";
    FinishRun(At(15, 9, 2));
    EXPECT_EQ(TickThrough(At(15, 9, 2) + 1s, At(15, 9, 3)), 0);

    EXPECT_EQ(TickAfterSleep(At(15, 12, 30)), ScheduleDriver::TTickResult::RunStarted);
    EXPECT_EQ(owner.runs.back(), CatchUpRunLine(At(15, 12, 0)));
    FinishRun(At(15, 12, 31));
    EXPECT_EQ(TickThrough(At(15, 12, 31) + 1s, At(15, 12, 32)), 0);
    EXPECT_EQ(owner.runs.size(), 2u);
}

// The computer wakes while the settings window is open, or the login
// manager tells of the wake: nothing starts under the window; the first open
// tick afterwards makes up for the time, once.
TEST_F(ScheduleDriverTest, AWakeWhileBusyIsMadeUpAfterwards) {
    dm->Config.Hora1 = "08:00";
    CatchUpFrom(At(15, 7, 0));
    Start(At(15, 7, 30));
    TickAt(At(15, 7, 30, 1));
    EXPECT_TRUE(owner.runs.empty());
    driver->SetBusy(true);
    EXPECT_EQ(TickAfterSleep(At(15, 9, 0)), ScheduleDriver::TTickResult::Nothing);
    EXPECT_EQ(TickAt(At(15, 9, 0) + 900ms), ScheduleDriver::TTickResult::Nothing);
    driver->SetBusy(false);
    EXPECT_EQ(TickAt(At(15, 9, 0) + 1800ms), ScheduleDriver::TTickResult::RunStarted);
    EXPECT_EQ(owner.runs, std::vector<std::string>{CatchUpRunLine(At(15, 8, 0))});
    FinishRun(At(15, 9, 1));
    EXPECT_EQ(TickThrough(At(15, 9, 2), At(15, 9, 4)), 0);

    // A wake the login manager told of, without a jump of the wall clock.
    dm->Config.Hora1 = "10:00";
    driver->SettingsChanged(At(15, 9, 5));
    TickAt(At(15, 10, 0, 30)); // 10:00:00 itself passed without a tick
    EXPECT_EQ(owner.runs.size(), 1u);
    driver->ComputerResumed();
    EXPECT_EQ(TickAt(At(15, 10, 0, 31)), ScheduleDriver::TTickResult::RunStarted);
    EXPECT_EQ(owner.runs.back(), CatchUpRunLine(At(15, 10, 0)));
}

// Nothing is made up with the catch-up off, after a run later than the
// time, when the program starts before the time, or when the run is refused
// (never twice for the same time).
TEST_F(ScheduleDriverTest, NoCatchUpWithoutAMissedTime) {
    struct Case {
        const char *name;
        bool enabled;
        TDateTime lastRun, start;
    } cases[] = {
        {"off", false, At(14, 20, 0), At(15, 9, 0)},
        {"a run after the time", true, At(15, 8, 5), At(15, 9, 0)},
        {"started before the time", true, At(15, 7, 0), At(15, 7, 30)},
    };
    dm->Config.Hora1 = "08:00";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetCatchUpEnabled(ProgramIni(), c.enabled);
        ProgramIni().WriteDateTime("Config", "UltimoBackup", c.lastRun);
        owner.runs.clear();
        Start(c.start);
        TickAt(c.start + 1s);
        EXPECT_TRUE(owner.runs.empty());
    }
    owner.acceptRuns = false;
    owner.asked.clear();
    CatchUpFrom(At(14, 20, 0));
    Start(At(15, 9, 0));
    TickAfterSleep(At(15, 10, 0));
    TickAt(At(15, 10, 0) + 900ms);
    EXPECT_EQ(owner.asked, std::vector<std::string>{"run " + CatchUpRunLine(At(15, 8, 0))});
}

// A good run 5 days ago, then failed runs: the warning is told at the start
// with its notice once that day (not at the 10-minute tick, not after a
// restart); the next day once more; a notice that could not be delivered is
// asked again; threshold 0 hides it; a good run ends it.
TEST_F(ScheduleDriverTest, TheOverdueWarningAndItsNoticeOnceADay) {
    const TDateTime now = At(15, 10, 0);
    {
        SetClockForTesting([t = now - 5 * 24h - 1h] { return t; });
        dm->WriteHistory("bom", "", TRunSummary{});
        SetClockForTesting([t = now - 24h] { return t; });
        TRunSummary failed;
        failed.Erros = 2;
        dm->WriteHistory("com erros", "", failed);
        SetClockForTesting({});
    }
    const std::string warning = "Nenhum backup sem erros há 5 dias!";
    Start(now);
    EXPECT_EQ(owner.warning_, warning);
    EXPECT_EQ(driver->OverdueWarning(), warning);
    EXPECT_EQ(owner.notices, std::vector<std::string>{warning});
    EXPECT_EQ(ProgramIni().ReadString("Config", "AvisoSemBackupData"), DateStamp(now));

    driver->OverdueTick(now + 3h);
    EXPECT_EQ(owner.notices.size(), 1u);
    Start(now + 4h); // a restart that day
    EXPECT_EQ(owner.warning_, warning);
    EXPECT_EQ(owner.notices.size(), 1u);

    driver->OverdueTick(now + 24h);
    EXPECT_EQ(owner.warning_, "Nenhum backup sem erros há 6 dias!");
    EXPECT_EQ(owner.notices.size(), 2u);
    driver->OverdueNoticeNotDelivered();
    EXPECT_EQ(ProgramIni().ReadString("Config", "AvisoSemBackupData"), DateStamp(now));
    driver->OverdueTick(now + 24h + 10min);
    EXPECT_EQ(owner.notices.size(), 3u) << "the notice that did not go is asked again";
    driver->OverdueTick(now + 24h + 20min);
    EXPECT_EQ(owner.notices.size(), 3u);

    SetOverdueWarningDays(ProgramIni(), 0);
    driver->SettingsChanged(now + 25h);
    EXPECT_EQ(owner.warning_, "");
    ProgramIni().DeleteKey("Config", "AvisarSemBackupDias");
    driver->OverdueTick(now + 25h);
    EXPECT_EQ(owner.warning_, "Nenhum backup sem erros há 6 dias!");

    // During a run nothing is read; the run's end looks again, without a notice.
    driver->RunStarted();
    owner.warning_ = "(not looked at)";
    driver->OverdueTick(now + 26h);
    EXPECT_EQ(owner.warning_, "(not looked at)");
    FinishRun(now + 26h);
    EXPECT_EQ(owner.warning_, "");
    EXPECT_EQ(owner.notices.size(), 3u);
}

// Without any run the installation's age counts: the database was made now.
TEST_F(ScheduleDriverTest, AFreshInstallationWarnsOnlyOnceItIsOld) {
    const std::optional<TDateTime> created = dm->CreationMoment();
    ASSERT_TRUE(created);
    Start(*created + 1h);
    EXPECT_EQ(owner.warning_, "");
    EXPECT_TRUE(owner.notices.empty());
    driver->OverdueTick(*created + 3 * 24h + 1h);
    EXPECT_EQ(owner.warning_, "Nenhum backup sem erros há 3 dias!");
    EXPECT_EQ(owner.notices.size(), 1u);
}

// The update tick: a check every two hours while idle, its stamp in
// ROZoruza.ini; none while busy, during a run or while one is in progress;
// a failed check takes the stamp out; ready files install at once when
// idle, after the run that was active, or once the busy window is closed;
// an install that cannot start lets runs go on.
TEST_F(ScheduleDriverTest, TheUpdateCheckAndTheInstallThatWaitsForTheRun) {
    const TDateTime now = At(15, 10, 0);
    Start(now);
    driver->UpdateTick(now);
    EXPECT_EQ(owner.updateChecks, 1);
    EXPECT_EQ(ProgramIni().ReadDateTime("Config", "LastUpdate", TDateTime{}), now);
    driver->UpdateTick(now + 15s);
    EXPECT_EQ(owner.updateChecks, 1) << "a check in progress";
    EXPECT_FALSE(driver->RequestUpdateCheck(now + 20s));
    driver->UpdateCheckFinished(UpdateOutcome::UpToDate);
    driver->UpdateTick(now + 1h);
    EXPECT_EQ(owner.updateChecks, 1) << "two hours between checks";

    driver->SetBusy(true);
    driver->UpdateTick(now + 2h);
    EXPECT_FALSE(driver->RequestUpdateCheck(now + 2h));
    driver->SetBusy(false);
    driver->RunStarted();
    driver->UpdateTick(now + 2h);
    EXPECT_EQ(owner.updateChecks, 1);
    driver->RunFinished(now + 2h);
    driver->UpdateTick(now + 2h + 15s);
    EXPECT_EQ(owner.updateChecks, 2);
    driver->UpdateCheckFinished(UpdateOutcome::Failed);
    EXPECT_FALSE(ProgramIni().ValueExists("Config", "LastUpdate")) << "the next start checks at once";
    driver->UpdateTick(now + 2h + 30s);
    EXPECT_EQ(owner.updateChecks, 2) << "this process still waits two hours";

    // Ready while a run is active: it waits, runs are refused, the end of the run installs.
    EXPECT_TRUE(driver->RequestUpdateCheck(now + 3h));
    driver->RunStarted();
    owner.asked.clear();
    driver->UpdateCheckFinished(UpdateOutcome::FilesReady);
    EXPECT_EQ(owner.asked, std::vector<std::string>{"waits"});
    EXPECT_TRUE(driver->UpdateInstallPending());
    EXPECT_EQ(owner.installs, 0);
    driver->RunFinished(now + 3h + 1min);
    EXPECT_EQ(owner.installs, 1);

    // Ready under the settings window: the update tick after it installs.
    owner.installStarts = false;
    driver->UpdateCheckFinished(UpdateOutcome::FilesReady); // (the earlier install is under way)
    EXPECT_EQ(owner.installs, 2);
    EXPECT_FALSE(driver->UpdateInstallPending()) << "an install that did not start is forgotten";
    EXPECT_TRUE(driver->RequestUpdateCheck(now + 6h));
    driver->SetBusy(true);
    driver->UpdateCheckFinished(UpdateOutcome::FilesReady);
    EXPECT_EQ(owner.installs, 2);
    driver->SetBusy(false);
    SetCatchUpEnabled(ProgramIni(), true);
    ProgramIni().WriteDateTime("Config", "UltimoBackup", now - 48h);
    owner.runs.clear();
    EXPECT_FALSE(driver->CatchUp(now + 6h)) << "no catch-up while an update waits";
    driver->UpdateTick(now + 6h + 15s);
    EXPECT_EQ(owner.installs, 3);
    EXPECT_TRUE(owner.runs.empty());
}

// One Tick for an owner with one timer: the update tick every 15 s and the
// overdue tick every 10 minutes of the steady clock.
TEST_F(ScheduleDriverTest, OneTickDrivesTheSlowerTicksByTheSteadyClock) {
    dm->Config.Hora1 = "";
    Start(At(15, 10, 0));
    owner.warning_ = "(not looked at)";
    for (int i = 0; i < 16; ++i)
        driver->Tick(At(15, 10, 0) + i * 900ms, steady + i * 900ms);
    EXPECT_EQ(owner.updateChecks, 0) << "the first update tick comes 15 s after the first tick";
    driver->Tick(At(15, 10, 0) + 15s, steady + 15s);
    EXPECT_EQ(owner.updateChecks, 1);
    EXPECT_EQ(owner.warning_, "(not looked at)");
    driver->Tick(At(15, 10, 10), steady + 10min);
    EXPECT_EQ(owner.warning_, "");
}
