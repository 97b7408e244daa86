/*
 * Checks when a scheduled backup is due, which configured time comes next and when an update check
 * may run. Moments are passed in as arguments, so the tests need no real clock and no waiting. A
 * tick goes to IsBackupDue with a gate; after a true answer the caller reports the end of the run
 * through RunFinished, and the schedule remembers both for later ticks. Drive plays that loop for
 * whole stretches of time, while other tests place single ticks by hand. The update check tests do
 * the same with a stamp kept in an ini file and, for UpdateCheckStamp, in the object too.
 */
#include "app/BackupSchedule.h"

#include "settings/Dm.h"
#include "support/TestDir.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace rz;
using namespace std::chrono_literals;

namespace {

// The milliseconds are added after the conversion, so they may carry over: second 0 with 1000ms is
// second 1 of the same minute.
TDateTime At(int year, int month, int day, int hour, int minute, int second,
             std::chrono::milliseconds ms = 0ms) {
    return FromLocal({year, month, day, hour, minute, second, 0}) + ms;
}

// A 15 December 2026 moment.
TDateTime Today(int hour, int minute, int second, std::chrono::milliseconds ms = 0ms) {
    return At(2026, 12, 15, hour, minute, second, ms);
}

// Gate with default values, under which the tests expect a due time to fire.
constexpr TScheduleGate Open{};

// Drives the schedule like the window's timer: a tick every 900 ms from
// `from` to `to`; a due tick starts a run that lasts `runLength`, during which
// the ticks see the running flag. Returns the moments that fired.
std::vector<TDateTime> Drive(BackupSchedule &schedule, TDateTime from, TDateTime to,
                             std::chrono::milliseconds runLength = 0ms) {
    // The loop stops at 100 entries, so a schedule that fired on every tick would fail the size
    // checks instead of filling the vector for the whole period.
    std::vector<TDateTime> fired;
    bool running = false;
    TDateTime runEnds{};
    for (TDateTime now = from; now <= to && fired.size() < 100; now += 900ms) {
        // The end of a run is handled before the due check of the same tick, so that check already
        // sees the gate open. The schedule is told runEnds, not now: the run may have ended up to
        // 900 ms before the tick that notices it.
        if (running && now >= runEnds) {
            schedule.RunFinished(runEnds);
            running = false;
        }
        if (schedule.IsBackupDue(now, {false, running})) {
            fired.push_back(now);
            // Set even for a run of zero length, so RunFinished is called at the following tick
            // with the firing moment itself.
            running = true;
            runEnds = now + runLength;
        }
    }
    return fired;
}

} // namespace

// The text must be exactly five characters with leading zeros, and hour and minute must be in
// range: 23:59 is the last valid time and 24:00 is refused. Anything else gives nullopt, with no
// trimming or repair.
TEST(BackupSchedule, OnlyTwoDigitsColonTwoDigitsOfARealTimeOfDayIsATime) {
    struct Case {
        const char *text;
        std::optional<TScheduleTime> time;
    } cases[] = {
        {"08:30", TScheduleTime{8, 30}}, {"00:00", TScheduleTime{0, 0}}, {"23:59", TScheduleTime{23, 59}},
        {"25:00", std::nullopt},         {"24:00", std::nullopt},        {"12:60", std::nullopt},
        {"8:3", std::nullopt},           {"8:30", std::nullopt},         {" 8:30", std::nullopt},
        {"08:30 ", std::nullopt},        {"108:30", std::nullopt},       {"", std::nullopt},
        {"  :  ", std::nullopt},         {"__:__", std::nullopt},        {"ab:cd", std::nullopt},
        {"08.30", std::nullopt},         {"0830", std::nullopt},         {"08:3a", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseScheduleTime(c.text), c.time) << '"' << c.text << '"';
}

// Ticks 900 ms apart cannot step over a whole second. From 8:29:50 with phase 0, the eleventh step
// lands on 8:29:59.900 and the twelfth on 8:30:00.800, which fires. The four phases each put one
// tick in the second; two ticks in it are covered by the next test.
TEST(BackupSchedule, ATimeFiresOnceWithinItsSecondWhateverThePhaseOfTheTicks) {
    for (const auto phase : {0ms, 1ms, 450ms, 899ms}) {
        for (const auto runLength : {0ms, 200ms, 5000ms}) {
            BackupSchedule schedule({"08:30", "", "", ""});
            const auto fired = Drive(schedule, Today(8, 29, 50, phase), Today(8, 30, 20), runLength);
            ASSERT_EQ(fired.size(), 1u) << "phase " << phase.count() << " run " << runLength.count();
            EXPECT_GE(fired[0], Today(8, 30, 0));
            EXPECT_LT(fired[0], Today(8, 30, 1));
        }
    }
}

// Both ticks see an open gate and no RunFinished comes between them, so only the schedule's own
// memory of the time it fired can refuse the second one.
TEST(BackupSchedule, TwoTicksInTheFiringSecondFireOnceEvenWithoutTheRunEnding) {
    BackupSchedule schedule({"08:30", "", "", ""});
    EXPECT_TRUE(schedule.IsBackupDue(Today(8, 30, 0, 50ms), Open));
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 30, 0, 950ms), Open));
}

