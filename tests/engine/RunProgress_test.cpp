// The progress of a whole run: the meter's figures, the texts both programs
// show, and a real run of known size seen through the views' updates — the
// percent never goes back, the bytes done reach the total, at most ten
// updates a second on the steady clock (a test clock), and the count of the
// archive's files while it is being built.
#include "engine/Backup.h"
#include "engine/RunProgress.h"
#include "support/RunFixture.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/TestHooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace rz;
using namespace std::chrono_literals;

namespace {

const TSteadyTime T0 = TSteadyTime{} + 1000h;

TEST(RunProgressMeter, ThePercentOfTheWholeRunNeverGoesBackAndSays100OnlyAtTheEnd) {
    TRunProgressMeter meter;
    meter.Start();
    meter.Estimate(TRunPart::SingleFiles, 100);
    meter.Estimate(TRunPart::Archive, 300);
    meter.End(TRunPart::Dumps);
    meter.SetDone(TRunPart::SingleFiles, 100);
    meter.End(TRunPart::SingleFiles);
    EXPECT_EQ(meter.Figures(T0).percent, 25);
    // The builder's listing finds more than the estimate: the percent waits.
    meter.Estimate(TRunPart::Archive, 900);
    const TRunFigures grown = meter.Figures(T0 + 1s);
    EXPECT_EQ(grown.bytesTotal, 1000);
    EXPECT_EQ(grown.percent, 25);
    meter.SetDone(TRunPart::Archive, 900);
    EXPECT_EQ(meter.Figures(T0 + 2s).percent, 99) << "not 100 before the run has ended";
    // A part done beyond its estimate grows it; an ended part is what it did.
    meter.SetDone(TRunPart::LocalCopy, 50);
    EXPECT_EQ(meter.Total(TRunPart::LocalCopy), 50);
    meter.Estimate(TRunPart::Upload, 400);
    meter.End(TRunPart::Upload);
    EXPECT_EQ(meter.Total(TRunPart::Upload), 0);
    meter.EndRun();
    const TRunFigures end = meter.Figures(T0 + 3s);
    EXPECT_EQ(end.percent, 100);
    EXPECT_EQ(end.bytesDone, end.bytesTotal);
    EXPECT_EQ(end.bytesDone, 1050);
    EXPECT_EQ(end.bytesPerSecond, -1) << "no speed once the run has ended";
}

TEST(RunProgressMeter, SpeedAndTimeLeftComeFromTheLastSecondsOnTheSteadyClock) {
    TRunProgressMeter meter;
    meter.Start();
    meter.Estimate(TRunPart::Archive, 10'000'000);
    meter.SetCurrentFile("/home/ana/Documentos/nota.xml");
    EXPECT_EQ(meter.Figures(T0).bytesPerSecond, -1);
    meter.SetDone(TRunPart::Archive, 500'000);
    const TRunFigures early = meter.Figures(T0 + 500ms);
    EXPECT_EQ(early.bytesPerSecond, -1) << "less than a second of samples";
    EXPECT_EQ(early.secondsLeft, -1);
    EXPECT_EQ(early.currentFile, "/home/ana/Documentos/nota.xml");
    meter.SetDone(TRunPart::Archive, 2'000'000);
    const TRunFigures f = meter.Figures(T0 + 2s);
    EXPECT_EQ(f.bytesPerSecond, 1'000'000);
    EXPECT_EQ(f.secondsLeft, 8);
    // Samples older than the window are dropped: the speed is the recent one.
    meter.SetDone(TRunPart::Archive, 2'500'000);
    meter.Figures(T0 + 6s);
    meter.SetDone(TRunPart::Archive, 3'000'000);
    EXPECT_EQ(meter.Figures(T0 + 8s).bytesPerSecond, 250'000);
    // A clock that went back starts the samples again instead of a negative speed.
    EXPECT_EQ(meter.Figures(T0).bytesPerSecond, -1);
}

TEST(RunProgressTexts, TheFiguresAndTheCommandLinesProgressLine) {
    TRunProgress progress;
    progress.status = "Compactando...";
    progress.figures = {37, 126'353'408, 340'787'200, 47'395'635, 65, "/home/ana/Documentos/Fiscal/nota.xml"};
    EXPECT_EQ(FiguresText(progress.figures), "37 % · 120,5 MB de 325,0 MB · 45,2 MB/s · faltam 00:01:05");
    EXPECT_EQ(FiguresText({0, 0, 0, -1, -1, ""}), "0 %");
    EXPECT_EQ(FiguresText({100, 1024, 1024, -1, -1, ""}), "100 % · 1,0 KB de 1,0 KB");

    const struct {
        int width;
        const char *line;
    } cases[] = {
        {200,
         "[#######             ] 37 % · 120,5 MB de 325,0 MB · 45,2 MB/s · faltam 00:01:05  Compactando...  "
         "/home/ana/Documentos/Fiscal/nota.xml"},
        // The file's start gives way first, then whole pieces from the end.
        {109,
         "[#######             ] 37 % · 120,5 MB de 325,0 MB · 45,2 MB/s · faltam 00:01:05  Compactando...  "
         "…/nota.xml"},
        {80, "[#######             ] 37 % · 120,5 MB de 325,0 MB · 45,2 MB/s"},
        {40, "[#######             ] 37 %"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = ProgressLineText(progress, c.width);
        EXPECT_EQ(line, c.line);
        EXPECT_LT(DecodeUtf8(line).size(), static_cast<std::size_t>(c.width))
            << "the terminal never wraps it";
    }
}

// The steady clock of a test: every look moves it on by a step.
class TSteppingSteadyClock {
public:
    explicit TSteppingSteadyClock(std::chrono::milliseconds step) {
        SetSteadyClockForTesting([this, step] {
            std::lock_guard lock(m_mutex);
            return m_now += step;
        });
    }
    ~TSteppingSteadyClock() { SetSteadyClockForTesting({}); }

private:
    std::mutex m_mutex;
    TSteadyTime m_now = T0;
};

class RunProgressTest : public test::RunFixture {
protected:
    struct TSeen {
        TRunProgress progress;
        TSteadyTime at;
    };
    void Record(TBackup &backup) {
        backup.OnProgressSnapshot = [this](const TRunProgress &progress) {
            std::lock_guard lock(m_mutex);
            seen.push_back({progress, SteadyNow()});
        };
    }
    std::vector<TSeen> Seen() {
        std::lock_guard lock(m_mutex);
        return seen;
    }
    std::mutex m_mutex;
    std::vector<TSeen> seen;
};

TEST_F(RunProgressTest, ARunOfKnownSizeReachesItsTotalInTenUpdatesASecondAtMost) {
    // Single files and a folder of known sizes, copied to the local folder and read back there.
    const std::int64_t singles = 300'000 + 200'000;
    test::WriteFile(dir / "avulsos/a.bin", test::RandomBytes(300'000, 1));
    test::WriteFile(dir / "avulsos/b.bin", test::RandomBytes(200'000, 2));
    std::int64_t folder = 0;
    for (int i = 0; i < 30; ++i) {
        const std::size_t size = 40'000 + 10'000 * static_cast<std::size_t>(i);
        test::WriteFile(dir / ("docs/f" + std::to_string(100 + i) + ".bin"), test::RandomBytes(size, 10 + i));
        folder += static_cast<std::int64_t>(size);
    }
    TSteppingSteadyClock clock(7ms);
    TBackup backup;
    PrepareRun(backup);
    backup.ListaArquivos = {dir / "avulsos/a.bin", dir / "avulsos/b.bin"};
    backup.ListaPastas = {dir / "docs"};
    Record(backup);
    backup.Executar();
    ASSERT_EQ(backup.Erros, 0) << view.Text();

    const std::vector<TSeen> updates = Seen();
    ASSERT_GT(updates.size(), 10u) << "updates come through the whole run";
    // Copied into the staging folder, read into the archive, copied to the
    // local folder (archive and information file) and read back from there.
    const std::int64_t info =
        FileSize64(localFolder + "/" + ChangeFileExt(ExtractFileName(backup.ArquivoBackup), ".inf"));
    const std::int64_t total = singles + (singles + folder) + (backup.TamanhoZip + info) + (singles + folder);
    const TRunProgress &last = updates.back().progress;
    EXPECT_TRUE(last.last);
    EXPECT_EQ(last.step, 6);
    EXPECT_EQ(last.figures.percent, 100);
    EXPECT_EQ(last.figures.bytesDone, total);
    EXPECT_EQ(last.figures.bytesTotal, total);
    EXPECT_EQ(last.archivedFiles, backup.TotalArquivos);
    EXPECT_EQ(last.status, "Concluído!");

    int previousPercent = 0;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE(i);
        const TRunFigures &f = updates[i].progress.figures;
        EXPECT_GE(f.percent, previousPercent) << "the whole run's percent never goes back";
        previousPercent = f.percent;
        EXPECT_LE(f.bytesDone, f.bytesTotal);
        if (i + 1 < updates.size()) {
            EXPECT_FALSE(updates[i].progress.last);
            EXPECT_LT(f.percent, 100);
        }
        // Ten a second at most; only the last one does not wait its turn.
        if (i > 0 && i + 1 < updates.size()) {
            EXPECT_GE(updates[i].at - updates[i - 1].at, TUpdateThrottle::Interval);
        }
    }
    // The percent rose step by step, not only at the end.
    EXPECT_GT(updates[updates.size() / 2].progress.figures.percent, 0);
}

TEST_F(RunProgressTest, TheArchivesFilesAreCountedWhileItIsBuilt) {
    test::WriteFile(dir / "docs/a.txt", "");
    test::WriteFile(dir / "docs/b.txt", "");
    test::WriteFile(dir / "docs/c.bin", test::RandomBytes(200'000, 3));
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    Record(backup);
    // The run holds in the middle of c.bin, the first file with data.
    HoldRunsAtForTesting(ArchiveDataHoldPoint);
    struct TRelease {
        ~TRelease() { ReleaseHeldRunForTesting(); }
    } release;
    std::thread run([&] { backup.Executar(); });
    for (int i = 0; i < 6000 && !RunHeldForTesting(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(RunHeldForTesting());
    // The held run still sends what it has not shown yet.
    TRunProgress held;
    for (int i = 0; i < 6000; ++i) {
        const std::vector<TSeen> updates = Seen();
        // The update of c.bin (an earlier one may tell of a.txt).
        const std::string file =
            updates.empty() ? std::string() : updates.back().progress.figures.currentFile;
        if (file.size() > 6 && file.substr(file.size() - 6) == "/c.bin") {
            held = updates.back().progress;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    const bool stillHeld = RunHeldForTesting();
    ReleaseHeldRunForTesting();
    run.join();

    EXPECT_TRUE(stillHeld);
    EXPECT_EQ(held.step, 2);
    EXPECT_EQ(held.archivedFiles, 3) << "a.txt, b.txt and c.bin are in";
    EXPECT_EQ(held.bytes, 200'000);
    EXPECT_EQ(held.figures.currentFile.substr(held.figures.currentFile.size() - 6), "/c.bin");
    EXPECT_GT(held.figures.bytesTotal, 0);
    EXPECT_LT(held.figures.percent, 100);
    ASSERT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_EQ(backup.TotalArquivos, 3);
    EXPECT_EQ(Seen().back().progress.archivedFiles, 3);
}

} // namespace
