// The local copy as a power cut or kill -9 meets it: a run stopped at a known
// point of the copy is killed, and the destination must never hold a file
// that looks like a backup without being one; the next run clears what the
// killed one left. And every file a run writes is private to the user.
#include "engine/Backup.h"
#include "engine/StagingFolder.h"
#include "support/RunFixture.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RandomBytes;
using test::RunFixture;
using test::TTestDir;

namespace {

// Bytes the copy writes at a time. The expected partial sizes are built from it, so it must agree
// with the copy: a stop asked for at byte 1 takes effect at 131076, after one whole chunk.
constexpr std::int64_t CopyChunk = 131076;
const char *const RetentionMasks[] = {"bak*.zip", "bak*.rar", "bak*.inf"};

// Names in a folder (hidden ones too) that retention would take for backups.
std::vector<std::string> BackupLookalikes(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // A name is added once for each mask it fits. The three masks end in different extensions,
        // so no name can appear twice.
        for (const char *mask : RetentionMasks)
            if (MatchesMask(name, mask)) names.push_back(name);
    }
    return names;
}

// Names ending in ".part", with their sizes.
std::vector<std::pair<std::string, std::int64_t>> PartialCopies(const std::string &folder) {
    std::vector<std::pair<std::string, std::int64_t>> parts;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().extension() == ".part")
            parts.emplace_back(e.path().filename().string(), static_cast<std::int64_t>(e.file_size()));
    // A folder is read in no set order; sorting by name lets the test address the entries by
    // index.
    std::sort(parts.begin(), parts.end());
    return parts;
}

class LocalCopyKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFile(dir / "docs/fotos.bin", RandomBytes(600u << 10)); // several copy chunks
        test::WriteFile(dir / "docs/contrato.txt", "contrato");
        fs::create_directories(dir / "programa");
    }
    // Starts rozoruza-cli backup into destination; stopAfter >= 0 makes it
    // stop itself once the local copy has written that many bytes, stopAt
    // at that moment of the run (toolkit/TestHooks.h).
    pid_t Start(const std::string &destination, std::int64_t stopAfter, const char *stopAt = "") {
        const std::string cli = test::BuiltProgram("rozoruza-cli");
        const std::string log = dir / "saida.txt";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("ROZORUZA_HOME", (dir / "programa").c_str(), 1);
            ::setenv("ROZORUZA_STAGINGFOLDER", (dir / "staging").c_str(), 1);
            ::setenv("TMPDIR", dir.Path().c_str(), 1);
            if (stopAfter >= 0)
                ::setenv("ROZORUZA_TEST_STOP_LOCAL_COPY_AFTER", std::to_string(stopAfter).c_str(), 1);
            else
                ::unsetenv("ROZORUZA_TEST_STOP_LOCAL_COPY_AFTER");
            ::setenv("ROZORUZA_TEST_STOP_AT", stopAt, 1);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0), ::dup2(out, 1), ::dup2(out, 2);
            const std::string folder = dir / "docs";
            ::execl(cli.c_str(), cli.c_str(), "backup", "--folder", folder.c_str(), "--local",
                    destination.c_str(), "--document", "11.222.333/0001-81", "--name", "Teste", "--customer",
                    "Loja Centro", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // A whole run without the stop; its exit code.
    int RunToTheEnd(const std::string &destination) {
        int status = 0;
        ::waitpid(Start(destination, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() { return test::ReadFile(dir / "saida.txt"); }

    TTestDir dir;
};

} // namespace

TEST_F(LocalCopyKillTest,
       ARunKilledDuringTheLocalCopyLeavesNoBackupLookalikeAndTheNextRunClearsItsLeftovers) {
    // The sizes every run here copies: the same content gives the same archive.
    ASSERT_EQ(RunToTheEnd(dir / "referencia"), 0) << Output();
    std::int64_t archiveSize = 0, infoSize = 0;
    // The folder also holds the hidden record of good archives: only the archive and its .inf count.
    for (const auto &e : fs::directory_iterator(dir / "referencia")) {
        if (e.path().extension() == ".zip") archiveSize = static_cast<std::int64_t>(e.file_size());
        if (e.path().extension() == ".inf") infoSize = static_cast<std::int64_t>(e.file_size());
    }
    ASSERT_GT(archiveSize, 3 * CopyChunk);
    ASSERT_GT(infoSize, 0);

    struct Point {
        const char *name;
        std::int64_t stopAfter;
        std::int64_t archiveWritten, infoWritten; // what the partial copies hold when it stops
    };
    const Point points[] = {
        {"after the first chunk of the archive", 1, CopyChunk, 0},
        {"in the middle of the archive", 2 * CopyChunk + 1, 3 * CopyChunk, 0},
        {"with the archive written but not yet named", archiveSize, archiveSize, 0},
        {"with the information file written", archiveSize + 1, archiveSize, infoSize},
    };
    int index = 0;
    for (const Point &p : points) {
        SCOPED_TRACE(p.name);
        const std::string destination = dir / ("destino" + std::to_string(index++));
        // Another computer's copy in progress in a shared folder stays untouched.
        const std::string otherComputer = ".bak 2000-01-01 00;00;00 Teste (OUTRO-PC).zip.part";
        test::WriteFile(destination + "/" + otherComputer, "de outro computador");

        const pid_t pid = Start(destination, p.stopAfter);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before the stop point\n" << Output();
        EXPECT_EQ(BackupLookalikes(destination), std::vector<std::string>{});
        const auto parts = PartialCopies(destination);
        ASSERT_EQ(parts.size(), 3u); // sorted: the other computer's, this run's .inf, this run's archive
        EXPECT_EQ(parts[0].first, otherComputer);
        EXPECT_EQ(parts[1].second, p.infoWritten) << parts[1].first;
        EXPECT_EQ(parts[2].second, p.archiveWritten) << parts[2].first;
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(BackupLookalikes(destination), std::vector<std::string>{});

        // The next run clears the leftovers before its own work: they are
        // gone once it has prepared its staging folder.
        const pid_t next = Start(destination, -1, "preparado");
        ASSERT_EQ(::waitpid(next, &status, WUNTRACED), next);
        ASSERT_TRUE(WIFSTOPPED(status)) << Output();
        EXPECT_EQ(PartialCopies(destination),
                  (std::vector<std::pair<std::string, std::int64_t>>{{otherComputer, 19}}));
        for (const auto &e : fs::recursive_directory_iterator(dir / "staging"))
            EXPECT_FALSE(e.is_regular_file() && e.path().filename() != StagingMarkerName) << e.path();
        ::kill(next, SIGCONT);
        ASSERT_EQ(::waitpid(next, &status, 0), next);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
        auto found = BackupLookalikes(destination);
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(ChangeFileExt(found[0], ".zip"), found[1]) << "the archive and its information file";
        EXPECT_EQ(FileSize64(destination + "/" + found[1]), archiveSize);
        EXPECT_EQ(PartialCopies(destination),
                  (std::vector<std::pair<std::string, std::int64_t>>{{otherComputer, 19}}))
            << "the killed run's leftovers are gone";
        EXPECT_FALSE(fs::exists(dir / "staging")) << "the killed run's staging folder is emptied too";
    }
}

namespace {

// Clears the umask so that a file created without an explicit mode would be open to everyone;
// private modes must then come from the program itself. The umask belongs to the whole process, so
// TearDown puts it back for the tests that follow.
class FileModesTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        m_umask = ::umask(0);
    }
    void TearDown() override {
        ::umask(m_umask);
        RunFixture::TearDown();
    }

private:
    mode_t m_umask = 022;
};

// Keeps the permission bits and drops the file type. A missing file gives 0, which fails the
// comparison with 0600 instead of slipping through.
mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST_F(FileModesTest, EveryFileARunWritesIsPrivateEvenWithAnOpenUmask) {
    // A stand-in archiver that leaves its archive readable by everyone.
    test::WriteFile(programFolder + "/rar",
                    "#!/bin/sh\nprintf 'rar %s\\n' \"$3\" >> \"$2\"\nchmod 666 \"$2\"\n");
    ::chmod((programFolder + "/rar").c_str(), 0755);
    test::WriteFile(dir / "docs/a.txt", "a");
    test::WriteFile(dir / "avulso.txt", "avulso");
    // Format 0 makes a zip and 1 calls the rar script, which sets its archive to 666, so the run
    // has to tighten a mode that another program chose.
    for (std::uint8_t format : {0, 1}) {
        SCOPED_TRACE(format == 0 ? "zip" : "rar");
        TBackup backup;
        PrepareRun(backup);
        backup.Config.Formato = format;
        backup.ListaPastas = {dir / "docs"};
        backup.ListaArquivos = {dir / "avulso.txt"};
        std::vector<std::pair<std::string, mode_t>> modes;
        // Staged files are looked at while the run is still at step 3. The callback may be called
        // many times there; the check for an empty list takes the modes once.
        backup.OnProgress = [&](TBackup &b) {
            if (b.Etapa != 3 || !modes.empty()) return;
            modes.emplace_back("staged archive", ModeOf(b.ArquivoBackup));
            modes.emplace_back("staged information file", ModeOf(ChangeFileExt(b.ArquivoBackup, ".inf")));
            // Single files are staged under their folder's path written as one name: /tmp/x
            // becomes tmp_x.
            const std::string flat = ReplaceAll(dir.Path().substr(1), "/", "_");
            modes.emplace_back("staged single file", ModeOf(b.PastaArquivos + flat + "/avulso.txt"));
            modes.emplace_back("staging marker", ModeOf(b.PastaTemp + StagingMarkerName));
        };
        backup.Executar();
        ASSERT_EQ(backup.Erros, 0) << view.Text();
        const std::string name = ExtractFileName(backup.ArquivoBackup);
        modes.emplace_back("archive in the destination", ModeOf(localFolder + "/" + name));
        modes.emplace_back("information file in the destination",
                           ModeOf(localFolder + "/" + ChangeFileExt(name, ".inf")));
        modes.emplace_back("report", ModeOf(backup.ArquivoHtml));
        modes.emplace_back("messages file", ModeOf(programFolder + "/_backupMessages.log"));
        // Four modes come from the callback and four from after the run, so a callback that never
        // saw step 3 fails here.
        ASSERT_EQ(modes.size(), 8u);
        for (const auto &[what, mode] : modes)
            EXPECT_EQ(mode, 0600u) << what;
        // The next format starts without a destination folder left over from this one.
        fs::remove_all(localFolder);
    }
}
