// The command-line verbs over the stored configuration, run as the user runs
// them: exit codes, messages, the protection password and a database held by
// another process.
#include "SettingsFixture.h"
#include "support/TestDir.h"

#include "settings/Dm.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace rz;

namespace {

class SettingsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateBaselineDatabase(folder.Path());
        std::filesystem::create_directories(folder / "dados");
    }
    // Runs rozoruza-cli with this program folder; input is fed to its standard input.
    int Cli(const std::string &args, std::string *output = nullptr, const std::string &input = "") {
        const std::string command = "printf '" + input + "' | ROZORUZA_HOME='" + folder.Path() + "' '" +
                                    test::BuiltProgram("rozoruza-cli") + "' " + args;
        std::string out;
        const int rc = test::RunShell(command, &out);
        if (output) *output = out;
        return rc;
    }
    int Customer() {
        return Cli(
            "config set NOME 'Ana  Lúcia' BACK_NOME loja CNPJ 11144477735 EMAIL_ENVIAR não LOCAL_PASTA '" +
            folder.Path() + "copias/'");
    }
    test::TProgramFolder folder{test::PlainCodecConf};
};

TEST_F(SettingsCliTest, ConfigSetCheckAndShow) {
    std::string out;
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "CPF/CNPJ informado é inválido!\n");
    EXPECT_EQ(Cli("config set LOCAL_PASTA /srv", &out), 4); // the window's save checks
    EXPECT_NE(out.find("Os dados do cliente não estão preenchidos corretamente!"), std::string::npos);
    EXPECT_EQ(Cli("config set HORA1 9:05", &out), 4);
    EXPECT_NE(out.find("Horário inválido"), std::string::npos);
    EXPECT_EQ(Customer(), 0);
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "Nenhuma pasta, arquivo ou banco de dados no backup!\n");
    EXPECT_EQ(Cli("folders add '" + folder.Path() + "dados'", &out), 0) << out;
    EXPECT_EQ(Cli("check", &out), 0);
    EXPECT_EQ(out, "Todas as configurações estão corretas!\n");
    EXPECT_EQ(Cli("config", &out), 0);
    EXPECT_NE(out.find("NOME           ANA LÚCIA\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CNPJ           111.444.777-35\n"), std::string::npos);
    EXPECT_NE(out.find("IFILES         1\n"), std::string::npos);
    EXPECT_TRUE(FileExists(folder / "ROZoruzaConfig.ini")); // rewritten after each change
    EXPECT_EQ(Cli("config set", &out), 2);
}

TEST_F(SettingsCliTest, ListsReactivateAPathInOtherLetterCase) {
    ASSERT_EQ(Customer(), 0);
    std::string out;
    ASSERT_EQ(Cli("folders add '" + folder.Path() + "dados'"), 0);
    ASSERT_EQ(Cli("folders disable 1"), 0);
    EXPECT_EQ(Cli("folders add '" + UpperCase(folder.Path()) + "DADOS/'", &out), 0) << out;
    EXPECT_NE(out.find("ativado"), std::string::npos);
    EXPECT_EQ(Cli("folders list", &out), 0);
    EXPECT_EQ(out, "    1  ativo    " + folder.Path() + "dados/\n");
    EXPECT_EQ(Cli("folders add /nao/existe", &out), 4);
    EXPECT_EQ(Cli("files add '" + folder.Path() + "ROZORUZA.FDB'"), 0);
    EXPECT_EQ(Cli("files remove 1"), 0);
    EXPECT_EQ(Cli("files remove 1", &out), 4);
    EXPECT_EQ(Cli("databases add --server servidor --port 0 --database LOJA --firebird3"), 0);
    EXPECT_EQ(Cli("databases add --server '' --database /db/x.fdb"), 0);
    EXPECT_EQ(Cli("databases disable 2"), 0);
    EXPECT_EQ(Cli("databases list", &out), 0);
    EXPECT_EQ(out, "    1  ativo    servidor:LOJA|V3\n    2  inativo  /db/x.fdb|V2\n");
    EXPECT_EQ(Cli("databases remove 7", &out), 4);
    EXPECT_EQ(Cli("databases add", &out), 2);
}

TEST_F(SettingsCliTest, TheProtectionPasswordGuardsEveryChange) {
    ASSERT_EQ(Customer(), 0);
    std::string out;
    EXPECT_EQ(Cli("config password protection", &out, "segredo\\n"), 0) << out;
    EXPECT_EQ(Cli("config", &out), 0);
    EXPECT_NE(out.find("SENHA_PROT     (definida)"), std::string::npos);
    EXPECT_EQ(out.find("segredo"), std::string::npos);
    EXPECT_EQ(Cli("config set BACK_NOME outro", &out, "errada\\n"), 4);
    EXPECT_EQ(out, ""); // refused silently
    EXPECT_EQ(Cli("folders add '" + folder.Path() + "dados'", &out, "errada\\n"), 4);
    EXPECT_EQ(Cli("config set BACK_NOME outro", &out, "SEGREDO\\n"), 0) << out;
    EXPECT_EQ(Cli("config password cloud", &out, "segredo\\nnuvem\\n"), 0) << out;
    EXPECT_EQ(Cli("config password protection", &out, "segredo\\n\\n"), 0) << out; // cleared
    EXPECT_EQ(Cli("config set BACK_NOME terceiro", &out), 0) << out;
    Tdm dm;
    EXPECT_EQ(dm.Config.BackNome, "TERCEIRO");
    EXPECT_EQ(dm.Config.SenhaProt, "");
    EXPECT_NE(dm.Config.BackSenha, "");
}

TEST_F(SettingsCliTest, MissingDatabase) {
    std::filesystem::remove(folder / "ROZORUZA.FDB");
    std::string out;
    EXPECT_EQ(Cli("history", &out), 4);
    EXPECT_EQ(
        out,
        "ERRO!\nDesculpe, mas o arquivo de configurações do sistema não foi encontrado. Reinstale o sistema "
        "para resolver este problema!\n");
    EXPECT_FALSE(FileExists(folder / "ROZORUZA.FDB"));
}

// While another process holds ROZORUZA.FDB every verb says so and ends with
// its own code at once; the file is intact afterwards.
TEST_F(SettingsCliTest, ADatabaseHeldByAnotherProcess) {
    ASSERT_EQ(Customer(), 0);
    test::THeldDatabase held(folder / "ROZORUZA.FDB");
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    const int rcCheck = Cli("check", &out);
    const int rcSet = Cli("config set BACK_NOME outro");
    const auto took = std::chrono::steady_clock::now() - start;
    held.Release();
    EXPECT_EQ(rcCheck, 3) << out;
    EXPECT_EQ(rcSet, 3);
    EXPECT_NE(out.find("está em uso por outro processo"), std::string::npos) << out;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(Cli("config", &out), 0);
    EXPECT_NE(out.find("BACK_NOME      LOJA\n"), std::string::npos) << out;
}

} // namespace
