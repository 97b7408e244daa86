// Reuse of the previous archive around the builder: which archive a run
// reuses (the newest complete one of the local folder, else the copy kept in
// the cache folder), that cached copy (made only with room on its disk,
// private, removed once the local folder holds the archive), the setting that
// turns reuse off, and real runs in a row.
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/Backup.h"
#include "support/RunFixture.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RandomBytes;
using test::RunFixture;
using test::TTestDir;

namespace {

// Writes a file whose modification time lies ageSeconds in the past.
void PutFile(const std::string &path, const std::string &bytes, int ageSeconds) {
    // The times are set after the bytes are written, because writing would stamp the file with the
    // present again. The age counts from the machine's clock, not from a clock set for testing,
    // and a negative age dates the file in the future: -365 * 86400 is a year ahead.
    test::WriteFile(path, bytes);
    const timespec when[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, 0), 0) << path;
}

std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    // A folder that does not exist gives the same empty list as an empty one, so a test that must
    // tell them apart asks fs::exists itself.
    if (!fs::exists(folder)) return names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // The directory iterator promises no order, and the callers compare whole lists. Hidden names
    // are listed too, so a leftover ".part" file would make such a comparison fail.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits that st_mode also carries, so the result compares directly
    // with values such as 0600.
    return st.st_mode & 0777;
}

// Every entry readable and every CRC right, by unzip -t and by Python's zipfile.
void ExpectSoundZip(const std::string &zip) {
    // Archive names hold spaces, parentheses and semicolons, which the shell would act on; the
    // single quotes around the path keep it one argument.
    std::string out;
    EXPECT_EQ(test::RunShell("unzip -tqq '" + zip + "'", &out), 0) << out;
    EXPECT_EQ(test::RunShell("/usr/bin/python3 -c 'import sys,zipfile; "
                             "assert zipfile.ZipFile(sys.argv[1]).testzip() is None' '" +
                                 zip + "'",
                             &out),
              0)
        << out;
}

// The computer here has to match the one in Query below, or none of the names built with it would
// count as this computer's.
const std::string Suffix = " (CAIXA01).zip";

class PreviousArchiveChoiceTest : public ::testing::Test {
protected:
    // The names below are dated up to this moment.
    void SetUp() override {
        // Noon is the border the names are judged against: 11;59;59 of this day is past and
        // 12;00;01 is future.
        SetClockForTesting([] { return FromLocal({2026, 12, 15, 12, 0, 0}); });
    }
    // The clock function stays set beyond a single test, so it is taken away here for the tests
    // that follow.
    void TearDown() override { SetClockForTesting(nullptr); }
    // Just the local copy setting varies between the tests. Both folders end in a slash, since
    // paths are made by putting a file name straight after them.
    TPreviousArchiveQuery Query(bool localCopy) const {
        TPreviousArchiveQuery query;
        query.localCopy = localCopy;
        query.localFolder = local;
        query.computer = "CAIXA01";
        query.cacheFolder = cache;
        return query;
    }

    // The folder must be declared before the two paths: members are initialised in the order of
    // declaration, and both paths are built from it.
    TTestDir dir;
    const std::string local = dir / "destino/", cache = dir / "cache/rozoruza/anterior/";
};

