#pragma once
// The last word of a crashing program: for SIGSEGV, SIGBUS, SIGFPE, SIGILL
// and SIGABRT one line is appended to the error log, then the signal takes
// its default action (the process ends, a core dump where the system keeps
// them). Only async-signal-safe calls run in the handler: the path and the
// Windows-1252 bytes of every line are prepared when the handlers are
// installed.
#include <string>

namespace rz {

// The line written for a signal, as UTF-8 text without its CR LF:
// "Falha grave: sinal 11 (SIGSEGV) — o programa foi encerrado."
std::string CrashLineText(int signalNumber);

// Installs the handlers (one-shot, on an alternate stack so that a stack
// overflow is caught as well) for errorLogPath. Calling it again replaces
// the path.
void InstallCrashSignalHandlers(const std::string &errorLogPath);

// Core dumps off (RLIMIT_CORE 0, soft and hard) unless developerMode: a dump
// of this program would hold the passwords it has read (Firebird, the
// service API) in clear. False when the limit could not be set.
bool LimitCoreDumps(bool developerMode);

} // namespace rz
