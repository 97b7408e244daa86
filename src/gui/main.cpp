// rozoruza: the desktop program of RO-Zoruza, living in the system tray.
#include "app/ProgramStart.h"

int main(int argc, char **argv) {
    return rz::RunProgram(argc, argv);
}
