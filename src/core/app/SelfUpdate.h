#pragma once
// The self-update: a check compares the installed version with the one
// published in a control file of the update folder on the vendor's FTP
// server (the same server as the cloud backups; address and login come from
// the service API). When a newer version exists, a user who cannot replace
// the program's files (IsUserAdmin) gets the vendor's installer downloaded
// and started; any other user gets the listed files downloaded into
// ProgramFolder/.update/ and a script, ProgramFolder/_update.sh, that hands
// them to the program's install step (app/UpdateInstall.h) once this
// program has ended.
//
// Nothing downloaded is trusted before it is checked: the control file must
// carry a valid minisign signature (<control file>.minisig beside it) by one
// of the vendor's keys (UpdatePublicKey in rozoruza.conf), and it must give
// the size and SHA-256 of every listed file and of the installer. A file
// that differs from them, a download that goes beyond its size, a name that
// is not a plain file name or a control file without a valid signature
// installs and starts nothing, and the check removes what it downloaded.
//
// The check runs on any thread and reports through a line callback; its own
// failures are log lines, and only an unexpected error leaves it (after its
// closing steps and "Concluído!").
#include "net/RestServer.h"

#include <cstdint>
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

// The most bytes a control file and its signature file may have.
inline constexpr std::int64_t ControlFileMaxBytes = 64 * 1024;
inline constexpr std::int64_t SignatureFileMaxBytes = 4 * 1024;
// The signature file beside a control file: its name + ".minisig".
std::string SignatureFileName(const std::string &controlFileName);

// What the files folder holds besides the listed files (a listed name never
// begins with "."): the checked control file and its signature, which the
// install step checks again, and the install step's copies of the files it
// replaces.
inline constexpr const char *UpdateFilesFolderName = ".update";
inline constexpr const char *UpdateControlCopyName = ".controle.ini";
inline constexpr const char *UpdateRollbackFolderName = ".anterior";
inline constexpr const char *UpdateScriptName = "_update.sh";

// The control file's content.
struct UpdateControlFile {
    std::string version = "0.0.0.0"; // "Versão"
    std::string date;                // "Data"
    std::vector<std::string> files;  // "file1" … "file" + "files"
    std::vector<std::string> sha256; // "sha256" + n per file; "" when not given or not 64 hex digits
    std::vector<std::int64_t> sizes; // "size" + n per file, in bytes; -1 when not given or not a number
    std::string installerSha256;     // "sha256" + the installer's name
    std::int64_t installerSize = -1; // "size" + the installer's name

    // Reads the Windows-1252 ini (section names compared without regard to case).
    static UpdateControlFile Read(const std::string &path, const std::string &installerName);
};

// Why the control file's signature is refused, as the memo's line; "" when
// signatureFile (the .minisig text) is a valid signature of controlFile
// (its bytes) by one of publicKeys (UpdatePublicKey's form).
std::string ControlFileSignatureProblem(const std::string &controlFileName, const std::string &controlFile,
                                        const std::string &signatureFile, const std::string &publicKeys);
// Why a downloaded file does not match what the control file announces for
// it (name for the texts), as the memo's line; "" when its size and SHA-256
// are the announced ones. A size or digest not announced is a refusal too.
std::string DownloadedFileProblem(const std::string &name, const std::string &path, std::int64_t size,
                                  const std::string &sha256);
// The refusal of a file whose size or digest the control file does not give.
std::string UnannouncedFileText(const std::string &name);

// Whether the published version is newer than the installed one (VersionKey order).
bool IsNewerVersion(const std::string &published, const std::string &installed);
// A name the update may place in the program folder: not empty, no "/", no
// "..", no leading "-" or ".", no control character, not the update's own
// script (_update.sh).
bool IsPlainUpdateFileName(const std::string &name);

// The script that installs the downloaded files (POSIX sh, LF line ends):
// it runs the program's own install step, "./executableName
// --instalar-atualizacao $1" (app/UpdateInstall.h), which waits for the
// process given as $1 to end, replaces the listed files, starts the new
// program and removes .update/ and the script. With trace, the step's lines
// go to "_update.log" in the program folder.
std::string UpdateScriptText(const std::string &executableName, bool trace);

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
    std::string PublicKeys;                        // the UpdatePublicKey setting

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
    void MakeFilesFolder();
    // Downloads a file the control file announces, no further than its size,
    // and checks its size and digest.
    void DownloadAnnounced(const std::string &name, const std::string &localFile, std::int64_t size,
                           const std::string &sha256, const std::string &failureText);
    void Cancel() const;

    UpdateSettings m_settings;
    LogLine m_log;
    TIdFtp *m_ftp = nullptr;
    std::string m_controlCopy;
    std::string m_signatureCopy;
    std::string m_controlBytes;
    std::string m_signatureBytes;
    UpdateControlFile m_control;
    bool m_installerStarted = false;
    bool m_filesFolderMade = false;
};

// Starts "sh _update.sh <pid>" detached in the program folder; false when it
// cannot start.
bool StartUpdateScript(const std::string &programFolder, int pid);

} // namespace rz
