// Retention in the local folder: what goes for its age and what always stays
// (names this program does not make, other computers' archives, the newest
// archives of runs without errors, names dated in the future), the folder's
// record of those archives, and real runs in a row, some failing, under a
// clock the test moves.
#include "engine/ArchiveName.h"
#include "engine/Backup.h"
#include "engine/Retention.h"
#include "settings/Validation.h"
#include "support/RunFixture.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RunFixture;

namespace {

// "bak <moment> Loja (PC).<extension>" for a day of December 2026 at 08:00.
std::string Named(int day, const char *extension, const char *computer = "PC", int hour = 8, int second = 0) {
    return ChangeFileExt(
        MakeArchiveFileName(FromLocal({2026, 12, day, hour, 0, second}), "Loja", computer, false),
        std::string(".") + extension);
}

std::set<std::string> Deleted(const TRetentionPlan &plan) {
    std::set<std::string> names;
    for (const auto &archive : plan.deleted)
        names.insert(archive.begin(), archive.end());
    return names;
}

TEST(RetentionPlan, DeletesOnlyThisComputersOwnNamesByTheMomentInTheName) {
    TRetentionRule rule;
    rule.computerPart = "PC";
    rule.now = FromLocal({2026, 12, 20, 8, 0, 0});
    rule.days = 7;
    rule.keepMinimum = 3;
    const std::vector<TFolderFile> files = {
        // 7 days old to the second, and one second short of it.
        {Named(13, "zip"), 100},
        {Named(13, "inf"), 10},
        {Named(13, "zip", "PC", 8, 1), 100},
        // Old: the archive and its information file go together; an information file alone goes too.
        {Named(1, "zip"), 100},
        {Named(1, "inf"), 10},
        {Named(2, "inf"), 10},
        {Named(3, "rar"), 100},
        // What retention never takes: names this program does not make, other computers' archives.
        {"bakery.zip", 5},
        {"BAK_MAIUSC.zip", 5},
        {"bak antigo.rar", 5},
        {"backup.zip", 5},
        {"bak 2026-12-01 08;00;00 Loja (PC).ZIP", 5},
        {"bak 2026-12-01 08;00;00 Loja (PC).zip.danificado", 5},
        {Named(1, "zip", "OUTRO-PC"), 100},
        {Named(1, "inf", "OUTRO-PC"), 10},
        {Named(1, "zip", "pc"), 100},
        // Dated after now.
        {ChangeFileExt(MakeArchiveFileName(FromLocal({2031, 1, 1, 0, 0, 0}), "Loja", "PC", false), ".zip"),
         100},
        {Named(20, "zip", "PC", 8, 1), 100},
    };
    const TRetentionPlan plan = PlanRetention(files, {}, rule);
    const std::vector<std::vector<std::string>> expected = {{Named(1, "zip"), Named(1, "inf")},
                                                            {Named(13, "zip"), Named(13, "inf")},
                                                            {Named(2, "inf")},
                                                            {Named(3, "rar")}};
    std::vector<std::vector<std::string>> deleted = plan.deleted;
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::vector<std::string>> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(deleted, sortedExpected);
    for (const auto &archive : plan.deleted) {
        if (archive.size() == 2) {
            EXPECT_EQ(FileExtLower(archive[1]), ".inf") << "the archive goes first";
        }
    }
    std::vector<std::string> future = plan.keptDatedInTheFuture;
    std::sort(future.begin(), future.end());
    EXPECT_EQ(future, (std::vector<std::string>{Named(20, "zip", "PC", 8, 1), files[16].name}));
    EXPECT_TRUE(plan.keptAsNewestGood.empty());
}

// Ages are whole days to the second across the end of February in a leap
// year and not, the last second of a month and a year's end: an archive
// named exactly 7 days before now goes, one named a second later stays.
TEST(RetentionPlan, AgesAcrossDateEdges) {
    auto moment = [](int year, int month, int day, int hour, int minute, int second) {
        return FromLocal({year, month, day, hour, minute, second, 0});
    };
    const struct {
        const char *what;
        TDateTime now, sevenDaysBefore;
    } cases[] = {
        {"a leap year's February", moment(2028, 3, 1, 0, 0, 0), moment(2028, 2, 23, 0, 0, 0)},
        {"February of another year", moment(2027, 3, 1, 0, 0, 0), moment(2027, 2, 22, 0, 0, 0)},
        {"the last second of a month", moment(2027, 1, 31, 23, 59, 59), moment(2027, 1, 24, 23, 59, 59)},
        {"a year's end", moment(2027, 1, 1, 0, 0, 0), moment(2026, 12, 25, 0, 0, 0)},
    };
    for (const auto &c : cases) {
        TRetentionRule rule;
        rule.computerPart = "PC";
        rule.now = c.now;
        rule.days = 7;
        const std::string old = MakeArchiveFileName(c.sevenDaysBefore, "Loja", "PC", false);
        const std::string younger =
            MakeArchiveFileName(c.sevenDaysBefore + std::chrono::seconds(1), "Loja", "PC", false);
        const TRetentionPlan plan = PlanRetention({{old, 100}, {younger, 100}}, {}, rule);
        EXPECT_EQ(Deleted(plan), std::set<std::string>{old}) << c.what;
    }
}

// Which old archives the newest good ones keep: good means recorded with
// the size the file has now; archives dated in the future never count.
TEST(RetentionPlan, TheNewestArchivesOfRunsWithoutErrorsStayWhateverTheirAge) {
    // Archives of the 1st to the 6th (old) and of the 18th and 19th (recent); now is the 20th.
    std::vector<TFolderFile> files;
    for (int day : {1, 2, 3, 4, 5, 6, 18, 19})
        files.push_back({Named(day, "zip"), 1000 + day});
    const TFolderFile future{Named(25, "zip"), 2025};
    files.push_back(future);
    auto good = [](std::initializer_list<int> days) {
        std::vector<TFolderFile> list;
        for (int day : days)
            list.push_back({Named(day, "zip"), 1000 + day});
        return list;
    };
    const struct {
        const char *what;
        std::vector<TFolderFile> good;
        int keepMinimum;
        std::vector<int> kept; // old ones that stay, newest first
    } cases[] = {
        {"no record: every old one goes", {}, 3, {}},
        {"the three newest good ones stay", good({1, 2, 4, 5, 6}), 3, {6, 5, 4}},
        {"good ones among the old ones", good({1, 3, 5}), 3, {5, 3, 1}},
        {"recent good ones count first", good({2, 5, 18, 19}), 3, {5}},
        {"three recent good ones: no old one needed", good({4, 5, 6, 18, 19}), 2, {}},
        {"a larger minimum", good({1, 2, 3, 4, 5, 6}), 5, {6, 5, 4, 3, 2}},
        {"minimum 0", good({1, 2, 3, 4, 5, 6}), 0, {}},
        {"recorded with another size: not good", {{Named(6, "zip"), 5}, {Named(5, "zip"), 1005}}, 3, {5}},
        {"a good one dated in the future takes no place", good({4, 5, 6}), 3, {6, 5, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TRetentionRule rule;
        rule.computerPart = "PC";
        rule.now = FromLocal({2026, 12, 20, 8, 0, 0});
        rule.days = 7;
        rule.keepMinimum = c.keepMinimum;
        std::vector<TFolderFile> recorded = c.good;
        recorded.push_back(future);
        const TRetentionPlan plan = PlanRetention(files, recorded, rule);
        std::vector<std::string> kept;
        for (int day : c.kept)
            kept.push_back(Named(day, "zip"));
        std::vector<std::string> keptAsGood = plan.keptAsNewestGood;
        std::sort(keptAsGood.rbegin(), keptAsGood.rend());
        EXPECT_EQ(keptAsGood, kept);
        std::set<std::string> deleted;
        for (int day : {1, 2, 3, 4, 5, 6})
            if (std::find(c.kept.begin(), c.kept.end(), day) == c.kept.end())
                deleted.insert(Named(day, "zip"));
        EXPECT_EQ(Deleted(plan), deleted);
        EXPECT_EQ(plan.keptDatedInTheFuture, std::vector<std::string>{future.name});
    }
}

TEST(RetentionCalendar, IsoWeeksRunMondayToSundayAndBelongToTheYearOfTheirThursday) {
    const struct {
        int year, month, day, key;
    } cases[] = {
        {2026, 12, 28, 202653}, // Monday of the 53rd week of 2026
        {2027, 1, 3, 202653},   // its Sunday, in the new year
        {2027, 1, 4, 202701},   // the next Monday starts week 1
        {2024, 12, 30, 202501}, // a Monday of December in week 1 of the next year
        {2021, 1, 3, 202053},   {2028, 2, 29, 202809}, {2026, 6, 15, 202625},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsoWeekKey(c.year, c.month, c.day), c.key) << c.year << "-" << c.month << "-" << c.day;
}

// Which old archives the versions by calendar keep: the newest (good first)
// of each of the most recent days, ISO weeks and months that have one,
// across month ends, the change of year and 29 February; never names of
// others, never below the newest good ones, never a name dated in the future.
TEST(RetentionCalendar, KeepsTheNewestArchiveOfEachRecentDayWeekAndMonth) {
    struct TArchive {
        TLocalTime moment;
        bool good;
    };
    auto name = [](const TLocalTime &t, const char *computer = "PC") {
        return ChangeFileExt(MakeArchiveFileName(FromLocal(t), "Loja", computer, false), ".zip");
    };
    // Daily 08:00 archives from 1 November 2026 to 10 January 2027, a second
    // one at 16:00 on 5 and 6 January (the one of the 6th from a run with errors).
    std::vector<TArchive> daily;
    for (TDateTime day = FromLocal({2026, 11, 1, 8, 0, 0}); day <= FromLocal({2027, 1, 10, 8, 0, 0});
         day += std::chrono::hours(24)) {
        TLocalTime t = ToLocal(day);
        t.hour = 8, t.minute = 0, t.second = 0, t.weekday = 0; // a day of summer time keeps its 08:00
        daily.push_back({t, true});
    }
    daily.push_back({{2027, 1, 5, 16, 0, 0}, true});
    daily.push_back({{2027, 1, 6, 16, 0, 0}, false});
    std::vector<TArchive> leap;
    for (int day : {26, 27, 28, 29})
        leap.push_back({{2028, 2, day, 8, 0, 0}, true});
    leap.push_back({{2028, 3, 1, 8, 0, 0}, true});
    std::vector<TArchive> june;
    for (int day = 1; day <= 5; ++day)
        june.push_back({{2026, 6, day, 8, 0, 0}, true});

    const struct {
        const char *what;
        const std::vector<TArchive> *archives;
        TLocalTime now;
        int days, keepMinimum;
        TCalendarVersions calendar;
        std::vector<TLocalTime> kept; // of the archives older than the age rule
    } cases[] = {
        {"7 days, 4 weeks, 3 months across the change of year",
         &daily,
         {2027, 1, 10, 12, 0, 0},
         3,
         3,
         {7, 4, 3},
         {// days: the 10th to the 4th (the 8th to the 10th are younger than 3 days); the 5th's
          // newest, the 6th's good one
          {2027, 1, 7, 8, 0, 0},
          {2027, 1, 6, 8, 0, 0},
          {2027, 1, 5, 16, 0, 0},
          {2027, 1, 4, 8, 0, 0},
          // weeks: 2026-W53 ends on Sunday 3 January, then W52 and W51
          {2027, 1, 3, 8, 0, 0},
          {2026, 12, 27, 8, 0, 0},
          {2026, 12, 20, 8, 0, 0},
          // months: December and November by their last day
          {2026, 12, 31, 8, 0, 0},
          {2026, 11, 30, 8, 0, 0}}},
        {"the calendar off: the age rule and the newest good ones only",
         &daily,
         {2027, 1, 10, 12, 0, 0},
         3,
         3,
         {},
         {}},
        {"29 February is a day and the last of its month",
         &leap,
         {2028, 3, 5, 12, 0, 0},
         0,
         0,
         {2, 0, 2},
         {{2028, 3, 1, 8, 0, 0}, {2028, 2, 29, 8, 0, 0}}},
        {"one daily version of an old set: the newest good ones still stay",
         &june,
         {2027, 1, 10, 12, 0, 0},
         7,
         3,
         {1, 0, 0},
         {{2026, 6, 5, 8, 0, 0}, {2026, 6, 4, 8, 0, 0}, {2026, 6, 3, 8, 0, 0}}},
        {"more periods asked than there are: every period's newest",
         &june,
         {2027, 1, 10, 12, 0, 0},
         7,
         0,
         {0, 9, 9},
         {{2026, 6, 5, 8, 0, 0}}}, // 1 to 5 June: one ISO week, one month
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TFolderFile> files, good;
        for (const TArchive &a : *c.archives) {
            files.push_back({name(a.moment), 1000});
            files.push_back({ChangeFileExt(name(a.moment), ".inf"), 10});
            if (a.good) good.push_back({name(a.moment), 1000});
        }
        // What never goes and never takes a period: others' names, another
        // computer's archives in the same days, a name dated in the future.
        const std::vector<TFolderFile> others = {{"bakery.zip", 5},
                                                 {name({2027, 1, 9, 9, 0, 0}, "OUTRO-PC"), 5},
                                                 {name({2026, 11, 30, 23, 0, 0}, "OUTRO-PC"), 5},
                                                 {name({2028, 3, 1, 23, 0, 0}, "OUTRO-PC"), 5},
                                                 {name({2031, 1, 1, 8, 0, 0}), 5}};
        files.insert(files.end(), others.begin(), others.end());
        good.push_back(others.back());
        TRetentionRule rule;
        rule.computerPart = "PC";
        rule.now = FromLocal(c.now);
        rule.days = c.days;
        rule.keepMinimum = c.keepMinimum;
        rule.calendar = c.calendar;
        const TRetentionPlan plan = PlanRetention(files, good, rule);

        std::set<std::string> expectedKept, expectedDeleted, kept;
        for (const TLocalTime &t : c.kept)
            expectedKept.insert(name(t));
        for (const TArchive &a : *c.archives) {
            const bool young =
                std::chrono::floor<std::chrono::hours>(rule.now - FromLocal(a.moment)).count() < 24 * c.days;
            if (!young && !expectedKept.count(name(a.moment))) {
                expectedDeleted.insert(name(a.moment));
                expectedDeleted.insert(ChangeFileExt(name(a.moment), ".inf"));
            }
        }
        for (const auto &[archive, periods] : plan.keptByCalendar)
            kept.insert(archive);
        kept.insert(plan.keptAsNewestGood.begin(), plan.keptAsNewestGood.end());
        EXPECT_EQ(kept, expectedKept);
        EXPECT_EQ(Deleted(plan), expectedDeleted);
        EXPECT_EQ(plan.keptDatedInTheFuture, std::vector<std::string>{others.back().name});
    }
}

TEST(RetentionCalendar, TellsThePeriodsAVersionStandsFor) {
    std::vector<TFolderFile> files;
    for (int day : {1, 2, 3})
        files.push_back({Named(day, "zip"), 100});
    TRetentionRule rule;
    rule.computerPart = "PC";
    rule.now = FromLocal({2026, 12, 20, 8, 0, 0});
    rule.calendar = {2, 1, 1};
    const TRetentionPlan plan = PlanRetention(files, {}, rule);
    std::map<std::string, std::string> periods(plan.keptByCalendar.begin(), plan.keptByCalendar.end());
    EXPECT_EQ(periods, (std::map<std::string, std::string>{{Named(3, "zip"), "diária, semanal, mensal"},
                                                           {Named(2, "zip"), "diária"}}));
    EXPECT_EQ(Deleted(plan), std::set<std::string>{Named(1, "zip")});
}

TEST(RetentionCalendar, SettingsReadClampedAndWordedForTheWindow) {
    test::TTestDir dir;
    TIniFile ini(dir / "ROZoruza.ini");
    const TCalendarVersions none = CalendarVersions(ini);
    EXPECT_FALSE(none.On());
    ini.WriteString("Config", "ManterDiarios", "7");
    ini.WriteString("Config", "ManterSemanais", "-4");
    ini.WriteString("Config", "ManterMensais", "5000");
    const TCalendarVersions read = CalendarVersions(ini);
    EXPECT_EQ(read.daily, 7);
    EXPECT_EQ(read.weekly, 0);
    EXPECT_EQ(read.monthly, 999);
    EXPECT_TRUE(read.On());
    SetCalendarVersions(ini, {1, 2, 3});
    EXPECT_EQ(ini.ReadString("Config", "ManterSemanais"), "2");

    const struct {
        int d, w, m;
        const char *text;
    } words[] = {
        {7, 4, 6, "mantém 7 diários, 4 semanais e 6 mensais"},
        {1, 1, 1, "mantém 1 diário, 1 semanal e 1 mensal"},
        {7, 0, 6, "mantém 7 diários e 6 mensais"},
        {0, 4, 0, "mantém 4 semanais"},
        {0, 0, 12, "mantém 12 mensais"},
        {2, 1, 0, "mantém 2 diários e 1 semanal"},
        {0, 0, 0, "não mantém versões por calendário"},
    };
    for (const auto &w : words)
        EXPECT_EQ(CalendarVersionsText(w.d, w.w, w.m), w.text);
}

TEST(GoodArchivesRecord, ListsWhatWasRecordedWhileTheFileIsThereWithItsSize) {
    test::TTestDir dir;
    const std::string folder = dir / "destino";
    test::WriteFile(folder + "/" + Named(1, "zip"), "primeiro");
    test::WriteFile(folder + "/" + Named(2, "zip"), "segundo");
    test::WriteFile(folder + "/" + Named(3, "zip"), "terceiro");
    test::WriteFile(folder + "/" + Named(3, "zip", "OUTRO"), "de outro computador");
    EXPECT_TRUE(ReadGoodArchives(folder, "PC").empty()) << "no record yet";
    for (int day : {1, 2, 3}) {
        std::string reason;
        EXPECT_TRUE(RecordGoodArchive(folder, Named(day, "zip"), "PC", &reason)) << reason;
    }
    ASSERT_TRUE(RecordGoodArchive(folder, Named(3, "zip", "OUTRO"), "OUTRO"));
    const std::string record = folder + "/" + GoodArchivesRecordName("PC");
    EXPECT_EQ(GoodArchivesRecordName("PC"), ".rozoruza-backups-sem-erros (PC)");
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto names = [&](const std::string &computer) {
        std::vector<std::string> list;
        for (const TFolderFile &entry : ReadGoodArchives(folder, computer))
            list.push_back(entry.name + "|" + std::to_string(entry.size));
        return list;
    };
    EXPECT_EQ(names("PC"), (std::vector<std::string>{Named(1, "zip") + "|8", Named(2, "zip") + "|7",
                                                     Named(3, "zip") + "|8"}));
    EXPECT_EQ(names("OUTRO"), std::vector<std::string>{Named(3, "zip", "OUTRO") + "|19"});

    // A hand-edited or damaged line, another computer's name, a name this
    // program does not make: skipped when read.
    std::string text = test::ReadFile(record);
    text +=
        "x\t" + Named(4, "zip") + "\n" + "5\tbakery.zip\n" + "5\t" + Named(5, "zip", "OUTRO") + "\nlixo\n";
    test::WriteFile(record, text);
    EXPECT_EQ(names("PC").size(), 3u);

    // The next record drops the entries whose archive is gone or changed, and
    // what a write killed halfway left.
    test::WriteFile(record + ".tmp-AbC123", "metade");
    fs::remove(folder + "/" + Named(1, "zip"));
    test::WriteFile(folder + "/" + Named(2, "zip"), "segundo, regravado");
    test::WriteFile(folder + "/" + Named(4, "zip"), "quarto");
    ASSERT_TRUE(RecordGoodArchive(folder, Named(4, "zip"), "PC"));
    EXPECT_EQ(names("PC"), (std::vector<std::string>{Named(3, "zip") + "|8", Named(4, "zip") + "|6"}));
    std::vector<std::string> hidden;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().filename().string());
    std::sort(hidden.begin(), hidden.end());
    EXPECT_EQ(hidden,
              (std::vector<std::string>{GoodArchivesRecordName("OUTRO"), GoodArchivesRecordName("PC")}))
        << "no temporary file left";

    std::string reason;
    EXPECT_FALSE(RecordGoodArchive(folder, Named(9, "zip"), "PC", &reason)) << "no such archive";
    EXPECT_FALSE(reason.empty());
}

TEST(KeepMinimumSetting, DefaultThreeAndClampedToItsRange) {
    test::TTestDir dir;
    TIniFile ini(dir / "ROZoruza.ini");
    EXPECT_EQ(KeepMinimum(ini), 3);
    const struct {
        const char *stored;
        int read;
    } cases[] = {{"0", 0}, {"7", 7}, {"-2", 0}, {"100000", 999}, {"sete", 3}};
    for (const auto &c : cases) {
        ini.WriteString("Config", "ManterMinimo", c.stored);
        EXPECT_EQ(KeepMinimum(ini), c.read) << c.stored;
    }
    SetKeepMinimum(ini, 5);
    EXPECT_EQ(ini.ReadString("Config", "ManterMinimo"), "5");
}

// Real runs, one a day apart by the clock the test sets.
class RetentionRunTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        SetClockForTesting([this] { return m_now; });
        test::WriteFile(dir / "docs/contrato.txt", "contrato de aluguel\n");
    }
    void TearDown() override {
        SetClockForTesting(nullptr);
        RunFixture::TearDown();
    }
    // A run on the given day of December 2026 at 08:00 that keeps 7 days and
    // at least keepMinimum; with a missing single file when failing.
    void RunOn(int day, bool failing, int keepMinimum = 3) {
        RunAt({2026, 12, day, 8, 0, 0}, failing, keepMinimum);
    }
    void RunAt(const TLocalTime &moment, bool failing, int keepMinimum, int days = 7,
               TCalendarVersions calendar = {}) {
        m_now = FromLocal(moment);
        TBackup backup;
        PrepareRun(backup);
        backup.Config.Debug = true;
        backup.Config.BackNome = "Loja";
        backup.Config.LocalApagar = true;
        backup.Config.LocalDias = days;
        backup.Config.ManterMinimo = keepMinimum;
        backup.Config.VersoesCalendario = calendar;
        backup.ListaPastas = {dir / "docs"};
        if (failing) backup.ListaArquivos = {dir / "sumiu.txt"};
        view.lines.clear();
        backup.Executar();
        ASSERT_EQ(backup.Erros, failing ? 1 : 0) << view.Text();
    }
    // This computer's archive of a day at 08:00.
    static std::string OursOn(const TLocalTime &day, const char *extension) {
        return ChangeFileExt(MakeArchiveFileName(FromLocal({day.year, day.month, day.day, 8, 0, 0}), "Loja",
                                                 ArchiveComputerPart(ComputerName()), false),
                             std::string(".") + extension);
    }
    std::string Ours(int day, const char *extension) const {
        return Named(day, extension, ArchiveComputerPart(ComputerName()).c_str());
    }
    // The days whose archive and information file are in the local folder;
    // fails on an archive without its information file or the reverse.
    std::vector<int> DaysThere() const {
        std::vector<int> days;
        for (int day = 1; day <= 31; ++day) {
            const bool zip = fs::exists(localFolder + "/" + Ours(day, "zip"));
            EXPECT_EQ(fs::exists(localFolder + "/" + Ours(day, "inf")), zip) << day;
            if (zip) days.push_back(day);
        }
        return days;
    }
    std::vector<std::string> Recorded() const {
        std::vector<std::string> names;
        for (const TFolderFile &entry : ReadGoodArchives(localFolder, ArchiveComputerPart(ComputerName())))
            names.push_back(entry.name);
        return names;
    }

