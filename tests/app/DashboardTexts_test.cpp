/*
 * Checks the Portuguese status texts about backups: the date of the last one, its outcome, the
 * tray lines, the list of times and the free space at the destination. The date and the error
 * count come from the ini or from the caller, become a TBackupOutcome, and that value selects the
 * band and the tray line. Most tests are tables of input and exact expected text, spaces included,
 * so a changed wording has to be changed here too. The current moment is passed in wherever a text
 * depends on it.
 */
#include "app/DashboardTexts.h"

#include "app/RunProcedure.h"
#include "support/TestDir.h"
#include "toolkit/IniFile.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

using namespace rz;
using namespace std::chrono_literals;

namespace {
TDateTime At(int year, int month, int day, int hour, int minute, int second) {
    return FromLocal({year, month, day, hour, minute, second, 0});
}
} // namespace

// Calendar days decide, not elapsed hours: midnight of 14 December is 38 hours before now and
// still reads "Ontem", while one minute earlier gives the full date. That long form has two spaces
// after "às", the short ones have one.
TEST(DashboardTexts, LastBackupDateReadsTodayYesterdayOrTheFullDate) {
    const TDateTime now = At(2026, 12, 15, 14, 5, 30);
    const TDateTime newYear = At(2027, 1, 1, 0, 0, 0);
    // 2028 is a leap year, so the day before this one is 29 February.
    const TDateTime march = At(2028, 3, 1, 0, 0, 10);
    struct Case {
        std::optional<TDateTime> moment;
        TDateTime now;
        const char *text;
    } cases[] = {
        {std::nullopt, now, "Nenhum backup realizado!"},
        {At(2026, 12, 15, 14, 5, 0), now, "Hoje, às 14:05"},
        {At(2026, 12, 15, 0, 5, 0), now, "Hoje, às 00:05"},
        {At(2026, 12, 15, 0, 0, 0), now, "Hoje, às 00:00"},
        {At(2026, 12, 14, 23, 59, 59), now, "Ontem, às 23:59"},
        {At(2026, 12, 14, 0, 0, 0), now, "Ontem, às 00:00"},
        {At(2026, 12, 13, 23, 59, 0), now, "13/12/2026, às  23:59"},
        // At midnight the backup of one second before is already yesterday's.
        {At(2026, 12, 31, 23, 59, 59), newYear, "Ontem, às 23:59"},
        {newYear, newYear, "Hoje, às 00:00"},
        {At(2026, 12, 30, 23, 59, 59), newYear, "30/12/2026, às  23:59"},
        {At(2028, 2, 29, 8, 0, 0), march, "Ontem, às 08:00"},
        // A moment in the future (the clock set back) is today's or a full date.
        {At(2026, 12, 15, 18, 0, 0), now, "Hoje, às 18:00"},
        {At(2026, 12, 16, 9, 30, 0), now, "16/12/2026, às  09:30"},
        {At(2027, 12, 15, 14, 5, 0), now, "15/12/2027, às  14:05"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackupDateText(c.moment, c.now), c.text) << (c.moment ? DateTimeText(*c.moment) : "none");
}

// A missing key, an empty value, an unreadable one and the zero date all read as no backup yet;
// none of them may show up as a date.
TEST(DashboardTexts, LastBackupDateAtStartComesFromTheIniOrSaysNoneYet) {
    rz::test::TTestDir dir;
    TIniFile ini(dir / "ROZoruza.ini");
    const TDateTime now = At(2026, 12, 15, 9, 0, 0);
    struct Case {
        const char *stored; // nullptr: no key
        const char *text;
    } cases[] = {
        {nullptr, "Nenhum backup realizado!"},
        {"", "Nenhum backup realizado!"},
        {"30/12/1899 00:00:00", "Nenhum backup realizado!"}, // the zero date
        {"ontem", "Nenhum backup realizado!"},
        {"15/12/2026 08:45:12", "Hoje, às 08:45"},
        {"14/12/2026 23:59:59", "Ontem, às 23:59"},
        {"01/02/2025 07:03:00", "01/02/2025, às  07:03"},
    };
    for (const Case &c : cases) {
        // Every row sets or deletes the key itself, because the same ini serves all rows and would
        // otherwise carry over the value of the row before.
        if (c.stored)
            ini.WriteString("Config", "UltimoBackup", c.stored);
        else
            ini.DeleteKey("Config", "UltimoBackup");
        EXPECT_EQ(LastBackupDateText(ini, now), c.text) << (c.stored ? c.stored : "no key");
    }
}

// The done flag is looked at first: without a backup the count has no effect, even "3". After that
// only the exact text "0" is a success. "00" and " 0" would be zero as numbers but count as
// errors, as does an empty count, so an unclear value is not shown as a success.
TEST(DashboardTexts, OutcomeIsNoneBeforeTheFirstBackupThenSuccessOnlyForAnErrorCountOfExactlyZero) {
    // The two leading spaces belong to the expected text.
    const char *const success = "  Backup realizado com sucesso!";
    const char *const errors = "  Ocorreram erros no backup. Por favor, verifique!";
    struct Case {
        bool done;
        const char *count;
        TBackupOutcome outcome;
        const char *band;     // nullptr: no band
        const char *trayLine; // with the date text "Hoje, às 14:05" and the size "1,5 KB"
    } cases[] = {
        // A fresh installation: the kept count starts as "0", yet nothing succeeded.
        {false, "0", TBackupOutcome::NoBackup, nullptr, "Último backup: Nenhum backup realizado!"},
        {false, "3", TBackupOutcome::NoBackup, nullptr, "Último backup: Nenhum backup realizado!"},
        {true, "0", TBackupOutcome::Success, success, "Último backup: Hoje, às 14:05 (1,5 KB)"},
        {true, "1", TBackupOutcome::Errors, errors, "Erro no backup executado em Hoje, às 14:05"},
        {true, "12", TBackupOutcome::Errors, errors, "Erro no backup executado em Hoje, às 14:05"},
        {true, "", TBackupOutcome::Errors, errors, "Erro no backup executado em Hoje, às 14:05"},
        {true, "00", TBackupOutcome::Errors, errors, "Erro no backup executado em Hoje, às 14:05"},
        {true, " 0", TBackupOutcome::Errors, errors, "Erro no backup executado em Hoje, às 14:05"},
    };
    for (const Case &c : cases) {
        // Several checks follow for each row; the trace names the row in whichever of them fails.
        SCOPED_TRACE(std::string(c.done ? "done, " : "none, ") + '"' + c.count + '"');
        const TBackupOutcome outcome = BackupOutcome(c.done, c.count);
        EXPECT_EQ(outcome, c.outcome);
        const TBackupOutcomeBand band = BackupOutcomeBand(outcome);
        EXPECT_EQ(band.Shown, c.band != nullptr);
        // The Success flag of the band is false for NoBackup as well, so it says something about
        // errors only while Shown is true.
        EXPECT_EQ(band.Success, outcome == TBackupOutcome::Success);
        EXPECT_EQ(band.Text, c.band ? c.band : "");
        // The same date and size are passed for every outcome. The size appears only after a
        // success, and with no backup the date text is not used either.
        EXPECT_EQ(TrayLastBackupLine(outcome, "Hoje, às 14:05", "1,5 KB"), c.trayLine);
    }
}

// The date in UltimoBackup decides first whether there was a backup at all. Then the count in
// Erros goes before the window's own: "1" in the ini with "0" kept is an error, "0" with "4" kept
// is a success. The kept count decides when the key is missing.
TEST(DashboardTexts, KeptOutcomeFollowsTheLastRunOfEitherProgram) {
    rz::test::TTestDir dir;
    TIniFile ini(dir / "ROZoruza.ini");
    struct Case {
        const char *lastBackup; // nullptr: no key
        const char *errors;     // nullptr: no key
        const char *keptCount;  // the window's kept "Erros encontrados"
        TBackupOutcome outcome;
    } cases[] = {
        {nullptr, nullptr, "0", TBackupOutcome::NoBackup},
        {nullptr, "2", "2", TBackupOutcome::NoBackup},
        {"15/12/2026 08:45:12", "0", "0", TBackupOutcome::Success},
        {"15/12/2026 08:45:12", "2", "2", TBackupOutcome::Errors},
        // The command line ran last, with errors, while the window kept a clean run.
        {"15/12/2026 08:45:12", "1", "0", TBackupOutcome::Errors},
        {"15/12/2026 08:45:12", "0", "4", TBackupOutcome::Success},
        // Written by a version that did not keep the count: the window's count decides.
        {"15/12/2026 08:45:12", nullptr, "0", TBackupOutcome::Success},
        {"15/12/2026 08:45:12", nullptr, "1", TBackupOutcome::Errors},
        {"15/12/2026 08:45:12", "x", "1", TBackupOutcome::Errors},
        {"30/12/1899 00:00:00", "0", "0", TBackupOutcome::NoBackup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lastBackup ? c.lastBackup : "no date") + ", " +
                     (c.errors ? c.errors : "no count") + ", kept " + c.keptCount);
        // Both keys are set or removed for each row, so that no date or count from the row before
        // remains.
        if (c.lastBackup)
            ini.WriteString("Config", "UltimoBackup", c.lastBackup);
        else
            ini.DeleteKey("Config", "UltimoBackup");
        if (c.errors)
            ini.WriteString("Config", "Erros", c.errors);
        else
            ini.DeleteKey("Config", "Erros");
        EXPECT_EQ(KeptBackupOutcome(ini, c.keptCount), c.outcome);
    }
}

