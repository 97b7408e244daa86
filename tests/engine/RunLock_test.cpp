// One run at a time per staging folder: the run lock between two runs of one
// process and of two, a holder that dies, and what the desktop program clears
// at its start of a run that never ended — only when no run holds the folder.
#include "engine/ArchiveName.h"
#include "engine/Backup.h"
#include "engine/RunLeftovers.h"
#include "engine/RunLock.h"
#include "engine/StagingFolder.h"
#include "support/RunFixture.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RunFixture;

namespace {

class RunLockTest : public RunFixture {
protected:
    // A staging folder as a killed run leaves it: the marker, staged copies
    // and the whole archive.
    void PlantKilledRunStaging() {
        test::WriteFile(stagingFolder + "/" + StagingMarkerName, "marca");
        test::WriteFile(stagingFolder + "/Files/home_ana/nota.xml", "nota");
        test::WriteFile(stagingFolder + "/BD/.oculto", "x");
        test::WriteFile(stagingFolder + "/bak 2024-03-15 14;05;09 Loja (" +
                            ArchiveComputerPart(ComputerName()) + ").zip",
                        std::string(4096, 'z'));
    }
    std::string Part(const std::string &computer, const std::string &ext = "zip") {
        return localFolder + "/.bak 2024-03-15 14;05;09 Loja (" + computer + ")." + ext + ".part";
    }
};

} // namespace

TEST_F(RunLockTest, OneHolderPerStagingFolderAndADeadOneReleasesIt) {
    TRunLock first, second, elsewhere;
    ASSERT_EQ(first.TryTake(stagingFolder), TRunLock::Taken);
    EXPECT_EQ(second.TryTake(stagingFolder + "/"), TRunLock::HeldElsewhere)
        << "the same folder, spelt otherwise";
    EXPECT_EQ(elsewhere.TryTake(dir / "outra"), TRunLock::Taken) << "another staging folder";
    // The lock lies outside the folder the run empties.
    EXPECT_FALSE(RunLockPath(stagingFolder).starts_with(stagingFolder));
    first.Release();
    EXPECT_EQ(second.TryTake(stagingFolder), TRunLock::Taken);
    second.Release();

    // A process that holds it and is killed lets it go.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        TRunLock lock;
        const char taken = lock.TryTake(stagingFolder) == TRunLock::Taken ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &taken, 1);
        ::pause();
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');
    EXPECT_EQ(first.TryTake(stagingFolder), TRunLock::HeldElsewhere);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(first.TryTake(stagingFolder), TRunLock::Taken);
}

// A run started while another holds the staging folder says so and touches
// nothing: no message, no staging cleaning, no messages file.
TEST_F(RunLockTest, ARunRefusedByTheLockTouchesNothing) {
    PlantKilledRunStaging();
    TRunLock other;
    ASSERT_EQ(other.TryTake(stagingFolder), TRunLock::Taken);
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "nada"};
    EXPECT_THROW(backup.Executar(), ERunAlreadyActive);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_FALSE(backup.Executando);
    EXPECT_TRUE(fs::exists(stagingFolder + "/Files/home_ana/nota.xml"));
    EXPECT_FALSE(fs::exists(programFolder + "/_backupMessages.log"));
    other.Release();
    backup.Executar(); // and runs once the folder is free
    EXPECT_TRUE(fs::exists(programFolder + "/_backupMessages.log"));
}

TEST_F(RunLockTest, AtStartTheLeftoversOfARunThatDidNotEndGoUnlessARunHoldsThem) {
    PlantKilledRunStaging();
    const std::string thisComputer = ArchiveComputerPart(ComputerName());
    const struct {
        std::string path;
        bool removed;
    } files[] = {
        {Part(thisComputer), true},
        {Part(thisComputer, "inf"), true},
        {Part(thisComputer, "rar"), true},
        {Part("OUTRO-PC"), false},                  // another computer copying into a shared folder
        {localFolder + "/.bakery.zip.part", false}, // not a name of this program
        {localFolder + "/bak 2024-03-15 14;05;09 Loja (" + thisComputer + ").zip", false}, // a backup
        {localFolder + "/.bak 2024-03-16 10;00;00 Loja (" + thisComputer + ").zip.part",
         false}, // being written
    };
    for (const auto &f : files)
        test::WriteFile(f.path, "conteúdo");
    // A copy that a live run is writing holds its lock.
    const int writing = ::open(files[6].path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);

    // While a run holds the staging folder, nothing is touched.
    {
        TRunLock active;
        ASSERT_EQ(active.TryTake(stagingFolder), TRunLock::Taken);
        EXPECT_FALSE(RemoveLeftoversOfUnfinishedRun(stagingFolder + "/", localFolder));
        EXPECT_TRUE(fs::exists(stagingFolder + "/Files/home_ana/nota.xml"));
        for (const auto &f : files)
            EXPECT_TRUE(fs::exists(f.path)) << f.path;
    }

    EXPECT_TRUE(RemoveLeftoversOfUnfinishedRun(stagingFolder + "/", localFolder));
    EXPECT_FALSE(fs::exists(stagingFolder)) << "the staging folder goes with its marker";
    for (const auto &f : files)
        EXPECT_EQ(fs::exists(f.path), !f.removed) << f.path;
    ::close(writing);

    // A folder without the marker is not the program's: its files stay.
    test::WriteFile(stagingFolder + "/planilha.xlsx", "vendas");
    EXPECT_TRUE(RemoveLeftoversOfUnfinishedRun(stagingFolder + "/", ""));
    EXPECT_TRUE(fs::exists(stagingFolder + "/planilha.xlsx"));
}
