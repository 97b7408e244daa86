/*
 * Runs one update check. Run wraps RunSteps, which gets the server settings, connects by FTP,
 * downloads the control file with its signature and compares versions; then either the installer
 * is started or the listed files and a script are prepared. The steps share the FTP client and the
 * control file's content through members, so ReadControlFile has to finish before either install
 * path. A failed step throws EUpdateStep and a cancellation throws TUpdateCancelled; Run ends both
 * as Failed and does the cleanup. The free functions hold the naming, version, signature and
 * digest rules and need no server.
 */
#include "app/SelfUpdate.h"

#include "net/IdFtp.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Minisign.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"
#include "toolkit/Version.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace rz {
namespace {

constexpr const char *ScriptName = UpdateScriptName;
constexpr const char *FilesFolderName = UpdateFilesFolderName;

// A step that failed: its text is the check's log line.
class EUpdateStep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The check was cancelled (the program is ending).
struct TUpdateCancelled {};

// A text as one single-quoted sh word.
std::string ShellWord(const std::string &text) {
    // Inside single quotes sh takes every character literally except the quote itself, so each
    // quote closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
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
    // A "." anywhere counts as an extension: "pacote" becomes "pacote.upd", while "pacote.v2"
    // stays as it is. A blank value is stored unchanged.
    if (!IsBlank(value) && value.find('.') == std::string::npos) m_arquivoUpdate += ".upd";
}

std::string UpdateSettings::ControlFileName() const {
    return ChangeFileExt(m_arquivoUpdate, ".ini");
}

void UpdateSettings::SetInstalador(const std::string &value) {
    std::string name = ExtractFileName(value);
    std::string extension = FileExtLower(name);
    // Throws before the assignment, so a refused value leaves the previous installer name in
    // place.
    if (extension != ".run" && extension != ".sh") throw EKVError("Selecione um arquivo executável!");
    m_instalador = name;
}

void UpdateSettings::SetUrl(const std::string &value) {
    // The type is read at the time of the call: set TipoAtualizacao first, because changing it
    // later does not rework a stored URL.
    if (TipoAtualizacao != TTipoAtualizacao::taHTTP) {
        m_url = value;
        return;
    }
    std::string url = ReplaceAll(Trim(value), "\\", "/");
    if (url.find("http://") == std::string::npos && url.find("file://") == std::string::npos)
        url = "http://" + url;
    if (url.back() != '/') url += '/';
    m_url = url;
}

// ------------------------------------------------------------ control file

namespace {

// A digest as the control file gives it: 64 hexadecimal digits, kept in lower case; "" otherwise.
std::string DigestValue(const std::string &text) {
    // Digests are later compared as plain text, so they need one letter case. The "" given for a
    // malformed digest makes the file count as not announced, which refuses it.
    std::string digest = LowerCase(Trim(text));
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) return "";
    return digest;
}

// A size in bytes; -1 when the text is not a whole number of bytes.
std::int64_t SizeValue(const std::string &text) {
    const std::string digits = Trim(text);
    std::int64_t size = -1;
    // Testing for digits first turns away signs, as in "-5" or "+5", and forms such as "1e3"; a
    // number that TryParseInt refuses also ends as -1. No valid size is negative, so -1 can stand
    // for "not announced".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !TryParseInt(digits, size))
        return -1;
    return size;
}

} // namespace

