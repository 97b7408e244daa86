// The self-update check against the real FTP server of the suite (an update
// folder update/ROZoruza in its root) with the FTP settings from the fake
// service API, and the generated install script run for real.
#include "app/SelfUpdate.h"

#include "net/NetFixture.h"
#include "toolkit/Encoding.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rz::test {
namespace {

// Gives the checksum in lower-case hex, two digits a byte: the high four bits pick the first digit
// and the low four the second, so the byte 0xAF becomes "af". A SHA-256 digest has 32 bytes, which
// makes 64 characters.
std::string Sha256Hex(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Returns 0 for a path that cannot be read, so a missing file fails the mode comparison instead of
// stopping the test. The mask drops the file type and keeps the permission, set-id and sticky
// bits.
unsigned ModeOf(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Waits up to limit for a condition, checking every 50 ms.
template <typename F> bool WaitFor(F condition, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the limit, for a condition that came true during the last sleep.
    return condition();
}

// A control file as the vendor publishes it: Windows-1252, CR LF, the
// section in lower case. keys in order; "Versão" is spelled with its ã.
std::string ControlFile(const std::vector<std::pair<std::string, std::string>> &keys) {
    std::string text = "[update]\r\n";
    for (const auto &[key, value] : keys)
        text += key + "=" + value + "\r\n";
    // The text is put together in UTF-8 and converted once at the end, which turns the ã of
    // "Versão" into the single byte the program has to recognise.
    return Utf8ToWin1252(text);
}

// The steps that most of the expected logs share, in the order they are logged. Done closes failed
// checks too.
const std::string Verifying = "Verificando se há atualizações do sistema...";
const std::string Connecting = "Conectando ao servidor...";
const std::string CheckingFiles = "Verificando arquivos...";
const std::string Done = "Concluído!";

// Common ground of the check tests: an installed program folder, a private temporary folder, an
// FTP server and the service API that tells where that server is. A test starts the servers,
// publishes files, calls Check() and then compares the outcome, the logged lines and what is left
// on disk.
class SelfUpdateTest : public TNetTest {
protected:
    void SetUp() override {
        TNetTest::SetUp();
        // The check keeps its control-file copies in the temporary folder. A private one lets
        // TempFiles() see exactly what a check leaves behind, without files of other programs.
        Env("TMPDIR", work.Path() + "tmp");
        fs::create_directories(work.Path() + "tmp");
        // The installed program: an old executable and an old template.
        WriteAll(Folder() / "rozoruza", "old program");
        ::chmod((Folder() / "rozoruza").c_str(), 0755);
        WriteAll(Folder() / "ROZoruzaEmail.html", "old template");
    }
    void StartServers(const std::vector<std::string> &ftpExtra = {}) {
        // The server has to run before its settings are put into the API's reply. A failed ASSERT
        // in a helper leaves only the helper, not the test that called it.
        ASSERT_TRUE(ftp.Start(ftpExtra));
        api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
    }
    std::string UpdateFolder() const { return ftp.Root() + "update/ROZoruza/"; }
    // The update folder comes into being with the first published file, so a test that publishes
    // nothing gets the case of a missing folder.
    void Publish(const std::string &name, const std::string &bytes) {
        fs::create_directories(UpdateFolder());
        WriteAll(UpdateFolder() + name, bytes);
    }
    // Runs one whole check and returns when it is over. The lines are added to those already
    // gathered, so a test that checks more than once has to clear them in between.
    UpdateOutcome Check(const std::string &installed, bool administrator = false) {
        UpdateCheck check(UpdateSettings::ProgramValues(),
                          [this](const std::string &line) { lines.push_back(line); });
        check.InstalledVersion = installed;
        check.Administrator = administrator;
        check.ProgramFolderPath = Folder().Path();
        check.ExecutableName = "rozoruza";
        check.Debug = false;
        return check.Run();
    }
    // The names come in whatever order the folder is listed, which does no harm as the tests
    // expect one name at most.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(work.Path() + "tmp"))
            names.push_back(e.path().filename().string());
        return names;
    }

    TPeerFolder work{"rz-update"};
    TFtpPeer ftp;
    std::vector<std::string> lines;
};

// One check against a published update folder, and what it logs and leaves.
struct TCheckCase {
    // Also becomes part of the test's name, so it must be unique and made of letters and digits
    // only.
    std::string name;
    std::string installed;
    std::string control;                      // "" : no control file published
    std::map<std::string, std::string> files; // published next to it
    // Extra arguments for starting the FTP server, used to cut a transfer short.
    std::vector<std::string> ftpExtra;
    std::vector<std::string> expectedLines;
    UpdateOutcome expectedOutcome;
    std::vector<std::string> expectedInUpdateFolder; // files in ProgramFolder/.update/ afterwards (sorted)
    // In the order of the control file, unlike the sorted list above: file1 is rozoruza and file2
    // the template, while sorting puts the capital R first.
    std::vector<std::string> scriptFiles;            // the files the script installs, in order
};

// Names the case in test output.
void PrintTo(const TCheckCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string NewProgram = "#!/bin/sh\necho nova\n";
const std::string NewTemplate = "<html>novo modelo</html>";

std::vector<TCheckCase> CheckCases() {
    // 1 MiB, well above the 100000 bytes after which the server drops the connection. The short
    // template listed before it still arrives whole, so the failure hits the second file.
    const std::string big(1 << 20, 'x');
    return {
        {"UpToDateWhenTheKeysAreEqual",
         "3.2",
         ControlFile({{"Versão", "3.2.0.0"}, {"Data", "01/12/2026"}, {"files", "1"}, {"file1", "rozoruza"}}),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.2.0.0 do dia 01/12/2026",
          "O sistema já está atualizado!", Done},
         UpdateOutcome::UpToDate,
         {},
         {}},
        {"PartsCompareAsNumbers",
         "3.2.1",
         ControlFile({{"Versão", "3.10"},
                      {"Data", "02/12/2026"},
                      {"files", "2"},
                      {"file1", "rozoruza"},
                      {"file2", "ROZoruzaEmail.html"},
                      {"sha2562", Sha256Hex(NewTemplate)}}),
         {{"rozoruza", NewProgram}, {"ROZoruzaEmail.html", NewTemplate}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.10 do dia 02/12/2026",
          "Nova versão disponível: 3.10", "Fazendo download dos arquivos do sistema...", "- rozoruza ...",
          "- ROZoruzaEmail.html ...", Done},
         UpdateOutcome::FilesReady,
         {"ROZoruzaEmail.html", "rozoruza"},
         {"rozoruza", "ROZoruzaEmail.html"}},
        {"APartLongerThanSixIsCutToItsLastSix",
         "3.234567",
         ControlFile({{"Versão", "3.1234567"}, {"Data", "03/12/2026"}, {"files", "0"}}),
         {},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.1234567 do dia 03/12/2026",
          "O sistema já está atualizado!", Done},
         UpdateOutcome::UpToDate,
         {},
         {}},
        {"MissingVersionNeverOffers",
         "0.1",
         ControlFile({{"Data", "04/12/2026"}, {"files", "1"}, {"file1", "rozoruza"}}),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 0.0.0.0 do dia 04/12/2026",
          "O sistema já está atualizado!", Done},
         UpdateOutcome::UpToDate,
         {},
         {}},
        {"NoFilesStillGivesAScript",
         "3.2",
         ControlFile({{"Versão", "3.3"}, {"Data", "05/12/2026"}, {"files", "0"}}),
         {},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.3 do dia 05/12/2026", "Nova versão disponível: 3.3",
          "Fazendo download dos arquivos do sistema...", Done},
         UpdateOutcome::FilesReady,
         {},
         {}},
        {"ANameThatIsNotPlainIsRefused",
         "3.2",
         ControlFile({{"Versão", "3.3"},
                      {"Data", "06/12/2026"},
                      {"files", "2"},
                      {"file1", "rozoruza"},
                      {"file2", "../x"}}),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.3 do dia 06/12/2026", "Nova versão disponível: 3.3",
          "Fazendo download dos arquivos do sistema...", "*Nome de arquivo inválido na atualização: ../x",
          Done},
         UpdateOutcome::Failed,
         {},
         {}},
        {"ADownloadCutHalfWayInstallsNothing",
         "3.2",
         ControlFile({{"Versão", "3.3"},
                      {"Data", "07/12/2026"},
                      {"files", "2"},
                      {"file1", "ROZoruzaEmail.html"},
                      {"file2", "rozoruza"}}),
         {{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", big}},
         {"--drop-after-sent-bytes", "100000"},
         {Verifying, Connecting, CheckingFiles, "Versão 3.3 do dia 07/12/2026", "Nova versão disponível: 3.3",
          "Fazendo download dos arquivos do sistema...", "- ROZoruzaEmail.html ...", "- rozoruza ...",
          "*Erro ao fazer download do arquivo!", Done},
         UpdateOutcome::Failed,
         {"ROZoruzaEmail.html"},
         {}},
        {"AChecksumMismatchInstallsNothing",
         "3.2",
         ControlFile({{"Versão", "3.3"},
                      {"Data", "08/12/2026"},
                      {"files", "1"},
                      {"file1", "rozoruza"},
                      {"sha2561", std::string(64, '0')}}),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.3 do dia 08/12/2026", "Nova versão disponível: 3.3",
          "Fazendo download dos arquivos do sistema...", "- rozoruza ...",
          "*Arquivo corrompido no download: rozoruza", Done},
         UpdateOutcome::Failed,
         {"rozoruza"},
         {}},
        {"ControlFileMissing",
         "3.2",
         "",
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "*Arquivo não encontrado: Rozoruza.ini", Done},
         UpdateOutcome::Failed,
         {},
         {}},
    };
}

