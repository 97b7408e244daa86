// This computer's preferences (ROZoruza.ini "Config") through rozoruza-cli
// config, a folder's exclusion patterns through "folders exclude", and the
// stored configuration's runs that use them: what the archive keeps, and the
// drive of the local folder recorded, refused when swapped, accepted again.
#include "SettingsFixture.h"
#include "support/SmallDisk.h"
#include "support/TestDir.h"

#include "toolkit/Encoding.h"
#include "toolkit/IniFile.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace rz;

namespace {

// Runs the built command-line program in a shell and judges it by its exit code, its text, the ini
// file and the archives it leaves. Each Cli call is a new process, so one step reaches the next
// through what is stored on disk, and the order of the calls within a test matters. Customer
// stores a record that backup accepts and lists dados as folder 1, which the exclusion and backup
// steps rely on. Shown, Zips and Messages then read the results back for comparison.
class LocalPreferencesCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateBaselineDatabase(folder.Path());
        fs::create_directories(folder / "dados");
    }
    // rozoruza-cli with this program folder and private staging, cache (the
    // archive indexes) and temporary folders; input is fed to its standard input.
    int Cli(const std::string &args, std::string *output = nullptr, const std::string &input = "") {
        // The input is a printf format inside single quotes: "segredo\\n" in a test reaches the
        // program as the word and a line break, while a quote or a percent sign would change the
        // command. The pipeline's exit code is that of its last command, the program under test.
        const std::string command = "printf '" + input + "' | env ROZORUZA_HOME='" + folder.Path() +
                                    "' ROZORUZA_STAGINGFOLDER='" + folder.Path() +
                                    "staging' XDG_CACHE_HOME='" + folder.Path() + "xdg' TMPDIR='" +
                                    folder.Path() + "' '" + test::BuiltProgram("rozoruza-cli") + "' " + args;
        std::string out;
        const int rc = test::RunShell(command, &out);
        if (output) *output = out;
        return rc;
    }
    // ASSERT_EQ returns from the function it stands in, so this helper must be void, and a failure
    // here ends the helper but not the test that called it.
    void Customer(const std::string &local) {
        std::string out;
        ASSERT_EQ(
            Cli("config set NOME Loja BACK_NOME loja CNPJ 11144477735 EMAIL_ENVIAR não LOCAL_APAGAR não "
                "LOCAL_PASTA '" +
                    local + "'",
                &out),
            0)
            << out;
        ASSERT_EQ(Cli("folders add '" + folder.Path() + "dados'", &out), 0) << out;
    }
    // The value "config" shows for a key.
    std::string Shown(const std::string &key) {
        std::string out;
        EXPECT_EQ(Cli("config", &out), 0) << out;
        // The blank after the key keeps a longer key with the same beginning from matching. A key
        // with an empty value gives "" after trimming, while a key that is not shown is recorded
        // as a failure, so the two cases can be told apart.
        for (const std::string &line : SplitText(out, "\n"))
            if (line.rfind(key + " ", 0) == 0) return Trim(line.substr(key.size()));
        ADD_FAILURE() << key << " not shown:\n" << out;
        return {};
    }
    std::vector<std::string> Zips(const std::string &where) const {
        std::vector<std::string> zips;
        // The destination does not exist until a backup has written to it, and iterating over a
        // missing folder would throw.
        if (!fs::exists(where)) return zips;
        for (const auto &e : fs::directory_iterator(where))
            if (e.path().extension() == ".zip") zips.push_back(e.path().string());
        // Directory order is unspecified; sorting gives the callers a stable list.
        std::sort(zips.begin(), zips.end());
        return zips;
    }
    // The log is in WIN1252, while the expected texts in these tests are UTF-8.
    std::string Messages() { return Win1252ToUtf8(test::ReadFile(folder / "_backupMessages.log")); }
    test::TProgramFolder folder{test::PlainCodecConf};
};