TEST_F(PreviousArchiveChoiceTest, TheNewestCompleteArchiveOfThisComputerInTheLocalFolder) {
    // The three candidates are created out of order, the newest in the middle, so neither the
    // first nor the last file written is the right answer by chance.
    PutFile(local + "bak 2026-12-10 08;00;00 Diario" + Suffix, "mais velho", 5 * 86400);
    PutFile(local + "bak 2026-12-14 18;00;00 Diario" + Suffix, "o escolhido", 86400);
    PutFile(local + "bak 2026-12-12 12;00;00 Diario" + Suffix, "meio", 3 * 86400);
    // Newer, yet none of them is a finished archive of this computer.
    PutFile(local + ".bak 2026-12-15 08;00;00 Diario" + Suffix + ".part", "copia pela metade", 60);
    // This and the next files each miss one condition: the computer, the extension (rar, then
    // inf), some content, the prefix. Their names are later than the expected one's, so accepting
    // any of them would change the result.
    PutFile(local + "bak 2026-12-15 08;00;00 Diario (OUTRO-PC).zip", "de outro computador", 60);
    PutFile(local + "bak 2026-12-15 08;00;00 Diario (CAIXA01).rar", "rar", 60);
    PutFile(local + "bak 2026-12-15 08;00;00 Diario (CAIXA01).inf", "inf", 60);
    PutFile(local + "bak 2026-12-15 09;00;00 Vazio" + Suffix, "", 30);
    PutFile(local + "outro 2026-12-15 09;00;00" + Suffix, "outro prefixo", 30);
    // Newer than the archive expected from the local folder (07;00;00 on the 15th against 18;00;00
    // on the 14th), yet the cache is no rival while the local folder has a usable archive.
    PutFile(cache + "bak 2026-12-15 07;00;00 Diario" + Suffix, "copia em cache", 120);
    const std::string written = local + "bak 2026-12-15 10;00;00 Diario" + Suffix;
    PutFile(written, "sendo gravado por outra execucao", 10);
    // An flock belongs to the open file, not to the process, so a lock taken through this
    // descriptor also conflicts with one tried through another descriptor in the same process.
    // That lets the test play the other run.
    const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the call fail at once instead of waiting, should something else hold the lock.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    // The choice has to be made while the descriptor is still open: closing it releases the lock,
    // and the 10;00;00 archive then becomes the right answer.
    const TPreviousArchive chosen = ChoosePreviousArchive(Query(true));
    ::close(fd);
    EXPECT_EQ(chosen.path, local + "bak 2026-12-14 18;00;00 Diario" + Suffix);
    EXPECT_EQ(chosen.reason, "");
    // Once the other run is done with it, the newest one is that.
    EXPECT_EQ(ChoosePreviousArchive(Query(true)).path, written);
}

// A clock once set wrong leaves archives whose files are dated in the future,
// and names dated in the future: neither may win over the real newest one.
TEST_F(PreviousArchiveChoiceTest, TheMomentInTheNameDecidesAndNeverAMomentInTheFuture) {
    // By its file time of five days ago this one would lose to the next file, which is dated a
    // year ahead; by name it wins, the 14th against the 10th.
    const std::string newest = local + "bak 2026-12-14 18;00;00 Diario" + Suffix;
    PutFile(newest, "o escolhido", 5 * 86400);
    // Written when the clock ran a year ahead, or copied in later: its file time is the newest.
    PutFile(local + "bak 2026-12-10 08;00;00 Diario" + Suffix, "data do arquivo no futuro", -365 * 86400);
    // Named by a run whose clock ran ahead.
    PutFile(local + "bak 2027-03-01 08;00;00 Diario" + Suffix, "nome no futuro", 10 * 86400);
    // The nearest future name possible, one second past the noon clock, with an old file time so
    // that the name alone rules it out.
    PutFile(local + "bak 2026-12-15 12;00;01 Diario" + Suffix, "um segundo no futuro", 10 * 86400);
    // Not names this program makes, whatever their times.
    PutFile(local + "bak recente (CAIXA01).zip", "outro nome", 60);
    // The prefix is matched with its letter case, so this name is refused although its date would
    // make it the newest.
    PutFile(local + "BAK 2026-12-15 08;00;00 Diario" + Suffix, "outro nome", 60);
    EXPECT_EQ(ChoosePreviousArchive(Query(true)).path, newest);

    // The cached copy is judged the same way.
    fs::remove_all(local);
    // Alone in the cache, a name from the future still gives no previous archive. The next copy,
    // one second before noon, is then chosen although the future one still lies beside it.
    PutFile(cache + "bak 2027-01-01 08;00;00 Diario" + Suffix, "nome no futuro", 60);
    EXPECT_EQ(ChoosePreviousArchive(Query(false)).path, "");
    PutFile(cache + "bak 2026-12-15 11;59;59 Diario" + Suffix, "a copia", 3600);
    EXPECT_EQ(ChoosePreviousArchive(Query(false)).path, cache + "bak 2026-12-15 11;59;59 Diario" + Suffix);
}

