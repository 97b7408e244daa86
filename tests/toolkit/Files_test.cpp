/*
 * Checks the file helpers and the starting of programs against real files, FIFOs and child
 * processes in temporary folders. What the code under test wrote is read back through the support
 * helpers as raw bytes, so encodings and line breaks are compared exactly. RunAndWait calls a pump
 * while it waits; the tests use it to count calls and, in the cancel test, to raise the shared
 * atomic flag from inside the wait. Where the end of a process cannot be awaited directly, its
 * state is polled under /proc.
 */
#include "support/TestDir.h"
#include "toolkit/Files.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rz;
using test::TTestDir;

// The third argument appends and the fourth picks UTF-8. The three calls write, append and replace
// the same file, so their order matters to the expected bytes.
TEST(WriteTextFile, WritesWindows1252OrUtf8WithLineBreak) {
    TTestDir dir;
    // Neither folder exists yet, so the first write must make the missing parents.
    std::string f = dir / "sub/deeper/x.txt";
    WriteTextFile("ação", f, false, false);
    EXPECT_EQ(test::ReadFile(f), "a\xE7\xE3o\r\n");
    WriteTextFile("ção", f, true, true);
    // Appending leaves the earlier bytes as they are: the first line stays in Windows-1252
    // although the second is UTF-8.
    EXPECT_EQ(test::ReadFile(f), "a\xE7\xE3o\r\nção\r\n");
    WriteTextFile("novo", f, false, true);
    EXPECT_EQ(test::ReadFile(f), "novo\r\n");
    // Nothing but the file itself is left in the folder (no temporary names).
    std::string out;
    test::RunShell("ls -A '" + dir.Path() + "/sub/deeper'", &out);
    EXPECT_EQ(out, "x.txt\n");
}

TEST(WriteTextFile, RaisesAPortugueseErrorWhenItCannotWrite) {
    TTestDir dir;
    // A regular file stands where a folder is needed, which stops root as well; a permission bit
    // would not.
    test::WriteFile(dir / "file", "x");
    try {
        WriteTextFile("a", dir / "file/inside.txt", false, false);
        FAIL() << "expected EInOutError";
    } catch (const EInOutError &e) {
        EXPECT_NE(std::string(e.what()).find("Erro ao gravar o arquivo"), std::string::npos) << e.what();
    }
}

TEST(CopyFileTo, CopiesAndHonoursFailIfExists) {
    TTestDir dir;
    test::WriteFile(dir / "a", "conteúdo");
    EXPECT_TRUE(CopyFileTo(dir / "a", dir / "b", false));
    EXPECT_EQ(test::ReadFile(dir / "b"), "conteúdo");
    // The target exists from the first copy, so the same call with the last flag set is refused.
    EXPECT_FALSE(CopyFileTo(dir / "a", dir / "b", true));
    std::string reason;
    EXPECT_FALSE(CopyFileTo(dir / "missing", dir / "c", false, &reason));
    EXPECT_EQ(reason, "arquivo ou pasta não encontrado");
    EXPECT_FALSE(FileExists(dir / "c"));
}

TEST(FileInfo, SizeDateAndExistence) {
    TTestDir dir;
    test::WriteFile(dir / "f", std::string(1234, 'x'));
    EXPECT_EQ(FileSize64(dir / "f"), 1234);
    // A missing file is no error here: its size is 0 and its date the default value.
    EXPECT_EQ(FileSize64(dir / "none"), 0);
    EXPECT_EQ(FileDateTime(dir / "none"), TDateTime{});
    EXPECT_LT(std::chrono::abs(FileDateTime(dir / "f") - std::chrono::system_clock::now()),
              std::chrono::minutes(1));
    EXPECT_TRUE(FileExists(dir / "f"));
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    // A FIFO exists as a path but is no regular file, so it counts as missing and its size is 0.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(FileExists(dir / "fifo"));
    EXPECT_EQ(FileSize64(dir / "fifo"), 0);
}

