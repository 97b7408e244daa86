// The local folder before the copy: room for the archive (retention first,
// within its rules, when it is short; no copy at all when it stays short),
// and the drive recorded for it (another drive mounted at the same place
// receives nothing). On real file systems the test mounts: a small tmpfs, and
// two ext4 images of their own UUIDs through loop devices.
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/Backup.h"
#include "engine/Retention.h"
#include "support/RunFixture.h"
#include "support/SmallDisk.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace rz;
using test::RunFixture;

namespace {

constexpr std::int64_t MiB = 1 << 20;

class LocalDestinationTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        SetClockForTesting([] { return FromLocal({2026, 12, 20, 8, 0, 0}); });
        fs::create_directories(localFolder);
        test::WriteFile(dir / "docs/fotos.bin", test::RandomBytes(6 * MiB)); // does not compress
        test::WriteFile(dir / "docs/contrato.txt", "contrato de aluguel\n");
    }
    void TearDown() override {
        SetClockForTesting(nullptr);
        RunFixture::TearDown();
    }
    // A run of docs/ into the local folder; the size of its .inf is kept
    // while the staging folder still holds it.
    void Run(TBackup &backup, int keepMinimum = 3, bool failing = false) {
        PrepareRun(backup);
        backup.Config.BackNome = "Loja";
        backup.Config.Debug = true;
        backup.Config.LocalApagar = true;
        backup.Config.LocalDias = 7;
        backup.Config.ManterMinimo = keepMinimum;
        backup.ListaPastas = {dir / "docs"};
        if (failing) backup.ListaArquivos = {dir / "sumiu.txt"};
        backup.OnProgress = [this](TBackup &b) {
            const std::string inf = ChangeFileExt(b.ArquivoBackup, ".inf");
            if (b.Etapa == 3 && m_infSize < 0 && FileExists(inf)) m_infSize = FileSize64(inf);
        };
        view.lines.clear();
        backup.Executar();
    }
    std::string Old(int day, const char *extension) const {
        return ChangeFileExt(MakeArchiveFileName(FromLocal({2026, 11, day, 8, 0, 0}), "Loja",
                                                 ArchiveComputerPart(ComputerName()), false),
                             std::string(".") + extension);
    }
    // Two archives of this computer from November, 5 MiB each, with their .inf.
    void PlaceOldArchives(bool recordedAsGood) {
        for (int day : {1, 2}) {
            test::WriteFile(localFolder + "/" + Old(day, "zip"), test::RandomBytes(5 * MiB, day));
            test::WriteFile(localFolder + "/" + Old(day, "inf"), "[files]\r\ncount=0");
            if (recordedAsGood) {
                ASSERT_TRUE(
                    RecordGoodArchive(localFolder, Old(day, "zip"), ArchiveComputerPart(ComputerName())));
            }
        }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(localFolder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string ShortOfRoomLine(const TBackup &backup, std::int64_t freeBytes) const {
        const std::int64_t bytes = backup.TamanhoZip + m_infSize;
        return "Espaço insuficiente no destino: são necessários " + SizeText(bytes + bytes / 100 + 16 * MiB) +
               ", há " + SizeText(freeBytes) + " livres.";
    }
    std::int64_t m_infSize = -1;
};

TEST_F(LocalDestinationTest, TheCopyStartsOnlyWithRoomForItAndRetentionMakesRoomWithinItsRules) {
    const struct {
        const char *what;
        std::size_t disk;  // the tmpfs mounted on the local folder
        bool oldArchives;  // two old archives of this computer (10 MiB) are there
        bool recordedGood; // ... recorded as archives of runs without errors
        bool failing;      // the run has an error before the copy
        bool copied;
        bool oldStay;
    } cases[] = {
        {"room enough", 48 * MiB, true, false, false, true, false},
        {"short and nothing to delete", 20 * MiB, false, false, false, false, false},
        {"short: retention deletes the old ones first", 30 * MiB, true, false, false, true, false},
        {"short: the old ones are the newest good ones", 30 * MiB, true, true, false, false, true},
        {"short: a run with errors deletes nothing", 30 * MiB, true, false, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::TSmallDisk disk(localFolder, c.disk);
        if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs of a given size cannot be mounted here (needs root)";
        test::WriteFile(localFolder + "/bakery.zip", "dos outros");
        if (c.oldArchives) PlaceOldArchives(c.recordedGood);
        const std::int64_t freeBefore = FreeDiskSpace(localFolder);
        m_infSize = -1;
        TBackup backup;
        Run(backup, 3, c.failing);
        ASSERT_GT(m_infSize, 0) << view.Text();
        const std::string archive = ExtractFileName(backup.ArquivoBackup);
        EXPECT_EQ(fs::exists(localFolder + "/" + archive), c.copied) << view.Text();
        EXPECT_EQ(fs::exists(localFolder + "/" + ChangeFileExt(archive, ".inf")), c.copied);
        EXPECT_TRUE(fs::exists(localFolder + "/bakery.zip"));
        if (c.oldArchives)
            for (int day : {1, 2}) {
                EXPECT_EQ(fs::exists(localFolder + "/" + Old(day, "zip")), c.oldStay) << day;
                EXPECT_EQ(fs::exists(localFolder + "/" + Old(day, "inf")), c.oldStay) << day;
            }
        for (const std::string &name : Names())
            EXPECT_EQ(name.find(".part"), std::string::npos) << "a partial copy was left: " << name;
        const bool shortOfRoom = !c.copied;
        // Refused only when retention could delete nothing: the room is what it was.
        EXPECT_EQ(view.Contains(ShortOfRoomLine(backup, freeBefore)), shortOfRoom) << view.Text();
        if (shortOfRoom) {
            const auto errors = ErrorLines();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().rfind("Erros encontrados", 0), 0u);
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [](const std::string &e) {
                                        return e.rfind("Espaço insuficiente no destino: são necessários ",
                                                       0) == 0;
                                    }),
                      1)
                << view.Text();
            EXPECT_FALSE(view.Contains("Copiado.")) << view.Text();
        } else {
            EXPECT_EQ(backup.Erros, 0) << view.Text();
        }
        // Retention runs once: before the copy when room was short, else after it.
        auto at = [this](const std::string &text) {
            return std::find_if(view.lines.begin(), view.lines.end(),
                                [&](const auto &l) { return l.text == text; }) -
                   view.lines.begin();
        };
        const std::string retention = "Apagando backups mais antigos que 7 dia(s)...";
        EXPECT_EQ(std::count_if(view.lines.begin(), view.lines.end(),
                                [&](const auto &l) { return l.text == retention; }),
                  1)
            << view.Text();
        const bool shortAtFirst = c.disk < 48 * MiB;
        if (c.copied && shortAtFirst) {
            EXPECT_LT(at(retention), at("Copiado.")) << view.Text();
        }
        if (c.copied && !shortAtFirst) {
            EXPECT_GT(at(retention), at("Copiado.")) << view.Text();
        }
        if (c.failing) {
            EXPECT_TRUE(view.Contains("Nenhum backup antigo foi apagado: este backup teve erros."));
        }
        if (c.oldArchives && !c.oldStay) {
            EXPECT_TRUE(view.Contains("Arquivos apagados: 4")) << view.Text();
        }
    }
}

