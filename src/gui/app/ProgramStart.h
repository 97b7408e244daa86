#pragma once
// The desktop program from start to end: switches, the uninstaller's call,
// the single instance, ProgramIni, the splash, the configuration database,
// the main window and the event loop.
namespace rz {

// Exit codes besides the run's own (0 success, 1 run with errors).
enum ProgramExitCode : int {
    ExitNormal = 0,
    ExitDatabaseLocked = 3, // another process holds ROZORUZA.FDB
    ExitCannotStart = 4,    // the configuration database is missing or unreadable
};

int RunProgram(int argc, char **argv);

} // namespace rz