TEST_F(PreviousArchiveChoiceTest, WithoutAnArchiveInTheLocalFolderTheCachedCopyOrAReason) {
    const std::string cached = cache + "bak 2026-12-15 07;00;00 Diario" + Suffix;
    const std::string inLocal = local + "bak 2026-12-15 08;00;00 Diario" + Suffix;
    // The reasons below end with this text: the first half tells why the local folder gave
    // nothing, this half why the cache gave nothing.
    const std::string noCache = "não há cópia do último backup em \"" + cache + "\".";
    struct Case {
        const char *what;
        // The flags are the setting and what lies on the disk. In the cases with the local copy
        // off an archive still stands in the local folder, to show that it is ignored.
        bool localCopy, localFolderThere, archiveInLocal, cachedCopy;
        std::string path, reason;
    } cases[] = {
        {"local copy on, archive there", true, true, true, true, inLocal, ""},
        {"local copy off", false, true, true, true, cached, ""},
        {"local folder absent (drive not there)", true, false, false, true, cached, ""},
        {"local folder without archives of this computer", true, true, false, true, cached, ""},
        {"local copy off, no cached copy", false, true, true, false, "",
         "Nenhum backup anterior para reaproveitar: a cópia local está desligada e " + noCache},
        {"local folder absent, no cached copy", true, false, false, false, "",
         "Nenhum backup anterior para reaproveitar: a pasta local \"" + local + "\" não está acessível e " +
             noCache},
        {"nothing anywhere", true, true, false, false, "",
         "Nenhum backup anterior para reaproveitar: a pasta local \"" + local +
             "\" não tem backups deste computador e " + noCache},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are rebuilt from nothing in each round, because an archive left by the case
        // before would be found by the next one.
        fs::remove_all(local);
        fs::remove_all(cache);
        if (c.localFolderThere) fs::create_directories(local);
        if (c.archiveInLocal) PutFile(inLocal, "local", 60);
        if (c.cachedCopy) PutFile(cached, "cache", 30); // newer than the local one: the local one still wins
        // Path and reason exclude each other: a chosen archive comes with an empty reason, and an
        // empty path comes with a text saying what was looked for.
        const TPreviousArchive chosen = ChoosePreviousArchive(Query(c.localCopy));
        EXPECT_EQ(chosen.path, c.path);
        EXPECT_EQ(chosen.reason, c.reason);
    }
}

class CachedCopyTest : public ::testing::Test {
protected:
    // Random content makes the later byte comparison meaningful. The size is repeated as a
    // constant in the disk space test, so the two have to change together.
    void SetUp() override { test::WriteFile(archive, RandomBytes(300000)); }
    TCachedCopyOptions Options(std::int64_t freeBytes, const std::string &folder = "") const {
        TCachedCopyOptions options;
        options.cacheFolder = folder.empty() ? cache : folder;
        // The answer is the same for whatever folder is asked, so a full disk can be tested
        // without filling one. The number is captured by value because the function is called
        // after Options has returned.
        options.freeSpace = [freeBytes](const std::string &) { return freeBytes; };
        return options;
    }

    TTestDir dir;
    // The archive and the cache folder lie under the same test folder, hence on one file system,
    // which the hard link test below depends on.
    const std::string archive = dir / "staging/bak 2026-12-15 10;00;00 Diario (CAIXA01).zip";
    const std::string cache = dir / "xdg/rozoruza/anterior/";
    const std::string name = ExtractFileName(archive);
};

