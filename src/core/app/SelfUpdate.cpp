/*
 * Checks an FTP server for a newer program version and prepares its installation. Run wraps
 * RunSteps, which connects, reads the control file and compares versions; an administrator then
 * gets the installer downloaded and started, while another user gets the single files downloaded
 * plus a shell script that swaps them in. The steps share the connection and the parsed control
 * file through members, so their order matters. A failing step throws EUpdateStep, whose text Run
 * logs, and cancellation has its own type; Run cleans up in each case. Starting the script is left
 * to the caller, through StartUpdateScript.
 */
#include "app/SelfUpdate.h"

#include "net/IdFtp.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"
#include "toolkit/Version.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace rz {
namespace {

constexpr const char *ScriptName = "_update.sh";
// Both names lie in the program folder beside the program's files, so IsPlainUpdateFileName
// refuses them as names of published files.
constexpr const char *FilesFolderName = ".update";

// A step that failed: its text is the check's log line.
class EUpdateStep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The check was cancelled (the program is ending).
struct TUpdateCancelled {};

// A text as one single-quoted sh word.
std::string ShellWord(const std::string &text) {
    // Inside single quotes sh treats nothing as special except the quote itself, so each one
    // closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    return "'" + ReplaceAll(text, "'", "'\\''") + "'";
}

} // namespace

// ---------------------------------------------------------------- settings

UpdateSettings UpdateSettings::ProgramValues() {
    UpdateSettings settings;
    settings.SetUrl(Setting(conf::UpdateHost));
    settings.TipoAtualizacao = TTipoAtualizacao::taFTP;
    settings.SetArquivoUpdate("Rozoruza.upd");
    settings.SistemaID = 1905;
    settings.SalvarLog = true;
    settings.ConfirmarUpdate = true;
    settings.HorasVerificacao = 0;
    settings.IdentificarCliente = true;
    settings.FtpPorta = 21;
    settings.FtpPassivo = true;
    settings.FtpPasta = "/update/ROZoruza";
    settings.SetInstalador("ROZoruza-Instalador.run");
    return settings;
}

void UpdateSettings::SetArquivoUpdate(const std::string &value) {
    m_arquivoUpdate = value;
    // "Rozoruza" becomes "Rozoruza.upd"; a name that already has a dot is kept, and a blank one
    // gets no extension.
    if (!IsBlank(value) && value.find('.') == std::string::npos) m_arquivoUpdate += ".upd";
}

std::string UpdateSettings::ControlFileName() const {
    // The control file shares the update file's base name: "Rozoruza.upd" gives "Rozoruza.ini".
    return ChangeFileExt(m_arquivoUpdate, ".ini");
}

void UpdateSettings::SetInstalador(const std::string &value) {
    // Any folder part is dropped, because the name serves both as the remote name and as the file
    // name in the temporary folder. The member is assigned after the extension check, so a refused
    // value leaves the previous one in place.
    std::string name = ExtractFileName(value);
    std::string extension = FileExtLower(name);
    if (extension != ".run" && extension != ".sh") throw EKVError("Selecione um arquivo executável!");
    m_instalador = name;
}

void UpdateSettings::SetUrl(const std::string &value) {
    if (TipoAtualizacao != TTipoAtualizacao::taHTTP) {
        m_url = value;
        return;
    }
    std::string url = ReplaceAll(Trim(value), "\\", "/");
    if (url.find("http://") == std::string::npos && url.find("file://") == std::string::npos)
        url = "http://" + url;
    // back() needs a non-empty text, which holds even for a blank value because the prefix has
    // been added by then.
    if (url.back() != '/') url += '/';
    m_url = url;
}

// ------------------------------------------------------------ control file

UpdateControlFile UpdateControlFile::Read(const std::string &path, const std::string &installerName) {
    TIniFile ini(path);
    UpdateControlFile control;
    control.version = ini.ReadString("Update", "Versão", "0.0.0.0");
    control.date = ini.ReadString("Update", "Data", "");
    const std::int64_t count = ini.ReadInteger("update", "files", 0);
    for (std::int64_t n = 1; n <= count; ++n) {
        // Name and digest are appended as a pair before the loop can stop, so both vectors keep
        // the same length; PrepareFiles indexes them with one counter. If the count says 5 but
        // only file1 and file2 exist, the list ends with a third, empty entry.
        control.files.push_back(ini.ReadString("update", "file" + std::to_string(n), ""));
        control.sha256.push_back(LowerCase(Trim(ini.ReadString("update", "sha256" + std::to_string(n), ""))));
        // A missing name is refused when the files are checked; the count
        // alone never makes the list longer than the file.
        if (control.files.back().empty()) break;
    }
    // The key is "sha256" followed by the installer's file name, unlike the numbered keys of the
    // single files.
    control.installerSha256 = LowerCase(Trim(ini.ReadString("update", "sha256" + installerName, "")));
    return control;
}