class SelfUpdateCheckTest : public SelfUpdateTest, public ::testing::WithParamInterface<TCheckCase> {};

TEST_P(SelfUpdateCheckTest, LogsTheStepsAndLeavesWhatTheOutcomeNeeds) {
    const TCheckCase &c = GetParam();
    StartServers(c.ftpExtra);
    // The case without a control file still publishes the program. The update folder therefore
    // exists, and the check gets as far as looking for the control file.
    if (!c.control.empty()) Publish("Rozoruza.ini", c.control);
    for (const auto &[name, bytes] : c.files)
        Publish(name, bytes);
    // What an interrupted check left in the temporary folder goes; other files stay.
    WriteAll(work.Path() + "tmp/UpdateApp1234.ini", "[update]");
    // Does not follow the naming of the check's own copies, so the clean-up must leave it alone.
    WriteAll(work.Path() + "tmp/outro.ini", "[outro]");

    EXPECT_EQ(Check(c.installed), c.expectedOutcome);
    EXPECT_EQ(lines, c.expectedLines);

    // The control-file copies are gone, the leftover among them.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"outro.ini"});
    // The installed files are untouched by the check itself.
    EXPECT_EQ(ReadAll(Folder() / "rozoruza"), "old program");
    EXPECT_EQ(ReadAll(Folder() / "ROZoruzaEmail.html"), "old template");

    const std::string filesFolder = Folder() / ".update";
    std::vector<std::string> downloaded;
    // Some outcomes end before a download starts, and then the folder need not exist.
    if (fs::exists(filesFolder)) {
        EXPECT_EQ(ModeOf(filesFolder), 0700u);
        for (const auto &e : fs::directory_iterator(filesFolder)) {
            downloaded.push_back(e.path().filename().string());
            // Downloads stay private to the owner while they wait; the script gives the files
            // their final modes when it installs them.
            EXPECT_EQ(ModeOf(e.path().string()), 0600u) << e.path();
        }
        // The folder's listing order is not fixed. Sorting goes by byte value, so
        // ROZoruzaEmail.html comes before rozoruza, as in the expected lists.
        std::sort(downloaded.begin(), downloaded.end());
    }
    EXPECT_EQ(downloaded, c.expectedInUpdateFolder);
    for (const auto &name : downloaded)
        EXPECT_EQ(ReadAll(filesFolder + "/" + name), c.files.at(name)) << name;

    const std::string script = Folder() / "_update.sh";
    // The script is what replaces the installed files, so it may exist only when all downloads are
    // complete and checked. It is there even for an update that lists no files.
    if (c.expectedOutcome == UpdateOutcome::FilesReady) {
        ASSERT_TRUE(FileExists(script));
        EXPECT_EQ(ModeOf(script), 0700u);
        // The last argument matches Debug, which Check() sets to false: the script is written
        // without tracing.
        EXPECT_EQ(ReadAll(script), UpdateScriptText("rozoruza", c.scriptFiles, false));
    } else {
        EXPECT_FALSE(FileExists(script));
    }
}

