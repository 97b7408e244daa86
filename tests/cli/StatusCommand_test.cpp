// rozoruza-cli status over a real configuration database: the warning line
// when no backup without errors exists for days, and only then.
#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/SettingsFixture.h"
#include "support/TestDir.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace rz;
using namespace std::chrono_literals;

namespace {

class StatusCommandTest : public ::testing::Test {
protected:
    void SetUp() override { test::CreateBaselineDatabase(folder.Path()); }
    void TearDown() override { SetClockForTesting({}); }

    // A history record dated `ago` before the real clock's now.
    void Record(std::chrono::system_clock::duration ago, int errors) {
        const TDateTime when = std::chrono::system_clock::now() - ago;
        SetClockForTesting([when] { return when; });
        Tdm dm;
        TRunSummary run;
        run.Erros = errors;
        dm.WriteHistory("mensagens do backup", "", run);
        SetClockForTesting({});
    }
    void SetDays(const std::string &days) {
        TIniFile ini(folder / "ROZoruza.ini");
        ini.WriteString("Config", "AvisarSemBackupDias", days);
        ini.UpdateFile();
    }
    std::string Status() {
        std::string out;
        const int rc = test::RunShell("ROZORUZA_HOME='" + folder.Path() + "' '" +
                                          test::BuiltProgram("rozoruza-cli") + "' status",
                                      &out);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    static bool Warns(const std::string &out) {
        return out.find("Nenhum backup sem erros") != std::string::npos;
    }

    test::TProgramFolder folder;
};

} // namespace

TEST_F(StatusCommandTest, AFreshInstallationHasNoWarning) {
    const std::string out = Status();
    EXPECT_NE(out.find("Último backup: Nenhum backup realizado!\n"), std::string::npos) << out;
    EXPECT_FALSE(Warns(out)) << out;
}

TEST_F(StatusCommandTest, OnlyARunWithoutErrorsResetsTheWarning) {
    Record(5 * 24h + 2h, 0);
    Record(26h, 3); // failed runs since do not count
    Record(2h, 1);
    std::string out = Status();
    // The last line, after the ones that were always there.
    const std::string warning = "\nNenhum backup sem erros há 5 dias!\n";
    EXPECT_EQ(out.find(warning), out.size() - warning.size()) << out;
    EXPECT_LT(out.find("Próximo horário agendado: "), out.find(warning)) << out;

    SetDays("6");
    EXPECT_FALSE(Warns(Status()));
    SetDays("0");
    EXPECT_FALSE(Warns(Status()));
    SetDays("5");
    EXPECT_TRUE(Warns(Status()));

    Record(1h, 0);
    out = Status();
    EXPECT_FALSE(Warns(out)) << out;
}