    TDateTime m_now{};
};

TEST_F(RetentionRunTest, FailingRunsDeleteNothingAndTheNewestGoodArchivesStay) {
    // Good runs every ten days: the minimum keeps three although each is old.
    for (int day : {1, 11, 21})
        RunOn(day, false);
    EXPECT_EQ(DaysThere(), (std::vector<int>{1, 11, 21}));
    EXPECT_TRUE(view.Contains("Arquivos apagados: 0")) << view.Text();
    EXPECT_TRUE(view.Contains("Mantido (um dos 3 backups sem erros mais recentes): " +
                              WithTrailingBackslash(localFolder) + Ours(1, "zip")))
        << view.Text();

    // Failing runs: every older archive stays, and theirs do not count as good.
    for (int day : {29, 30, 31}) {
        RunOn(day, true);
        EXPECT_TRUE(view.Contains("Nenhum backup antigo foi apagado: este backup teve erros."))
            << view.Text();
        EXPECT_FALSE(view.Contains("Arquivos apagados: 0")) << view.Text();
    }
    EXPECT_EQ(DaysThere(), (std::vector<int>{1, 11, 21, 29, 30, 31}));
    EXPECT_EQ(Recorded(), (std::vector<std::string>{Ours(1, "zip"), Ours(11, "zip"), Ours(21, "zip")}));

    // A good run again, in January: the two newest good ones before it stay,
    // the failing runs' archives and the oldest good one go.
    m_now = FromLocal({2027, 1, 8, 8, 0, 0});
    TBackup backup;
    PrepareRun(backup);
    backup.Config.BackNome = "Loja";
    backup.Config.LocalApagar = true;
    backup.Config.LocalDias = 7;
    backup.ListaPastas = {dir / "docs"};
    view.lines.clear();
    backup.Executar();
    ASSERT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_EQ(DaysThere(), (std::vector<int>{11, 21}));
    EXPECT_TRUE(fs::exists(backup.Config.LocalPasta + "/" + ExtractFileName(backup.ArquivoBackup)));
    EXPECT_TRUE(view.Contains("Arquivos apagados: 8")) << view.Text();
}

