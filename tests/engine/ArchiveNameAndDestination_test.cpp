// The archive's name with what a backup's name may bring along, and a local
// destination that disappears while the archive is being copied to it.
#include "engine/Backup.h"
#include "support/RunFixture.h"
#include "toolkit/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace rz;
using test::RunFixture;

namespace {

class ArchiveNameAndDestinationTest : public RunFixture {};

TEST(CleanFilePath, DropsControlCharactersWithTheUnsafeOnes) {
    struct Case {
        const char *path, *expected;
    };
    const Case cases[] = {
        {"/srv/bak 2026 LOJA\r\nCENTRO (PC).zip", "/srv/bak 2026 LOJACENTRO (PC).zip"},
        {"bak\tA\x01"
         "B\x1b[1mC\x7f.zip",
         "bakAB[1mC.zip"},
        {"bak \xc2\x85X\xc2\x9f.zip", "bak X.zip"}, // U+0085 and U+009F, C1 controls
        {"bak Lojão: 1*2.zip", "bak Lojão 12.zip"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CleanFilePath(c.path), c.expected) << c.path;
}

TEST_F(ArchiveNameAndDestinationTest, ABackupNameWithLineBreaksGivesASingleLineArchiveName) {
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.Config.BackNome = "Loja\r\nCentro\t2";
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    const std::string name = ExtractFileName(backup.ArquivoBackup);
    EXPECT_NE(name.find(" LojaCentro2 ("), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(localFolder + "/" + name)) << name;
}

// The folder is removed once the archive's copy there has begun: the copy
// says why it failed, in the system's words, before the step's own error.
TEST_F(ArchiveNameAndDestinationTest, ADestinationRemovedDuringTheCopyGivesTheSystemsReason) {
    test::WriteFile(dir / "docs/a.txt", std::string(1 << 20, 'a'));
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    bool copying = false, removed = false;
    backup.OnMensagem = [&](TBackup &, TTipoMensagem, const std::string &line) {
        if (line == "> " + localFolder) copying = true;
    };
    backup.Pump = [&] {
        if (!copying || removed || !fs::exists(localFolder) || fs::is_empty(localFolder)) return;
        fs::remove_all(localFolder); // the archive's target file is open by now
        removed = true;
    };
    backup.Executar();
    ASSERT_TRUE(removed) << view.Text();
    const auto errors = ErrorLines();
    ASSERT_GE(errors.size(), 2u) << view.Text();
    EXPECT_EQ(errors[0], "Erro ao copiar o arquivo! arquivo ou pasta não encontrado");
    EXPECT_EQ(errors[1], "Erro ao copiar o backup para o destino!");
    EXPECT_EQ(backup.Erros, 2);
}

} // namespace