// Names each test after its case instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateCheckTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto &info) { return info.param.name; });

TEST_F(SelfUpdateTest, AMissingUpdateFolderOrServiceEndsTheCheckWithItsLine) {
    // Nothing has been published, so the server is up but has no update folder.
    StartServers();
    EXPECT_EQ(Check("3.2"), UpdateOutcome::Failed);
    EXPECT_EQ(lines, (std::vector<std::string>{Verifying, Connecting,
                                               "*Erro ao acessar a pasta: /update/ROZoruza", Done}));

    lines.clear();
    // The FTP settings come from the service before anything else is logged, so its failure leaves
    // neither the Verifying nor the Connecting line.
    api.SetRoute("/v2/ftp/config", {500, "{\"error\":\"falha\"}"});
    EXPECT_EQ(Check("3.2"), UpdateOutcome::Failed);
    EXPECT_EQ(lines, (std::vector<std::string>{"** Erro ao consultar configurações do servidor **", Done}));

    lines.clear();
    ftp.Stop();
    // The service answers again, but with the settings of the server just stopped, so the check
    // fails at the connection itself.
    api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
    EXPECT_EQ(Check("3.2"), UpdateOutcome::Failed);
    ASSERT_EQ(lines.size(), 4u);
    // The line only has to begin with this text; the rest is the reason and may differ between
    // systems.
    EXPECT_EQ(lines[2].rfind("*Erro ao conectar ao servidor: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], Done);
}

// The administrator path: a stand-in installer that records its arguments.
class SelfUpdateInstallerTest : public SelfUpdateTest {
protected:
    std::string Record() const { return work.Path() + "installer-ran.txt"; }
    // The script writes its arguments one to a line into a .tmp file and then renames it. The
    // record thus appears complete in one step, and a test that waits for the file cannot read
    // half of it.
    std::string Installer() const {
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Record() + ".tmp'\nmv '" + Record() + ".tmp' '" +
               Record() + "'\n";
    }
    // Where the check puts the downloaded installer, inside the private TMPDIR.
    std::string InstallerCopy() const { return work.Path() + "tmp/ROZoruza-Instalador.run"; }
};

TEST_F(SelfUpdateInstallerTest, TheInstallerRunsWithItsArgumentsOnceComplete) {
    StartServers();
    // The checksum's key is "sha256" followed by the installer's file name, where ordinary files
    // use their number.
    Publish("Rozoruza.ini", ControlFile({{"Versão", "3.3"},
                                         {"Data", "09/12/2026"},
                                         {"sha256ROZoruza-Instalador.run", Sha256Hex(Installer())}}));
    Publish("ROZoruza-Instalador.run", Installer());
    // An installer copy of an earlier check is replaced.
    WriteAll(InstallerCopy(), "old installer");

    // Being administrator selects the installer: it is downloaded and started in place of the
    // single files and the script.
    EXPECT_EQ(Check("3.2", true), UpdateOutcome::InstallerStarted);
    EXPECT_EQ(lines, (std::vector<std::string>{Verifying, Connecting, CheckingFiles,
                                               "Versão 3.3 do dia 09/12/2026", "Nova versão disponível: 3.3",
                                               "Fazendo download do atualizador do sistema...",
                                               "Executando atualizador...", Done}));
    // The check returns once the installer has been started, not when it has finished, so its
    // record has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return FileExists(Record()); }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadAll(Record()), "/-sp\n/silent\n/force\n");
    // The started installer stays (the next check deletes it); the control copy went.
    EXPECT_EQ(ReadAll(InstallerCopy()), Installer());
    EXPECT_EQ(ModeOf(InstallerCopy()), 0700u);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"ROZoruza-Instalador.run"});
    EXPECT_FALSE(FileExists(Folder() / "_update.sh"));
}