// RunFinished must not wipe the memory of the fired time. The run ends 10 ms after it began, and
// the tick at 910 ms still lies in the firing second.
TEST(BackupSchedule, ARunRefusedAtOnceDoesNotFireAgainInTheSameSecond) {
    BackupSchedule schedule({"08:30", "", "", ""});
    ASSERT_TRUE(schedule.IsBackupDue(Today(8, 30, 0, 10ms), Open));
    schedule.RunFinished(Today(8, 30, 0, 20ms));
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 30, 0, 910ms), Open));
}

// A time counts only from its full minute up to one second later. The ticks fall 500 ms before
// that second and 100 ms after it, and no later tick makes up for it here.
TEST(BackupSchedule, AClockJumpOverTheFiringSecondStartsNothing) {
    BackupSchedule schedule({"08:30", "", "", ""});
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 29, 59, 500ms), Open));
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 30, 1, 100ms), Open));
    EXPECT_TRUE(Drive(schedule, Today(8, 30, 1, 100ms), Today(8, 35, 0)).empty());
}

// The first tick in the second is 8:30:00.700, so the run of 130 s ends at 8:32:10.700. The time
// 8:31 passed under a closed gate and is dropped, not queued.
TEST(BackupSchedule, ARunLastingPastTheNextTimeDoesNotFireItAfterwards) {
    BackupSchedule schedule({"08:30", "08:31", "", ""});
    const auto fired = Drive(schedule, Today(8, 29, 58), Today(8, 33, 0), 130s);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_LT(fired[0], Today(8, 30, 1));
}

// The run ends at 8:31:00.100, within the second of the second time. At 8:31:00.600 the gate is
// open and 8:31 has not fired, yet the tick is refused because the run ended only 500 ms ago. At
// 8:31:01.200 the second is over, so that time is lost.
TEST(BackupSchedule, ARunEndingInsideTheNextTimesSecondLeavesItUnfiredAfterThePause) {
    BackupSchedule schedule({"08:30", "08:31", "", ""});
    ASSERT_TRUE(schedule.IsBackupDue(Today(8, 30, 0, 100ms), Open));
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 31, 0, 50ms), {false, true}));
    schedule.RunFinished(Today(8, 31, 0, 100ms));
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 31, 0, 600ms), Open));
    EXPECT_FALSE(schedule.IsBackupDue(Today(8, 31, 1, 200ms), Open));
}

TEST(BackupSchedule, TheClosedGateSkipsTheTimeWithoutPostponingIt) {
    // Either flag alone closes the gate, as do both together.
    const TScheduleGate closed[] = {{true, false}, {false, true}, {true, true}};
    for (const TScheduleGate gate : closed) {
        BackupSchedule schedule({"08:30", "", "", ""});
        EXPECT_FALSE(schedule.IsBackupDue(Today(8, 30, 0, 100ms), gate)) << gate.Busy << gate.Running;
        // 1000ms makes this 8:30:01, the first moment outside the firing second.
        EXPECT_FALSE(schedule.IsBackupDue(Today(8, 30, 0, 1000ms), gate));
        EXPECT_TRUE(Drive(schedule, Today(8, 30, 1), Today(8, 40, 0)).empty());
        // The gate opening while the second lasts still lets it fire.
        BackupSchedule late({"08:30", "", "", ""});
        // A refusal by the gate must not mark the time as fired, or the tick 800 ms later would be
        // refused too.
        EXPECT_FALSE(late.IsBackupDue(Today(8, 30, 0, 100ms), gate));
        EXPECT_TRUE(late.IsBackupDue(Today(8, 30, 0, 900ms), Open));
    }
}

