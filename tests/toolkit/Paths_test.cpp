/*
 * Checks the path helpers, which work on text alone, and the lookups that depend on the
 * environment, the mounts or the running program. The environment tests set a variable, ask for
 * the folder and unset the variable again, because later tests share the process. Version numbers
 * are checked both as text for people and as keys that sort.
 */
#include "support/TestDir.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace rz;

TEST(Paths, TrailingSeparatorAndQuoting) {
    EXPECT_EQ(WithTrailingBackslash("/home/ana"), "/home/ana/");
    EXPECT_EQ(WithTrailingBackslash("/home/ana/"), "/home/ana/");
    // A bare name and an empty text gain no separator; the absolute path above does.
    EXPECT_EQ(WithTrailingBackslash("a"), "a");
    EXPECT_EQ(WithTrailingBackslash(""), "");
    EXPECT_EQ(QuotePath("/srv/dados/LOJA.FDB"), "/srv/dados/LOJA.FDB");
    EXPECT_EQ(QuotePath("/srv/meus dados/LOJA.FDB"), "\"/srv/meus dados/LOJA.FDB\"");
    // By default text that already has quotes is quoted once more; the second argument true leaves
    // it as it is.
    EXPECT_EQ(QuotePath("\"/a b\""), "\"\"/a b\"\"");
    EXPECT_EQ(QuotePath("\"/a b\"", true), "\"/a b\"");
}

TEST(Paths, PrettyAndCleanKeepLetterCase) {
    EXPECT_EQ(PrettyFolderPath("/home//Ana/Backup_diario"), "/home/Ana/Backup_diario/");
    EXPECT_EQ(PrettyFolderPath(""), "");
    // The doubled slash is folded, and the colon and the asterisk are dropped without a
    // substitute.
    EXPECT_EQ(CleanFilePath("/srv//backups/Loja-Centro/Backup:01*.zip"),
              "/srv/backups/Loja-Centro/Backup01.zip");
    // Each mark between the letters is removed, including § and ¨, which take more than one byte
    // in UTF-8.
    EXPECT_EQ(CleanFilePath("a<b>c|d?e\"f'g{h}i=j&k§l@m#n$o%p¨q+r.zip"), "abcdefghijklmnopqr.zip");
    EXPECT_EQ(CleanFilePath("bak 2024-03-15 14;05;09 Loja (PC).zip"),
              "bak 2024-03-15 14;05;09 Loja (PC).zip");
}

TEST(Paths, NamesAndExtensions) {
    EXPECT_EQ(ExtractFileName("/a/b/c.zip"), "c.zip");
    EXPECT_EQ(ExtractFileDir("/a/b/c.zip"), "/a/b");
    EXPECT_EQ(ExtractFileDir("/c.zip"), "/");
    // The new ending replaces everything from the last dot of the file name and need not begin
    // with a dot, which is how LOJA.FDB becomes LOJA0.fbk. The dot in the folder b.c does not
    // count.
    EXPECT_EQ(ChangeFileExt("/a/b.c/LOJA.FDB", "0.fbk"), "/a/b.c/LOJA0.fbk");
    EXPECT_EQ(ChangeFileExt("/a/b.c/LOJA", ".inf"), "/a/b.c/LOJA.inf");
    EXPECT_EQ(FileExtLower("/a/X.ZIP"), ".zip");
    EXPECT_EQ(FileExtLower("/a.b/X"), "");
}

TEST(Paths, TempFolderAndTempFileName) {
    test::TTestDir dir;
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_EQ(TempFolder(), dir.Path() + "/");
    std::string name = TempFileName("", "log");
    EXPECT_EQ(name.rfind(dir.Path() + "/Temp", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    // The number starts after the folder, one slash and the four letters of Temp, hence the offset
    // of 5.
    int n = std::stoi(name.substr(dir.Path().size() + 5, 4));
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9998);
    ::unsetenv("TMPDIR");
    ::setenv("XDG_CACHE_HOME", dir.Path().c_str(), 1);
    // With TMPDIR gone the folder moves below the cache folder, and asking for it also creates it.
    EXPECT_EQ(TempFolder(), dir.Path() + "/rozoruza/tmp/");
    struct stat st {};
    ASSERT_EQ(::stat((dir.Path() + "/rozoruza/tmp").c_str(), &st), 0);
    // Only the owner may enter the folder, since the cached files belong to one user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(Paths, ProgramFolderFollowsTheEnvironment) {
    SetProgramFolder("");
    ::setenv("ROZORUZA_HOME", "/opt/rz", 1);
    EXPECT_EQ(ProgramFolder(), "/opt/rz/");
    ::unsetenv("ROZORUZA_HOME");
    // Set again so that the folder found through the variable does not carry over; without the
    // variable the executable's own folder is used.
    SetProgramFolder("");
    EXPECT_EQ(ProgramFolder(), ExtractFileDir(ExecutablePath()) + "/");
}

TEST(Paths, UnmountedRemovableMediaIsNeverCreated) {
    // /mnt/<name> with nothing mounted there lies on the system disk.
    std::string target = "/mnt/rozoruza-not-mounted-" + std::to_string(::getpid()) + "/backups";
    // The process id in the name makes it unlikely that such a folder really exists.
    EXPECT_TRUE(IsUnmountedRemovablePath(target));
    std::string reason;
    EXPECT_FALSE(ForceDirectories(target, &reason));
    EXPECT_NE(reason.find("não está montada"), std::string::npos);
    // The parent is checked as well, because a partly created path would already hide that the
    // medium is missing.
    EXPECT_FALSE(DirectoryExists(ExtractFileDir(target)));
    EXPECT_FALSE(IsUnmountedRemovablePath("/home/ana/backups"));
}

TEST(Version, TextsAndKeys) {
    EXPECT_EQ(VersionText(TFileVersion{2, 1, 5, 120}, true), "2.1.5 (120)");
    EXPECT_EQ(VersionText(TFileVersion{2, 1, 0, 120}, true), "2.1 (120)");
    EXPECT_EQ(VersionText(TFileVersion{2, 1, 5, 120}, false), "2.1.5.120");
    EXPECT_EQ(VersionText(TFileVersion{2, 1, 0, 120}, false), "2.1.0.120");
    EXPECT_EQ(VersionText(TFileVersion{2, 1, 5, 0}, false), "2.1.5");
    EXPECT_EQ(VersionText(TFileVersion{2, 1, 0, 0}, false), "2.1");
    EXPECT_EQ(VersionText("/nonexistent", true), "0.0");
    // Four groups of six digits, the missing fourth part counting as zero. The fixed width makes
    // plain text comparison follow the numbers, so 10.0 sorts after 9.9.9.9.
    EXPECT_EQ(VersionKey("2.1.15"), "000002000001000015000000");
    EXPECT_GT(VersionKey("10.0"), VersionKey("9.9.9.9"));
    EXPECT_EQ(VersionText(ExecutablePath(), false), ExeVersionText(false))
        << "the running program carries the build's version";
}