TEST_F(LocalPreferencesCliTest, ConfigShowsAndSetsThePreferencesWithTheirRanges) {
    // Defaults before anything is set.
    const struct {
        const char *key, *shown;
    } defaults[] = {
        {"RecuperarBackups", "false"},
        {"AvisarSemBackupDias", "3"},
        {"ManterMinimo", "3"},
        {"ManterDiarios", "0"},
        {"ManterSemanais", "0"},
        {"ManterMensais", "0"},
        {"ReaproveitarCompactacao", "true"},
        {"ExclusoesGlobais", "Thumbs.db;desktop.ini;.DS_Store;~$*;*.tmp;.~lock.*#;.cache/;.Trash-*/"},
        {"UnidadeLocalUUID", ""},
    };
    for (const auto &d : defaults)
        EXPECT_EQ(Shown(d.key), d.shown) << d.key;

    std::string out;
    // One command mixes ini preferences with BACK_NOME, a column of the stored record. The key
    // manterSemanais is accepted in another letter case, "sim" is stored as 1, and the pattern
    // list loses the blank after its semicolon.
    EXPECT_EQ(Cli("config set ManterDiarios 7 manterSemanais 4 ManterMensais 6 RecuperarBackups sim "
                  "AvisarSemBackupDias 0 ExclusoesGlobais '*.tmp; cache/' BACK_NOME loja",
                  &out),
              0)
        << out;
    TIniFile ini(folder / "ROZoruza.ini");
    EXPECT_EQ(ini.ReadString("Config", "ManterDiarios"), "7");
    EXPECT_EQ(ini.ReadString("Config", "ManterSemanais"), "4");
    EXPECT_EQ(ini.ReadString("Config", "RecuperarBackups"), "1");
    EXPECT_EQ(ini.ReadString("Config", "ExclusoesGlobais"), "*.tmp;cache/");
    EXPECT_EQ(Shown("ManterMensais"), "6");
    EXPECT_EQ(Shown("AvisarSemBackupDias"), "0");
    EXPECT_EQ(Shown("BACK_NOME"), "LOJA");

    // A value wrong on its own refuses the whole command: nothing of it is stored.
    const struct {
        const char *args, *message;
    } refused[] = {
        {"ManterMinimo 1000", "Valor inválido para ManterMinimo: informe um número inteiro de 0 a 999."},
        {"ManterDiarios -1", "Valor inválido para ManterDiarios: informe um número inteiro de 0 a 999."},
        {"AvisarSemBackupDias trinta",
         "Valor inválido para AvisarSemBackupDias: informe um número inteiro de 0 a 365."},
        {"RecuperarBackups talvez", "Valor inválido para RecuperarBackups: use true/false ou sim/não."},
        {"ExclusoesGlobais '*.tmp;*'",
         "O padrão de exclusão \"*\" excluiria todo o conteúdo das pastas do backup."},
        {"UnidadeLocalUUID 'outra unidade'", "Valor inválido para UnidadeLocalUUID"},
        {"UnidadeLocalPasta /mnt", "A chave UnidadeLocalPasta é mantida pelo próprio sistema"},
        {"ManterTudo 1", "Coluna desconhecida: ManterTudo"},
    };
    for (const auto &r : refused) {
        // The valid pair NOME OUTRA comes first in every command, so a program that stored values
        // as it read them would be caught by the empty NOME expected after the loop.
        EXPECT_EQ(Cli(std::string("config set NOME OUTRA ") + r.args, &out), 2) << r.args;
        EXPECT_NE(out.find(r.message), std::string::npos) << r.args << "\n" << out;
        EXPECT_NE(out.find("Nada foi gravado."), std::string::npos) << out;
    }
    EXPECT_EQ(Shown("NOME"), "");
    EXPECT_EQ(Shown("ManterDiarios"), "7");
    EXPECT_EQ(Shown("ExclusoesGlobais"), "*.tmp;cache/");
    // An empty list is a list without global patterns, not the defaults.
    EXPECT_EQ(Cli("config set ExclusoesGlobais ''", &out), 0) << out;
    // Shown fails the test if the key is absent, so "" here means a stored empty list; the
    // defaults would have appeared if it counted as not set.
    EXPECT_EQ(Shown("ExclusoesGlobais"), "");
}

