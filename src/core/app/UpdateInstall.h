#pragma once
// The install step of the self-update, run by the update script as
// "<program> --instalar-atualizacao <process id>" once the check (SelfUpdate.h)
// has left the new files in ProgramFolder/.update/ with the signed control
// file they came with. All or nothing:
//
//   1. It waits for the program that started the script to end (a process id
//      that no longer runs this folder's executable counts as ended; after
//      two minutes it asks the program to end, and gives up half a minute later).
//   2. It checks the control file's signature and every file's size and
//      SHA-256 again; a mismatch installs nothing.
//   3. Each listed file is kept in .update/.anterior/ (a hard link, or a copy
//      where links cannot be made) and then replaced by a rename, so that a
//      name holds either its old or its new file, the executable staying
//      executable.
//   4. It starts the new program and waits until it answers on its local
//      socket (the desktop program's channel, "status").
//
// A failure on the way (a file that cannot be replaced, a new program that
// ends or does not answer within the time-out) ends the new program, puts
// every old file back, starts the old program and writes one line to
// ROZoruzaError.log. In every case .update/ and the script are removed.
#include <chrono>
#include <functional>
#include <string>

namespace rz {

// The program's parameter that runs the install step.
inline constexpr const char *InstallUpdateSwitch = "--instalar-atualizacao";

struct UpdateInstallOptions {
    std::string ProgramFolderPath;                  // where the program, .update/ and the script live
    std::string ExecutableName;                     // the program started at the end
    int ProgramPid = 0;                             // the program that must end first
    std::string PublicKeys;                         // the UpdatePublicKey setting
    std::chrono::milliseconds EndWait{120000};      // before the program is asked to end
    std::chrono::milliseconds TerminateWait{30000}; // after it was asked
    std::chrono::milliseconds AnswerTimeout{90000}; // for the new program to answer
    // Whether the started program answers; by default its reply to "status"
    // on DesktopSocketPath().
    std::function<bool()> ProgramAnswers;
    // Each step as a line (the script's trace); none by default.
    std::function<void(const std::string &)> Trace;
    // How the new program is brought up once its files are in place: why it
    // did not come up, "" when it did. Empty: it is started detached and must
    // answer (ProgramAnswers) within AnswerTimeout.
    std::function<std::string()> BringUpNewProgram;
    // Whether the old program is started again after a failure. The install
    // step of the update script runs once the program has ended, and starts
    // it again; the headless service installs while it runs (ProgramPid 0:
    // nothing to wait for) and simply goes on.
    bool StartProgramAfterFailure = true;
};

// The running program's options: its folder and executable, the UpdatePublicKey setting.
UpdateInstallOptions ProgramUpdateInstallOptions(int programPid);

enum class UpdateInstallResult {
    Installed,          // the new files are in place and the new program answered
    NothingInstalled,   // a check failed before any file was replaced; the old program was started
    RolledBack,         // the old files were put back and the old program started
    ProgramKeptRunning, // the program did not end: nothing was touched but .update/ and the script
};

UpdateInstallResult InstallUpdate(const UpdateInstallOptions &options);

// Whether this user's desktop program answers "status" on its socket (its
// event loop runs), within 5 s.
bool DesktopProgramAnswers();

// The parameter's entry: "--instalar-atualizacao <pid>"; exit code 0 when
// installed, 1 otherwise, 2 for other parameters.
int RunUpdateInstall(int argc, char **argv);

// Appends one line (UTF-8 text, written as Windows-1252 with CR LF, in one
// write; a new log gets mode 0600) to the error log at path; false when it cannot.
bool AppendErrorLogLine(const std::string &path, const std::string &text);

} // namespace rz
