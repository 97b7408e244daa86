// The local copy is read back from the destination before the run counts on
// it: real runs whose copy is damaged in the destination between the copy and
// the check report it as an error and keep every older archive.
#include "engine/Backup.h"
#include "support/RunFixture.h"
#include "toolkit/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RandomBytes;
using test::RunFixture;

namespace {

// Runs real backups and steps in through OnCopiaLocalGravada, which receives the path of the copy
// in the destination after it is written and before it is checked. The backup object is shared by
// all runs of one test, so its error count has to be reset between them.
class VerifiedLocalCopyTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // Random bytes do not shrink, so the archive holds 614,400 bytes of this file next to 8 of
        // the other. The middle of the archive therefore falls inside this entry, and a cut at
        // 300,000 bytes lands in its data.
        test::WriteFile(dir / "docs/fotos.bin", RandomBytes(600u << 10)); // stored as it is
        test::WriteFile(dir / "docs/contrato.txt", "contrato");
        // An archive of an earlier run, old enough for retention.
        test::WriteFile(localFolder + "/" + oldArchive, "velho");
        // Sets the modification time 30 × 86,400 = 2,592,000 seconds back, well past the 7 days
        // that Run allows.
        test::RunShell("touch -m -d '@" + std::to_string(::time(nullptr) - 30 * 86400) + "' '" + localFolder +
                       "/" + oldArchive + "'");
    }
    // The settings go in after PrepareRun. Format 0 gives a zip and 1 a rar; an empty function as
    // damage leaves the copy untouched.
    void Run(std::function<void(const std::string &)> damage, std::uint8_t format = 0) {
        PrepareRun(backup);
        backup.Config.Debug = true;
        backup.Config.Formato = format;
        backup.Config.LocalApagar = true;
        backup.Config.LocalDias = 7;
        backup.ListaPastas = {dir / "docs"};
        backup.OnCopiaLocalGravada = std::move(damage);
        backup.Executar();
    }
    // Where a line is in the view; -1 when missing.
    long IndexOf(const std::string &text) const {
        // Compares the whole line and returns the first match, so a line that merely contains the
        // text does not count.
        for (std::size_t i = 0; i < view.lines.size(); ++i)
            if (view.lines[i].text == text) return static_cast<long>(i);
        return -1;
    }

    const std::string oldArchive = "bak 2020-01-01 00;00;00 X (PC).zip";
    TBackup backup;
};

} // namespace

TEST_F(VerifiedLocalCopyTest, ASoundCopyIsVerifiedBeforeItIsReportedCopied) {
    std::string copied;
    // The callback changes nothing and just records the path, which shows what the damaging cases
    // are given to work on.
    Run([&](const std::string &path) { copied = path; });
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_EQ(copied, WithTrailingBackslash(localFolder) + ExtractFileName(backup.ArquivoBackup));
    const long verifying = IndexOf("Verificando a cópia..."), done = IndexOf("Copiado.");
    ASSERT_GE(verifying, 0) << view.Text();
    // Also fails when "Copiado." is missing, because IndexOf then returns -1 and the first index
    // is at least 0.
    EXPECT_GT(done, verifying);
    // The proof that these settings do delete the old archive after a sound copy; the next test
    // relies on it when it expects the archive to stay.
    EXPECT_FALSE(fs::exists(localFolder + "/" + oldArchive)) << "retention ran";
}

TEST_F(VerifiedLocalCopyTest, ADamagedCopyIsAnErrorAndRetentionDeletesNothing) {
    // Entries are named by the full path without its leading slash: /tmp/x/docs/fotos.bin becomes
    // tmp/x/docs/fotos.bin.
    const std::string entry = (dir / "docs/fotos.bin").substr(1);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        std::string reasonStart;
    } cases[] = {
        {"a flipped bit in the middle of the data",
         [](const std::string &path) {
             std::string bytes = test::ReadFile(path);
             // One bit changes and the size stays the same, so comparing sizes would not notice;
             // the checksum does.
             bytes[bytes.size() / 2] ^= 0x01;
             test::WriteFile(path, bytes);
         },
         "a entrada \"" + entry + "\" está danificada: CRC-32 não confere com o diretório central"},
        {"a copy cut short", [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 300000), 0); },
         "o arquivo está truncado ou não é um arquivo zip"},
        {"an information file that lists another file",
         [](const std::string &path) {
             const std::string inf = ChangeFileExt(path, ".inf");
             std::string text = test::ReadFile(inf);
             // The archive itself stays sound. The list had two files and now claims a third, so
             // the damage shows only when the list is compared with the entries.
             text.replace(text.find("count=2"), 7, "count=3");
             test::WriteFile(inf, text + "3=home/outro.txt|1\r\n");
         },
         "a entrada \"home/outro.txt\", listada no arquivo de informações, não está no backup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view.lines.clear();
        // The object is used again by the next Run, so the count would otherwise carry over from
        // the case before.
        backup.Erros = 0;
        Run(c.damage);
        const std::vector<std::string> errors = ErrorLines();
        ASSERT_EQ(errors.size(), 2u) << view.Text(); // the error and the run's summary
        // A comparison of the start only: rfind with position 0 gives 0 when the line begins with
        // the text, and what follows the reason is left open.
        EXPECT_EQ(errors[0].rfind("Backup copiado para o destino está corrompido: " + c.reasonStart, 0), 0u)
            << errors[0];
        EXPECT_EQ(backup.Erros, 1);
        EXPECT_EQ(IndexOf("Copiado."), -1);
        // Not even a count of zero is reported, so retention was skipped and did not merely find
        // nothing to delete.
        EXPECT_EQ(IndexOf("Arquivos apagados: 0"), -1);
        EXPECT_TRUE(fs::exists(localFolder + "/" + oldArchive)) << "retention deleted nothing";
        // Clears this case's archive and information file so that the next case starts with just
        // the old archive; fs::remove does not fail when a file is not there.
        fs::remove(WithTrailingBackslash(localFolder) + ExtractFileName(backup.ArquivoBackup));
        fs::remove(WithTrailingBackslash(localFolder) +
                   ChangeFileExt(ExtractFileName(backup.ArquivoBackup), ".inf"));
    }
}

TEST_F(VerifiedLocalCopyTest, ARarCopyIsNotReadBackAndSaysSo) {
    // A stand-in archiver: there is no rar reader on this system.
    test::WriteFile(programFolder + "/rar", "#!/bin/sh\nprintf 'rar %s\\n' \"$3\" >> \"$2\"\n");
    ::chmod((programFolder + "/rar").c_str(), 0755);
    // No damage is passed, since there is no check to be tested. The run must say why the copy is
    // not read back, still report it as copied and count no error.
    Run(nullptr, 1);
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_GE(IndexOf("Cópia não verificada: não há leitor de arquivos rar neste sistema."), 0)
        << view.Text();
    EXPECT_EQ(IndexOf("Verificando a cópia..."), -1);
    EXPECT_GE(IndexOf("Copiado."), 0);
}