TEST_F(CachedCopyTest, ACopyReplacesTheOldOneOnlyWhenTheDiskKeepsItsMargin) {
    // The rule tested: the free space plus the size of the old copy must reach the archive's size
    // plus the margin. With 250000 bytes and the margin free, the old 50000 bring it to exactly
    // 300000 and the margin, which is enough; one byte less is refused.
    const std::int64_t size = 300000, oldSize = 50000;
    struct Case {
        const char *what;
        bool oldCopy;
        std::int64_t freeBytes;
        bool kept;
    } cases[] = {
        {"plenty of room", true, 1ll << 40, true},
        {"exactly the copy and the margin", false, size + CachedCopyFreeMargin, true},
        {"one byte short", false, size + CachedCopyFreeMargin - 1, false},
        {"short, but the old copy it replaces frees enough", true, size + CachedCopyFreeMargin - oldSize,
         true},
        {"short even with the old copy gone", true, size + CachedCopyFreeMargin - oldSize - 1, false},
    };
    // A name other than the new archive's, so the folder listing shows which of the two copies is
    // there after the call.
    const std::string oldName = "bak 2026-12-14 10;00;00 Diario (CAIXA01).zip";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "xdg");
        if (c.oldCopy) test::WriteFile(cache + oldName, std::string(oldSize, 'v'));
        const std::vector<std::string> lines = KeepCachedCopy(archive, Options(c.freeBytes));
        // Both outcomes are told in lines. This check also has to stop the test before lines[0] is
        // read from an empty list.
        ASSERT_EQ(lines.empty(), false);
        if (c.kept) {
            // Just the start is compared, since a copy made as a hard link has a note after the
            // path.
            EXPECT_EQ(lines[0].rfind("Cópia do backup guardada para reaproveitamento: " + cache + name, 0),
                      0u)
                << lines[0];
            // One name exactly: the old copy is gone and no partial file remains.
            EXPECT_EQ(Names(cache), std::vector<std::string>{name});
            EXPECT_EQ(test::ReadFile(cache + name), test::ReadFile(archive));
            // A hard link shares its mode with the file it was made from, so when the copy is a
            // link the archive in the staging folder has this mode as well.
            EXPECT_EQ(ModeOf(cache + name), 0600u);
            // In the cases with an old copy the folders already exist before the call, and they
            // must still end up private, the parent folder included.
            EXPECT_EQ(ModeOf(cache), 0700u);
            EXPECT_EQ(ModeOf(dir / "xdg/rozoruza"), 0700u);
        } else {
            // The free space shown already counts the old copy. In the last case 249999 bytes and
            // the margin are free, the old copy adds 50000, and the line reports 299999 and the
            // margin against the 300000 and the margin needed.
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "Cópia do backup para reaproveitamento não guardada em \"" + cache +
                                 "\": espaço livre insuficiente no disco (livre: " +
                                 SizeText(c.freeBytes + (c.oldCopy ? oldSize : 0)) +
                                 ", necessário: " + SizeText(size + CachedCopyFreeMargin) + ")."});
            // A refusal must come before anything is deleted: the old copy is still there for the
            // next run to reuse.
            EXPECT_EQ(Names(cache),
                      c.oldCopy ? std::vector<std::string>{oldName} : std::vector<std::string>{});
        }
    }
}

TEST_F(CachedCopyTest, AHardLinkOnTheSameFileSystemACopyOnAnother) {
    struct stat source {};
    ASSERT_EQ(::stat(archive.c_str(), &source), 0);
    KeepCachedCopy(archive, Options(1ll << 40));
    struct stat copy {};
    ASSERT_EQ(::stat((cache + name).c_str(), &copy), 0);
    // Equal inode numbers within one file system mean two names for the same data, so keeping the
    // copy took no extra space.
    EXPECT_EQ(copy.st_ino, source.st_ino) << "same file system: a hard link";

    // /dev/shm is a memory file system of its own on Debian.
    struct stat shm {};
    // Without a second file system the rest cannot be tried; the hard link half has been checked
    // by then.
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == source.st_dev) GTEST_SKIP() << "no other file system";
    TTestDir other("/dev/shm");
    const std::string folder = other / "rozoruza/anterior/";
    const std::vector<std::string> lines = KeepCachedCopy(archive, Options(1ll << 40, folder));
    ASSERT_EQ(lines.size(), 1u);
    // The whole line is compared here: across file systems a real copy is made, and the line ends
    // after the path without the hard link note.
    EXPECT_EQ(lines[0], "Cópia do backup guardada para reaproveitamento: " + folder + name);
    ASSERT_EQ(::stat((folder + name).c_str(), &copy), 0);
    EXPECT_NE(copy.st_ino, source.st_ino);
    EXPECT_EQ(test::ReadFile(folder + name), test::ReadFile(archive));
    // A real copy is a new file with a mode of its own, so its privacy does not follow from that
    // of the source.
    EXPECT_EQ(ModeOf(folder + name), 0600u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{name}) << "no partial copy left";
}