TEST_F(SelfUpdateInstallerTest, AnIncompleteOrCorruptInstallerNeverRuns) {
    struct TCase {
        std::string checksum;
        std::vector<std::string> ftpExtra;
        std::string failure;
    };
    // Even the first 100000 bytes are a valid script: the touch comes first and the filler is one
    // long comment. If a cut or corrupt copy were started, the record would appear.
    const std::string big = "#!/bin/sh\ntouch '" + Record() + "'\n#" + std::string(1 << 20, 'x') + "\n";
    for (const TCase &c : std::vector<TCase>{
             {std::string(64, 'a'), {}, "*Arquivo corrompido no download: ROZoruza-Instalador.run"},
             {"",
              {"--drop-after-sent-bytes", "100000"},
              "*Erro ao fazer download do instalador: ROZoruza-Instalador.run"},
         }) {
        SCOPED_TRACE(c.failure);
        lines.clear();
        // The transfer limit is given when the server starts, so each case needs a restart.
        ftp.Stop();
        StartServers(c.ftpExtra);
        std::vector<std::pair<std::string, std::string>> keys = {{"Versão", "3.3"}, {"Data", "09/12/2026"}};
        // The second case publishes no checksum, so the broken transfer itself must be noticed.
        if (!c.checksum.empty()) keys.emplace_back("sha256ROZoruza-Instalador.run", c.checksum);
        Publish("Rozoruza.ini", ControlFile(keys));
        Publish("ROZoruza-Instalador.run", big);

        EXPECT_EQ(Check("3.2", true), UpdateOutcome::Failed);
        ASSERT_GE(lines.size(), 2u);
        // The reason is the last line before the closing Done.
        EXPECT_EQ(lines[lines.size() - 2], c.failure);
        EXPECT_EQ(lines.back(), Done);
        // An installer is started without being waited for, so one started by mistake needs a
        // moment to leave its record. Looking at once could miss it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(FileExists(Record()));
        EXPECT_TRUE(TempFiles().empty());
    }
}

