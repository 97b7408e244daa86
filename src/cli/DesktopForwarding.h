#pragma once
// While this user's desktop program is open it holds ROZORUZA.FDB: the
// command line then hands "backup" and "status" to it over its socket (the
// protocol: app/DesktopChannel.h) and prints what it answers.
#include <string>

namespace rz::cli {

// The message of every other command that finds the database held.
inline constexpr const char *DesktopProgramOpenText =
    "ATENÇÃO!|O programa RO-Zoruza está aberto e usa o banco de configurações (ROZORUZA.FDB).|Com ele "
    "aberto, somente \"rozoruza-cli backup\" e \"rozoruza-cli status\" funcionam (executados pelo "
    "programa aberto); feche o programa RO-Zoruza para usar este comando.";

// Whether this user's desktop program listens on its socket.
bool DesktopProgramIsOpen();

// Runs the stored configuration's backup in the desktop program, printing
// its messages and progress as they come. False when the program did not
// answer (nothing printed); exitCode then is untouched.
bool ForwardBackup(int &exitCode);

// Prints the desktop program's status answer. False when it did not answer.
bool ForwardStatus(int &exitCode);

} // namespace rz::cli