// Thirty daily runs with the versions by calendar and no age rule: what
// stays is what the calendar names, and each run says why.
TEST_F(RetentionRunTest, DailyRunsForAMonthKeepTheVersionsByCalendar) {
    using namespace std::chrono;
    const sys_days first{2026y / December / 10};
    for (int n = 0; n < 30; ++n) {
        const year_month_day date{first + days{n}};
        RunAt({static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
               static_cast<int>(static_cast<unsigned>(date.day())), 8, 0, 0},
              false, 3, 0, {7, 4, 3});
    }
    // The last run is on Friday 8 January 2027.
    std::vector<std::string> expected;
    for (const TLocalTime &t : std::vector<TLocalTime>{{2026, 12, 20},
                                                       {2026, 12, 27},
                                                       {2026, 12, 31},
                                                       {2027, 1, 2},
                                                       {2027, 1, 3},
                                                       {2027, 1, 4},
                                                       {2027, 1, 5},
                                                       {2027, 1, 6},
                                                       {2027, 1, 7},
                                                       {2027, 1, 8}})
        expected.push_back(OursOn(t, "zip"));
    std::vector<std::string> there;
    for (const TFolderFile &file : FolderFiles(localFolder))
        if (FileExtLower(file.name) == ".zip") there.push_back(file.name);
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, expected);
    EXPECT_TRUE(view.Contains("Versões por calendário: mantém 7 diários, 4 semanais e 3 mensais."))
        << view.Text();
    EXPECT_TRUE(view.Contains("Apagando backups antigos...")) << view.Text();
    EXPECT_TRUE(view.Contains("Mantido (versão mensal): " + WithTrailingBackslash(localFolder) +
                              OursOn({2026, 12, 31}, "zip")))
        << view.Text();
    EXPECT_TRUE(view.Contains("Mantido (versão semanal): " + WithTrailingBackslash(localFolder) +
                              OursOn({2026, 12, 20}, "zip")))
        << view.Text();
}