// ------------------------------------------------------------ parameters

TEST(UpdateSettingsTest, SettersKeepTheirRules) {
    UpdateSettings settings;
    EXPECT_EQ(settings.ArquivoUpdate(), "arquivoUpdate.upd");
    // A name without an extension gets .upd, one that has an extension keeps it, and the control
    // file is the same name with .ini instead. A blank name is stored unchanged, without the added
    // extension.
    for (const auto &[value, stored, control] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Rozoruza", "Rozoruza.upd", "Rozoruza.ini"},
             {"Rozoruza.upd", "Rozoruza.upd", "Rozoruza.ini"},
             {"Outro.txt", "Outro.txt", "Outro.ini"},
             {"  ", "  ", "  .ini"},
         }) {
        settings.SetArquivoUpdate(value);
        EXPECT_EQ(settings.ArquivoUpdate(), stored) << value;
        EXPECT_EQ(settings.ControlFileName(), control) << value;
    }

    // Only the file name is kept of a path.
    settings.SetInstalador("/tmp/pasta/ROZoruza-Instalador.run");
    EXPECT_EQ(settings.Instalador(), "ROZoruza-Instalador.run");
    settings.SetInstalador("instalar.SH");
    EXPECT_EQ(settings.Instalador(), "instalar.SH");
    // Each of these must throw and leave the earlier value in place, which the last line of the
    // loop checks. The extension decides, in upper or lower case, as "instalar.SH" above was
    // accepted.
    for (const std::string refused : {"ROZoruza-Instalador.exe", "instalador", "leia.txt"}) {
        try {
            settings.SetInstalador(refused);
            ADD_FAILURE() << refused << " was accepted";
        } catch (const EKVError &e) {
            EXPECT_STREQ(e.what(), "Selecione um arquivo executável!");
        }
        EXPECT_EQ(settings.Instalador(), "instalar.SH");
    }

    settings.TipoAtualizacao = UpdateSettings::TTipoAtualizacao::taHTTP;
    for (const auto &[value, url] : std::vector<std::pair<std::string, std::string>>{
             {" servidor.exemplo\\update ", "http://servidor.exemplo/update/"},
             {"http://servidor.exemplo/", "http://servidor.exemplo/"},
             {"file:///srv/update", "file:///srv/update/"},
         }) {
        settings.SetUrl(value);
        EXPECT_EQ(settings.Url(), url) << value;
    }
    settings.TipoAtualizacao = UpdateSettings::TTipoAtualizacao::taFTP;
    settings.SetUrl(" ftp.exemplo ");
    EXPECT_EQ(settings.Url(), " ftp.exemplo ");

    // The values Check() runs with; the tests publish their control file and installer under these
    // names and in this folder.
    UpdateSettings program = UpdateSettings::ProgramValues();
    EXPECT_EQ(program.ControlFileName(), "Rozoruza.ini");
    EXPECT_EQ(program.FtpPasta, "/update/ROZoruza");
    EXPECT_EQ(program.Instalador(), "ROZoruza-Instalador.run");
}