// The function takes no current moment, so the text reads "Hoje" for the moment at which the run
// finished. A count of -1 gets the success line, like 0; counts above zero get the error line,
// which leaves out the size. 1536 bytes are shown as 1,5 KB, in units of 1024.
TEST(DashboardTexts, TrayHintAfterARunNamesTheMomentAndTheArchiveOrTheError) {
    const TDateTime finished = At(2026, 12, 15, 0, 2, 40);
    EXPECT_EQ(TrayHintAfterRun(0, finished, 1536), "Último backup: Hoje, às 00:02 (1,5 KB)");
    EXPECT_EQ(TrayHintAfterRun(-1, finished, 0), "Último backup: Hoje, às 00:02 (0,0 B)");
    EXPECT_EQ(TrayHintAfterRun(1, finished, 1536), "Erro no backup executado em Hoje, às 00:02");
    EXPECT_EQ(TrayHintAfterRun(7, finished, 0), "Erro no backup executado em Hoje, às 00:02");
}

// Set times are joined by three spaces. Empty fields and the blank mask "  :  " are left out, and
// so is "00:00", though only from this text: the schedule does fire at midnight. With nothing to
// show the text is empty.
TEST(DashboardTexts, TimesTextListsTheSetTimesInOrderSkippingEmptyAndMidnight) {
    struct Case {
        const char *h1, *h2, *h3, *h4;
        const char *text;
    } cases[] = {
        {"08:30", "12:00", "18:15", "23:59", "08:30   12:00   18:15   23:59"},
        {"", "09:05", "  :  ", "21:30", "09:05   21:30"},
        {"00:00", "", "07:00", "", "07:00"},
        {"", "", "", "", ""},
        {"  :  ", "00:00", "", "", ""},
    };
    for (const Case &c : cases) {
        TConfigRow config;
        config.Hora1 = c.h1, config.Hora2 = c.h2, config.Hora3 = c.h3, config.Hora4 = c.h4;
        EXPECT_EQ(HorariosText(config), c.text);
    }
}

