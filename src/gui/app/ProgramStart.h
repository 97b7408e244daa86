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

// What the command line asks of the start-up.
struct StartupPlan {
    bool uninstall = false;       // "uninstall" or "/u" anywhere: end every instance, then this one
    bool singleInstance = true;   // off in developer mode
    bool showSplash = true;       // off when "auto" occurs anywhere ("/auto", "/automatic")
    bool splashOnTop = true;      // off under the debug switch
    bool minimiseAtStart = false; // the auto or execute switch
    bool runOnceAndEnd = false;   // the execute switch
};
// From the parameters as SetProgramParams() keeps them.
StartupPlan PlanStartup();

int RunProgram(int argc, char **argv);

} // namespace rz