// What the schedule remembers has to include the date: the same "00:00" must fire again on the
// next day. It also stands in the last of the four fields, with the others empty.
TEST(BackupSchedule, MidnightFiresEveryDay) {
    BackupSchedule schedule({"", "", "", "00:00"});
    EXPECT_FALSE(schedule.IsBackupDue(At(2026, 12, 31, 23, 59, 59, 500ms), Open));
    EXPECT_TRUE(schedule.IsBackupDue(At(2027, 1, 1, 0, 0, 0, 400ms), Open));
    schedule.RunFinished(At(2027, 1, 1, 0, 3, 0));
    EXPECT_TRUE(schedule.IsBackupDue(At(2027, 1, 2, 0, 0, 0, 100ms), Open));
}

// Two times one minute apart on either side of midnight must both fire, on 28 and 29 February 2028
// and again into 1 March. The first run ends 20 seconds before the next time, so it does not hold
// that one back.
TEST(BackupSchedule, TheLastMinuteOfAMonthAndTheLeapDayFire) {
    BackupSchedule schedule({"23:59", "", "00:00", ""});
    EXPECT_TRUE(schedule.IsBackupDue(At(2028, 2, 28, 23, 59, 0, 300ms), Open));
    schedule.RunFinished(At(2028, 2, 28, 23, 59, 40));
    EXPECT_TRUE(schedule.IsBackupDue(At(2028, 2, 29, 0, 0, 0, 200ms), Open));
    schedule.RunFinished(At(2028, 2, 29, 0, 1, 0));
    // 100 ms before the minute is still too early; the time is not rounded.
    EXPECT_FALSE(schedule.IsBackupDue(At(2028, 2, 29, 23, 58, 59, 900ms), Open));
    EXPECT_TRUE(schedule.IsBackupDue(At(2028, 2, 29, 23, 59, 0, 100ms), Open));
    schedule.RunFinished(At(2028, 2, 29, 23, 59, 30));
    EXPECT_TRUE(schedule.IsBackupDue(At(2028, 3, 1, 0, 0, 0, 500ms), Open));
}

// Wrapping the hour would turn 25:00 into 01:00, and carrying the minutes would turn 12:60 into
// 13:00. "8:3" gets two ticks, as it could be taken for 08:03 or for 08:30.
TEST(BackupSchedule, MalformedTimesNeverFire) {
    // Each tick falls where a careless reading of the text would fire.
    struct Case {
        const char *text;
        TDateTime tick;
    } cases[] = {
        {"25:00", Today(1, 0, 0)},   {"24:00", Today(0, 0, 0)},   {"12:60", Today(13, 0, 0)},
        {"8:3", Today(8, 3, 0)},     {"8:3", Today(8, 30, 0)},    {"8:30", Today(8, 30, 0)},
        {"108:30", Today(8, 30, 0)}, {"08:30 ", Today(8, 30, 0)}, {"", Today(0, 0, 0)},
        {"  :  ", Today(0, 0, 0)},   {"ab:cd", Today(0, 0, 0)},   {"08.30", Today(8, 30, 0)},
    };
    for (const Case &c : cases) {
        BackupSchedule schedule({c.text, c.text, c.text, c.text});
        // The extra 100 ms put the tick well inside the second in which a valid time would fire.
        EXPECT_FALSE(schedule.IsBackupDue(c.tick + 100ms, Open)) << '"' << c.text << '"';
        EXPECT_FALSE(schedule.NextScheduledTime(c.tick).has_value()) << '"' << c.text << '"';
    }
}

// Two equal fields make one moment, so the second must not fire after the first run ends.
TEST(BackupSchedule, EqualTimesFireOnceAndEveryConfiguredFieldCounts) {
    BackupSchedule twice({"08:30", "08:30", "", ""});
    EXPECT_EQ(Drive(twice, Today(8, 29, 58), Today(8, 30, 5)).size(), 1u);

    BackupSchedule four({"06:00", "12:00", "18:00", "23:45"});
    // This plays almost 18 hours, about 71 000 ticks, and expects one firing for each of the four
    // fields.
    const auto fired = Drive(four, Today(5, 59, 59), Today(23, 46, 0));
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_LT(fired[3], Today(23, 45, 1));
    EXPECT_GE(fired[3], Today(23, 45, 0));
}

