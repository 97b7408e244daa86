// The warning that no backup without errors exists for days: its threshold,
// what resets it (from the real history table), and its once-a-day notice.
#include "app/BackupOverdueWarning.h"

#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/SettingsFixture.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <optional>

using namespace rz;
using namespace std::chrono_literals;

namespace {

// Moments in December 2026, in local time; a test's days can be subtracted by eye, since no month
// boundary lies between them.
TDateTime At(int day, int hour, int minute = 0) {
    return FromLocal({2026, 12, day, hour, minute, 0, 0});
}

} // namespace

// Each case gives the last good run and the installation relative to 15 December, 10:00. The count
// is cut down to whole days and compared with the threshold: 71 hours make 2 days and stay silent
// at 3, 72 hours make 3, and 252 hours, ten and a half days, are shown as 10.
TEST(BackupOverdueWarning, WholeDaysSinceTheLastGoodRunOrTheInstallation) {
    const TDateTime now = At(15, 10);
    struct Case {
        const char *name;
        // Empty means that there was never a good run; the count then starts at the installation.
        // From 1 December, 08:00, that is 14 days and 2 hours, shown as 14. With both empty there
        // is nothing to count from and no warning.
        std::optional<TDateTime> lastGood;
        std::optional<TDateTime> installed;
        // Zero turns the warning off, even after 720 hours, which is 30 days.
        int threshold;
        std::string expected;
    } cases[] = {
        {"2 days 23 hours: not yet", now - 71h, At(1, 8), 3, ""},
        {"3 days", now - 72h, At(1, 8), 3, "Nenhum backup sem erros há 3 dias!"},
        {"ten and a half days", now - 252h, At(1, 8), 3, "Nenhum backup sem erros há 10 dias!"},
        {"a good run yesterday", now - 26h, At(1, 8), 3, ""},
        {"off", now - 720h, At(1, 8), 0, ""},
        {"one day", now - 25h, At(1, 8), 1, "Nenhum backup sem erros há 1 dias!"},
        {"none ever, installed 14 days ago", std::nullopt, At(1, 8), 3,
         "Nenhum backup sem erros há 14 dias!"},
        {"none ever, installed 2 days 23 hours ago", std::nullopt, now - 71h, 3, ""},
        {"none ever, installation unknown", std::nullopt, std::nullopt, 3, ""},
        {"a good run in the future (clock set back)", now + 48h, At(1, 8), 1, ""},
        {"the installation does not count once a good run exists", now - 24h, At(1, 8), 3, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OverdueWarning(c.lastGood, c.installed, c.threshold, now), c.expected) << c.name;
}

// Whole days are counted in elapsed time, across the end of a year and of
// February in a leap year and not, to the second.
TEST(BackupOverdueWarning, WholeDaysAcrossDateEdges) {
    auto moment = [](int year, int month, int day, int hour, int minute, int second) {
        return FromLocal({year, month, day, hour, minute, second, 0});
    };
    // The cases around a new year and 1 March come in pairs one second apart: exactly 72 hours
    // warns, 71:59:59 doesn't. In 2028 the three days back from 1 March reach 27 February because
    // of the 29th; in 2027 they reach the 26th.
    struct Case {
        TDateTime lastGood, now;
        std::string expected;
    } cases[] = {
        {moment(2026, 12, 29, 0, 0, 0), moment(2027, 1, 1, 0, 0, 0), "Nenhum backup sem erros há 3 dias!"},
        {moment(2026, 12, 29, 0, 0, 1), moment(2027, 1, 1, 0, 0, 0), ""},
        {moment(2026, 12, 28, 23, 59, 59), moment(2026, 12, 31, 23, 59, 59),
         "Nenhum backup sem erros há 3 dias!"},
        {moment(2028, 2, 27, 10, 0, 0), moment(2028, 3, 1, 10, 0, 0), "Nenhum backup sem erros há 3 dias!"},
        {moment(2028, 2, 27, 10, 0, 1), moment(2028, 3, 1, 10, 0, 0), ""},
        {moment(2027, 2, 26, 10, 0, 0), moment(2027, 3, 1, 10, 0, 0), "Nenhum backup sem erros há 3 dias!"},
        {moment(2027, 2, 26, 10, 0, 1), moment(2027, 3, 1, 10, 0, 0), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OverdueWarning(c.lastGood, std::nullopt, 3, c.now), c.expected)
            << DateTimeText(c.lastGood) << " → " << DateTimeText(c.now);

    // The notice's calendar day turns at midnight of the last day of a year and of 28 and 29 February.
    test::TProgramFolder folder;
    TIniFile ini(folder / "ROZoruza.ini");
    for (const auto &[before, after] :
         {std::pair{moment(2026, 12, 31, 23, 59, 59), moment(2027, 1, 1, 0, 0, 0)},
          std::pair{moment(2028, 2, 28, 23, 59, 59), moment(2028, 2, 29, 0, 0, 0)},
          std::pair{moment(2028, 2, 29, 23, 59, 59), moment(2028, 3, 1, 0, 0, 0)}}) {
        // The result isn't checked because it depends on the pass before: the second pass ends by
        // claiming 29 February 2028, the very day the third begins with. The call is there to make
        // sure that `before`'s day is claimed.
        ClaimOverdueNotice(ini, before);
        EXPECT_FALSE(ClaimOverdueNotice(ini, before)) << DateTimeText(before);
        EXPECT_TRUE(ClaimOverdueNotice(ini, after)) << DateTimeText(after);
    }
}

TEST(BackupOverdueWarning, TheThresholdIsThreeDaysUntilSetAndStaysInItsRange) {
    test::TProgramFolder folder;
    TIniFile ini(folder / "ROZoruza.ini");
    EXPECT_EQ(OverdueWarningDays(ini), 3);
    // Values outside 0 to 365 are brought to the nearest end, so 900 reads as 365 and -2 as 0;
    // text that isn't a number falls back to 3, the same as a missing key.
    for (auto [stored, read] :
         {std::pair{"0", 0}, {"7", 7}, {"365", 365}, {"900", 365}, {"-2", 0}, {"x", 3}}) {
        ini.WriteString("Config", "AvisarSemBackupDias", stored);
        EXPECT_EQ(OverdueWarningDays(ini), read) << stored;
    }
    SetOverdueWarningDays(ini, 10);
    EXPECT_EQ(ini.ReadString("Config", "AvisarSemBackupDias"), "10");
}

// The history decides: only a record with SUCESSO true resets the count.
TEST(BackupOverdueWarning, ARunWithErrorsDoesNotResetItAGoodRunDoes) {
    test::TProgramFolder folder;
    // Tdm is constructed below without a path, so the folder and its database are put in place
    // first.
    test::CreateBaselineDatabase(folder.Path());
    TIniFile ini(folder / "ROZoruza.ini");
    Tdm dm;
    const TDateTime now = At(15, 10);
    // A fresh installation: no record, the database made just now.
    ASSERT_TRUE(dm.CreationMoment().has_value());
    // The creation moment comes from the real clock, not from the fixed `now`, so it is compared
    // with the system time and given some slack.
    EXPECT_LT(std::chrono::abs(*dm.CreationMoment() - std::chrono::system_clock::now()), 10min);
    EXPECT_EQ(dm.LastRunWithoutErrors(), std::nullopt);

    // WriteHistory takes no time as an argument, so the clock is fixed at `when` for the duration
    // of the write. It is released right after, so that later calls don't run on a frozen clock.
    const auto record = [&dm](TDateTime when, int errors) {
        SetClockForTesting([when] { return when; });
        TRunSummary run;
        run.Erros = errors;
        dm.WriteHistory("mensagens", "", run);
        SetClockForTesting({});
    };
    record(At(10, 8), 0);
    record(At(12, 8), 2);
    record(At(14, 8), 1);
    // The later records, with 2 errors and with 1, don't move the date. From the 10th at 08:00 to
    // the 15th at 10:00 is 5 days and 2 hours, hence 5 in the warning; a threshold of 6 silences
    // it.
    EXPECT_EQ(dm.LastRunWithoutErrors(), At(10, 8));
    EXPECT_EQ(OverdueWarning(dm, ini, now), "Nenhum backup sem erros há 5 dias!");
    ini.WriteInteger("Config", "AvisarSemBackupDias", 6);
    EXPECT_EQ(OverdueWarning(dm, ini, now), "");
    ini.WriteInteger("Config", "AvisarSemBackupDias", 0);
    EXPECT_EQ(OverdueWarning(dm, ini, now), "");
    // Brings back the default of 3 days, on which the last check relies: from the 15th at 09:00 to
    // the 18th at 09:00 is exactly 72 hours.
    ini.DeleteKey("Config", "AvisarSemBackupDias");

    record(At(15, 9), 0);
    EXPECT_EQ(dm.LastRunWithoutErrors(), At(15, 9));
    EXPECT_EQ(OverdueWarning(dm, ini, now), "");
    EXPECT_EQ(OverdueWarning(dm, ini, At(18, 9)), "Nenhum backup sem erros há 3 dias!");
}

// The claim is kept in the settings file as the day in digits, so it outlasts the object that made
// it. The inner block writes the file and destroys its TIniFile; the second one can learn of the
// claim only from disk.
TEST(BackupOverdueWarning, TheNoticeIsClaimedOncePerCalendarDayAcrossRestarts) {
    test::TProgramFolder folder;
    {
        TIniFile ini(folder / "ROZoruza.ini");
        EXPECT_TRUE(ClaimOverdueNotice(ini, At(15, 9)));
        EXPECT_EQ(ini.ReadString("Config", "AvisoSemBackupData"), "20261215");
        for (TDateTime later : {At(15, 9, 10), At(15, 13), At(15, 23, 59)})
            EXPECT_FALSE(ClaimOverdueNotice(ini, later));
        ini.UpdateFile();
    }
    // The program started again the same day, then the next day.
    TIniFile ini(folder / "ROZoruza.ini");
    EXPECT_FALSE(ClaimOverdueNotice(ini, At(15, 23, 59)));
    // One minute after the refused claim at 23:59: what counts is the calendar day, not 24 hours
    // since the last notice.
    EXPECT_TRUE(ClaimOverdueNotice(ini, At(16, 0, 0)));
    EXPECT_FALSE(ClaimOverdueNotice(ini, At(16, 0, 10)));
    // A clock set back to an earlier day shows it again that day, once.
    EXPECT_TRUE(ClaimOverdueNotice(ini, At(14, 12)));
    // The claim on the 14th replaced the later day that was stored, so a second one on the 14th is
    // refused.
    EXPECT_FALSE(ClaimOverdueNotice(ini, At(14, 13)));
}