bool IsNewerVersion(const std::string &published, const std::string &installed) {
    // Strictly less, so an equal version is not an update; the comparison uses the keys from
    // VersionKey, not the texts.
    return VersionKey(installed) < VersionKey(published);
}

bool IsPlainUpdateFileName(const std::string &name) {
    // The same name is used on the server, in the download folder and in the program folder, so it
    // must be a bare file name.
    if (name.empty() || name == "." || name.front() == '-') return false;
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    // Control characters matter because UpdateScriptText repeats the name in a "#" line: a line
    // break there would end the comment and leave the rest as a command.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return name != FilesFolderName && name != ScriptName;
}

// ------------------------------------------------------------------ script

std::string UpdateScriptText(const std::string &executableName, const std::vector<std::string> &files,
                             bool trace) {
    // The names in files must have passed IsPlainUpdateFileName, since they are also written
    // unquoted into comment lines. The script takes the process id as its only argument.
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Installs the program files downloaded into .update/: waits for the program\n"
         "# (process id $1) to end, replaces each file, starts the program again and\n"
         "# removes itself. Runs in the program folder.\n";
    s += "exename=" + ShellWord(executableName) + "\n";
    s += "cmdfile=" + ShellWord(ScriptName) + "\n";
    s += "cd -- \"$(dirname -- \"$0\")\" || exit 1\n";
    // The redirection comes after the cd, so _update.log lands in the program folder.
    if (trace)
        s += "exec >>_update.log 2>&1\nset -x\n";
    else
        s += "exec >/dev/null 2>&1\n";
    // The waiting is bounded: 600 steps of 0.2 s give the program about 120 s to end by itself,
    // then after a TERM signal 150 steps give about 30 s more. If it still runs, the script
    // removes itself and replaces nothing. The temporary ".name.novo" lies in the same folder as
    // its target, which keeps the mv a plain rename. Mode 755 goes to the program itself and to
    // files that were already executable; others get 644.
    s += "\n"
         "# The program is still running while /proc/PID exists and runs this\n"
         "# folder's executable; a process id reused by another program counts as ended.\n"
         "program=$(readlink -f -- \"./$exename\")\n"
         "pid=$1\n"
         "case \"$pid\" in '' | *[!0-9]*) pid=0 ;; esac\n"
         "running() {\n"
         "    [ \"$pid\" -gt 0 ] && [ -e \"/proc/$pid\" ] || return 1\n"
         "    [ \"$(readlink \"/proc/$pid/exe\" 2>/dev/null)\" = \"$program\" ]\n"
         "}\n"
         "# Waits up to $1 steps of 0.2 s for the program to end.\n"
         "wait_end() {\n"
         "    i=0\n"
         "    while running; do\n"
         "        [ \"$i\" -ge \"$1\" ] && return 1\n"
         "        i=$((i + 1))\n"
         "        sleep 0.2\n"
         "    done\n"
         "    return 0\n"
         "}\n"
         "if ! wait_end 600; then\n"
         "    running && kill -TERM \"$pid\"\n"
         "    if ! wait_end 150; then\n"
         "        rm -f -- \"$cmdfile\"\n"
         "        exit 1\n"
         "    fi\n"
         "fi\n"
         "\n"
         "# Each file: copied next to the old one under a temporary name, then\n"
         "# renamed over it, so the old file is replaced whole or not at all.\n"
         "replace() {\n"
         "    if [ -x \"$1\" ] || [ \"$1\" = \"$exename\" ]; then mode=755; else mode=644; fi\n"
         "    cp -- \".update/$1\" \".$1.novo\" && chmod \"$mode\" \".$1.novo\" && mv -f -- \".$1.novo\" "
         "\"$1\"\n"
         "}\n"
         "\n";
    for (const auto &file : files) {
        s += "# " + file + "\n";
        s += "replace " + ShellWord(file) + "\n";
        s += "\n";
    }
    // The program starts in the background in its own session, so the script can end without
    // waiting for it. Removing the script comes last, and the shell can still finish because it
    // has the file open.
    s += "rm -rf -- ./.update\n"
         "setsid \"./$exename\" </dev/null >/dev/null 2>&1 &\n"
         "rm -f -- \"$cmdfile\"\n";
    return s;
}