TEST_F(CachedCopyTest, FailuresAreLinesAndRemovalEmptiesTheFolder) {
    // The cache folder's place is taken by a file: no copy, a reason.
    test::WriteFile(dir / "bloqueado/rozoruza", "um arquivo");
    // Plenty of space is reported, so the file standing in the folder's way is what stops the
    // copy. The failure has to come back as a single line, not as an exception.
    const std::vector<std::string> lines =
        KeepCachedCopy(archive, Options(1ll << 40, dir / "bloqueado/rozoruza/anterior/"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Cópia do backup para reaproveitamento não guardada em \"", 0), 0u) << lines[0];

    KeepCachedCopy(archive, Options(1ll << 40));
    // The hidden name of a copy that was cut short: removal has to take it along with the finished
    // copy, which gives the two lines expected below.
    test::WriteFile(cache + ".bak velho.zip.part", "resto de uma cópia interrompida");
    const std::vector<std::string> removed = RemoveCachedCopy(cache);
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(Names(cache), std::vector<std::string>{});
    // The removed copy was a hard link to this archive; deleting one name leaves the data
    // reachable through the other.
    EXPECT_TRUE(fs::exists(archive)) << "the archive itself stays";
}

// Real runs with a private cache folder ($XDG_CACHE_HOME).
class ArchiveReuseRunTest : public RunFixture {
protected:
    void SetUp() override {
        // The fixture's own preparation runs first, since the cache setting and the source files
        // below are placed inside its folder.
        RunFixture::SetUp();
        ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
        ReleaseProgramIni(); // opened again from this test's program folder
        // The reuse tests count on exactly these three files, of 200000, 20 and 12 bytes, one of
        // them in a subfolder.
        test::WriteFile(dir / "docs/fotos.bin", RandomBytes(200000));
        test::WriteFile(dir / "docs/contrato.txt", "contrato de aluguel\n");
        test::WriteFile(dir / "docs/sub/planilha.csv", "a;b;c\n1;2;3\n");
    }
    void TearDown() override {
        // This comes before the other steps: a test's clock may refer to a local variable of the
        // test, which no longer exists here, so nothing should ask for the time first.
        SetClockForTesting(nullptr);
        ReleaseProgramIni();
        ::unsetenv("XDG_CACHE_HOME");
        RunFixture::TearDown();
    }
    void Run(TBackup &backup, bool localCopy, std::uint8_t format = 0) {
        // The settings below follow PrepareRun so that they have the last word. The shown lines
        // are cleared just before the run, so a check on them sees this run alone, even in tests
        // with several. Format 0 is zip and 1 is rar.
        PrepareRun(backup);
        backup.Config.Debug = true;
        backup.Config.Formato = format;
        backup.Config.LocalBackup = localCopy;
        backup.ListaPastas = {dir / "docs"};
        view.lines.clear();
        backup.Executar();
    }
    // For lines whose end varies with the run, such as sizes; view.Contains serves where the text
    // is known.
    bool HasLineStartingWith(const std::string &start) const {
        for (const auto &l : view.lines)
            if (l.text.rfind(start, 0) == 0) return true;
        return false;
    }
    // No slash at the end here, while the program's messages print the folder with one, so the
    // expected texts add it.
    std::string Cached() const { return dir / "xdg/rozoruza/anterior"; }
    std::string Indexes() const { return dir / "xdg/rozoruza/indices"; }
};

TEST_F(ArchiveReuseRunTest, WithoutTheLocalCopyTheArchiveIsKeptInTheCacheFolder) {
    TBackup backup;
    Run(backup, false);
    ASSERT_EQ(backup.Erros, 0) << view.Text();
    const std::string name = ExtractFileName(backup.ArquivoBackup);
    // The list must match exactly, so the archive is there under its own name and nothing else was
    // left beside it.
    ASSERT_EQ(Names(Cached()), std::vector<std::string>{name}) << view.Text();
    EXPECT_TRUE(view.Contains("Cópia do backup guardada para reaproveitamento: " + Cached() + "/" + name +
                              " (vínculo físico)"))
        << view.Text();
    EXPECT_EQ(ModeOf(Cached() + "/" + name), 0600u);
    EXPECT_EQ(ModeOf(Cached()), 0700u);
    EXPECT_EQ(FileSize64(Cached() + "/" + name), backup.TamanhoZip);
    // The run has already emptied its staging folder, so this also shows that the hard link keeps
    // the data after the original name is gone.
    ExpectSoundZip(Cached() + "/" + name);
    EXPECT_FALSE(fs::exists(backup.PastaTemp)) << "the staging folder is still emptied";
}

