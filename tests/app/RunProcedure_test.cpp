// The stored configuration's run, end to end with the real engine: run
// settings and content lists from the database, the export file, the run,
// then the history record, ICOMPACTADO, IUBACKUP and ProgramIni.
#include "settings/SettingsFixture.h"

#include "app/RunProcedure.h"
#include "settings/Validation.h"
#include "toolkit/Codec.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace rz;

namespace {

// Each test gets its own program folder with a seeded database. SetUp commits before its Tdm
// closes, since the tests and the run read the settings back through other Tdm objects.
class RunProcedureTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateBaselineDatabase(folder.Path());
        ::setenv("ROZORUZA_STAGINGFOLDER", (folder / "staging/").c_str(), 1);
        // The accented names take non-ASCII paths through the whole run.
        std::filesystem::create_directories(folder / "dados/Relatórios");
        std::ofstream(folder / "dados/Relatórios/ação.txt") << "conteúdo";
        std::ofstream(folder / "avulso.txt") << "avulso";
        Tdm dm;
        dm.Config.Cnpj = "111.444.777-35";
        dm.Config.Nome = "CLIENTE";
        dm.Config.BackNome = "LOJA";
        dm.Config.EmailEnviar = false;
        dm.Config.LocalPasta = folder / "copias/";
        // Stored in protected form; the run has to hand the engine the plain password, which the
        // first test compares.
        dm.Config.BackSenha = ProtectText("nuvem123");
        dm.Config.Hora1 = "09:05";
        // Midnight means no time set, so the run's schedule text is expected to skip it.
        dm.Config.Hora2 = "00:00";
        dm.Config.Hora3 = "21:30";
        dm.AddItem(TLista::Pastas, folder / "dados/");
        // Added as inactive and never created on disk; it must not appear in the run's folder
        // list.
        dm.AddItem(TLista::Pastas, folder / "inativa/", false);
        dm.AddItem(TLista::Arquivos, folder / "avulso.txt");
        dm.PostConfig();
        dm.Commit();
    }
    // The environment belongs to the whole process, so a value left here would send later tests to
    // a staging folder that is gone.
    void TearDown() override { ::unsetenv("ROZORUZA_STAGINGFOLDER"); }

    test::TProgramFolder folder{test::PlainCodecConf};
};

TEST_F(RunProcedureTest, RunsTheStoredConfigurationAndRecordsIt) {
    // Declared outside the block so that the lists and settings the run filled in can be examined
    // after its Tdm has closed.
    TBackup backup;
    std::string erro;
    {
        Tdm dm;
        const int rc = ExecutarBackupConfigurado(dm, backup, erro);
        EXPECT_EQ(rc, reSucesso) << erro << "\n" << backup.TextoMensagens;
    }
    EXPECT_EQ(backup.Cliente.Cnpj, "111.444.777-35");
    EXPECT_EQ(backup.Config.BackNome, "LOJA");
    EXPECT_EQ(backup.Config.BackSenha, "nuvem123");
    EXPECT_EQ(backup.Config.Horarios, "09:05   21:30");
    EXPECT_EQ(backup.Config.ArquivoConfig, folder / "ROZoruzaConfig.ini");
    EXPECT_TRUE(FileExists(backup.Config.ArquivoConfig));
    // Only the active folder is left of the two stored ones.
    EXPECT_EQ(backup.ListaPastas, (std::vector<std::string>{folder / "dados/"}));
    EXPECT_EQ(backup.ListaArquivos,
              (std::vector<std::string>{folder / "avulso.txt", folder / "ROZORUZA.FDB"})); // the settings too
    EXPECT_TRUE(backup.ListaBancos.empty());
    EXPECT_GT(backup.TamanhoZip, 0);
    EXPECT_TRUE(FileExists(folder / "copias/" + ExtractFileName(backup.ArquivoBackup)));

    // A new Tdm reads the results from the database, so the checks below do not rely on values the
    // run's own object still held in memory.
    Tdm dm;
    EXPECT_EQ(dm.Config.ICompactado, backup.TamanhoZip);
    ASSERT_TRUE(dm.Config.IUBackup.has_value());
    const auto logs = dm.Logs();
    // Stops the test here if the count is wrong, as the next lines index the first record.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].Sucesso);
    EXPECT_EQ(logs[0].Tamanho, backup.TamanhoZip);
    EXPECT_TRUE(logs[0].Local);
    EXPECT_FALSE(logs[0].Email);
    // The record is loaded again by its code to get at the report texts, Info and Html.
    const auto full = dm.Log(logs[0].Codi);
    EXPECT_NE(full->Info.find("avulso.txt"), std::string::npos);
    EXPECT_NE(full->Html.find("<"), std::string::npos);

    ReleaseProgramIni();
    TIniFile ini("ROZoruza.ini");
    // The default of -1 tells a missing key from a recorded count of zero.
    EXPECT_EQ(ini.ReadInteger("Config", "Erros", -1), 0);
    EXPECT_NE(ini.ReadDateTime("Config", "UltimoBackup", {}), TDateTime{});
}

TEST_F(RunProcedureTest, TheRunGateRefusesAndNothingIsRecorded) {
    {
        Tdm dm;
        // SetUp has already turned e-mail off, so with the local copy off too there is no kind of
        // backup left and the gate refuses.
        dm.Config.LocalBackup = false;
        dm.PostConfig();
        dm.Commit();
    }
    TBackup backup;
    std::string erro;
    EXPECT_EQ(ExecutarBackupConfigurado(backup, erro), reNaoExecutado);
    EXPECT_EQ(erro, msg::GateNoBackupType);
    Tdm dm;
    // The refusal comes before the first side effect: no history record, no last-run moment and no
    // export file.
    EXPECT_TRUE(dm.Logs().empty());
    EXPECT_FALSE(dm.Config.IUBackup.has_value());
    EXPECT_FALSE(FileExists(folder / "ROZoruzaConfig.ini"));
}

// The export file cannot be written (here a folder stands in its place): the
// run does not start, and the user gets the reason.
TEST_F(RunProcedureTest, AnUnwritableExportFileStopsTheRunWithItsReason) {
    // The folder has something in it, so it can be neither replaced by a file nor removed as an
    // empty folder.
    std::filesystem::create_directories(folder / "ROZoruzaConfig.ini/x");
    TBackup backup;
    std::string erro;
    EXPECT_EQ(ExecutarBackupConfigurado(backup, erro), reNaoExecutado);
    // Only the file's name is looked for, because the rest of the reason may vary with the system.
    EXPECT_NE(erro.find("ROZoruzaConfig.ini"), std::string::npos) << erro;
    Tdm dm;
    EXPECT_TRUE(dm.Logs().empty());
}

TEST_F(RunProcedureTest, AMissingDatabaseIsReportedAndNothingIsCreated) {
    // SetUp has already created and closed the database, so this leaves a program folder complete
    // but for that one file.
    std::filesystem::remove(folder / "ROZORUZA.FDB");
    TBackup backup;
    std::string erro;
    EXPECT_EQ(ExecutarBackupConfigurado(backup, erro), reNaoExecutado);
    EXPECT_EQ(erro,
              "ERRO!|Desculpe, mas o arquivo de configurações do sistema não foi encontrado. Reinstale o "
              "sistema para resolver este problema!");
    // Trying to open the missing database must not leave a new, empty one behind, which the next
    // start would take for the real settings.
    EXPECT_FALSE(FileExists(folder / "ROZORUZA.FDB"));
}

} // namespace