bool StartUpdateScript(const std::string &programFolder, int pid) {
    // The script name is relative, so it depends on programFolder being passed along as the folder
    // to start in. The pid becomes $1, the process the script waits for.
    return StartDetached({"/bin/sh", ScriptName, std::to_string(pid)}, programFolder);
}

// ------------------------------------------------------------------- check

UpdateCheck::UpdateCheck(UpdateSettings settings, LogLine log)
    : InstalledVersion(ExeVersionText(false)), Administrator(IsUserAdmin()),
      ProgramFolderPath(ProgramFolder()), ExecutableName(ExtractFileName(ExecutablePath())),
      Debug(InfoParametros().Debug), FtpSettingsSource(FetchFtpConfig), m_settings(std::move(settings)),
      m_log(std::move(log)) {}

std::string UpdateCheck::ScriptPath() const {
    return WithTrailingBackslash(ProgramFolderPath) + ScriptName;
}

std::string UpdateCheck::FilesFolder() const {
    // The result ends in "/", so file names can be appended directly; PrepareFiles cuts it off
    // again where it needs the folder itself.
    return WithTrailingBackslash(ProgramFolderPath) + FilesFolderName + "/";
}

std::string UpdateCheck::InstallerCopyPath() const {
    return TempFolder() + m_settings.Instalador();
}

UpdateOutcome UpdateCheck::Run() {
    // Failed is the starting value, so a failed step and a cancellation both return it; only the
    // failed step adds a log line of its own.
    UpdateOutcome outcome = UpdateOutcome::Failed;
    auto finish = [this] {
        if (!m_controlCopy.empty()) DeleteFileIfExists(m_controlCopy);
        // A started installer is left: its file must stay until the new
        // process has read it; the next check deletes it.
        if (!m_installerStarted && !m_settings.Instalador().empty()) DeleteFileIfExists(InstallerCopyPath());
        m_log("Concluído!");
    };
    try {
        outcome = RunSteps();
    } catch (const EUpdateStep &failure) {
        m_log(failure.what());
    } catch (const TUpdateCancelled &) {
    } catch (...) {
        // Other exceptions still reach the caller, but the temporary files are removed first.
        finish();
        throw;
    }
    finish();
    return outcome;
}

UpdateOutcome UpdateCheck::RunSteps() {
    THORSE_FTP server;
    try {
        server = FtpSettingsSource ? FtpSettingsSource() : THORSE_FTP{};
    } catch (const std::exception &) {
        // An exception while fetching the settings is treated like an answer that is not ok, so
        // both end in the same log line.
        server.ok = false;
    }
    if (!server.ok) throw EUpdateStep("** Erro ao consultar configurações do servidor **");

    m_log("Verificando se há atualizações do sistema...");
    // An installer left by the previous check (it was started and may have finished).
    if (!m_settings.Instalador().empty()) DeleteFileIfExists(InstallerCopyPath());
    ClearTempInternetFiles(false);

    TIdFtp ftp;
    ftp.Host = server.host;
    ftp.Username = server.user;
    ftp.Password = server.password;
    ftp.Passive = server.passive;
    ftp.Port = server.port;
    ftp.Pump = [this] {
        // Cancellation leaves the ftp object as an exception of a separate type, so Run does not
        // log it as a failed step.
        if (Cancelled && Cancelled()) throw TUpdateCancelled{};
    };
    // The member points at a local object. The guard below clears it on every way out, exceptions
    // included, and being declared after ftp it is destroyed before it.
    m_ftp = &ftp;
    struct TForget {
        TIdFtp *&ftp;
        ~TForget() { ftp = nullptr; }
    } forget{m_ftp};

    ConnectAndFindControlFile();
    ReadControlFile();
    m_log("Versão " + m_control.version + " do dia " + m_control.date);
    if (!IsNewerVersion(m_control.version, InstalledVersion)) {
        m_log("O sistema já está atualizado!");
        return UpdateOutcome::UpToDate;
    }
    m_log("Nova versão disponível: " + m_control.version);
    // An administrator gets the complete installer; for other users the files are only laid out,
    // and the program must end before the script can replace them.
    return Administrator ? InstallWithInstaller() : PrepareFiles();
}

void UpdateCheck::ConnectAndFindControlFile() {
    m_log("Conectando ao servidor...");
    if (!m_ftp->Reconnect()) throw EUpdateStep("*Erro ao conectar ao servidor: " + m_ftp->LastError());
    if (Cancelled && Cancelled()) throw TUpdateCancelled{};
    if (!m_ftp->ChangeDir(m_settings.FtpPasta, false))
        throw EUpdateStep("*Erro ao acessar a pasta: " + m_settings.FtpPasta);
    m_log("Verificando arquivos...");
    const std::string name = m_settings.ControlFileName();
    m_ftp->ListRemote(name, true);
    if (Cancelled && Cancelled()) throw TUpdateCancelled{};
    if (m_ftp->ListingCount == 0) throw EUpdateStep("*Arquivo não encontrado: " + name);
}