TEST_F(ArchiveReuseRunTest, AFullDiskOrALocalCopyMadeMeansNoCachedCopy) {
    // A disk without room: no copy, a detail line, no error of the run.
    TBackup full;
    // The run is told of 1048576 free bytes wherever it asks. That must cost it just the cached
    // copy: the archive is still made and no error is counted.
    full.EspacoLivreEmDisco = [](const std::string &) { return std::int64_t{1} << 20; };
    Run(full, false);
    EXPECT_EQ(full.Erros, 0) << view.Text();
    EXPECT_TRUE(HasLineStartingWith("Cópia do backup para reaproveitamento não guardada em \"" + Cached() +
                                    "/\": espaço livre insuficiente no disco"))
        << view.Text();
    EXPECT_EQ(Names(Cached()), std::vector<std::string>{});

    // The local copy is made: a stale cached copy goes.
    test::WriteFile(Cached() + "/bak 2026-12-01 08;00;00 Diario (PC).zip", "antigo");
    TBackup local;
    Run(local, true);
    EXPECT_EQ(local.Erros, 0) << view.Text();
    EXPECT_EQ(Names(Cached()), std::vector<std::string>{});
    EXPECT_TRUE(HasLineStartingWith("Cópia do backup para reaproveitamento removida")) << view.Text();

    // The local folder cannot be reached (a file stands where it should be):
    // the run reports that error and keeps the archive in the cache folder.
    test::WriteFile(dir / "arquivo", "não é pasta");
    TBackup unreachable;
    // Changed before Run is called, because Run prepares the backup from the fixture's folders. A
    // folder cannot be made below a plain file, so the local copy fails.
    localFolder = dir / "arquivo/destino";
    Run(unreachable, true);
    EXPECT_EQ(unreachable.Erros, 1) << view.Text();
    // What counts is whether the local folder received the archive, not whether the setting asked
    // for it: the setting is on here and the cached copy is still kept.
    EXPECT_EQ(Names(Cached()), std::vector<std::string>{ExtractFileName(unreachable.ArquivoBackup)});
}