TEST_F(LocalPreferencesCliTest, FoldersExcludeEditsAFoldersPatternsBehindTheProtection) {
    Customer(folder.Path() + "copias/");
    std::string out;
    EXPECT_EQ(Cli("folders exclude 1 '*.tmp' 'Cache/' '~$*'", &out), 0) << out;
    EXPECT_EQ(out, "Exclusões de " + folder.Path() + "dados/: *.tmp; Cache/; ~$*\n");
    EXPECT_EQ(Cli("folders list", &out), 0);
    EXPECT_EQ(out, "    1  ativo    " + folder.Path() + "dados/\n       exclui: *.tmp; Cache/; ~$*\n");
    // Without patterns the command just shows the current ones. The folder is given here by its
    // path instead of its number, and is found although the final slash is missing.
    EXPECT_EQ(Cli("folders exclude '" + folder.Path() + "dados'", &out), 0) << out;
    EXPECT_EQ(out, "Exclusões de " + folder.Path() + "dados/: *.tmp; Cache/; ~$*\n");

    // A refused pattern stores nothing; a folder not listed is not found.
    EXPECT_EQ(Cli("folders exclude 1 '*.bak' '*'", &out), 2);
    EXPECT_NE(out.find("excluiria todo o conteúdo"), std::string::npos) << out;
    // Exit code 4 means that the folder was not found, while 2 stands for a refused pattern or
    // arguments that do not go together, such as a pattern with --clear.
    EXPECT_EQ(Cli("folders exclude 9 '*.bak'", &out), 4);
    EXPECT_EQ(Cli("folders exclude 1 '*.bak' --clear", &out), 2);
    EXPECT_EQ(Cli("folders list a b", &out), 2);
    EXPECT_NE(out.find("argumento inesperado ao comando folders: \"b\"."), std::string::npos) << out;
    EXPECT_EQ(Cli("folders exclude 1", &out), 0);
    EXPECT_EQ(out, "Exclusões de " + folder.Path() + "dados/: *.tmp; Cache/; ~$*\n");

    // From here on each changing command takes the protection password as the first line of its
    // input. Plain "config" does not ask for it, so Shown keeps working without input.
    ASSERT_EQ(Cli("config password protection", &out, "segredo\\n"), 0) << out;
    EXPECT_EQ(Cli("folders exclude 1 '*.bak'", &out, "errada\\n"), 2);
    EXPECT_EQ(out, "Senha de proteção incorreta!\n");
    EXPECT_EQ(Cli("config set ManterDiarios 3", &out, "errada\\n"), 2);
    // The password was set in lower case and is accepted in capitals.
    EXPECT_EQ(Cli("folders exclude 1 --clear", &out, "SEGREDO\\n"), 0) << out;
    EXPECT_EQ(out, "Exclusões de " + folder.Path() + "dados/: nenhuma\n");
    // Still the default 0: the change to 3 sent with the wrong password was not stored.
    EXPECT_EQ(Shown("ManterDiarios"), "0");
}

