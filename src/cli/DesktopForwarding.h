#pragma once
// While this user's desktop program is open, or the headless service runs
// for this program folder, that program holds ROZORUZA.FDB: the command line
// then hands "backup", "status" and the read-only commands (and, to the
// service, "config set") to it over its socket (the protocol:
// app/DesktopChannel.h) and prints what it answers.
#include "app/StoredQueries.h"

#include <string>
#include <vector>

namespace rz::cli {

// The message of every other command that finds the database held by the desktop program.
inline constexpr const char *DesktopProgramOpenText =
    "ATENÇÃO!|O programa RO-Zoruza está aberto e usa o banco de configurações (ROZORUZA.FDB).|Com ele "
    "aberto, somente \"rozoruza-cli backup\", \"status\", \"config\", \"history\", \"check\" e \"archives\" "
    "funcionam "
    "(executados pelo programa aberto); feche o programa RO-Zoruza para usar este comando.";

// Whether this user's desktop program (or a service of this user) listens on its socket.
bool DesktopProgramIsOpen();
// Whether a service holds this program folder.
bool ServiceIsRunning();

// Runs the stored configuration's backup in the program that holds the
// database, printing its messages and progress as they come. False when
// nobody answered (nothing printed); exitCode then is untouched.
bool ForwardBackup(int &exitCode);

// Prints the status answer of the program that holds the database. False
// when it did not answer.
bool ForwardStatus(int &exitCode);

// A read-only command: over ROZORUZA.FDB when this command can open it,
// else answered by the program that holds it (the desktop program or the
// service); the command's exit code.
int RunQuery(const TStoredQuery &query);

// The folders "archives" lists, from the program that holds the database.
// False when nobody answered or the program does not know the request.
bool ForwardArchiveSources(TArchiveSourceFolders &folders);

// Hands a request whose answer is printed lines ("OUT", "ERR", "END") to
// the program that holds the database. False when nobody answered or the
// program does not know the request; passwordAsked is set when the answer
// was "PASSWORD" (nothing printed then).
bool ForwardCommand(const std::vector<std::string> &fields, int &exitCode, bool *passwordAsked = nullptr);

} // namespace rz::cli
