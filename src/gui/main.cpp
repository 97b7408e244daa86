// rozoruza: the desktop program of RO-Zoruza, living in the system tray.
#include "app/ProgramStart.h"
#include "app/UpdateInstall.h"
#include "settings/KVIConnection.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/CrashSignals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    // The update script's call: the install step, without a window.
    if (argc > 1 && std::strcmp(argv[1], rz::InstallUpdateSwitch) == 0) {
        rz::LimitCoreDumps(false);
        return rz::RunUpdateInstall(argc, argv);
    }
    const int exitCode = rz::RunProgram(argc, argv);
    // The orderly end is over (ini written, database released, lock and
    // socket gone). A task still blocked in the network or on a dead mount
    // is waited for by no one: the process ends without the libraries'
    // teardown, which such a thread could still meet on its way out.
    if (rz::BackgroundTasksRunning() > 0) {
        rz::ShutdownDatabaseEngine();
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