UpdateControlFile UpdateControlFile::Read(const std::string &path, const std::string &installerName) {
    TIniFile ini(path);
    UpdateControlFile control;
    control.version = ini.ReadString("Update", "Versão", "0.0.0.0");
    control.date = ini.ReadString("Update", "Data", "");
    const std::int64_t count = ini.ReadInteger("update", "files", 0);
    // Each pass adds one entry to all three lists, so the same index means the same file in each
    // of them. A zero or negative count leaves them empty. With files=5 but names for file1 and
    // file2 only, the third pass stores an empty name and stops; IsPlainUpdateFileName then
    // refuses that entry and with it the whole update.
    for (std::int64_t n = 1; n <= count; ++n) {
        const std::string number = std::to_string(n);
        control.files.push_back(ini.ReadString("update", "file" + number, ""));
        control.sha256.push_back(DigestValue(ini.ReadString("update", "sha256" + number, "")));
        control.sizes.push_back(SizeValue(ini.ReadString("update", "size" + number, "")));
        // A missing name is refused when the files are checked; the count
        // alone never makes the list longer than the file.
        if (control.files.back().empty()) break;
    }
    // The installer's keys end in its name where the listed files have a number, for example
    // "sha256ROZoruza-Instalador.run".
    control.installerSha256 = DigestValue(ini.ReadString("update", "sha256" + installerName, ""));
    control.installerSize = SizeValue(ini.ReadString("update", "size" + installerName, ""));
    return control;
}

std::string SignatureFileName(const std::string &controlFileName) {
    return controlFileName + ".minisig";
}

std::string ControlFileSignatureProblem(const std::string &controlFileName, const std::string &controlFile,
                                        const std::string &signatureFile, const std::string &publicKeys) {
    const TSignatureCheck check = VerifyMinisign(controlFile, signatureFile, publicKeys);
    if (check.Valid()) return "";
    return "*Atualização recusada: assinatura inválida de " + controlFileName + ": " +
           SignatureVerdictText(check.verdict);
}

std::string UnannouncedFileText(const std::string &name) {
    return "*Atualização recusada: o arquivo de controle não informa o tamanho e o SHA-256 de " + name;
}

std::string DownloadedFileProblem(const std::string &name, const std::string &path, std::int64_t size,
                                  const std::string &sha256) {
    // Has to come before the size comparison: a missing file gets the actual size -1, which would
    // match an unannounced size of -1.
    if (size < 0 || sha256.empty()) return UnannouncedFileText(name);
    const std::int64_t actual = FileExists(path) ? FileSize64(path) : -1;
    // Size is compared before the digest, so a file of the wrong length is not hashed. A missing
    // file fails here too and is reported as 0 bytes received.
    if (actual != size)
        return "*Atualização recusada: o tamanho de " + name + " não confere (anunciado " +
               std::to_string(size) + " bytes, recebido " +
               std::to_string(std::max<std::int64_t>(actual, 0)) + ")";
    if (Sha256FileHex(path) != sha256) return "*Arquivo corrompido no download: " + name;
    return "";
}

bool IsNewerVersion(const std::string &published, const std::string &installed) {
    // The comparison is strict: an equal or older published version is not newer, so the check
    // never reinstalls or goes back a version.
    return VersionKey(installed) < VersionKey(published);
}

bool IsPlainUpdateFileName(const std::string &name) {
    // A leading "." also keeps the names of the files folder's own entries free.
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    // Without "/" the name stays directly inside the folder it is joined to. ".." is refused
    // anywhere in the name, so "a..b" fails as well.
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    // The unsigned type matters: where char is signed, the bytes of accented letters would be
    // negative, fall below 0x20 and be refused as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    // The script's name begins with "_" and passes the tests above, so it needs this comparison of
    // its own.
    return name != FilesFolderName && name != ScriptName;
}

// ------------------------------------------------------------------ script

std::string UpdateScriptText(const std::string &executableName, bool trace) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Installs the program files downloaded and checked into .update/: the\n"
         "# program's own install step waits for the program (process id $1) to end,\n"
         "# checks the files again, replaces them, starts the new program and puts\n"
         "# the old files back when it does not come up; it removes .update/ and\n"
         "# this script. Runs in the program folder.\n";
    // The next line uses relative paths, so the script first moves to its own folder and gives up
    // if it cannot. The "--" keeps a folder name beginning with "-" from being read as an option.
    s += "cd -- \"$(dirname -- \"$0\")\" || exit 1\n";
    // exec replaces the shell with the program, so sh does not go on reading a script that the
    // install step removes. The "./" runs the program of this folder instead of searching PATH,
    // and the quoted name may hold spaces or quotes.
    s += "exec ./" + ShellWord(executableName) + " --instalar-atualizacao \"$1\" </dev/null ";
    s += trace ? ">>_update.log 2>&1\n" : ">/dev/null 2>&1\n";
    return s;
}