// The limit is twice the last archive, and reaching it exactly is enough: with 800 MB, 1600 MB
// free gives no warning and 1599 MB does. Without an earlier archive there is nothing to compare,
// so even 10 MB passes. An unknown amount, -1, is no warning in itself, but a drive that is not
// mounted is.
TEST(DashboardTexts, TheDestinationsFreeSpaceWarnsUnderTwoArchivesWorth) {
    // The expected texts are built with SizeText from the same numbers, so the table does not
    // depend on how that function picks its units.
    const std::int64_t MB = 1'000'000;
    struct Case {
        TDestinationSpace space;
        std::int64_t lastArchive;
        std::string text;
        bool warning;
    } cases[] = {
        {{true, false, 5000 * MB}, 800 * MB, SizeText(5000 * MB) + " livres", false},
        {{true, false, 1600 * MB}, 800 * MB, SizeText(1600 * MB) + " livres", false},
        {{true, false, 1599 * MB},
         800 * MB,
         SizeText(1599 * MB) + " livres: menos que o espaço de 2 backups (" + SizeText(800 * MB) + " cada)",
         true},
        {{true, false, 10 * MB}, 0, SizeText(10 * MB) + " livres", false}, // no backup yet
        {{true, false, -1}, 800 * MB, "Desconhecido", false},
        {{true, true, -1}, 800 * MB, "Unidade da pasta local não conectada", true},
        {{false, false, -1}, 800 * MB, "Cópia local desligada", false},
    };
    for (const Case &c : cases) {
        const TDestinationSpaceLine line = DestinationSpaceLine(c.space, c.lastArchive);
        EXPECT_EQ(line.Text, c.text);
        EXPECT_EQ(line.Warning, c.warning) << c.text;
    }

    // The probe: a folder the first copy creates counts its disk; the local copy off reads nothing.
    test::TTestDir dir;
    // None of these nested folders exists. The probe must still find free space and must not take
    // the missing folder for an unmounted drive.
    const TDestinationSpace probed = ProbeDestinationSpace(true, dir / "ainda/nao/existe/");
    EXPECT_TRUE(probed.LocalCopy);
    EXPECT_FALSE(probed.NotMounted);
    EXPECT_GT(probed.FreeBytes, 0);
    // The folder exists here, so only the switch can turn the local copy off. In the next check
    // the switch is on, and a path of nothing but spaces has the same effect.
    EXPECT_FALSE(ProbeDestinationSpace(false, dir.Path()).LocalCopy);
    EXPECT_FALSE(ProbeDestinationSpace(true, "  ").LocalCopy);
}
