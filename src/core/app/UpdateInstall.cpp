/*
 * Installs a downloaded update: waits for the old program to end, checks the downloaded files,
 * swaps them in and keeps the new program only if it comes up and answers. TInstall::Run drives
 * the steps, which report a problem as a text, empty meaning success. Files that were replaced are
 * kept in a rollback folder inside the update folder, and m_replaced records what to undo. CleanUp
 * deletes both folders, so it has to be the last step that touches them.
 */
#include "app/UpdateInstall.h"

#include "app/DesktopChannel.h"
#include "app/SelfUpdate.h"
#include "toolkit/AppSettings.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Minisign.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rz {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds PollInterval{100};
constexpr std::chrono::seconds NewProgramEndWait{20};

// The reason of a memo line, without its leading "*".
std::string Reason(const std::string &line) {
    return !line.empty() && line.front() == '*' ? line.substr(1) : line;
}

std::string ReadLink(const std::string &path) {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string, which RunsTheProgram takes as a program that has ended.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Whether the process exists (a child of this process is reaped in the background).
bool ProcessExists(int pid) {
    // Signal 0 delivers nothing and just tests the process. Errors other than ESRCH, such as
    // EPERM, mean that it exists. The pid > 0 test matters because kill gives 0 and negative
    // values the meaning of process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

class TInstall {
public:
    explicit TInstall(const UpdateInstallOptions &options) : m_options(options) {
        m_folder = WithTrailingBackslash(options.ProgramFolderPath);
        m_files = m_folder + UpdateFilesFolderName + "/";
        m_rollback = m_files + UpdateRollbackFolderName + "/";
        std::error_code error;
        // /proc/<pid>/exe shows the path with links resolved, so the path to compare must be
        // resolved too; otherwise a program folder reached through a link would make the running
        // program look ended.
        const auto canonical = std::filesystem::weakly_canonical(m_folder + options.ExecutableName, error);
        m_exePath = error ? m_folder + options.ExecutableName : canonical.string();
    }

    // Up to ReplaceFiles no program file has been touched, so the first two failures need no
    // rollback. When the program would not end it is still running, which is why that branch does
    // not start it.
    UpdateInstallResult Run() {
        Trace("Instalando a atualização (processo do programa: " + std::to_string(m_options.ProgramPid) +
              ")");
        if (!WaitForProgramEnd()) {
            Fail("o programa não terminou para a atualização", false);
            CleanUp();
            return UpdateInstallResult::ProgramKeptRunning;
        }
        if (const std::string problem = CheckFiles(); !problem.empty()) {
            Fail(problem, false);
            CleanUp();
            if (m_options.StartProgramAfterFailure) StartProgram();
            return UpdateInstallResult::NothingInstalled;
        }
        std::string problem = ReplaceFiles();
        if (problem.empty()) problem = StartNewProgram();
        if (!problem.empty()) {
            // The order matters: the new program is ended before its files are taken away, and the
            // rollback comes before CleanUp, which deletes the kept files. The old program is
            // started last, from the restored folder.
            EndNewProgram();
            RollBack();
            Fail(problem, true);
            CleanUp();
            if (m_options.StartProgramAfterFailure) StartProgram();
            return UpdateInstallResult::RolledBack;
        }
        Trace("Atualização instalada: versão " + m_control.version);
        CleanUp();
        return UpdateInstallResult::Installed;
    }

private:
    void Trace(const std::string &text) const {
        if (m_options.Trace) m_options.Trace(text);
    }

    // The program with this process id still runs this folder's executable
    // (a process id reused by another program counts as ended).
    bool RunsTheProgram(int pid) const {
        return pid > 0 && ReadLink("/proc/" + std::to_string(pid) + "/exe") == m_exePath;
    }

    // Returns true once the condition no longer holds, false at the limit. The condition is tested
    // before the clock, so even a zero limit gives one test. With 250 ms and a 100 ms poll it is
    // tested at about 0, 100, 200 and 300 ms.
    bool WaitWhile(const std::function<bool()> &condition, std::chrono::milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (condition()) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(PollInterval);
        }
        return true;
    }

    bool WaitForProgramEnd() const {
        const int pid = m_options.ProgramPid;
        auto runs = [this, pid] { return RunsTheProgram(pid); };
        if (WaitWhile(runs, m_options.EndWait)) return true;
        Trace("O programa não terminou: pedindo que termine");
        // Tested again right before the signal, since the process may have ended since the wait
        // and its id may belong to another program.
        if (RunsTheProgram(pid)) ::kill(pid, SIGTERM);
        return WaitWhile(runs, m_options.TerminateWait);
    }

    std::string CheckFiles() {
        const std::string control = m_files + UpdateControlCopyName;
        std::string controlBytes, signatureBytes;
        try {
            controlBytes = ReadFileBytes(control);
            signatureBytes = ReadFileBytes(m_files + SignatureFileName(UpdateControlCopyName));
        } catch (const EInOutError &e) {
            return e.what();
        }
        const TSignatureCheck signature = VerifyMinisign(controlBytes, signatureBytes, m_options.PublicKeys);
        if (!signature.Valid())
            return "assinatura inválida do arquivo de controle: " + SignatureVerdictText(signature.verdict);
        m_control = UpdateControlFile::Read(control, "");
        // files, sizes and sha256 are parallel lists: entry n of each describes the same file.
        for (std::size_t n = 0; n < m_control.files.size(); ++n) {
            const std::string &name = m_control.files[n];
            // The name becomes part of a path on the next line and again in ReplaceOne and
            // RollBack, so it has to pass this test first.
            if (!IsPlainUpdateFileName(name)) return "Nome de arquivo inválido na atualização: " + name;
            const std::string fileProblem =
                DownloadedFileProblem(name, m_files + name, m_control.sizes[n], m_control.sha256[n]);
            if (!fileProblem.empty()) return Reason(fileProblem);
        }
        Trace("Arquivos conferidos: " + std::to_string(m_control.files.size()));
        return "";
    }

    // Keeps the old file (when there is one) and puts the new one in its place.
    std::string ReplaceOne(const std::string &name) {
        const std::string target = m_folder + name;
        const std::string fresh = m_files + name;
        const std::string kept = m_rollback + name;
        struct stat st {};
        // lstat looks at a symbolic link itself, not at what it points to, so a link is kept and
        // replaced as a link. ENOENT means the update brings a file that was not there before.
        const bool hadOld = ::lstat(target.c_str(), &st) == 0;
        if (!hadOld && errno != ENOENT) return name + " não pôde ser substituído: " + ErrnoText(errno);
        if (hadOld) {
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                return name + " não pôde ser substituído: não é um arquivo";
            // A hard link keeps the old content without copying it. Where the file system refuses
            // one, a regular file is copied with its permission bits and synced to disk; a
            // symbolic link has no such fallback and is reported as a problem.
            if (::link(target.c_str(), kept.c_str()) != 0) {
                std::string error = ErrnoText(errno);
                if (!S_ISREG(st.st_mode) || !CopyFileTo(target, kept, true, &error, st.st_mode & 07777) ||
                    !SyncToDisk(kept, &error))
                    return name + " não pôde ser guardado para a restauração: " + error;
            }
        }
        // A file keeps being executable if its owner could execute the old one: an old 0755 file
        // gives 0755 again, while a file new to the folder gets 0644 unless it is the program
        // itself.
        const bool executable =
            name == m_options.ExecutableName || (hadOld && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
        // The mode is set before the rename, so the file never appears under its final name with
        // the wrong permissions.
        if (::chmod(fresh.c_str(), executable ? 0755 : 0644) != 0 ||
            ::rename(fresh.c_str(), target.c_str()) != 0)
            return name + " não pôde ser substituído: " + ErrnoText(errno);
        // Recorded only after the rename succeeded, so RollBack undoes exactly the files that were
        // replaced.
        m_replaced.push_back({name, hadOld});
        Trace("Substituído: " + name);
        return "";
    }

    std::string ReplaceFiles() {
        // Drops the trailing "/". mkdir also fails when the folder already exists, so the kept
        // files can only come from this installation.
        const std::string rollback = m_rollback.substr(0, m_rollback.size() - 1);
        if (::mkdir(rollback.c_str(), 0700) != 0)
            return "a pasta " + rollback + " não pôde ser criada: " + ErrnoText(errno);
        for (const std::string &name : m_control.files)
            if (std::string problem = ReplaceOne(name); !problem.empty()) return problem;
        SyncToDisk(m_folder);
        return "";
    }

    void RollBack() {
        // Undone in reverse order. A file that had an old version gets it back by rename; one that
        // is new is deleted, and already being gone counts as success. A file that cannot be
        // restored is logged and the others are still handled.
        for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it) {
            const std::string target = m_folder + it->name;
            const bool back = it->hadOld ? ::rename((m_rollback + it->name).c_str(), target.c_str()) == 0
                                         : ::unlink(target.c_str()) == 0 || errno == ENOENT;
            if (!back) {
                Log("Atualização: " + it->name + " não pôde ser restaurado: " + ErrnoText(errno));
                continue;
            }
            Trace("Restaurado: " + it->name);
        }
        m_replaced.clear();
        SyncToDisk(m_folder);
    }

    std::string StartNewProgram() {
        // The caller's own way of bringing the program up replaces everything below. m_newPid then
        // stays 0, and EndNewProgram has nothing to end.
        if (m_options.BringUpNewProgram) return m_options.BringUpNewProgram();
        int pid = 0;
        if (!StartDetached({m_folder + m_options.ExecutableName}, m_folder, &pid))
            return "o novo programa não pôde ser iniciado";
        m_newPid = pid;
        Trace("Novo programa iniciado: processo " + std::to_string(pid));
        std::function<bool()> answers = m_options.ProgramAnswers;
        if (!answers) answers = [] { return DesktopProgramAnswers(); };
        const auto end = Clock::now() + m_options.AnswerTimeout;
        for (;;) {
            // The answer is asked for before the process and the clock are checked, so the program
            // gets at least one chance whatever the timeout. The time spent inside answers()
            // counts toward AnswerTimeout.
            if (answers()) {
                Trace("O novo programa respondeu");
                return "";
            }
            if (!ProcessExists(pid)) return "o novo programa terminou sem responder";
            if (Clock::now() >= end)
                return "o novo programa não respondeu em " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(m_options.AnswerTimeout)
                               .count()) +
                       " s";
            std::this_thread::sleep_for(PollInterval);
        }
    }

    void EndNewProgram() {
        const int pid = m_newPid;
        if (pid <= 0 || !ProcessExists(pid)) return;
        Trace("Terminando o novo programa");
        ::kill(pid, SIGTERM);
        // The program gets NewProgramEndWait to close by itself before SIGKILL.
        if (WaitWhile([pid] { return ProcessExists(pid); }, NewProgramEndWait)) return;
        ::kill(pid, SIGKILL);
        // The result is not used: the rollback goes ahead whether or not the process has gone by
        // then.
        WaitWhile([pid] { return ProcessExists(pid); }, std::chrono::seconds(5));
    }

    void StartProgram() {
        // Unlike StartNewProgram, this does not wait for an answer; a failed start is just logged.
        if (!StartDetached({m_folder + m_options.ExecutableName}, m_folder))
            Log("Atualização: o programa não pôde ser iniciado: " + m_folder + m_options.ExecutableName);
        else
            Trace("Programa iniciado");
    }

    void Fail(const std::string &reason, bool restored) {
        std::string text = "Atualização";
        if (!m_control.version.empty() && m_control.version != "0.0.0.0")
            text += " para a versão " + m_control.version;
        text += " não instalada: " + reason;
        text += restored ? "; os arquivos anteriores foram restaurados." : ".";
        Log(text);
    }

    void Log(const std::string &text) const {
        Trace(text);
        AppendErrorLogLine(m_folder + "ROZoruzaError.log", DateTimeText(Now()) + " " + text);
    }

    void CleanUp() const {
        std::error_code ignored;
        // Errors are ignored because the outcome is already decided by now; leftovers must not
        // change it.
        std::filesystem::remove_all(m_files, ignored);
        DeleteFileIfExists(m_folder + UpdateScriptName);
        SyncToDisk(m_folder);
    }

    struct TReplaced {
        std::string name;
        // False for a file the update added: RollBack then deletes it, as there is nothing to
        // restore.
        bool hadOld;
    };

    UpdateInstallOptions m_options;
    std::string m_folder;   // with a trailing "/"
    std::string m_files;    // .update/
    std::string m_rollback; // .update/.anterior/
    std::string m_exePath;
    UpdateControlFile m_control;
    std::vector<TReplaced> m_replaced;
    int m_newPid = 0;
};

} // namespace

