// rozoruza: the desktop program of RO-Zoruza, living in the system tray.
#include "app/ProgramStart.h"
#include "app/UpdateInstall.h"
#include "toolkit/CrashSignals.h"

#include <cstring>

int main(int argc, char **argv) {
    // The update script's call: the install step, without a window.
    if (argc > 1 && std::strcmp(argv[1], rz::InstallUpdateSwitch) == 0) {
        rz::LimitCoreDumps(false);
        return rz::RunUpdateInstall(argc, argv);
    }
    return rz::RunProgram(argc, argv);
}
