// The archive names this program makes, and telling them from every other name.
#include "engine/ArchiveName.h"

#include <gtest/gtest.h>

using namespace rz;

namespace {

// The last argument picks the extension, zip for false and rar for true, and the moment is written
// in local time with semicolons between hours, minutes and seconds.
TEST(ArchiveName, IsMadeFromTheRunsStartTheBackupNameAndTheComputer) {
    const TDateTime moment = FromLocal({2026, 12, 15, 8, 30, 5});
    EXPECT_EQ(MakeArchiveFileName(moment, "Lojão Centro", "PC-01", false),
              "bak 2026-12-15 08;30;05 Lojao Centro (PC-01).zip");
    // The slash, the colon and the asterisk are dropped with nothing in their place, so "A/B: 1*2"
    // shrinks to "AB 12".
    EXPECT_EQ(MakeArchiveFileName(moment, "A/B: 1*2", "PC", true), "bak 2026-12-15 08;30;05 AB 12 (PC).rar");
    // An empty backup name keeps the space on both sides of it, hence two spaces before the
    // parenthesis; the parser below must accept that form.
    EXPECT_EQ(MakeArchiveFileName(moment, "", "PC", false), "bak 2026-12-15 08;30;05  (PC).zip");
}

TEST(ArchiveName, ParsesWhatItMakes) {
    struct Case {
        const char *name, *backupName, *computer, *extension;
        TLocalTime moment;
    };
    // The second name has parentheses inside the backup name: the last group is the computer, so
    // "Loja (Centro)" stays whole. Its date is a real leap day.
    const Case cases[] = {
        {"bak 2026-12-15 08;30;05 Loja Centro (PC-01).zip",
         "Loja Centro",
         "PC-01",
         "zip",
         {2026, 12, 15, 8, 30, 5}},
        {"bak 2024-02-29 23;59;59 Loja (Centro) (SRV).rar",
         "Loja (Centro)",
         "SRV",
         "rar",
         {2024, 2, 29, 23, 59, 59}},
        {"bak 2027-01-01 00;00;00  (PC).inf", "", "PC", "inf", {2027, 1, 1, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        const auto parsed = ParseArchiveFileName(c.name);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->backupName, c.backupName) << c.name;
        EXPECT_EQ(parsed->computer, c.computer) << c.name;
        EXPECT_EQ(parsed->extension, c.extension) << c.name;
        EXPECT_EQ(parsed->moment.year, c.moment.year) << c.name;
        EXPECT_EQ(parsed->moment.month, c.moment.month) << c.name;
        EXPECT_EQ(parsed->moment.day, c.moment.day) << c.name;
        EXPECT_EQ(parsed->moment.hour, c.moment.hour) << c.name;
        EXPECT_EQ(parsed->moment.minute, c.moment.minute) << c.name;
        EXPECT_EQ(parsed->moment.second, c.moment.second) << c.name;
    }
    const TDateTime moment = FromLocal({2026, 3, 1, 9, 5, 0});
    // The accent of "Escritório" is lost in the file name, so the moment is what gets compared. It
    // has whole seconds, as the name can hold nothing finer.
    const auto roundTrip = ParseArchiveFileName(MakeArchiveFileName(moment, "Escritório", "PC", false));
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(FromLocal(roundTrip->moment), moment);
}

// Near misses: letter case, a leading dot, a trailing .part, an absent or empty computer, month
// 13, February 29 of a common year, hour 24, colons, a lost space, a foreign extension.
TEST(ArchiveName, RefusesNamesItDoesNotMake) {
    for (const char *name :
         {"bakery.zip", "BAK_MAIUSC.zip", "bak 2026-12-15 08;30;05 Loja (PC).ZIP",
          "Bak 2026-12-15 08;30;05 Loja (PC).zip", ".bak 2026-12-15 08;30;05 Loja (PC).zip.part",
          "bak 2026-12-15 08;30;05 Loja (PC).zip.part", "bak 2026-12-15 08;30;05 Loja.zip",
          "bak 2026-12-15 08;30;05 Loja ().zip", "bak 2026-13-15 08;30;05 Loja (PC).zip",
          "bak 2025-02-29 08;30;05 Loja (PC).zip", "bak 2026-12-15 24;00;00 Loja (PC).zip",
          "bak 2026-12-15 08:30:05 Loja (PC).zip", "bak 2026-12-15 08;30;05Loja (PC).zip",
          "bak 2026-12-15 08;30;05 Loja (PC).tar", "bak 2026-12-15.zip", ""})
        EXPECT_FALSE(ParseArchiveFileName(name)) << name;
}

TEST(ArchiveName, ComputerPartIsWhatTheNameCarries) {
    EXPECT_EQ(ArchiveComputerPart("PC-01"), "PC-01");
    EXPECT_EQ(ArchiveComputerPart("a/b:c"), "abc");
    // "a/b:c" is stored as "abc", so a parsed computer has to be compared with
    // ArchiveComputerPart's result, not with the raw computer name.
    const auto parsed = ParseArchiveFileName(MakeArchiveFileName(Now(), "X", "a/b:c", false));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->computer, ArchiveComputerPart("a/b:c"));
}

} // namespace
