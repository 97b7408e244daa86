#pragma once
// The request channel of the program that holds ROZORUZA.FDB: the command
// line hands its requests to this user's running desktop program, which
// holds the database for its whole life, over the program's single-instance
// socket TfmMainBack-<computer>-<USER> in the private runtime folder, and to
// the headless service (rozoruza-cli service), which listens on a socket of
// the same name in its own user's runtime folder and tells where in its lock
// file in the program folder (app/ServicePresence.h).
//
// The line protocol (UTF-8, one request line, replies as lines, each ended
// by "\n"; a request line is at most 1024 bytes; a request with arguments
// separates its fields by tabs, which no field holds):
//
//   "raise"  -> "ok"                  the window comes forward (the service
//                                     answers "erro <why it has no window>")
//   "status" -> "LAST <date text>"    the last backup ("Hoje, às 10:15", ...)
//               "SIZE <size text>"    its archive size ("12,50 MB")
//               "ERRORS <count>"      the errors it counted (empty: no backup yet)
//               "RUNNING yes|no"      whether a run is active now
//               "NEXT <date time>"    the next scheduled time (empty: none)
//               "WARNING <text>"      only when no backup without errors exists
//                                     for days ("Nenhum backup sem erros há N dias!")
//               "END 0"
//   "backup" -> "MSG <kind> <text>"   a message line of the run (kind: the
//                                     engine's message kind number)
//               "PROGRESS <position> <maximum> <status>"
//               ... then "END <code>" (0 good, 1 errors or cancelled, 4 not
//               started: the refusal came as MSG lines), or only
//               "BUSY <message>" when a run is already active.
//   the read-only commands of the stored configuration (app/StoredQueries.h):
//               "config", "check", "history", "history<TAB>N",
//               "history<TAB>N<TAB>html"
//            -> "OUT <line>" and "ERR <line>" (what the command prints on
//               its standard output and standard error), then "END <exit code>"
//   "config-set<TAB>COLUMN<TAB>VALUE..." (the service only) -> "PASSWORD"
//               when a protection password is set, else as the command
//               line's "config set": "OUT"/"ERR" lines and "END <exit code>";
//   "config-set-password<TAB>PASSWORD<TAB>COLUMN<TAB>VALUE..." the same
//               with the protection password (a wrong one is answered only
//               after its delay, "ERR Senha de proteção incorreta!", "END 2")
//   anything else -> "erro <message>" (an unknown, non-UTF-8 or over-long
//               line) and the connection is closed; a client silent for 5 s
//               before its request is dropped (5 s after it connected, however
//               it trickles its bytes).
//
// A program that does not know a request answers "erro": the command line
// then says that the database is held, as before the request existed.
// Only this user can reach the desktop program's socket (the folder is
// 0700) and the desktop program also checks the peer's uid on each
// connection; the service admits its own user and root.
#include "app/BackupSchedule.h"
#include "engine/Backup.h"
#include "engine/RunLock.h"
#include "settings/Dm.h"
#include "toolkit/DateTime.h"

#include <functional>
#include <string>
#include <vector>

namespace rz {

class TIniFile;

inline constexpr std::size_t DesktopRequestMaxLength = 1024;
// RunAlreadyActiveText (engine/RunLock.h) is the text of "BUSY".

// The private runtime folder of toolkit/Paths.h, PrivateRuntimeFolder():
// $XDG_RUNTIME_DIR/rozoruza, else ~/.cache/rozoruza (no trailing slash).
std::string DesktopRuntimeFolder();
// The desktop program's socket: <runtime folder>/TfmMainBack-<computer>-<USER>.
std::string DesktopSocketPath();

// What "status" tells, read from the stored values.
struct TBackupStatus {
    std::string LastBackup;  // BackupDateText of ProgramIni "Config"/"UltimoBackup"
    std::string ArchiveSize; // SizeText of CONFIG ICOMPACTADO
    std::string Errors;      // ProgramIni "Config"/"Erros"; empty before the first backup
    bool Running = false;
    std::string Next; // dd/mm/yyyy hh:mm:ss of the next scheduled time; empty when none
    // The overdue warning (BackupOverdueWarning.h); empty when none applies.
    // Not read by ReadBackupStatus: it needs the history, which its caller owns.
    std::string OverdueWarning;
};
TBackupStatus ReadBackupStatus(const TConfigRow &config, const TIniFile &ini, TDateTime now, bool running);
std::vector<std::string> StatusReplyLines(const TBackupStatus &status);

// Reply lines of a run (without their "\n"); line breaks inside a text become spaces.
std::string MessageReplyLine(TTipoMensagem kind, const std::string &text);
std::string ProgressReplyLine(int position, int maximum, const std::string &status);
std::string EndReplyLine(int code);
std::string BusyReplyLine(const std::string &message);
// The engine's message kind shown with this style (tmNormal when none matches).
TTipoMensagem MessageKindOfStyle(const TMessageStyle &style);

// Output lines of a read-only command, as printed (a line break inside becomes a space).
std::string OutputReplyLine(const std::string &text);      // "OUT <text>"
std::string ErrorOutputReplyLine(const std::string &text); // "ERR <text>"
// The whole answer of a read-only command from what it printed on its
// standard output and error: "OUT" lines, "ERR" lines, "END <code>".
std::vector<std::string> PrintedReplyLines(const std::string &out, const std::string &err, int code);
// The fields of a request line (separated by tabs) and the other way round.
std::vector<std::string> RequestFields(const std::string &line);
std::string RequestLine(const std::vector<std::string> &fields);

// One reply line as the command line reads it.
struct TDesktopReply {
    std::string Tag;  // "MSG", "PROGRESS", "END", "BUSY", "LAST", ... or "erro"
    std::string Text; // the rest of the line after the tag and one space
};
TDesktopReply ParseDesktopReply(const std::string &line);

// The command line's side: sends request to the desktop program's socket
// and hands each reply line to onReply until "END", "BUSY" or "erro" (or
// the connection ends). False when nobody listens on the socket.
// The connection must be accepted within connectTimeoutMs; after that
// replies are awaited without limit (a run lasts as long as it lasts)
// unless replyTimeoutMs > 0.
bool SendDesktopRequest(const std::string &socketPath, const std::string &request,
                        const std::function<void(const TDesktopReply &)> &onReply, int replyTimeoutMs = 0);
// Whether a program listens on the socket (the desktop program is open).
bool DesktopProgramListens(const std::string &socketPath);
// The socket of the program that answers for this program folder: the
// service's when a service holds the folder, else this user's own
// (DesktopSocketPath: the desktop program, or a service of this user).
std::string AnsweringSocketPath();

} // namespace rz
