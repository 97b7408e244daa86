// rozoruza-cli backup of the stored configuration and beside other runs, as
// cron and a user at a terminal meet it: a second run while one is active is
// refused and touches nothing; Ctrl+C cancels a run, which is then recorded;
// a process killed at any moment leaves ROZoruza.ini telling the last backup.
// Each run that must be caught at a moment stops itself there
// (ROZORUZA_TEST_STOP_AT), so nothing here depends on timing.
#include "settings/Dm.h"
#include "settings/SettingsFixture.h"
#include "support/Processes.h"
#include "support/TestDir.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;

namespace {

constexpr const char *NoBackupYet = "Último backup: Nenhum backup realizado!";

class StoredBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateBaselineDatabase(folder.Path());
        test::WriteFile(folder / "docs/contrato.txt", "contrato");
        test::WriteFile(folder / "docs/fotos.bin", test::RandomBytes(300000));
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "saidas"); // what the programs print
        Tdm dm;
        dm.Config.Cnpj = "11.222.333/0001-81";
        dm.Config.Nome = "Loja Centro";
        dm.Config.BackNome = "Gravado";
        dm.Config.Iniciar = false;
        dm.Config.LocalBackup = true;
        dm.Config.LocalPasta = folder / "gravado/";
        dm.Config.LocalApagar = false;
        dm.Config.BackEnviar = false;
        dm.Config.EmailEnviar = false;
        dm.Config.Hora1 = dm.Config.Hora2 = dm.Config.Hora3 = dm.Config.Hora4 = "";
        dm.AddItem(TLista::Pastas, folder / "docs/");
        dm.PostConfig();
        dm.Commit();
    }
    void TearDown() override {
        for (pid_t pid : m_started)
            if (::kill(pid, 0) == 0) test::Kill(pid);
    }

    // The stored configuration's run, or one of content given on the command line.
    static std::vector<std::string> Stored() { return {"backup"}; }
    std::vector<std::string> Direct() {
        return {"backup",     "--folder",           folder / "docs", "--local", folder / "direto",
                "--document", "11.222.333/0001-81", "--name",        "Direto"};
    }
    // rozoruza-cli with args, stopping itself at the moment stopAt (empty: none).
    pid_t Start(const std::vector<std::string> &args, const std::string &stopAt, const std::string &log) {
        const pid_t pid = test::StartProgram(test::BuiltProgram("rozoruza-cli"), args,
                                             {"ROZORUZA_STAGINGFOLDER=" + folder / "staging/",
                                              "TMPDIR=" + folder / "tmp", "ROZORUZA_TEST_STOP_AT=" + stopAt},
                                             folder / ("saidas/" + log));
        m_started.push_back(pid);
        return pid;
    }
    int Run(const std::vector<std::string> &args, const std::string &log) {
        return test::WaitExit(Start(args, "", log));
    }
    std::string Output(const std::string &log) { return test::ReadFile(folder / ("saidas/" + log)); }
    std::string Status() {
        EXPECT_EQ(Run({"status"}, "status.txt"), 0) << Output("status.txt");
        return Output("status.txt");
    }
    // ROZoruza.ini as it is on the disk.
    TDateTime LastBackupOnDisk() {
        return TIniFile(folder / "ROZoruza.ini").ReadDateTime("Config", "UltimoBackup", TDateTime{});
    }
    std::string ErrorsOnDisk() { return TIniFile(folder / "ROZoruza.ini").ReadString("Config", "Erros"); }
    std::vector<TLogRow> History() {
        Tdm dm;
        return dm.Logs();
    }
    // Every file a run could touch, with its bytes: the staging and temporary
    // folders, both destinations, and the program folder's files but the
    // database (the engine writes its header when it opens it).
    std::map<std::string, std::string> Touchable() {
        std::map<std::string, std::string> files;
        for (const char *tree : {"staging", "tmp", "gravado", "direto"}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(folder / tree, ec); !ec && it != fs::end(it);
                 it.increment(ec))
                files[it->path().string()] = it->is_regular_file() ? test::ReadFile(it->path()) : "<pasta>";
        }
        for (const auto &entry : fs::directory_iterator(folder.Path()))
            if (entry.is_regular_file() && entry.path().filename() != "ROZORUZA.FDB")
                files[entry.path().string()] = test::ReadFile(entry.path());
        return files;
    }

    test::TProgramFolder folder;
    std::vector<pid_t> m_started;
};

} // namespace