TEST(UpdateRulesTest, VersionsAndFileNames) {
    // The first differing part decides, so 10.0 is newer than 9.9.9.9. Equal versions are not
    // newer, and neither is an older published one, so an update never goes backwards.
    for (const auto &[published, installed, newer] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"3.2.0.0", "3.2", false},
             {"3.10", "3.2.1", true},
             {"3.2.1", "3.10", false},
             {"10.0", "9.9.9.9", true},
             {"3.1234567", "3.234567", false},
             {"0.0.0.0", "0.1", false},
             {"3.2.0.1", "3.2", true},
         })
        EXPECT_EQ(IsNewerVersion(published, installed), newer) << published << " vs " << installed;

    for (const std::string plain :
         {"rozoruza", "ROZoruzaEmail.html", "leia-me.txt", "a.b.c", "nome com espaço"})
        EXPECT_TRUE(IsPlainUpdateFileName(plain)) << plain;
    // Refused are empty names, paths, "..", a leading hyphen that a command could read as an
    // option, control characters, and the updater's own .update and _update.sh. The name with a
    // zero byte is built with its length, since a plain literal would end at that byte.
    const std::vector<std::string> refusedNames = {"",        ".",
                                                   "..",      "../x",
                                                   "a/b",     "/etc/passwd",
                                                   "-rf",     "x..y",
                                                   "a\nb",    std::string("a\0b", 3),
                                                   ".update", "_update.sh"};
    for (const std::string &refused : refusedNames)
        EXPECT_FALSE(IsPlainUpdateFileName(refused)) << refused;
}

