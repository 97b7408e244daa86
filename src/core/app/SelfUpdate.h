#pragma once
// The self-update: a check compares the installed version with the one
// published in a control file of the update folder on the vendor's FTP
// server (the same server as the cloud backups; address and login come from
// the service API). When a newer version exists, a user who cannot replace
// the program's files (IsUserAdmin) gets the vendor's installer downloaded
// and started; any other user gets the listed files downloaded into
// ProgramFolder/.update/ and a script, ProgramFolder/_update.sh, that waits
// for this program to end, replaces the files, starts the program again and
// removes itself.
//
// The check runs on any thread and reports through a line callback; its own
// failures are log lines, and only an unexpected error leaves it (after its
// closing steps and "Concluído!"). Rules kept beyond the plain steps: a listed name that is not a
// plain file name, a download that did not complete, or a file whose
// "sha256"+n key does not match it installs nothing.
#include "net/RestServer.h"

#include <functional>
#include <string>
#include <vector>

namespace rz {

class TIdFtp;

// The update parameters of the program. Only the control file, the update
// folder and the installer name take part in a check; the others are kept
// with the values the program gives them.
class UpdateSettings {
public:
    enum class TTipoAtualizacao { taHTTP, taFTP };

    // The program's values: "Rozoruza.upd", "/update/ROZoruza",
    // "ROZoruza-Instalador.run", the URL from the UpdateHost setting.
    static UpdateSettings ProgramValues();

    // Appends ".upd" to a non-blank value without ".".
    void SetArquivoUpdate(const std::string &value);
    const std::string &ArquivoUpdate() const { return m_arquivoUpdate; }
    // The control file: ArquivoUpdate with the extension ".ini".
    std::string ControlFileName() const;

    // Keeps only the file name; the extension must be ".run" or ".sh", else
    // EKVError "Selecione um arquivo executável!".
    void SetInstalador(const std::string &value);
    const std::string &Instalador() const { return m_instalador; }

    // With taHTTP the value is trimmed, "\" becomes "/", "http://" goes in
    // front unless it holds "http://" or "file://", and it ends with "/".
    void SetUrl(const std::string &value);
    const std::string &Url() const { return m_url; }
    TTipoAtualizacao TipoAtualizacao = TTipoAtualizacao::taFTP;

    std::string FtpPasta; // the update folder on the server
    int SistemaID = 0;
    bool SalvarLog = true;
    bool ConfirmarUpdate = true;
    int HorasVerificacao = 3;
    bool IdentificarCliente = true;
    int FtpPorta = 21;
    bool FtpPassivo = true;
    std::string MsgNoUpdate = "Após a atualização, veja as alterações realizadas no sistema acessando o menu "
                              "Ajuda / Histórico de atualizações.";

private:
    std::string m_arquivoUpdate = "arquivoUpdate.upd";
    std::string m_instalador;
    std::string m_url = "Não precisa informar!";
};

// How a check ended.
enum class UpdateOutcome {
    Failed,           // a step failed or the check was cancelled (logged)
    UpToDate,         // nothing newer is published
    InstallerStarted, // the installer runs; the program keeps running
    FilesReady,       // .update/ and _update.sh are ready: start the script, then end
};

// The control file's content.
struct UpdateControlFile {
    std::string version = "0.0.0.0"; // "Versão"
    std::string date;                // "Data"
    std::vector<std::string> files;  // "file1" … "file" + "files"
    std::vector<std::string> sha256; // "sha256" + n per file; "" when not given
    std::string installerSha256;     // "sha256" + the installer's name; "" when not given

    // Reads the Windows-1252 ini (section names compared without regard to case).
    static UpdateControlFile Read(const std::string &path, const std::string &installerName);
};

// Whether the published version is newer than the installed one (VersionKey order).
bool IsNewerVersion(const std::string &published, const std::string &installed);
// A name the update may place in the program folder: not empty, no "/", no
// "..", no leading "-", no control character, not "." nor the update's own
// files (.update, _update.sh).
bool IsPlainUpdateFileName(const std::string &name);

// The script that installs the downloaded files (POSIX sh, LF line ends):
// waits for the process given as $1 to end, replaces each listed file
// atomically, removes .update/, starts ./executableName again and removes
// itself. With trace, its trace goes to "_update.log" in the program folder.
std::string UpdateScriptText(const std::string &executableName, const std::vector<std::string> &files,
                             bool trace);

// One update check.
class UpdateCheck {
public:
    using LogLine = std::function<void(const std::string &)>;

    UpdateCheck(UpdateSettings settings, LogLine log);

    // Inputs, with the running program's values by default.
    std::string InstalledVersion;                  // ExeVersionText(false)
    bool Administrator = false;                    // IsUserAdmin()
    std::string ProgramFolderPath;                 // ProgramFolder()
    std::string ExecutableName;                    // the executable's file name
    bool Debug = false;                            // the Debug switch: the script's trace
    std::function<THORSE_FTP()> FtpSettingsSource; // FetchFtpConfig
    std::function<bool()> Cancelled;               // polled during network calls

    // Runs the whole check; logs "Concluído!" last in every case. Set the
    // inputs before; Cancelled may be called from the FTP client's pump.
    UpdateOutcome Run();

    const std::string &PublishedVersion() const { return m_control.version; }
    std::string ScriptPath() const;        // ProgramFolderPath + "_update.sh"
    std::string FilesFolder() const;       // ProgramFolderPath + ".update/"
    std::string InstallerCopyPath() const; // TempFolder() + the installer's name

private:
    UpdateOutcome RunSteps();
    void ConnectAndFindControlFile();
    void ReadControlFile();
    UpdateOutcome InstallWithInstaller();
    UpdateOutcome PrepareFiles();
    void Download(const std::string &name, const std::string &localFile, unsigned mode,
                  const std::string &failureText);

    UpdateSettings m_settings;
    LogLine m_log;
    TIdFtp *m_ftp = nullptr;
    std::string m_controlCopy;
    UpdateControlFile m_control;
    bool m_installerStarted = false;
};

// Starts "sh _update.sh <pid>" detached in the program folder; false when it
// cannot start.
bool StartUpdateScript(const std::string &programFolder, int pid);

} // namespace rz