TEST_F(StoredBackupTest, ASecondRunWhileOneIsActiveIsRefusedAndTouchesNothing) {
    struct Case {
        const char *name;
        bool firstStored, secondStored;
    };
    const Case cases[] = {
        {"a direct run, then another", false, false},
        {"a direct run, then the stored configuration", false, true},
        {"the stored configuration, then a direct run", true, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = "primeira" + std::to_string(index++) + ".txt";
        const std::size_t recordsBefore = History().size();
        const pid_t first = Start(c.firstStored ? Stored() : Direct(), "preparado", log);
        ASSERT_TRUE(test::WaitStopped(first)) << Output(log);
        const auto before = Touchable();
        ASSERT_TRUE(fs::exists(folder / "staging/.rozoruza-staging"))
            << "the first run prepared its staging folder";

        EXPECT_EQ(Run(c.secondStored ? Stored() : Direct(), "segunda.txt"), 1) << Output("segunda.txt");
        const std::string second = Output("segunda.txt");
        EXPECT_NE(second.find("Já existe um backup em andamento."), std::string::npos) << second;
        EXPECT_EQ(second.find("Backup iniciado em"), std::string::npos) << second;
        EXPECT_EQ(Touchable(), before) << "the refused run changed files";

        ::kill(first, SIGCONT);
        EXPECT_EQ(test::WaitExit(first), 0) << Output(log);
        EXPECT_NE(Output(log).find(">> BACKUP CONCLUÍDO!"), std::string::npos) << Output(log);
        EXPECT_EQ(History().size(), recordsBefore + (c.firstStored ? 1 : 0))
            << "only the first run is recorded";
    }
}

TEST_F(StoredBackupTest, CtrlCCancelsTheRunWhichIsRecordedWithoutADatabaseError) {
    const pid_t run = Start(Stored(), "preparado", "saida.txt");
    ASSERT_TRUE(test::WaitStopped(run)) << Output("saida.txt");
    ::kill(run, SIGINT); // Ctrl+C, taken when the run goes on
    ::kill(run, SIGCONT);
    EXPECT_EQ(test::WaitExit(run), 1) << Output("saida.txt");
    const std::string out = Output("saida.txt");
    EXPECT_NE(out.find("Cancelado pelo usuário!"), std::string::npos) << out;
    EXPECT_EQ(out.find("connection shutdown"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERRO!"), std::string::npos) << out;

    const auto history = History();
    ASSERT_EQ(history.size(), 1u) << "the cancelled run has its history record";
    EXPECT_FALSE(history[0].Sucesso);
    EXPECT_NE(history[0].Data, TDateTime{});
    EXPECT_NE(ErrorsOnDisk(), "0");
    EXPECT_NE(ErrorsOnDisk(), "");
    EXPECT_EQ(Status().find(NoBackupYet), std::string::npos);
}

TEST_F(StoredBackupTest, KilledAtAnyMomentTheLastBackupIsStillTold) {
    EXPECT_NE(Status().find(NoBackupYet), std::string::npos);

    // Killed once the run has recorded its end, before the program ended.
    const TDateTime startedAt = std::chrono::time_point_cast<std::chrono::seconds>(Now());
    const pid_t run = Start(Stored(), "concluido", "saida.txt");
    ASSERT_TRUE(test::WaitStopped(run)) << Output("saida.txt");
    const TDateTime endedAt = Now();
    ASSERT_TRUE(test::Kill(run));
    const TDateTime recorded = LastBackupOnDisk();
    EXPECT_GE(recorded, startedAt);
    EXPECT_LE(recorded, endedAt);
    EXPECT_EQ(ErrorsOnDisk(), "0");
    std::string status = Status();
    EXPECT_EQ(status.find(NoBackupYet), std::string::npos) << status;
    EXPECT_NE(status.find("Erros no último backup: 0\n"), std::string::npos) << status;

    // Killed in the middle of the next run: the file is whole and still tells the first.
    const pid_t next = Start(Stored(), "preparado", "seguinte.txt");
    ASSERT_TRUE(test::WaitStopped(next)) << Output("seguinte.txt");
    ASSERT_TRUE(test::Kill(next));
    EXPECT_EQ(LastBackupOnDisk(), recorded);
    status = Status();
    EXPECT_NE(status.find("Erros no último backup: 0\n"), std::string::npos) << status;
}