// The first copy to a drive of its own tells its UUID; another drive mounted
// at the same place later receives nothing, and the right one again does.
TEST_F(LocalDestinationTest, AnotherDriveAtTheSamePlaceReceivesNothing) {
    test::TLoopDisk first(dir / "primeiro.img", "3b0c5e2a-1f4d-4c8e-9a61-0d2f7b9e4a11");
    test::TLoopDisk second(dir / "segundo.img", "c7d9e2f0-8a3b-4e6c-b5d1-2f4a6c8e0b22");
    if (!first.Mount(localFolder)) GTEST_SKIP() << "a loop device cannot be mounted here: " << first.Error();
    const std::string folder = WithTrailingBackslash(localFolder) + "RO-Zoruza/";
    auto run = [&](TBackup &backup, const std::string &expected) {
        PrepareRun(backup);
        backup.Config.LocalPasta = folder;
        backup.Config.UnidadeLocalUUID = expected;
        backup.ListaPastas = {dir / "docs"};
        view.lines.clear();
        backup.Executar();
    };

    TBackup onFirst;
    run(onFirst, "");
    ASSERT_EQ(onFirst.Erros, 0) << view.Text();
    EXPECT_EQ(onFirst.UnidadeLocalEncontrada, first.Uuid());
    const std::string firstArchive = folder + ExtractFileName(onFirst.ArquivoBackup);
    EXPECT_TRUE(fs::exists(firstArchive));
    first.Unmount();

    ASSERT_TRUE(second.Mount(localFolder)) << second.Error();
    SetClockForTesting([] { return FromLocal({2026, 12, 21, 8, 0, 0}); });
    TBackup onSecond;
    run(onSecond, first.Uuid());
    EXPECT_EQ(ErrorLines().front(), "A unidade conectada em " + localFolder +
                                        " não é a do backup (esperada " + first.Uuid() + ", encontrada " +
                                        second.Uuid() + ").")
        << view.Text();
    EXPECT_EQ(onSecond.Erros, 1);
    EXPECT_TRUE(onSecond.UnidadeLocalEncontrada.empty());
    EXPECT_FALSE(fs::exists(folder)) << "not even the folder is made on the other drive";
    EXPECT_FALSE(view.Contains("Copiado."));
    second.Unmount();

    ASSERT_TRUE(first.Mount(localFolder)) << first.Error();
    SetClockForTesting([] { return FromLocal({2026, 12, 22, 8, 0, 0}); });
    TBackup backAgain;
    run(backAgain, first.Uuid());
    EXPECT_EQ(backAgain.Erros, 0) << view.Text();
    EXPECT_TRUE(fs::exists(folder + ExtractFileName(backAgain.ArquivoBackup)));
    EXPECT_TRUE(fs::exists(firstArchive));
    first.Unmount();

    // No drive at all: the empty mount point is a folder of another disk.
    TBackup noDrive;
    run(noDrive, first.Uuid());
    ASSERT_FALSE(ErrorLines().empty()) << view.Text();
    EXPECT_EQ(ErrorLines().front().rfind("A unidade conectada em " + WithoutTrailingSlash(folder) +
                                             " não é a do backup (esperada " + first.Uuid() + ", encontrada ",
                                         0),
              0u)
        << view.Text();
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