bool StartUpdateScript(const std::string &programFolder, int pid) {
    // The script name is relative and is found because the process starts in programFolder. The
    // pid becomes $1, the process the install step waits for.
    return StartDetached({"/bin/sh", ScriptName, std::to_string(pid)}, programFolder);
}

// ------------------------------------------------------------------- check

UpdateCheck::UpdateCheck(UpdateSettings settings, LogLine log)
    : InstalledVersion(ExeVersionText(false)), Administrator(IsUserAdmin()),
      ProgramFolderPath(ProgramFolder()), ExecutableName(ExtractFileName(ExecutablePath())),
      Debug(InfoParametros().Debug), FtpSettingsSource(FetchFtpConfig),
      PublicKeys(Setting(conf::UpdatePublicKey)), m_settings(std::move(settings)), m_log(std::move(log)) {}

std::string UpdateCheck::ScriptPath() const {
    return WithTrailingBackslash(ProgramFolderPath) + ScriptName;
}

std::string UpdateCheck::FilesFolder() const {
    return WithTrailingBackslash(ProgramFolderPath) + FilesFolderName + "/";
}

std::string UpdateCheck::InstallerCopyPath() const {
    return TempFolder() + m_settings.Instalador();
}

UpdateOutcome UpdateCheck::Run() {
    // Stays Failed when RunSteps throws, because the assignment below is then not reached. finish
    // holds it by reference and sees the value current when it is called.
    UpdateOutcome outcome = UpdateOutcome::Failed;
    auto finish = [this, &outcome] {
        if (!m_controlCopy.empty()) DeleteFileIfExists(m_controlCopy);
        if (!m_signatureCopy.empty()) DeleteFileIfExists(m_signatureCopy);
        // A started installer is left: its file must stay until the new
        // process has read it; the next check deletes it.
        if (!m_installerStarted && !m_settings.Instalador().empty()) DeleteFileIfExists(InstallerCopyPath());
        // Files of an update that is not going to be installed never stay.
        if (outcome != UpdateOutcome::FilesReady && m_filesFolderMade) {
            // m_filesFolderMade is set once MakeFilesFolder has begun replacing the folder, so a
            // check that ends earlier, for example as UpToDate, leaves an existing folder and
            // script alone. The error_code form does not throw for a file that cannot be removed,
            // so the remaining cleanup still runs.
            std::error_code ignored;
            std::filesystem::remove_all(FilesFolder(), ignored);
            DeleteFileIfExists(ScriptPath());
        }
        m_log("Concluído!");
    };
    try {
        outcome = RunSteps();
    } catch (const EUpdateStep &failure) {
        m_log(failure.what());
    } catch (const TUpdateCancelled &) {
    } catch (...) {
        outcome = UpdateOutcome::Failed;
        // The rethrow below skips the normal call to finish, so the cleanup is run here; either
        // way it runs once.
        finish();
        throw;
    }
    finish();
    return outcome;
}

void UpdateCheck::Cancel() const {
    // An unset Cancelled means the check cannot be cancelled. Throwing lets the request end the
    // check from any depth, including from the FTP client's pump.
    if (Cancelled && Cancelled()) throw TUpdateCancelled{};
}