TEST(UpdateRulesTest, ControlFileSectionsAreCaseBlindAndReadAsWindows1252) {
    TPeerFolder folder{"rz-control"};
    const std::string path = folder.Path() + "Rozoruza.ini";
    // The two headings differ only in case and must be read as one section: the version stands
    // under the first, the files under the second.
    WriteAll(path, Utf8ToWin1252("[Update]\r\nVersão=4.1.2\r\nData=10/12/2026\r\n[UPDATE]\r\nfiles=2\r\n"
                                 "file1=rozoruza\r\nfile2=Leia-me São Paulo.txt\r\nSHA2561=ABCDEF\r\n"));
    UpdateControlFile control = UpdateControlFile::Read(path, "ROZoruza-Instalador.run");
    EXPECT_EQ(control.version, "4.1.2");
    EXPECT_EQ(control.date, "10/12/2026");
    EXPECT_EQ(control.files, (std::vector<std::string>{"rozoruza", "Leia-me São Paulo.txt"}));
    // Runs parallel to the file list, with an empty entry for a file without a checksum. The
    // digits are lowered, so a checksum published in capitals can match a computed one.
    EXPECT_EQ(control.sha256, (std::vector<std::string>{"abcdef", ""}));
    EXPECT_EQ(control.installerSha256, "");
}

// ---------------------------------------------------------------- script

// A program folder whose "program" is a copy of sleep, with new files
// waiting in .update/: the new program writes a marker when it starts.
class UpdateScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A real binary is needed here: /proc/<pid>/exe of a running shell script would point to
        // the shell, not to the file in the program folder.
        fs::copy_file("/bin/sleep", Path("rozoruza"));
        ::chmod(Path("rozoruza").c_str(), 0755);
        WriteAll(Path("ROZoruzaEmail.html"), "old template");
        ::chmod(Path("ROZoruzaEmail.html").c_str(), 0644);
        fs::create_directories(Path(".update"));
        WriteAll(Path(".update/rozoruza"),
                 "#!/bin/sh\npwd -P > .started.tmp && mv .started.tmp started.txt\n");
        WriteAll(Path(".update/ROZoruzaEmail.html"), "new template");
        WriteAll(Path(".update/novo.txt"), "new file");
        // The modes a check leaves its downloads with; the installed modes must come from the
        // script.
        for (const auto &name : {"rozoruza", "ROZoruzaEmail.html", "novo.txt"})
            ::chmod(Path(std::string(".update/") + name).c_str(), 0600);
    }
    void TearDown() override {
        // Ends and reaps the sleeping programs a test has not stopped itself, also when it broke
        // off early.
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string Path(const std::string &name) const { return folder.Path() + name; }
    void WriteScript(bool trace) {
        WriteFileAtomic(Path("_update.sh"),
                        UpdateScriptText("rozoruza", {"rozoruza", "ROZoruzaEmail.html", "novo.txt"}, trace),
                        0700);
    }
    // Starts a program in the program folder; its child here.
    pid_t Start(const std::string &program, const std::string &seconds) {
        // The child only changes folder and becomes the program. If that fails it leaves through
        // _exit, so it neither goes on as a second test run nor runs the parent's exit handlers.
        // Its argv[0] is "rozoruza" whatever is started, so only the executable tells two programs
        // apart.
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(folder.Path().c_str()) != 0) ::_exit(127);
            ::execl(program.c_str(), "rozoruza", seconds.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        m_children.push_back(pid);
        return pid;
    }
    // waitpid gives 0 while the child runs. Once the child has ended this call also reaps it, and
    // its pid is then no longer valid.
    bool Alive(pid_t pid) const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    void Stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        // TearDown must not signal this pid again, as the system may have given it to another
        // process. The pid has to be one that Start() returned and that was not stopped before.
        m_children.erase(std::find(m_children.begin(), m_children.end(), pid));
    }
    void ExpectInstalled() {
        // The marker is written by the new program, which the script starts after replacing the
        // files, so from here on the files can be compared.
        ASSERT_TRUE(WaitFor([&] { return FileExists(Path("started.txt")); }, std::chrono::seconds(15)));
        // pwd -P prints the path with links resolved, so the expected folder is resolved as well.
        // The line shows that the new program was started in its own folder.
        EXPECT_EQ(ReadAll(Path("started.txt")), fs::canonical(folder.Path()).string() + "\n");
        EXPECT_EQ(ReadAll(Path("rozoruza")),
                  "#!/bin/sh\npwd -P > .started.tmp && mv .started.tmp started.txt\n");
        EXPECT_EQ(ModeOf(Path("rozoruza")), 0755u);
        EXPECT_EQ(ReadAll(Path("ROZoruzaEmail.html")), "new template");
        EXPECT_EQ(ModeOf(Path("ROZoruzaEmail.html")), 0644u);
        EXPECT_EQ(ReadAll(Path("novo.txt")), "new file");
        // This file had no installed predecessor and still ends up as 0644, not with the 0600 it
        // was downloaded with.
        EXPECT_EQ(ModeOf(Path("novo.txt")), 0644u);
        // The script may still be tidying up when the new program writes its marker, so its own
        // removal is waited for.
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(Path("_update.sh")); }, std::chrono::seconds(5)));
        EXPECT_FALSE(fs::exists(Path(".update")));
        // No file with .novo in its name may remain in the program folder once the update is done.
        for (const auto &e : fs::directory_iterator(folder.Path()))
            EXPECT_EQ(e.path().filename().string().find(".novo"), std::string::npos) << e.path();
    }

    TPeerFolder folder{"rz-updscript"};
    std::vector<pid_t> m_children;
};

