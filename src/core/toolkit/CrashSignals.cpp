#include "toolkit/CrashSignals.h"

#include "toolkit/Encoding.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace rz {

namespace {

struct TCrashSignal {
    int number;
    const char *name;
};

constexpr std::array<TCrashSignal, 5> CrashSignals{
    {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}}};

// Everything the handler needs, prepared in advance: no allocation, no
// formatting and no locale work may happen inside it.
constexpr std::size_t MaxPath = 4096;
constexpr std::size_t MaxLine = 128;
char g_logPath[MaxPath];
char g_lines[CrashSignals.size()][MaxLine];
std::size_t g_lineLengths[CrashSignals.size()];
// The alternate stack: a crash caused by a stack overflow has no stack left.
alignas(16) char g_alternateStack[64 * 1024];

void OnCrashSignal(int number) {
    for (std::size_t i = 0; i < CrashSignals.size(); ++i) {
        if (CrashSignals[i].number != number) continue;
        int fd = ::open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t written = ::write(fd, g_lines[i], g_lineLengths[i]);
            ::close(fd);
        }
        break;
    }
    // SA_RESETHAND has put the default action back: the signal, delivered
    // again when this handler returns, ends the process as it would have.
    ::raise(number);
}

} // namespace

std::string CrashLineText(int signalNumber) {
    const char *name = "?";
    for (const auto &crash : CrashSignals)
        if (crash.number == signalNumber) name = crash.name;
    return "Falha grave: sinal " + std::to_string(signalNumber) + " (" + name +
           ") — o programa foi encerrado.";
}

void InstallCrashSignalHandlers(const std::string &errorLogPath) {
    if (errorLogPath.size() >= MaxPath) return;
    std::memcpy(g_logPath, errorLogPath.c_str(), errorLogPath.size() + 1);
    for (std::size_t i = 0; i < CrashSignals.size(); ++i) {
        std::string bytes = Utf8ToWin1252(CrashLineText(CrashSignals[i].number)) + "\r\n";
        g_lineLengths[i] = std::min(bytes.size(), MaxLine);
        std::memcpy(g_lines[i], bytes.data(), g_lineLengths[i]);
    }

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const auto &crash : CrashSignals)
        ::sigaction(crash.number, &action, nullptr);
}

bool LimitCoreDumps(bool developerMode) {
    if (developerMode) return true;
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

} // namespace rz
