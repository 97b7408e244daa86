// A crash leaves one line in the error log and still ends the process by its
// signal. Each case crashes a forked child ("fast" death tests share the
// parent's memory, so the child writes to the parent's temporary folder).
#include "support/TestDir.h"
#include "toolkit/CrashSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace rz;
using test::TTestDir;

namespace {

void NoCoreDump() {
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
}

// The faults are real ones, made on purpose: the undefined-behaviour
// sanitizer would stop the store and the division before the hardware does.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void CrashWith(int signalNumber,
                                                                      const std::string &log) {
    NoCoreDump();
    InstallCrashSignalHandlers(log);
    if (signalNumber == SIGSEGV) {
        int *volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (signalNumber == SIGFPE) {
        volatile int zero = 0;
        volatile int result = 1 / zero;
        (void)result;
    } else if (signalNumber == SIGABRT) {
        std::abort();
    }
    std::raise(signalNumber);
    std::_Exit(0); // not reached: the signal ends the child
}

struct CrashCase {
    int signalNumber;
    const char *expectedLine; // Windows-1252, with CR LF
};

class CrashSignalsTest : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

} // namespace

TEST_P(CrashSignalsTest, TheCrashAppendsOneLineAndEndsByTheSignal) {
    const CrashCase &crash = GetParam();
    TTestDir dir;
    const std::string log = dir / "ROZoruzaError.log";
    test::WriteFile(log, "registro anterior\r\n");
    EXPECT_EXIT(CrashWith(crash.signalNumber, log), ::testing::KilledBySignal(crash.signalNumber), "");
    EXPECT_EQ(test::ReadFile(log), std::string("registro anterior\r\n") + crash.expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashSignalsTest,
    ::testing::Values(CrashCase{SIGSEGV,
                                "Falha grave: sinal 11 (SIGSEGV) \x97 o programa foi encerrado.\r\n"},
                      CrashCase{SIGABRT, "Falha grave: sinal 6 (SIGABRT) \x97 o programa foi encerrado.\r\n"},
                      CrashCase{SIGFPE, "Falha grave: sinal 8 (SIGFPE) \x97 o programa foi encerrado.\r\n"},
                      CrashCase{SIGBUS, "Falha grave: sinal 7 (SIGBUS) \x97 o programa foi encerrado.\r\n"}));

TEST(CrashSignals, ANewLogIsPrivateToTheUser) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TTestDir dir;
    const std::string log = dir / "novo/../ROZoruzaError.log";
    ::mkdir((dir / "novo").c_str(), 0700);
    EXPECT_EXIT(CrashWith(SIGILL, log), ::testing::KilledBySignal(SIGILL), "");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFile(log), "Falha grave: sinal 4 (SIGILL) \x97 o programa foi encerrado.\r\n");
}

// Core dumps off unless in developer mode, soft and hard, in a child whose
// limit allowed them before.
TEST(CoreDumps, OffUnlessInDeveloperMode) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
    if (before.rlim_max == 0) GTEST_SKIP() << "core dumps are off for the tests themselves: nothing to see";
    for (const bool developer : {false, true}) {
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit allowed{before.rlim_max, before.rlim_max};
            if (::setrlimit(RLIMIT_CORE, &allowed) != 0 || !LimitCoreDumps(developer)) std::_Exit(2);
            rlimit after{};
            ::getrlimit(RLIMIT_CORE, &after);
            const bool off = after.rlim_cur == 0 && after.rlim_max == 0;
            const bool kept = after.rlim_cur == before.rlim_max && after.rlim_max == before.rlim_max;
            std::_Exit(developer ? (kept ? 0 : 1) : (off ? 0 : 1));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "developer mode " << developer;
    }
}