void UpdateCheck::ReadControlFile() {
    // The path is stored in the member before the download begins, so Run also deletes a copy that
    // arrived only in part.
    m_controlCopy = TempFileName("UpdateApp", ".ini");
    if (!m_ftp->Download(m_settings.ControlFileName(), m_controlCopy, 0600)) {
        // Asked before the error is reported, so that a download broken off by cancellation is not
        // logged as a server failure.
        if (Cancelled && Cancelled()) throw TUpdateCancelled{};
        throw EUpdateStep("*Erro ao fazer o download do arquivo de controle: " + m_ftp->LastError());
    }
    m_control = UpdateControlFile::Read(m_controlCopy, m_settings.Instalador());
}

void UpdateCheck::Download(const std::string &name, const std::string &localFile, unsigned mode,
                           const std::string &failureText) {
    if (!m_ftp->Download(name, localFile, mode)) {
        if (Cancelled && Cancelled()) throw TUpdateCancelled{};
        throw EUpdateStep(failureText);
    }
}

UpdateOutcome UpdateCheck::InstallWithInstaller() {
    const std::string name = m_settings.Instalador();
    const std::string copy = InstallerCopyPath();
    m_log("Fazendo download do atualizador do sistema...");
    // Not executable while it arrives: only a complete (and, when the control
    // file gives its digest, verified) installer may run.
    Download(name, copy, 0600, "*Erro ao fazer download do instalador: " + name);
    if (!m_control.installerSha256.empty() && Sha256FileHex(copy) != m_control.installerSha256)
        throw EUpdateStep("*Arquivo corrompido no download: " + name);
    if (::chmod(copy.c_str(), 0700) != 0) throw EUpdateStep("*Erro ao executar o atualizador: " + name);
    m_log("Executando atualizador...");
    if (!StartDetached({copy, "/-sp", "/silent", "/force"}, TempFolder()))
        throw EUpdateStep("*Erro ao executar o atualizador: " + name);
    // Set only after a successful start; if an earlier step throws, the flag stays false and Run
    // deletes the downloaded copy.
    m_installerStarted = true;
    return UpdateOutcome::InstallerStarted;
}

UpdateOutcome UpdateCheck::PrepareFiles() {
    m_log("Fazendo download dos arquivos do sistema...");
    // All names are checked before the first download, so one bad name refuses the whole update
    // with nothing fetched.
    for (const auto &file : m_control.files)
        if (!IsPlainUpdateFileName(file))
            throw EUpdateStep("*Nome de arquivo inválido na atualização: " + file);

    const std::string folder = FilesFolder();
    // The trailing slash has to go: with it, lstat would follow a symbolic link and describe its
    // target instead of the link.
    const std::string folderPath = folder.substr(0, folder.size() - 1);
    // An existing folder is accepted, since an earlier check may have left it behind. The checks
    // below then require a real directory owned by this user and set its mode to 0700, which mkdir
    // does not do for an existing one.
    if (::mkdir(folderPath.c_str(), 0700) != 0 && errno != EEXIST)
        throw EUpdateStep("*Erro ao criar a pasta: " + folder);
    struct stat st {};
    if (::lstat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(folderPath.c_str(), 0700) != 0)
        throw EUpdateStep("*Erro ao criar a pasta: " + folder);

    for (std::size_t n = 0; n < m_control.files.size(); ++n) {
        const std::string &file = m_control.files[n];
        m_log("- " + file + " ...");
        Download(file, folder + file, 0600, "*Erro ao fazer download do arquivo!");
        if (!m_control.sha256[n].empty() && Sha256FileHex(folder + file) != m_control.sha256[n])
            throw EUpdateStep("*Arquivo corrompido no download: " + file);
    }

    try {
        // The script is written last, after every listed file has arrived and passed its check,
        // because it copies all of them without checking again. A write error is turned into a
        // step failure, so it ends in the log like the others.
        WriteFileAtomic(ScriptPath(), UpdateScriptText(ExecutableName, m_control.files, Debug), 0700);
    } catch (const EInOutError &e) {
        throw EUpdateStep(std::string("*") + e.what());
    }
    return UpdateOutcome::FilesReady;
}

} // namespace rz