// Each reply line overwrites the flag, so the last one has to be the END line. A missing or
// broken-off reply gives false.
bool DesktopProgramAnswers() {
    bool ended = false;
    SendDesktopRequest(
        DesktopSocketPath(), "status", [&ended](const TDesktopReply &reply) { ended = reply.Tag == "END"; },
        5000);
    return ended;
}

// Fills in what depends on this program; the waits and callbacks keep the defaults of
// UpdateInstallOptions.
UpdateInstallOptions ProgramUpdateInstallOptions(int programPid) {
    UpdateInstallOptions options;
    options.ProgramFolderPath = ProgramFolder();
    options.ExecutableName = ExtractFileName(ExecutablePath());
    options.ProgramPid = programPid;
    options.PublicKeys = Setting(conf::UpdatePublicKey);
    return options;
}

UpdateInstallResult InstallUpdate(const UpdateInstallOptions &options) {
    return TInstall(options).Run();
}

int RunUpdateInstall(int argc, char **argv) {
    std::int64_t pid = 0;
    // Expects exactly the switch and a process id. The upper bound keeps the cast to int below
    // from changing the value. Exit codes: 2 for wrong arguments, 1 when the update was not
    // installed, 0 when it was.
    if (argc != 3 || std::strcmp(argv[1], InstallUpdateSwitch) != 0 || !TryParseInt(argv[2], pid) ||
        pid <= 0 || pid > INT_MAX)
        return 2;
    UpdateInstallOptions options = ProgramUpdateInstallOptions(static_cast<int>(pid));
    options.Trace = [](const std::string &line) {
        std::cerr << DateTimeText(Now()) << " " << line << std::endl;
    };
    return InstallUpdate(options) == UpdateInstallResult::Installed ? 0 : 1;
}

bool AppendErrorLogLine(const std::string &path, const std::string &text) {
    const std::string bytes = Utf8ToWin1252(text) + "\r\n";
    // O_APPEND places each write at the current end of the file, and the line goes out in one
    // write, so lines of other processes are not overwritten. The mode 0600 applies only when the
    // file is created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    return written == static_cast<ssize_t>(bytes.size());
}

} // namespace rz