TEST_F(ArchiveReuseRunTest, ASecondRunReusesEveryUnchangedFileOfThePreviousArchive) {
    const std::string fotos = dir / "docs/fotos.bin", contrato = dir / "docs/contrato.txt",
                      planilha = dir / "docs/sub/planilha.csv";
    // 200000 + 20 + 12 = 200032 bytes, the amount a run reports when it can reuse all three files.
    const std::int64_t total = FileSize64(fotos) + FileSize64(contrato) + FileSize64(planilha);
    // What an entry of the archive holds.
    auto entry = [](const std::string &zip, const std::string &source) {
        std::string out;
        // Entries are stored without the leading slash of the source path, so the first character
        // is cut off before asking unzip for one.
        EXPECT_EQ(test::RunShell("unzip -p '" + zip + "' '" + source.substr(1) + "'", &out), 0);
        return out;
    };
    // Archive names carry the run's second: the next run gets a name of its own.
    auto nextSecond = [] {
        const time_t now = ::time(nullptr);
        // Polls every 50 ms until the second changes, at most 30 times, so a clock that stands
        // still delays the test by about 1.5 seconds and does not hang it.
        for (int i = 0; i < 30 && ::time(nullptr) == now; ++i)
            ::usleep(50000);
    };
    struct Case {
        const char *what;
        bool localCopy;
    } cases[] = {{"from the local folder", true}, {"from the copy in the cache folder", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The indexes live under the same cache tree, so this clears them too. The contract text
        // is written again because the round before left it changed.
        fs::remove_all(dir / "xdg");
        fs::remove_all(localFolder);
        test::WriteFile(contrato, "contrato de aluguel\n");
        // The folder where this case's archives end up, and so the place the next run must name as
        // the source of its previous archive.
        const std::string kept = c.localCopy ? localFolder : Cached();

        TBackup first;
        Run(first, c.localCopy);
        ASSERT_EQ(first.Erros, 0) << view.Text();
        EXPECT_EQ(first.ArquivoAnterior, "");
        // With nothing to reuse the summary line is still shown, with zeros.
        EXPECT_TRUE(view.Contains("Reaproveitados do backup anterior: 0 arquivos, " + SizeText(0)))
            << view.Text();
        if (!c.localCopy) {
            EXPECT_TRUE(
                view.Contains("Nenhum backup anterior para reaproveitar: a cópia local está desligada e "
                              "não há cópia do último backup em \"" +
                              Cached() + "/\"."))
                << view.Text();
        }
        EXPECT_FALSE(Names(Indexes()).empty()) << "the first archive's index";
        const std::string firstArchive = kept + "/" + ExtractFileName(first.ArquivoBackup);

        nextSecond();
        TBackup second;
        Run(second, c.localCopy);
        ASSERT_EQ(second.Erros, 0) << view.Text();
        // The path is compared, not just the name, as it proves that the archive came from the
        // folder this case is about.
        EXPECT_EQ(second.ArquivoAnterior, firstArchive);
        EXPECT_EQ(second.ArquivosReaproveitados, 3);
        EXPECT_EQ(second.BytesReaproveitados, total);
        EXPECT_TRUE(view.Contains("Reaproveitados do backup anterior: 3 arquivos, " + SizeText(total)))
            << view.Text();
        const std::string secondArchive = kept + "/" + ExtractFileName(second.ArquivoBackup);
        // Reused entries are carried over from another archive, so a right count is not enough:
        // the new archive must pass its checks and give back the source's bytes.
        ExpectSoundZip(secondArchive);
        for (const std::string &source : {fotos, contrato, planilha})
            EXPECT_EQ(entry(secondArchive, source), test::ReadFile(source)) << source;

        // Same size, and the modification time put back: only the content tells.
        struct stat before {};
        // Read before the file is rewritten, as writing replaces the modification time that has to
        // be put back.
        ASSERT_EQ(::stat(contrato.c_str(), &before), 0);
        // "compras" has as many letters as "aluguel", so the file keeps its 20 bytes and neither
        // size nor time gives the change away.
        test::WriteFile(contrato, "contrato de compras\n");
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, contrato.c_str(), times, 0), 0);
        nextSecond();
        TBackup third;
        Run(third, c.localCopy);
        ASSERT_EQ(third.Erros, 0) << view.Text();
        EXPECT_EQ(third.ArquivoAnterior, secondArchive);
        EXPECT_EQ(third.ArquivosReaproveitados, 2);
        // The changed contract drops out: 200032 - 20 = 200012 bytes, from two files.
        EXPECT_EQ(third.BytesReaproveitados, total - FileSize64(contrato));
        const std::string thirdArchive = kept + "/" + ExtractFileName(third.ArquivoBackup);
        ExpectSoundZip(thirdArchive);
        EXPECT_EQ(entry(thirdArchive, contrato), "contrato de compras\n");
        EXPECT_EQ(entry(thirdArchive, fotos), test::ReadFile(fotos));
        // The cache holds a single copy, the latest: after three runs the first two archives are
        // gone from it.
        if (!c.localCopy) {
            EXPECT_EQ(Names(Cached()), std::vector<std::string>{ExtractFileName(thirdArchive)});
        }
    }
}

// An archive whose file is dated in the future (the clock was once set
// wrong) stops being the previous archive as soon as a run makes a newer one.
TEST_F(ArchiveReuseRunTest, AnArchiveFileDatedInTheFutureIsNotPickedOverTheLastRun) {
    // Named with the real computer name, since an archive of another computer would be passed over
    // and the test would prove nothing.
    const std::string planted =
        localFolder + "/" +
        MakeArchiveFileName(FromLocal({2026, 12, 1, 8, 0, 0}), "Diário", ComputerName(), false);
    PutFile(planted, RandomBytes(5000), -365 * 86400);
    TDateTime now = FromLocal({2026, 12, 15, 10, 0, 0});
    // The clock reads the variable by reference, so adding to it further down moves the time for
    // the next run.
    SetClockForTesting([&now] { return now; });
    TBackup first;
    Run(first, true);
    ASSERT_EQ(first.Erros, 0) << view.Text();
    // The choice rests on the name, not on the content: these random bytes are no zip, yet the
    // file is named as the previous archive and the run ends without an error.
    EXPECT_EQ(first.ArquivoAnterior, planted);

    // One day on, the planted file's own date still lies ahead, but its name says December 1 and
    // the first run's says December 15, so the latter has to win.
    now += std::chrono::hours(24);
    TBackup second;
    Run(second, true);
    ASSERT_EQ(second.Erros, 0) << view.Text();
    EXPECT_EQ(second.ArquivoAnterior, localFolder + "/" + ExtractFileName(first.ArquivoBackup));
    EXPECT_EQ(second.ArquivosReaproveitados, 3) << view.Text();
    // The missing line shows that the index saved by the first run was found for its archive.
    EXPECT_FALSE(HasLineStartingWith("Backup anterior sem índice")) << view.Text();
}