// Another computer's archives in a shared folder, the user's own files and
// names dated in the future stay; a copy whose file time is new is still as
// old as its name.
TEST_F(RetentionRunTest, WhatIsNotThisComputersOldArchiveStays) {
    const std::vector<std::string> spared = {
        "bakery.zip",
        "BAK_MAIUSC.zip",
        "bak antigo.rar",
        "backup.zip",
        Named(1, "zip", "OUTRO-PC"),
        Named(1, "inf", "OUTRO-PC"),
        GoodArchivesRecordName("OUTRO-PC"),
        ChangeFileExt(MakeArchiveFileName(FromLocal({2027, 6, 1, 8, 0, 0}), "Loja", ComputerName(), false),
                      ".zip"),
    };
    for (const std::string &name : spared)
        test::WriteFile(localFolder + "/" + name, "fica");
    // Copied in yesterday (file time old, but named long ago) and named recently with an old file time.
    test::WriteFile(localFolder + "/" + Ours(2, "zip"), "copiado ontem");
    test::WriteFile(localFolder + "/" + Ours(2, "inf"), "copiado ontem");
    test::WriteFile(localFolder + "/" + Ours(14, "zip"), "recente");
    test::RunShell("touch -m -d '@" + std::to_string(::time(nullptr) - 400 * 86400) + "' '" + localFolder +
                   "/" + Ours(14, "zip") + "'");
    RunOn(15, false, 0);
    for (const std::string &name : spared)
        EXPECT_TRUE(fs::exists(localFolder + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(localFolder + "/" + Ours(2, "zip")));
    EXPECT_FALSE(fs::exists(localFolder + "/" + Ours(2, "inf")));
    EXPECT_TRUE(fs::exists(localFolder + "/" + Ours(14, "zip")));
    EXPECT_TRUE(view.Contains("Arquivos apagados: 2")) << view.Text();
    EXPECT_TRUE(
        view.Contains("Mantido (data futura no nome): " + WithTrailingBackslash(localFolder) + spared.back()))
        << view.Text();
}

} // namespace