TEST_F(UpdateScriptTest, WaitsForTheProgramToEndThenReplacesAndRestarts) {
    WriteScript(false);
    const std::string oldProgram = ReadAll(Path("rozoruza"));
    pid_t program = Start(Path("rozoruza"), "60");
    // Right after the fork the child is still a copy of the test program. A script started then
    // would see another executable behind the pid, count the program as ended and replace the
    // files at once, so wait until the exec has happened.
    ASSERT_TRUE(WaitFor(
        [&] {
            return fs::exists("/proc/" + std::to_string(program) + "/exe") &&
                   fs::read_symlink("/proc/" + std::to_string(program) + "/exe") ==
                       fs::canonical(Path("rozoruza"));
        },
        std::chrono::seconds(5)));
    ASSERT_TRUE(StartUpdateScript(folder.Path(), program));

    // While the program runs nothing is touched.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(Alive(program));
    EXPECT_EQ(ReadAll(Path("rozoruza")), oldProgram);
    EXPECT_TRUE(fs::exists(Path(".update/rozoruza")));
    EXPECT_TRUE(fs::exists(Path("_update.sh")));
    EXPECT_FALSE(fs::exists(Path("started.txt")));

    // Stop() also reaps the child. Without that its pid would linger as a zombie although the
    // program has ended.
    Stop(program);
    ExpectInstalled();
    // Written without tracing, the script leaves no log.
    EXPECT_FALSE(fs::exists(Path("_update.log")));
}

TEST_F(UpdateScriptTest, AProcessOfAnotherProgramCountsAsEndedAndIsNeverSignalled) {
    WriteScript(true);
    // Stands for a pid that now belongs to something else: it was started as "rozoruza", but its
    // executable is not the one in the program folder.
    pid_t other = Start("/bin/sleep", "60");
    ASSERT_TRUE(StartUpdateScript(folder.Path(), other));
    ExpectInstalled();
    // The update finished within its 15 seconds although this process sleeps for 60, so the script
    // neither waited for it nor ended it.
    EXPECT_TRUE(Alive(other));
    // With tracing on, the log holds the commands as they ran, here the removal of the download
    // folder.
    EXPECT_NE(ReadAll(Path("_update.log")).find("rm -rf -- ./.update"), std::string::npos);
}

} // namespace
} // namespace rz::test