// A default-constructed schedule has no times and stays silent. After SetTimes no restart or
// warm-up tick is needed, and Hora3 must arrive at index 2, the third place.
TEST(BackupSchedule, NewTimesTakeEffectAtTheNextTick) {
    BackupSchedule schedule;
    EXPECT_FALSE(schedule.IsBackupDue(Today(9, 0, 0), Open));
    TConfigRow config;
    config.Hora3 = "09:01";
    schedule.SetTimes(ScheduleTimesOf(config));
    EXPECT_EQ(schedule.Times()[2], "09:01");
    EXPECT_TRUE(schedule.IsBackupDue(Today(9, 1, 0), Open));
}

// The order of the fields does not matter and malformed ones are passed over. At exactly 08:30:00
// the answer is already the next time, 21:00, or 08:30 of the next day if no other is set. With no
// valid time there is no answer.
TEST(BackupSchedule, NextScheduledTimeIsTheFirstConfiguredTimeStrictlyAfterNow) {
    struct Case {
        TScheduleTimes times;
        TDateTime now;
        std::optional<TDateTime> next;
    } cases[] = {
        {{"08:30", "21:00", "", ""}, Today(7, 0, 0), Today(8, 30, 0)},
        {{"21:00", "08:30", "", ""}, Today(7, 0, 0), Today(8, 30, 0)},
        {{"08:30", "21:00", "", ""}, Today(8, 29, 59, 999ms), Today(8, 30, 0)},
        {{"08:30", "21:00", "", ""}, Today(8, 30, 0), Today(21, 0, 0)},
        {{"08:30", "21:00", "", ""}, Today(22, 0, 0), At(2026, 12, 16, 8, 30, 0)},
        {{"08:30", "", "", ""}, Today(8, 30, 0), At(2026, 12, 16, 8, 30, 0)},
        {{"25:00", "", "08:30", "x"}, Today(9, 0, 0), At(2026, 12, 16, 8, 30, 0)},
        {{"", "00:00", "", ""}, At(2026, 12, 31, 23, 59, 30), At(2027, 1, 1, 0, 0, 0)},
        {{"06:00", "", "", ""}, At(2027, 2, 28, 23, 0, 0), At(2027, 3, 1, 6, 0, 0)},
        {{"06:00", "", "", ""}, At(2028, 2, 28, 23, 0, 0), At(2028, 2, 29, 6, 0, 0)},
        {{"06:00", "", "", ""}, At(2028, 2, 29, 6, 0, 0), At(2028, 3, 1, 6, 0, 0)},
        {{"23:59", "", "", ""}, At(2026, 11, 30, 23, 59, 0), At(2026, 12, 1, 23, 59, 0)},
        {{"23:59", "", "", ""}, At(2026, 11, 30, 23, 58, 59, 999ms), At(2026, 11, 30, 23, 59, 0)},
        {{"", "", "", ""}, Today(7, 0, 0), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto next = NextScheduledTime(c.times, c.now);
        EXPECT_EQ(next.has_value(), c.next.has_value()) << DateTimeText(c.now);
        // EXPECT_EQ does not stop the test, so both values are checked before they are
        // dereferenced.
        if (next && c.next) {
            EXPECT_EQ(DateTimeText(*next), DateTimeText(*c.next)) << DateTimeText(c.now);
        }
        // The member function has to give the same answer as the free one for its own times.
        EXPECT_EQ(BackupSchedule(c.times).NextScheduledTime(c.now), next);
    }
}

// The distance to the last check counts in both directions: a stamp two hours ahead, as after the
// clock was set back, is due like one two hours old, so it cannot block checks for long. Having no
// stamp means due, but a closed gate wins over everything.
TEST(UpdateCheckSchedule, DueAfterTwoWholeHoursEitherWayAndNeverWhileClosed) {
    const TDateTime now = Today(10, 0, 0);
    struct Case {
        std::optional<TDateTime> last;
        TScheduleGate gate;
        bool due;
    } cases[] = {
        {std::nullopt, Open, true},       {now - 2h, Open, true},
        {now - 2h + 1ms, Open, false},    {now - 30min, Open, false},
        {now - 26h, Open, true},          {now + 1h + 59min, Open, false},
        {now + 2h, Open, true},           {std::nullopt, {true, false}, false},
        {now - 5h, {false, true}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsUpdateCheckDue(c.last, now, c.gate), c.due)
            << (c.last ? DateTimeText(*c.last) : "none") << " busy " << c.gate.Busy << " running "
            << c.gate.Running;
}

TEST(UpdateCheckSchedule, TheStampIsWrittenBeforeTheCheckSoTheNextWaitsTwoHours) {
    rz::test::TTestDir dir;
    TIniFile ini(dir / "ROZoruza.ini");
    const TDateTime now = Today(10, 0, 0);

    EXPECT_TRUE(ClaimUpdateCheck(ini, now, Open)); // no stamp yet
    EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 10:00:00");
    EXPECT_FALSE(ClaimUpdateCheck(ini, now + 15s, Open));
    EXPECT_FALSE(ClaimUpdateCheck(ini, now + 1h + 59min + 59s, Open));
    EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 10:00:00");
    // Three hours have passed, but the gate is closed, so the claim fails and leaves the stamp
    // alone. The claim below at two hours succeeds for that reason.
    EXPECT_FALSE(ClaimUpdateCheck(ini, now + 3h, {true, false}));
    EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 10:00:00");
    EXPECT_TRUE(ClaimUpdateCheck(ini, now + 2h, Open));
    EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 12:00:00");

    // A stamp that cannot be read counts as none: this claim succeeds one second after the
    // previous one and writes a proper date again.
    ini.WriteString("Config", "LastUpdate", "not a date");
    EXPECT_TRUE(ClaimUpdateCheck(ini, now + 2h + 1s, Open));
    EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 12:00:01");
}

// A check that found nothing to say (failed, or refused what it found)
// leaves no stamp for the next start of the program, which then checks at
// once; the process that made it still waits two hours.
TEST(UpdateCheckSchedule, AFailedCheckLeavesNoStampForTheNextStart) {
    rz::test::TTestDir dir;
    const TDateTime now = Today(10, 0, 0);
    {
        TIniFile ini(dir / "ROZoruza.ini");
        UpdateCheckStamp stamp;
        EXPECT_TRUE(stamp.Claim(ini, now, Open));
        EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 10:00:00");
        // A result of false removes the stamp from the ini, but the object keeps the moment of its
        // claim. That memory refuses the next two claims, although the file no longer holds a
        // date.
        stamp.Finished(ini, false);
        EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "");
        EXPECT_FALSE(stamp.Claim(ini, now + 15s, Open)) << "a failed check is retried every tick";
        EXPECT_FALSE(stamp.Claim(ini, now + 1h + 59min, Open));
        EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "");
        EXPECT_TRUE(stamp.Claim(ini, now + 2h, Open));
        stamp.Finished(ini, true); // up to date: the stamp stays
        EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "15/12/2026 12:00:00");
        // The TIniFile opened below must find the 12:00:00 stamp in the file, so the changes are
        // written out first.
        ini.UpdateFile();
    }
    // The next start after a concluded check waits; after a failed one it checks at once.
    TIniFile ini(dir / "ROZoruza.ini");
    UpdateCheckStamp next;
    EXPECT_FALSE(next.Claim(ini, now + 2h + 5min, Open));
    // A check asked for by hand that fails takes the stamp out as well, and counts in this process.
    next.Started(now + 2h + 6min);
    // Started was given the moment directly, without a claim, and the failed end takes out the
    // 12:00:00 stamp that an earlier check had left.
    next.Finished(ini, false);
    EXPECT_EQ(ini.ReadString("Config", "LastUpdate"), "");
    EXPECT_FALSE(next.Claim(ini, now + 2h + 7min, Open));
    // A new object has no memory and the ini has no stamp, so this claim succeeds at the same
    // moment at which next was refused.
    UpdateCheckStamp restarted;
    EXPECT_TRUE(restarted.Claim(ini, now + 2h + 7min, Open));
}