TEST_F(ArchiveReuseRunTest, TwoRunsInOneSecondKeepTwoArchives) {
    // A run over unchanged files takes less than a second: the next one, started
    // in the same second, must not replace the archive the first one left, nor
    // carry a name ahead of the clock. The clock starts at a second's beginning
    // and moves with the machine's.
    const TDateTime start = FromLocal({2026, 12, 15, 10, 0, 0});
    // The steady clock measures the time passed, so a correction of the machine's clock during the
    // test cannot move the test's time backwards.
    const auto steadyStart = std::chrono::steady_clock::now();
    SetClockForTesting([start, steadyStart] {
        return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::steady_clock::now() - steadyStart);
    });
    TBackup first;
    Run(first, true);
    ASSERT_EQ(first.Erros, 0) << view.Text();
    const std::string firstCopy = localFolder + "/" + ExtractFileName(first.ArquivoBackup);
    // Read before the second run starts, so an overwritten archive shows up as different bytes
    // even if its name is still there.
    const std::string firstBytes = test::ReadFile(firstCopy);
    TBackup second;
    Run(second, true);
    ASSERT_EQ(second.Erros, 0) << view.Text();
    const std::string secondCopy = localFolder + "/" + ExtractFileName(second.ArquivoBackup);
    EXPECT_NE(secondCopy, firstCopy);
    EXPECT_EQ(test::ReadFile(firstCopy), firstBytes);
    // The .inf file shares the archive's base name, so a name used twice would hit it too.
    EXPECT_TRUE(FileExists(ChangeFileExt(firstCopy, ".inf")));
    EXPECT_TRUE(FileExists(secondCopy));
    const auto named = ParseArchiveFileName(ExtractFileName(second.ArquivoBackup));
    ASSERT_TRUE(named.has_value());
    // The names count in whole seconds: with 10;00;00 taken, a second archive called 10;00;01
    // passes only once the clock has reached that second.
    EXPECT_LE(FromLocal(named->moment), Now()) << "a name ahead of the clock";
}

TEST_F(ArchiveReuseRunTest, TheSettingOffAndRarRunsLeaveTheCacheAlone) {
    ProgramIni().WriteBool("Config", "ReaproveitarCompactacao", false);
    TBackup off;
    // The local copy is off, the very case in which a copy would otherwise be kept, so the missing
    // folders are due to the setting.
    Run(off, false);
    EXPECT_EQ(off.Erros, 0) << view.Text();
    EXPECT_FALSE(fs::exists(Cached()));
    EXPECT_FALSE(fs::exists(Indexes()));
    EXPECT_FALSE(HasLineStartingWith("Reaproveitados do backup anterior:")) << view.Text();
    EXPECT_FALSE(HasLineStartingWith("Nenhum backup anterior para reaproveitar")) << view.Text();
    EXPECT_EQ(off.ArquivoAnterior, "");

    // Switched on again, so that in the next run the rar format is the one thing left that can
    // keep the cache untouched.
    ProgramIni().WriteBool("Config", "ReaproveitarCompactacao", true);
    // A stand-in archiver: there is no rar archiver on this system.
    test::WriteFile(programFolder + "/rar", "#!/bin/sh\nprintf 'rar %s\\n' \"$3\" >> \"$2\"\n");
    ::chmod((programFolder + "/rar").c_str(), 0755);
    TBackup rar;
    // The script adds a line with its third argument to the file named by its second, which is
    // enough of an archive for the run to finish without errors.
    Run(rar, false, 1);
    EXPECT_EQ(rar.Erros, 0) << view.Text();
    // The setting is on and the local copy off, yet neither folder appears: reuse, with its copy,
    // its indexes and its messages, does not apply to rar runs.
    EXPECT_FALSE(fs::exists(Cached()));
    EXPECT_FALSE(fs::exists(Indexes()));
    EXPECT_FALSE(HasLineStartingWith("Reaproveitados do backup anterior:")) << view.Text();
    EXPECT_FALSE(HasLineStartingWith("Nenhum backup anterior para reaproveitar")) << view.Text();
    EXPECT_EQ(rar.ArquivoAnterior, "");
}

} // namespace