TEST(MatchesMask, WildcardsIgnoreLetterCase) {
    struct Case {
        const char *name, *mask;
        bool match;
    };
    const Case cases[] = {
        {"bak 2020-01-01.zip", "bak*.zip", true},
        {"BAK x.ZIP", "bak*.zip", true},
        {"backup.zip", "bak*.zip", false},
        {"xbak.zip", "bak*.zip", false},
        {"a.inf", "*.*", true},
        {"semponto", "*.*", true},
        {"a1.txt", "a?.txt", true},
        {"a12.txt", "a?.txt", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(ListFiles, FilesFirstThenSubfoldersAndHiddenOnlyWhenAsked) {
    TTestDir dir;
    test::WriteFile(dir / "a.txt", "1");
    test::WriteFile(dir / ".oculto.txt", "1");
    test::WriteFile(dir / "sub/b.txt", "1");
    test::WriteFile(dir / "sub/.c.txt", "1");
    test::WriteFile(dir / "sub/d.log", "1");
    ::mkfifo((dir / "fifo.txt").c_str(), 0600);
    std::vector<std::string> list;
    ListFiles(dir.Path(), "*.txt", list, true, false);
    std::vector<std::string> top(list.begin(), list.begin() + 1);
    EXPECT_EQ(top, std::vector<std::string>{dir / "a.txt"});
    // Folder order is not fixed, so the part after the first entry is sorted before comparing. The
    // FIFO fits the mask but is not listed.
    std::vector<std::string> sub(list.begin() + 1, list.end());
    std::sort(sub.begin(), sub.end());
    // Inside subfolders hidden files are always listed.
    EXPECT_EQ(sub, (std::vector<std::string>{dir / "sub/.c.txt", dir / "sub/b.txt"}));
}

TEST(RunAndWait, StartsWithoutAShellAndReadsTheExitCode) {
    TTestDir dir;
    TRunOptions opt;
    opt.stdoutFile = dir / "out";
    int pumps = 0;
    opt.pump = [&] { ++pumps; };
    // A shell would expand these; the program must receive them unchanged.
    EXPECT_TRUE(RunAndWait({"/bin/echo", "$(id)", "a b", "'q'", "`x`"}, &opt));
    EXPECT_EQ(test::ReadFile(dir / "out"), "$(id) a b 'q' `x`\n");
    EXPECT_EQ(opt.exitCode, 0);

    // The result tells whether the program ran, not whether it succeeded: exit 1 gives true, while
    // 255 and death by a signal give false.
    const std::pair<std::string, bool> cases[] = {
        {"exit 1", true}, {"exit 255", false}, {"kill -9 $$", false}, {"sleep 0.2", true}};
    for (const auto &[script, result] : cases) {
        TRunOptions o;
        o.pump = [&] { ++pumps; };
        EXPECT_EQ(RunAndWait({"/bin/sh", "-c", script}, &o), result) << script;
    }
    EXPECT_GT(pumps, 2) << "the pump runs while the program runs";
    EXPECT_FALSE(RunAndWait({dir / "no-such-program"}));
    EXPECT_FALSE(RunAndWait({}));
}

namespace {

// Whether a process runs (a zombie waiting for its parent's reaper does not).
bool Running(pid_t pid) {
    std::string stat;
    try {
        stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return false;
    }
    // The program name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // last one is sought. In "4321 (sleep) S" it is at index 11 and the state letter at 13.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace

// A cancel ends the program and what it started, and says so; the program
// would otherwise sleep for ten minutes.
TEST(RunAndWait, ACancelEndsTheProgramAndWhatItStarted) {
    TTestDir dir;
    const std::string pidFile = dir / "pid";
    std::atomic<bool> cancel{false};
    TRunOptions opt;
    opt.cancel = &cancel;
    // The shell creates the file before echo fills it, so the pump waits for the line break;
    // otherwise the number could be read too early.
    opt.pump = [&] {
        if (FileExists(pidFile) && test::ReadFile(pidFile).find('\n') != std::string::npos) cancel = true;
    };
    EXPECT_FALSE(RunAndWait({"/bin/sh", "-c", "sleep 600 & echo $! > '" + pidFile + "'; wait"}, &opt));
    EXPECT_TRUE(opt.cancelled);
    // The sleeper is the shell's child, not this process's, so it cannot be waited for and is
    // polled for up to ten seconds.
    const pid_t sleeper = std::stoi(test::ReadFile(pidFile));
    // The kill reaches it at once; its end shows when the kernel has run it down.
    for (int i = 0; i < 1000 && Running(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Running(sleeper)) << "the program's own child was left running";

    TRunOptions plain;
    plain.cancel = &cancel; // already set: nothing starts that outlives the call
    EXPECT_FALSE(RunAndWait({"/bin/sleep", "600"}, &plain));
    EXPECT_TRUE(plain.cancelled);
    TRunOptions notCancelled;
    std::atomic<bool> never{false};
    notCancelled.cancel = &never;
    EXPECT_TRUE(RunAndWait({"/bin/true"}, &notCancelled));
    EXPECT_FALSE(notCancelled.cancelled);
}

TEST(RunAndWait, PassesEnvironmentAndCapturesStderr) {
    TTestDir dir;
    TRunOptions opt;
    opt.environment["RZ_TEST_VALUE"] = "valor com espaço";
    opt.stderrFile = dir / "err";
    EXPECT_TRUE(RunAndWait({"/bin/sh", "-c", "echo \"$RZ_TEST_VALUE\" >&2"}, &opt));
    EXPECT_EQ(test::ReadFile(dir / "err"), "valor com espaço\n");
    EXPECT_EQ(CommandLineText({"/usr/bin/gbak", "/srv/meus dados/A.FDB", "-b"}),
              "/usr/bin/gbak \"/srv/meus dados/A.FDB\" -b");
}

// A file dated in year 9999 (the file system may keep a lesser year, still
// beyond what a moment holds): its date is clamped, and an age computed from
// it does not overflow.
TEST(FileInfo, DateBeyondTheHeldSpanIsClamped) {
    TTestDir dir;
    const std::string f = dir / "futuro";
    test::WriteFile(f, "x");
    const timespec times[2] = {{253402300799, 0}, {253402300799, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // If the file system had stored an earlier date, the clamp below would not be exercised. The
    // limit is the first second of 2191 UTC, and the clamped date is one second less.
    ASSERT_GT(st.st_mtim.tv_sec, 6974121600) << "the file system keeps a date past 2190";
    EXPECT_EQ(FileDateTime(f), FromUnixTime(6974121599));
    EXPECT_LT((std::chrono::system_clock::now() - FileDateTime(f)).count(), 0);
}