// The stored configuration's run applies the folder's patterns and the
// global ones; the next run reuses what was stored.
TEST_F(LocalPreferencesCliTest, TheStoredRunLeavesOutWhatThePatternsMatch) {
    const std::string dados = folder.Path() + "dados/";
    // Of these five files two should remain. '*.TMP' takes rascunho.tmp in spite of the letter
    // case, 'cache/' takes the folder with x.bin in it, and the global '~$*' takes the file inside
    // sub, so patterns also work below the top folder.
    for (const char *file :
         {"contrato.docx", "rascunho.tmp", "cache/x.bin", "sub/~$contrato.docx", "sub/nota.xml"})
        test::WriteFile(dados + file, std::string("conteúdo de ") + file);
    Customer(folder.Path() + "copias/");
    std::string out;
    ASSERT_EQ(Cli("config set ExclusoesGlobais '~$*' Debug sim", &out), 0) << out;
    ASSERT_EQ(Cli("folders exclude 1 'cache/' '*.TMP'", &out), 0) << out;

    ASSERT_EQ(Cli("backup", &out), 0) << out;
    const std::vector<std::string> zips = Zips(folder.Path() + "copias");
    ASSERT_EQ(zips.size(), 1u) << out;
    std::string listing;
    // The -Z1 option prints one entry name a line and nothing else, so each line can be compared
    // as a path.
    ASSERT_EQ(test::RunShell("unzip -Z1 '" + zips[0] + "'", &listing), 0) << listing;
    // Entry names have no leading slash, so the prefix is dados without its first character and
    // the cut is one shorter than dados. With dados "/t/dados/" of 9 characters,
    // "t/dados/sub/nota.xml" loses 8 and leaves "sub/nota.xml". Entries from elsewhere are passed
    // over.
    std::set<std::string> fromDados;
    for (const std::string &entry : SplitText(listing, "\n"))
        if (entry.rfind(dados.substr(1), 0) == 0) fromDados.insert(entry.substr(dados.size() - 1));
    EXPECT_EQ(fromDados, (std::set<std::string>{"contrato.docx", "sub/nota.xml"})) << listing;
    const std::string inf = Win1252ToUtf8(test::ReadFile(ChangeFileExt(zips[0], ".inf")));
    EXPECT_EQ(inf.find("rascunho.tmp"), std::string::npos) << inf;
    EXPECT_EQ(inf.find("x.bin"), std::string::npos) << inf;
    EXPECT_NE(inf.find("sub/nota.xml|"), std::string::npos) << inf;
    const std::string messages = Messages();
    // The two files are rascunho.tmp and sub/~$contrato.docx. The cache folder counts once as a
    // folder, and x.bin inside it is not counted as a file.
    EXPECT_NE(messages.find("  Excluídos pelos filtros em " + dados + ": 2 arquivos e 1 pasta\r\n"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("Excluído: " + dados + "sub/~$contrato.docx\r\n"), std::string::npos) << messages;

    // One second later by the clock is enough for a new name; wait for it.
    for (int i = 0; i < 30 && Zips(folder.Path() + "copias").size() < 2; ++i) {
        ASSERT_EQ(Cli("backup", &out), 0) << out;
    }
    ASSERT_EQ(Zips(folder.Path() + "copias").size(), 2u);
    // The two reused files are contrato.docx and sub/nota.xml, unchanged since the first run;
    // reuse is on by default.
    EXPECT_NE(Messages().find("Reaproveitados do backup anterior: 2 arquivos, "), std::string::npos)
        << Messages();
}

// The first good copy to a drive of its own records it; another drive at the
// same place receives nothing; emptying UnidadeLocalUUID accepts the next one.
TEST_F(LocalPreferencesCliTest, TheLocalDriveIsRecordedRefusedWhenSwappedAndAcceptedAgain) {
    const std::string mountPoint = folder.Path() + "pendrive";
    fs::create_directories(mountPoint);
    // Two disk images with different fixed identifiers take turns at one mount point, so the path
    // stays the same and only the drive's identity changes.
    test::TLoopDisk first(folder.Path() + "a.img", "5d2c4b6a-8e1f-4a3d-9c7b-1e2f3a4b5c66");
    test::TLoopDisk second(folder.Path() + "b.img", "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c77");
    // Mounting may not be possible where the tests run, which is no fault of the program, so the
    // test is skipped. Once this has worked, a failure to mount the second disk is a real one.
    if (!first.Mount(mountPoint)) GTEST_SKIP() << "a loop device cannot be mounted here: " << first.Error();
    const std::string local = mountPoint + "/RO-Zoruza/";
    Customer(local);
    std::string out;
    ASSERT_EQ(Cli("backup", &out), 0) << out;
    EXPECT_EQ(Shown("UnidadeLocalUUID"), first.Uuid());
    EXPECT_EQ(Shown("UnidadeLocalPasta"), local);
    // The first disk has to leave the mount point before the second takes its place, and its
    // archive goes with it.
    first.Unmount();

    ASSERT_TRUE(second.Mount(mountPoint)) << second.Error();
    EXPECT_EQ(Cli("backup", &out), 1) << out;
    EXPECT_NE(out.find("A unidade conectada em " + mountPoint + " não é a do backup (esperada " +
                       first.Uuid() + ", encontrada " + second.Uuid() + ")."),
              std::string::npos)
        << out;
    // The path now lies on the second disk. That it does not exist shows that the drive is checked
    // before the destination folder is created.
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(Shown("UnidadeLocalUUID"), first.Uuid()) << "a refused run records nothing";

    // The recorded identifier is what blocks the run; once it is emptied, the next good backup
    // records the drive it finds, as the first one did.
    ASSERT_EQ(Cli("config set UnidadeLocalUUID ''", &out), 0) << out;
    ASSERT_EQ(Cli("backup", &out), 0) << out;
    // One archive, not two: the first backup stayed on the other disk, and the refused run wrote
    // none here.
    EXPECT_EQ(Zips(local).size(), 1u);
    EXPECT_EQ(Shown("UnidadeLocalUUID"), second.Uuid());
    second.Unmount();
}

} // namespace
