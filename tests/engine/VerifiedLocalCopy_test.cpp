// The local copy is read back from the destination before the run counts on
// it and before it gets its name: real runs whose copy is damaged in the
// destination between the copy and the check report it as an error, leave
// nothing under the archive's name and keep every older archive.
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/Backup.h"
#include "engine/zip/ArchiveIndex.h"
#include "support/RunFixture.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RandomBytes;
using test::RunFixture;

namespace {

class VerifiedLocalCopyTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // A cache of its own: the archive indexes of runs of other tests
        // beside this one (the index folder keeps only the newest) stay apart.
        if (const char *former = std::getenv("XDG_CACHE_HOME")) formerCache = former;
        ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
        test::WriteFile(dir / "docs/fotos.bin", RandomBytes(600u << 10)); // stored as it is
        test::WriteFile(dir / "docs/contrato.txt", "contrato");
        // An archive of an earlier run, old enough for retention.
        test::WriteFile(localFolder + "/" + oldArchive, "velho");
        test::RunShell("touch -m -d '@" + std::to_string(::time(nullptr) - 30 * 86400) + "' '" + localFolder +
                       "/" + oldArchive + "'");
    }
    void TearDown() override {
        SetClockForTesting(nullptr);
        if (formerCache.empty())
            ::unsetenv("XDG_CACHE_HOME");
        else
            ::setenv("XDG_CACHE_HOME", formerCache.c_str(), 1);
        RunFixture::TearDown();
    }
    std::string formerCache;
    using Damage = std::function<void(const std::string &archive, const std::string &info)>;
    void Run(Damage damage, std::uint8_t format = 0) {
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
        for (std::size_t i = 0; i < view.lines.size(); ++i)
            if (view.lines[i].text == text) return static_cast<long>(i);
        return -1;
    }

    // Names in the local folder (hidden ones too).
    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(localFolder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string oldArchive =
        MakeArchiveFileName(FromLocal({2020, 1, 1, 0, 0, 0}), "X", ComputerName(), false);
    TBackup backup;
};

} // namespace

TEST_F(VerifiedLocalCopyTest, ASoundCopyIsVerifiedBeforeItIsReportedCopied) {
    test::WriteFile(dir / "docs/relatorio.txt", test::OfficeText(300000, 3)); // deflated
    std::string copied, copiedInfo;
    Run([&](const std::string &archive, const std::string &info) {
        copied = archive;
        copiedInfo = info;
    });
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    const std::string name = ExtractFileName(backup.ArquivoBackup);
    EXPECT_EQ(copied, WithTrailingBackslash(localFolder) + "." + name + ".part")
        << "checked before it is named";
    EXPECT_EQ(copiedInfo, WithTrailingBackslash(localFolder) + "." + ChangeFileExt(name, ".inf") + ".part");
    EXPECT_TRUE(fs::exists(WithTrailingBackslash(localFolder) + name));
    const long verifying = IndexOf("Verificando a cópia..."), done = IndexOf("Copiado.");
    ASSERT_GE(verifying, 0) << view.Text();
    EXPECT_GT(done, verifying);
    EXPECT_FALSE(fs::exists(localFolder + "/" + oldArchive)) << "retention ran";
    // The copy, read back under its passing name, was read with the index of
    // the archive it copies: its deflate pieces, decoded by the build as it
    // made them, are proven by their hash.
    zip::TArchiveIndex index;
    ASSERT_TRUE(
        zip::DecodeArchiveIndex(test::ReadFile(zip::ArchiveIndexPath(ArchiveIndexFolder(), name)), index));
    long deflated = 0;
    for (const zip::TIndexPiece &p : index.pieces)
        deflated += p.kind == zip::TPieceKind::deflate && p.verified;
    EXPECT_GT(deflated, 0);
    const std::string readBack = "Cópia lida de volta: ";
    const auto line = std::find_if(view.lines.begin(), view.lines.end(),
                                   [&](const auto &l) { return l.text.rfind(readBack, 0) == 0; });
    ASSERT_NE(line, view.lines.end()) << view.Text();
    EXPECT_NE(
        line->text.find(", " + std::to_string(deflated) + " partes conferidas pelo hash da compactação"),
        std::string::npos)
        << line->text;
}

