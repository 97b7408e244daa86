// A program started detached, or a tool started and awaited, gets none of this process's open files: the
// program's update script (and the program it starts again) must not keep the
// configuration database that the ending program had open, and locked.
#include "support/TestDir.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace rz;
using namespace rz::test;

TEST(DetachedStart, TheNewProcessInheritsNoOpenFile) {
    TTestDir dir;
    const std::string database = dir / "ROZORUZA.FDB";
    WriteFile(database, "dados");
    // As the embedded engine holds it: open without close-on-exec, locked.
    int fd = ::open(database.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const std::string listing = dir / "fds.txt";
    const std::string done = dir / "done";
    // The child lists where its open files lead.
    const std::string script =
        "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + listing + "'; touch '" + done + "'";
    ASSERT_TRUE(StartDetached({"/bin/sh", "-c", script}, dir.Path()));
    for (int i = 0; i < 200 && ::access(done.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::close(fd);
    ASSERT_EQ(::access(done.c_str(), F_OK), 0) << "the detached process did not run";

    const std::string text = ReadFile(listing);
    EXPECT_EQ(text.find(database), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/null"), std::string::npos) << text;
}

// The tools a run starts and waits for (gbak, rar) get none either: a dump
// must not keep the configuration database open after the run.
TEST(DetachedStart, AToolStartedAndAwaitedInheritsNoOpenFile) {
    TTestDir dir;
    const std::string database = dir / "ROZORUZA.FDB";
    WriteFile(database, "dados");
    int fd = ::open(database.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    const std::string listing = dir / "fds.txt";
    TRunOptions options;
    options.stdoutFile = listing;
    const bool ran =
        RunAndWait({"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"}, &options);
    ::close(fd);
    ASSERT_TRUE(ran);

    const std::string text = ReadFile(listing);
    EXPECT_EQ(text.find(database), std::string::npos) << text;
    EXPECT_NE(text.find(listing), std::string::npos) << text; // its standard output is there
}