UpdateOutcome UpdateCheck::RunSteps() {
    THORSE_FTP server;
    try {
        server = FtpSettingsSource ? FtpSettingsSource() : THORSE_FTP{};
    } catch (const std::exception &) {
        // A std::exception from the source is turned into a not-ok result, so both kinds of
        // failure end in the same log line below.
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
    ftp.Pump = [this] { Cancel(); };
    m_ftp = &ftp;
    // Locals are destroyed in reverse order, so forget clears m_ftp before ftp itself goes, also
    // when a step throws. The pointer therefore never outlives the client.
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
    // Run keeps the downloaded files only for FilesReady, so both paths have to return their own
    // outcome or throw.
    return Administrator ? InstallWithInstaller() : PrepareFiles();
}

void UpdateCheck::ConnectAndFindControlFile() {
    m_log("Conectando ao servidor...");
    if (!m_ftp->Reconnect()) throw EUpdateStep("*Erro ao conectar ao servidor: " + m_ftp->LastError());
    Cancel();
    if (!m_ftp->ChangeDir(m_settings.FtpPasta, false))
        throw EUpdateStep("*Erro ao acessar a pasta: " + m_settings.FtpPasta);
    m_log("Verificando arquivos...");
    const std::string name = m_settings.ControlFileName();
    m_ftp->ListRemote(name, true);
    // Asked before the count is looked at, so that a cancelled check is not reported as a missing
    // file.
    Cancel();
    if (m_ftp->ListingCount == 0) throw EUpdateStep("*Arquivo não encontrado: " + name);
}

void UpdateCheck::ReadControlFile() {
    const std::string name = m_settings.ControlFileName();
    // The path is stored before the download starts, so Run also deletes a partial file when the
    // download fails.
    m_controlCopy = TempFileName("UpdateApp", ".ini");
    if (!m_ftp->Download(name, m_controlCopy, 0600, ControlFileMaxBytes)) {
        // If cancelling was requested, this throws first and the check ends as cancelled instead
        // of logging a download error.
        Cancel();
        throw EUpdateStep("*Erro ao fazer o download do arquivo de controle: " + m_ftp->LastError());
    }
    // Nothing of the control file is read before its signature is known good.
    const std::string signatureName = SignatureFileName(name);
    m_signatureCopy = TempFileName("UpdateApp", ".ini");
    if (!m_ftp->Download(signatureName, m_signatureCopy, 0600, SignatureFileMaxBytes)) {
        Cancel();
        throw EUpdateStep("*Atualização recusada: " + name + " não está assinado (" + signatureName + ": " +
                          m_ftp->LastError() + ")");
    }
    try {
        // The bytes are kept in memory because PrepareFiles later writes these same verified bytes
        // into the files folder.
        m_controlBytes = ReadFileBytes(m_controlCopy);
        m_signatureBytes = ReadFileBytes(m_signatureCopy);
    } catch (const EInOutError &e) {
        throw EUpdateStep(std::string("*") + e.what());
    }
    const std::string problem =
        ControlFileSignatureProblem(name, m_controlBytes, m_signatureBytes, PublicKeys);
    if (!problem.empty()) throw EUpdateStep(problem);
    m_control = UpdateControlFile::Read(m_controlCopy, m_settings.Instalador());
}

void UpdateCheck::DownloadAnnounced(const std::string &name, const std::string &localFile, std::int64_t size,
                                    const std::string &sha256, const std::string &failureText) {
    // The announced size is the download limit, so callers must have ruled out -1 beforehand, as
    // both do.
    if (!m_ftp->Download(name, localFile, 0600, size)) {
        Cancel();
        if (m_ftp->DownloadTooLarge())
            throw EUpdateStep("*Atualização recusada: " + name + " é maior que o anunciado (" +
                              std::to_string(size) + " bytes)");
        throw EUpdateStep(failureText);
    }
    // The limit stops files that are too long; this finds those that are too short or have other
    // content.
    const std::string problem = DownloadedFileProblem(name, localFile, size, sha256);
    if (!problem.empty()) throw EUpdateStep(problem);
}

UpdateOutcome UpdateCheck::InstallWithInstaller() {
    const std::string name = m_settings.Instalador();
    const std::string copy = InstallerCopyPath();
    m_log("Fazendo download do atualizador do sistema...");
    // Checked before the download, because the size is needed as its limit.
    if (m_control.installerSize < 0 || m_control.installerSha256.empty())
        throw EUpdateStep(UnannouncedFileText(name));
    // Not executable while it arrives: only a complete and verified installer may run.
    DownloadAnnounced(name, copy, m_control.installerSize, m_control.installerSha256,
                      "*Erro ao fazer download do instalador: " + name);
    if (::chmod(copy.c_str(), 0700) != 0) throw EUpdateStep("*Erro ao executar o atualizador: " + name);
    m_log("Executando atualizador...");
    if (!StartDetached({copy, "/-sp", "/silent", "/force"}, TempFolder()))
        throw EUpdateStep("*Erro ao executar o atualizador: " + name);
    // Set only after a successful start: when starting fails, Run still deletes the copy.
    m_installerStarted = true;
    return UpdateOutcome::InstallerStarted;
}

void UpdateCheck::MakeFilesFolder() {
    const std::string folder = FilesFolder();
    // The trailing "/" is cut because lstat would follow a symbolic link through it; without it,
    // lstat reports the link itself.
    const std::string folderPath = folder.substr(0, folder.size() - 1);
    // What an earlier check or install left there is never mixed with this update.
    std::error_code error;
    std::filesystem::remove_all(folderPath, error);
    // Set before the errors are checked, so that Run also cleans up after a folder that was only
    // partly removed or created.
    m_filesFolderMade = true;
    // An entry that already exists is tolerated here, because the check below decides whether it
    // can be used.
    if (error || (::mkdir(folderPath.c_str(), 0700) != 0 && errno != EEXIST))
        throw EUpdateStep("*Erro ao criar a pasta: " + folder);
    // The entry must be a real directory owned by the effective user; a symbolic link fails
    // S_ISDIR. chmod then gives an existing directory the same 0700 mode as a new one.
    struct stat st {};
    if (::lstat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(folderPath.c_str(), 0700) != 0)
        throw EUpdateStep("*Erro ao criar a pasta: " + folder);
}

UpdateOutcome UpdateCheck::PrepareFiles() {
    m_log("Fazendo download dos arquivos do sistema...");
    // The whole list is checked before the folder is touched or a file downloaded, so one bad
    // entry refuses the update at once.
    for (std::size_t n = 0; n < m_control.files.size(); ++n) {
        const std::string &file = m_control.files[n];
        if (!IsPlainUpdateFileName(file))
            throw EUpdateStep("*Nome de arquivo inválido na atualização: " + file);
        if (m_control.sizes[n] < 0 || m_control.sha256[n].empty())
            throw EUpdateStep(UnannouncedFileText(file));
    }

    MakeFilesFolder();
    const std::string folder = FilesFolder();
    try {
        // The install step checks the files again against this signed copy.
        WriteFileAtomic(folder + UpdateControlCopyName, m_controlBytes, 0600);
        WriteFileAtomic(folder + SignatureFileName(UpdateControlCopyName), m_signatureBytes, 0600);
    } catch (const EInOutError &e) {
        // Rethrown as a step failure so that Run logs it; an EInOutError would leave Run as an
        // unexpected error.
        throw EUpdateStep(std::string("*") + e.what());
    }

    for (std::size_t n = 0; n < m_control.files.size(); ++n) {
        const std::string &file = m_control.files[n];
        m_log("- " + file + " ...");
        // folder ends with "/" and the name was checked above, so the file lands directly in it.
        // The first failure throws, and Run then removes the files already downloaded.
        DownloadAnnounced(file, folder + file, m_control.sizes[n], m_control.sha256[n],
                          "*Erro ao fazer download do arquivo!");
    }

    try {
        // Written last, so this check creates the script only after every listed file has passed
        // its size and digest check.
        WriteFileAtomic(ScriptPath(), UpdateScriptText(ExecutableName, Debug), 0700);
    } catch (const EInOutError &e) {
        throw EUpdateStep(std::string("*") + e.what());
    }
    return UpdateOutcome::FilesReady;
}

} // namespace rz