TEST_F(VerifiedLocalCopyTest, ADamagedCopyIsAnErrorAndRetentionDeletesNothing) {
    const std::string entry = (dir / "docs/fotos.bin").substr(1);
    struct Case {
        const char *what;
        Damage damage;
        std::string reasonStart;
    } cases[] = {
        {"a flipped bit in the middle of the data",
         [](const std::string &path, const std::string &) {
             std::string bytes = test::ReadFile(path);
             bytes[bytes.size() / 2] ^= 0x01;
             test::WriteFile(path, bytes);
         },
         "a entrada \"" + entry + "\" está danificada: CRC-32 não confere com o diretório central"},
        {"a copy cut short",
         [](const std::string &path, const std::string &) { ASSERT_EQ(::truncate(path.c_str(), 300000), 0); },
         "o arquivo está truncado ou não é um arquivo zip"},
        {"an information file that lists another file",
         [](const std::string &, const std::string &inf) {
             std::string text = test::ReadFile(inf);
             text.replace(text.find("count=2"), 7, "count=3");
             test::WriteFile(inf, text + "3=home/outro.txt|1\r\n");
         },
         "a entrada \"home/outro.txt\", listada no arquivo de informações, não está no backup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view.lines.clear();
        backup.Erros = 0;
        Run(c.damage);
        const std::vector<std::string> errors = ErrorLines();
        ASSERT_EQ(errors.size(), 2u) << view.Text(); // the error and the run's summary
        EXPECT_EQ(errors[0].rfind("Backup copiado para o destino está corrompido: " + c.reasonStart, 0), 0u)
            << errors[0];
        EXPECT_EQ(backup.Erros, 1);
        EXPECT_EQ(IndexOf("Copiado."), -1);
        EXPECT_GT(IndexOf("A cópia foi apagada da pasta local."), IndexOf("Verificando a cópia..."));
        EXPECT_EQ(IndexOf("Arquivos apagados: 0"), -1);
        // Neither the damaged copy nor its information file stays, under any
        // name: the next run cannot take it for a backup.
        EXPECT_EQ(LocalNames(), std::vector<std::string>{oldArchive}) << "retention deleted nothing";
    }
}

// When the information file cannot be copied, the archive is still read
// back (against the information file it was built with) before it keeps its
// name: a sound one stays, a damaged one goes.
TEST_F(VerifiedLocalCopyTest, WithoutItsInformationFileTheArchiveIsStillReadBackFirst) {
    const TDateTime moment = FromLocal({2026, 12, 15, 8, 30, 0});
    SetClockForTesting([moment] { return moment; });
    const std::string name = MakeArchiveFileName(moment, "Diário", ComputerName(), false);
    // A folder where the information file's partial copy should be made.
    fs::create_directories(localFolder + "/." + ChangeFileExt(name, ".inf") + ".part/ocupado");
    const struct {
        const char *what;
        bool damaged;
    } cases[] = {{"a sound archive", false}, {"a damaged archive", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        view.lines.clear();
        std::string infoGiven = "not called";
        Run([&](const std::string &archive, const std::string &info) {
            infoGiven = info;
            if (!c.damaged) return;
            std::string bytes = test::ReadFile(archive);
            bytes[bytes.size() / 2] ^= 0x01;
            test::WriteFile(archive, bytes);
        });
        EXPECT_EQ(infoGiven, "");
        const std::vector<std::string> errors = ErrorLines();
        ASSERT_EQ(errors.size(), 3u) << view.Text(); // the copy's error, the step's error, the summary
        EXPECT_EQ(errors[0].rfind("Erro ao copiar o arquivo! ", 0), 0u) << errors[0];
        const long verifying = IndexOf("Verificando a cópia...");
        ASSERT_GE(verifying, 0) << view.Text();
        EXPECT_EQ(IndexOf("Copiado."), -1);
        EXPECT_TRUE(fs::exists(localFolder + "/" + oldArchive)) << "retention deleted nothing";
        EXPECT_FALSE(fs::exists(localFolder + "/" + ChangeFileExt(name, ".inf")));
        if (c.damaged) {
            EXPECT_EQ(errors[1].rfind("Backup copiado para o destino está corrompido: ", 0), 0u) << errors[1];
            EXPECT_FALSE(fs::exists(localFolder + "/" + name));
            EXPECT_FALSE(fs::exists(localFolder + "/." + name + ".part"));
        } else {
            EXPECT_EQ(errors[1], "Erro ao copiar arquivo de informações do backup!");
            EXPECT_GT(IndexOf(errors[1]), verifying);
            EXPECT_TRUE(fs::exists(localFolder + "/" + name)) << "the whole archive, read back, stays";
            fs::remove(localFolder + "/" + name);
        }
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
