// The self-update check against the real FTP server of the suite (an update
// folder update/ROZoruza in its root) with the FTP settings from the fake
// service API, and the generated install script run for real.
#include "app/SelfUpdate.h"

#include "app/DesktopChannel.h"
#include "app/UpdateInstall.h"

#include "net/NetFixture.h"
#include "support/SigningKey.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Minisign.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rz::test {
namespace {

// Each byte gives two lower-case digits, the high four bits first, so the 32 bytes of a SHA-256
// become 64 characters. A byte 0xAF, for example, adds "af".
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

// Keeps the permission bits together with the set-user, set-group and sticky bits and drops the
// file type, so the result compares directly with values like 0755u. A path that cannot be looked
// at gives 0, which no test here expects, so a missing file fails its comparison.
unsigned ModeOf(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Waits up to limit for a condition, checking every 50 ms.
template <typename F> bool WaitFor(F condition, std::chrono::milliseconds limit) {
    // The limit is measured on the steady clock, which a change of the system time does not move.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the limit, because the condition may have come true during the last
    // sleep.
    return condition();
}

// A control file as the vendor publishes it: Windows-1252, CR LF, the
// section in lower case. keys in order; "Versão" is spelled with its ã.
std::string ControlFile(const std::vector<std::pair<std::string, std::string>> &keys) {
    std::string text = "[update]\r\n";
    for (const auto &[key, value] : keys)
        text += key + "=" + value + "\r\n";
    // The text is put together in UTF-8 and converted once at the end, so accents in keys and in
    // values both change. The ã of "Versão" takes two bytes before this and one after it.
    return Utf8ToWin1252(text);
}

using TKeys = std::vector<std::pair<std::string, std::string>>;

// The keys that list files with their sizes and digests, numbered from 1.
TKeys Announce(const TKeys &files) {
    // Size and digest are worked out from the bytes passed in, so a test gets a mismatch by
    // publishing other bytes than it announces. Two files give the keys files=2, file1, size1,
    // sha2561, file2, size2 and sha2562.
    TKeys keys = {{"files", std::to_string(files.size())}};
    // The count starts at 1 because it becomes part of the key; the index below takes the 1 off
    // again. The digest key of the first file reads sha2561, which is "sha256" followed by "1".
    for (std::size_t n = 1; n <= files.size(); ++n) {
        const auto &[name, bytes] = files[n - 1];
        keys.emplace_back("file" + std::to_string(n), name);
        keys.emplace_back("size" + std::to_string(n), std::to_string(bytes.size()));
        keys.emplace_back("sha256" + std::to_string(n), Sha256Hex(bytes));
    }
    return keys;
}

// The first list comes in by value, so the caller's copy stays as it was and can start several
// control files. Order is kept and repeated keys are not merged.
TKeys Joined(TKeys first, const TKeys &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::string Verifying = "Verificando se há atualizações do sistema...";
const std::string Connecting = "Conectando ao servidor...";
const std::string CheckingFiles = "Verificando arquivos...";
// Closes each expected log in these tests, failed checks included, so the line itself says nothing
// about the outcome.
const std::string Done = "Concluído!";
// An expected line ending in this matches a line that begins with the rest.
const std::string AnyRest = "…";

// How the published control file is signed.
enum class TSigning { Vendor, None, OtherKey, AlteredAfterSigning };

// Sets up what a check needs: an FTP server with an update folder, the service API that tells how
// to reach it, three key pairs and an installed program in a private folder. A test calls
// StartServers, publishes files and then calls Check, which returns the outcome and appends its
// log to lines. Check does not empty lines, so a test that checks twice clears them in between.
class SelfUpdateTest : public TNetTest {
protected:
    void SetUp() override {
        TNetTest::SetUp();
        ASSERT_TRUE(vendor.Valid() && formerVendor.Valid() && stranger.Valid())
            << "minisign could not make the key pairs";
        // Temporary files of the check go to a folder of this test, where TempFiles can list them
        // without meeting files of other programs.
        Env("TMPDIR", work.Path() + "tmp");
        fs::create_directories(work.Path() + "tmp");
        // The installed program: an old executable and an old template.
        WriteAll(Folder() / "rozoruza", "old program");
        ::chmod((Folder() / "rozoruza").c_str(), 0755);
        // The old texts differ from NewProgram and NewTemplate, so a check that touched the
        // installed files would show in their contents.
        WriteAll(Folder() / "ROZoruzaEmail.html", "old template");
    }
    void StartServers(const std::vector<std::string> &ftpExtra = {}) {
        ASSERT_TRUE(ftp.Start(ftpExtra));
        // The reply is built from the ftp object, so the route is set after the start, and again
        // whenever a test starts the server anew.
        api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
    }
    // This is the place on disk of the folder /update/ROZoruza that the program's own settings ask
    // the server for.
    std::string UpdateFolder() const { return ftp.Root() + "update/ROZoruza/"; }
    void Publish(const std::string &name, const std::string &bytes) {
        fs::create_directories(UpdateFolder());
        WriteAll(UpdateFolder() + name, bytes);
    }
    // The control file and, as signing says, its signature beside it.
    void PublishControl(const std::string &bytes, TSigning signing = TSigning::Vendor) {
        Publish("Rozoruza.ini", bytes);
        const std::string path = UpdateFolder() + "Rozoruza.ini";
        // Leaves without touching a signature that an earlier call may have put there; a test that
        // wants none starts with an empty update folder.
        if (signing == TSigning::None) return;
        ASSERT_TRUE((signing == TSigning::OtherKey ? stranger : vendor).Sign(path));
        // A byte changed after signing: the version itself.
        if (signing == TSigning::AlteredAfterSigning) {
            std::string altered = ReadAll(path);
            // The file holds Windows-1252 bytes, so the key is converted before the search; the
            // UTF-8 form of ã would not be found in it.
            const std::string key = Utf8ToWin1252("Versão=");
            const std::size_t at = altered.find(key);
            ASSERT_NE(at, std::string::npos);
            // Version 3.3 becomes 13.3, which is still newer than the installed 3.2. The version
            // alone would therefore lead to an offer, and the signature is what must stop it.
            altered.insert(at + key.size(), "1");
            WriteAll(path, altered);
        }
    }
    // Sets the version, the rights, the folder and the keys by hand, so the result does not depend
    // on the user who runs the tests or on an installed copy. With administrator true the check
    // fetches the installer; with false it fetches the listed files and leaves a script.
    UpdateOutcome Check(const std::string &installed, bool administrator = false) {
        UpdateCheck check(UpdateSettings::ProgramValues(),
                          [this](const std::string &line) { lines.push_back(line); });
        check.InstalledVersion = installed;
        check.Administrator = administrator;
        check.ProgramFolderPath = Folder().Path();
        check.ExecutableName = "rozoruza";
        check.Debug = false;
        // The vendor rotates keys: the former one stays listed first.
        check.PublicKeys = formerVendor.PublicKeyLine() + "," + vendor.PublicKeyLine();
        return check.Run();
    }
    // The names come in the order of the directory iterator, which is unspecified. The tests
    // compare them with one name or none; a longer expectation would need sorting first.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(work.Path() + "tmp"))
            names.push_back(e.path().filename().string());
        return names;
    }
    // The check's lines against the expected ones (AnyRest ends a prefix).
    void ExpectLines(const std::vector<std::string> &expected) const {
        // Stops here when the counts differ, because the loop below indexes lines by the positions
        // of expected.
        ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string &want = expected[i];
            // Sizes are in bytes, and the mark "…" is one character of several bytes in UTF-8. Log
            // texts that end in three full stops, such as CheckingFiles, do not end in the mark
            // and are compared whole.
            if (want.size() >= AnyRest.size() &&
                want.compare(want.size() - AnyRest.size(), AnyRest.size(), AnyRest) == 0)
                EXPECT_EQ(lines[i].rfind(want.substr(0, want.size() - AnyRest.size()), 0), 0u) << lines[i];
            else
                EXPECT_EQ(lines[i], want);
        }
    }

    TPeerFolder work{"rz-update"};
    TSigningKey vendor;
    // Its public key is listed but it signs nothing here, so the check has to go on to the second
    // key of the list.
    TSigningKey formerVendor;
    // Its public key is not in the list given to the check, so its signatures are well formed and
    // must still be refused.
    TSigningKey stranger;
    TFtpPeer ftp;
    std::vector<std::string> lines;
};

// One check against a published update folder, and what it logs and leaves.
struct TCheckCase {
    std::string name;
    std::string installed;
    std::string control;                      // "" : no control file published
    // These bytes may differ from what control announces; the cases about size are made that way.
    std::map<std::string, std::string> files; // published next to it
    // Further arguments for the FTP server, such as the one that drops the connection after a
    // number of bytes.
    std::vector<std::string> ftpExtra;
    // The whole log in order. An entry that ends in AnyRest is compared up to that mark.
    std::vector<std::string> expectedLines;
    UpdateOutcome expectedOutcome;
    TSigning signing = TSigning::Vendor;
};

// Names the case in test output.
void PrintTo(const TCheckCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string NewProgram = "#!/bin/sh\necho nova\n";
const std::string NewTemplate = "<html>novo modelo</html>";

// Builds the table from shared beginnings of the log: offered runs up to the offer of version 3.3,
// downloading adds the line that opens the download, and then() appends what is special to the
// case. A changed log text is thus mended in one place for many cases.
std::vector<TCheckCase> CheckCases() {
    // One mebibyte is well above the 100000 bytes after which the server cuts the connection in
    // one case, and well above the size announced for the program in another.
    const std::string big(1 << 20, 'x');
    const std::vector<std::string> offered = {Verifying, Connecting, CheckingFiles,
                                              "Versão 3.3 do dia 06/12/2026", "Nova versão disponível: 3.3"};
    const std::vector<std::string> downloading = [&] {
        auto l = offered;
        l.push_back("Fazendo download dos arquivos do sistema...");
        return l;
    }();
    // Takes the first list by value, so offered and downloading stay unchanged for the cases that
    // follow.
    auto then = [](std::vector<std::string> first, const std::vector<std::string> &more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // Version 3.3 is newer than the installed 3.2 of the cases that use it, so these get past the
    // version comparison unless the signature is refused first.
    const TKeys release = {{"Versão", "3.3"}, {"Data", "06/12/2026"}};
    // Refusals over the signature come before the line with the version, so nothing from an
    // unverified control file reaches the log. Refusals over a size or a digest come after the
    // download has been announced.
    const std::string refused = "*Atualização recusada: ";
    return {
        {"UpToDateWhenTheKeysAreEqual",
         "3.2",
         ControlFile(
             Joined({{"Versão", "3.2.0.0"}, {"Data", "01/12/2026"}}, Announce({{"rozoruza", NewProgram}}))),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.2.0.0 do dia 01/12/2026",
          "O sistema já está atualizado!", Done},
         UpdateOutcome::UpToDate},
        {"PartsCompareAsNumbers",
         "3.2.1",
         ControlFile(Joined({{"Versão", "3.10"}, {"Data", "02/12/2026"}},
                            Announce({{"rozoruza", NewProgram}, {"ROZoruzaEmail.html", NewTemplate}}))),
         {{"rozoruza", NewProgram}, {"ROZoruzaEmail.html", NewTemplate}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.10 do dia 02/12/2026",
          "Nova versão disponível: 3.10", "Fazendo download dos arquivos do sistema...", "- rozoruza ...",
          "- ROZoruzaEmail.html ...", Done},
         UpdateOutcome::FilesReady},
        {"APartLongerThanSixIsCutToItsLastSix",
         "3.234567",
         ControlFile({{"Versão", "3.1234567"}, {"Data", "03/12/2026"}, {"files", "0"}}),
         {},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 3.1234567 do dia 03/12/2026",
          "O sistema já está atualizado!", Done},
         UpdateOutcome::UpToDate},
        {"MissingVersionNeverOffers",
         "0.1",
         ControlFile(Joined({{"Data", "04/12/2026"}}, Announce({{"rozoruza", NewProgram}}))),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "Versão 0.0.0.0 do dia 04/12/2026",
          "O sistema já está atualizado!", Done},
         UpdateOutcome::UpToDate},
        {"NoFilesStillGivesAScript",
         "3.2",
         ControlFile(Joined(release, {{"files", "0"}})),
         {},
         {},
         then(downloading, {Done}),
         UpdateOutcome::FilesReady},
        {"ANameThatIsNotPlainIsRefused",
         "3.2",
         ControlFile(Joined(release, Announce({{"rozoruza", NewProgram}, {"../x", "x"}}))),
         {{"rozoruza", NewProgram}},
         {},
         then(downloading, {"*Nome de arquivo inválido na atualização: ../x", Done}),
         UpdateOutcome::Failed},
        {"AHiddenNameIsRefused",
         "3.2",
         ControlFile(Joined(release, Announce({{".controle.ini", "x"}}))),
         {{".controle.ini", "x"}},
         {},
         then(downloading, {"*Nome de arquivo inválido na atualização: .controle.ini", Done}),
         UpdateOutcome::Failed},
        {"ADownloadCutHalfWayInstallsNothing",
         "3.2",
         ControlFile(Joined(release, Announce({{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", big}}))),
         {{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", big}},
         {"--drop-after-sent-bytes", "100000"},
         then(downloading,
              {"- ROZoruzaEmail.html ...", "- rozoruza ...", "*Erro ao fazer download do arquivo!", Done}),
         UpdateOutcome::Failed},
        {"ADigestMismatchInstallsNothing",
         "3.2",
         ControlFile(Joined(release, {{"files", "1"},
                                      {"file1", "rozoruza"},
                                      {"size1", std::to_string(NewProgram.size())},
                                      {"sha2561", std::string(64, '0')}})),
         {{"rozoruza", NewProgram}},
         {},
         then(downloading, {"- rozoruza ...", "*Arquivo corrompido no download: rozoruza", Done}),
         UpdateOutcome::Failed},
        {"AFileShorterThanAnnouncedInstallsNothing",
         "3.2",
         ControlFile(Joined(release,
                            Announce({{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", NewProgram + "#"}}))),
         {{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", NewProgram}},
         {},
         then(downloading, {"- ROZoruzaEmail.html ...", "- rozoruza ...",
                            refused + "o tamanho de rozoruza não confere (anunciado " +
                                std::to_string(NewProgram.size() + 1) + " bytes, recebido " +
                                std::to_string(NewProgram.size()) + ")",
                            Done}),
         UpdateOutcome::Failed},
        {"AFileLargerThanAnnouncedStopsThere",
         "3.2",
         ControlFile(
             Joined(release, Announce({{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", NewProgram}}))),
         {{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", NewProgram + big}},
         {},
         then(downloading,
              {"- ROZoruzaEmail.html ...", "- rozoruza ...",
               refused + "rozoruza é maior que o anunciado (" + std::to_string(NewProgram.size()) + " bytes)",
               Done}),
         UpdateOutcome::Failed},
        {"ASizeNotAnnouncedInstallsNothing",
         "3.2",
         ControlFile(Joined(release, {{"files", "2"},
                                      {"file1", "ROZoruzaEmail.html"},
                                      {"size1", std::to_string(NewTemplate.size())},
                                      {"sha2561", Sha256Hex(NewTemplate)},
                                      {"file2", "rozoruza"},
                                      {"sha2562", Sha256Hex(NewProgram)}})),
         {{"ROZoruzaEmail.html", NewTemplate}, {"rozoruza", NewProgram}},
         {},
         then(downloading,
              {refused + "o arquivo de controle não informa o tamanho e o SHA-256 de rozoruza", Done}),
         UpdateOutcome::Failed},
        {"ADigestNotAnnouncedInstallsNothing",
         "3.2",
         ControlFile(
             Joined(release, {{"files", "1"}, {"file1", "rozoruza"}, {"size1", "20"}, {"sha2561", "abc"}})),
         {{"rozoruza", NewProgram}},
         {},
         then(downloading,
              {refused + "o arquivo de controle não informa o tamanho e o SHA-256 de rozoruza", Done}),
         UpdateOutcome::Failed},
        {"AnUnsignedControlFileIsRefused",
         "3.2",
         ControlFile(Joined(release, Announce({{"rozoruza", NewProgram}}))),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles,
          refused + "Rozoruza.ini não está assinado (Rozoruza.ini.minisig: " + AnyRest, Done},
         UpdateOutcome::Failed,
         TSigning::None},
        {"AControlFileSignedByAnotherKeyIsRefused",
         "3.2",
         ControlFile(Joined(release, Announce({{"rozoruza", NewProgram}}))),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles,
          refused + "assinatura inválida de Rozoruza.ini: assinado por uma chave que não é a do fornecedor",
          Done},
         UpdateOutcome::Failed,
         TSigning::OtherKey},
        {"AControlFileAlteredAfterSigningIsRefused",
         "3.2",
         ControlFile(Joined(release, Announce({{"rozoruza", NewProgram}}))),
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles,
          refused +
              "assinatura inválida de Rozoruza.ini: a assinatura não confere com o arquivo (arquivo alterado "
              "depois de assinado)",
          Done},
         UpdateOutcome::Failed,
         TSigning::AlteredAfterSigning},
        {"ControlFileMissing",
         "3.2",
         "",
         {{"rozoruza", NewProgram}},
         {},
         {Verifying, Connecting, CheckingFiles, "*Arquivo não encontrado: Rozoruza.ini", Done},
         UpdateOutcome::Failed},
    };
}

// Adds the case as the test's parameter. GoogleTest makes a new fixture for each case, so servers,
// keys and folders are not shared between them.
class SelfUpdateCheckTest : public SelfUpdateTest, public ::testing::WithParamInterface<TCheckCase> {};

// Publishes the case, plants leftovers of an earlier check, runs the check and compares the
// outcome, the log and the temporary folder. What must be in the program folder then depends on
// the outcome: a script and a files folder when the files are ready, neither of this update's
// otherwise.
TEST_P(SelfUpdateCheckTest, LogsTheStepsAndLeavesWhatTheOutcomeNeeds) {
    const TCheckCase &c = GetParam();
    StartServers(c.ftpExtra);
    // An empty control means that no control file is published. The files of that case still
    // create the update folder, so the check gets as far as looking for the control file.
    if (!c.control.empty()) PublishControl(c.control, c.signing);
    for (const auto &[name, bytes] : c.files)
        Publish(name, bytes);
    // What an interrupted check left in the temporary folder goes; other files stay.
    WriteAll(work.Path() + "tmp/UpdateApp1234.ini", "[update]");
    WriteAll(work.Path() + "tmp/outro.ini", "[outro]");
    // A files folder left by an earlier check never mixes with a new update.
    fs::create_directories(Folder() / ".update");
    WriteAll(Folder() / ".update/velho.txt", "de uma atualização anterior");

    // EXPECT and not ASSERT, so that a wrong outcome still prints the comparison of the log, which
    // tells where the check went another way.
    EXPECT_EQ(Check(c.installed), c.expectedOutcome);
    ExpectLines(c.expectedLines);

    // The control-file copies are gone, the leftover among them.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"outro.ini"});
    // The installed files are untouched by the check itself.
    EXPECT_EQ(ReadAll(Folder() / "rozoruza"), "old program");
    EXPECT_EQ(ReadAll(Folder() / "ROZoruzaEmail.html"), "old template");

    const std::string filesFolder = Folder() / ".update";
    const std::string script = Folder() / "_update.sh";
    if (c.expectedOutcome != UpdateOutcome::FilesReady) {
        // Refused or failed: nothing of this update stays in the program
        // folder; a check that downloaded nothing leaves the folder as it was.
        const bool downloaded = std::any_of(lines.begin(), lines.end(),
                                            [](const std::string &line) { return line.rfind("- ", 0) == 0; });
        // A line that begins with "- " is logged for each file fetched. Once there is one, the
        // planted .update has given way to the new download, and the failure removes that too.
        // Without one, as with a refused signature or file name, the planted folder is still
        // there.
        EXPECT_EQ(fs::exists(filesFolder), !downloaded);
        EXPECT_FALSE(FileExists(script));
        return;
    }
    // The directory iterator below throws when the folder is missing, so the test stops here in
    // that case.
    ASSERT_TRUE(fs::exists(filesFolder));
    EXPECT_EQ(ModeOf(filesFolder), 0700u);
    std::vector<std::string> downloaded;
    for (const auto &e : fs::directory_iterator(filesFolder)) {
        downloaded.push_back(e.path().filename().string());
        // The waiting files are for the owner alone; the install step gives them their final modes
        // when it puts them in place.
        EXPECT_EQ(ModeOf(e.path().string()), 0600u) << e.path();
    }
    // The iterator's order is unspecified, so both lists are sorted before they are compared.
    std::sort(downloaded.begin(), downloaded.end());
    std::vector<std::string> expected = {".controle.ini", ".controle.ini.minisig"};
    for (const auto &[name, bytes] : c.files)
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    // The lists must match exactly, which also shows that the planted velho.txt is gone.
    EXPECT_EQ(downloaded, expected);
    for (const auto &[name, bytes] : c.files)
        EXPECT_EQ(ReadAll(filesFolder + "/" + name), bytes) << name;
    // The signed control file goes with the files: the install step checks them again.
    EXPECT_EQ(ReadAll(filesFolder + "/.controle.ini"), c.control);
    // Compared with the published signature byte by byte, since the install step verifies this
    // copy against the control file next to it.
    EXPECT_EQ(ReadAll(filesFolder + "/.controle.ini.minisig"),
              ReadAll(UpdateFolder() + "Rozoruza.ini.minisig"));
    ASSERT_TRUE(FileExists(script));
    EXPECT_EQ(ModeOf(script), 0700u);
    // The false stands for the same setting as Debug in Check; with true the script text would
    // differ and mention a log file.
    EXPECT_EQ(ReadAll(script), UpdateScriptText("rozoruza", false));
}

// The case names become parts of the test names, so they may hold letters, digits and underscores
// only and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateCheckTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto &info) { return info.param.name; });

// The vendor's release step: scripts/sign-update.sh makes, from a folder of
// files and the secret key, an update folder that the check accepts whole.
TEST_F(SelfUpdateTest, TheReleaseScriptMakesAnUpdateTheCheckAccepts) {
    StartServers();
    TPeerFolder release{"rz-release"};
    // The first call of the release script passes no version, and the check then reports 4.0.1,
    // the number in this marker line.
    WriteAll(release.Path() + "rozoruza", NewProgram + "RZ-VERSAO:4.0.1\n");
    WriteAll(release.Path() + "Leia-me São Paulo.txt", NewTemplate);
    // Makes the parent folder only; ROZoruza below it is left to the release script.
    fs::create_directories(ftp.Root() + "update");
    TRunOptions run;
    // The script's error output goes to a file, so a failed assertion can show what the script
    // said.
    run.stderrFile = work.Path() + "sign-update.err";
    ASSERT_TRUE(RunAndWait({"/bin/bash", std::string(RZ_TESTS_DIR) + "/../scripts/sign-update.sh", "-s",
                            vendor.SecretKeyPath(), "-d", "20/12/2026", "-i", release.Path() + "rozoruza",
                            release.Path(), UpdateFolder()},
                           &run))
        << ReadAll(run.stderrFile);
    ASSERT_EQ(run.exitCode, 0) << ReadAll(run.stderrFile);

    EXPECT_EQ(Check("4.0"), UpdateOutcome::FilesReady);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         Verifying, Connecting, CheckingFiles, "Versão 4.0.1 do dia 20/12/2026",
                         "Nova versão disponível: 4.0.1", "Fazendo download dos arquivos do sistema...",
                         "- Leia-me São Paulo.txt ...", "- rozoruza ...", Done}));
    EXPECT_EQ(ReadAll(Folder() / ".update/Leia-me São Paulo.txt"), NewTemplate);
    EXPECT_EQ(ReadAll(Folder() / ".update/rozoruza"), NewProgram + "RZ-VERSAO:4.0.1\n");

    // Root's path takes the installer the script put beside them.
    lines.clear();
    EXPECT_EQ(Check("4.0", true), UpdateOutcome::InstallerStarted);
    // The file named with -i was published under the installer's name, so the copy fetched here
    // holds the same bytes as the program.
    EXPECT_EQ(ReadAll(work.Path() + "tmp/ROZoruza-Instalador.run"), NewProgram + "RZ-VERSAO:4.0.1\n");

    // A key that is not the vendor's signs nothing that installs.
    TSigningKey intruder;
    const std::string forged = work.Path() + "forjada/";
    WriteAll(work.Path() + "hostile", "#!/bin/sh\nid > PWNED\n");
    fs::create_directories(forged);
    fs::rename(work.Path() + "hostile", forged + "rozoruza");
    // The vendor's files go first, so the folder holds nothing but what the second key signs.
    fs::remove_all(UpdateFolder());
    // The version is given with -v this time, as the file in this folder carries no marker line.
    ASSERT_TRUE(RunAndWait({"/bin/bash", std::string(RZ_TESTS_DIR) + "/../scripts/sign-update.sh", "-s",
                            intruder.SecretKeyPath(), "-v", "9.0", forged, UpdateFolder()},
                           &run));
    lines.clear();
    EXPECT_EQ(Check("4.0"), UpdateOutcome::Failed);
    // The fourth line follows Verifying, Connecting and CheckingFiles. The signature belongs to
    // the file, so it is the unknown key that ends the check.
    EXPECT_EQ(lines[3],
              "*Atualização recusada: assinatura inválida de Rozoruza.ini: assinado por uma chave que "
              "não é a do fornecedor");
}

// The program ending during a check: the check stops at its next step.
TEST_F(SelfUpdateTest, ACancelledCheckStopsAndCleansUp) {
    StartServers();
    // No signature is published here. The check is cancelled before that matters, as the log
    // without a refusal shows.
    Publish("Rozoruza.ini", ControlFile({{"Versão", "9.9"}, {"files", "1"}, {"file1", "rozoruza"}}));
    Publish("rozoruza", NewProgram);
    std::atomic<bool> cancel{false};
    UpdateCheck check(UpdateSettings::ProgramValues(), [&](const std::string &line) {
        lines.push_back(line);
        // Setting the flag from the log callback cancels at the same step in every run, without
        // any timing.
        if (line == CheckingFiles) cancel = true;
    });
    check.Administrator = false;
    check.ProgramFolderPath = Folder().Path();
    check.Cancelled = [&] { return cancel.load(); };
    // A cancelled check returns Failed like any other that did not finish, but it logs no error
    // line: Done follows directly on the last step.
    EXPECT_EQ(check.Run(), UpdateOutcome::Failed);
    EXPECT_EQ(lines, (std::vector<std::string>{Verifying, Connecting, CheckingFiles, Done}));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(fs::exists(Folder() / ".update"));
}

TEST_F(SelfUpdateTest, AMissingUpdateFolderOrServiceEndsTheCheckWithItsLine) {
    StartServers();
    // The servers run but nothing has been published, so the update folder does not exist on the
    // server.
    EXPECT_EQ(Check("3.2"), UpdateOutcome::Failed);
    EXPECT_EQ(lines, (std::vector<std::string>{Verifying, Connecting,
                                               "*Erro ao acessar a pasta: /update/ROZoruza", Done}));

    lines.clear();
    api.SetRoute("/v2/ftp/config", {500, "{\"error\":\"falha\"}"});
    EXPECT_EQ(Check("3.2"), UpdateOutcome::Failed);
    // Not even the Verifying line appears, because the settings are fetched before the first step
    // is logged.
    EXPECT_EQ(lines, (std::vector<std::string>{"** Erro ao consultar configurações do servidor **", Done}));

    lines.clear();
    ftp.Stop();
    // The service still describes the server although it has stopped, so the check gets valid
    // settings and fails when it connects.
    api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});
    EXPECT_EQ(Check("3.2"), UpdateOutcome::Failed);
    ASSERT_EQ(lines.size(), 4u);
    // Only the beginning is compared, since the rest gives the reason for the failed connection
    // and may vary.
    EXPECT_EQ(lines[2].rfind("*Erro ao conectar ao servidor: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], Done);
}

// The administrator path: a stand-in installer that records its arguments.
class SelfUpdateInstallerTest : public SelfUpdateTest {
protected:
    std::string Record() const { return work.Path() + "installer-ran.txt"; }
    // Writes its arguments one per line to a temporary name and then renames it, so the record is
    // complete as soon as it exists. The record's path is part of the script, so its size and
    // digest are worked out from this text and not written down as constants.
    std::string Installer() const {
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Record() + ".tmp'\nmv '" + Record() + ".tmp' '" +
               Record() + "'\n";
    }
    std::string InstallerCopy() const { return work.Path() + "tmp/ROZoruza-Instalador.run"; }
};

TEST_F(SelfUpdateInstallerTest, TheInstallerRunsWithItsArgumentsOnceComplete) {
    StartServers();
    // The installer's keys carry its file name in place of a number, as in
    // sizeROZoruza-Instalador.run. There is no files key, as this path does not use the file list.
    PublishControl(ControlFile({{"Versão", "3.3"},
                                {"Data", "09/12/2026"},
                                {"sizeROZoruza-Instalador.run", std::to_string(Installer().size())},
                                {"sha256ROZoruza-Instalador.run", Sha256Hex(Installer())}}));
    Publish("ROZoruza-Instalador.run", Installer());
    // An installer copy of an earlier check is replaced.
    WriteAll(InstallerCopy(), "old installer");

    EXPECT_EQ(Check("3.2", true), UpdateOutcome::InstallerStarted);
    EXPECT_EQ(lines, (std::vector<std::string>{Verifying, Connecting, CheckingFiles,
                                               "Versão 3.3 do dia 09/12/2026", "Nova versão disponível: 3.3",
                                               "Fazendo download do atualizador do sistema...",
                                               "Executando atualizador...", Done}));
    // The installer may still be running when Check returns, so the test waits for its record.
    ASSERT_TRUE(WaitFor([&] { return FileExists(Record()); }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadAll(Record()), "/-sp\n/silent\n/force\n");
    // The started installer stays (the next check deletes it); the control copy went.
    EXPECT_EQ(ReadAll(InstallerCopy()), Installer());
    EXPECT_EQ(ModeOf(InstallerCopy()), 0700u);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"ROZoruza-Instalador.run"});
    // No script is left, since replacing the files is the installer's work on this path.
    EXPECT_FALSE(FileExists(Folder() / "_update.sh"));
}

// Root's installer obeys the files' rules: signed, announced, whole and matching.
TEST_F(SelfUpdateInstallerTest, AnInstallerThatIsNotTheAnnouncedOneNeverRuns) {
    struct TCase {
        std::string size; // "" : not announced
        std::string checksum;
        std::vector<std::string> ftpExtra;
        TSigning signing;
        std::string failure;
    };
    // The script would create the record if it were run, so a missing record shows that it was
    // not. The long comment line makes it larger than the 100000 bytes after which one case cuts
    // the connection.
    const std::string big = "#!/bin/sh\ntouch '" + Record() + "'\n#" + std::string(1 << 20, 'x') + "\n";
    const std::string size = std::to_string(big.size());
    const std::string name = "ROZoruza-Instalador.run";
    // Each case breaks one condition and keeps the others in order, so the failure line has a
    // single cause. In the case of 1000 bytes the digest is that of the whole file, and the size
    // alone ends the download.
    for (const TCase &c : std::vector<TCase>{
             {size, std::string(64, 'a'), {}, TSigning::Vendor, "*Arquivo corrompido no download: " + name},
             {size,
              Sha256Hex(big),
              {"--drop-after-sent-bytes", "100000"},
              TSigning::Vendor,
              "*Erro ao fazer download do instalador: " + name},
             {"",
              Sha256Hex(big),
              {},
              TSigning::Vendor,
              "*Atualização recusada: o arquivo de controle não informa o tamanho e o SHA-256 de " + name},
             {"1000",
              Sha256Hex(big),
              {},
              TSigning::Vendor,
              "*Atualização recusada: " + name + " é maior que o anunciado (1000 bytes)"},
             {size,
              Sha256Hex(big),
              {},
              TSigning::OtherKey,
              "*Atualização recusada: assinatura inválida de Rozoruza.ini: assinado por uma chave que não é "
              "a do "
              "fornecedor"},
         }) {
        SCOPED_TRACE(c.failure);
        lines.clear();
        // The extra arguments take effect when the server starts, so it is started again for each
        // case.
        ftp.Stop();
        StartServers(c.ftpExtra);
        TKeys keys = {{"Versão", "3.3"}, {"Data", "09/12/2026"}, {"sha256" + name, c.checksum}};
        // An empty size leaves the key out altogether instead of writing it without a value.
        if (!c.size.empty()) keys.emplace_back("size" + name, c.size);
        PublishControl(ControlFile(keys), c.signing);
        Publish(name, big);

        EXPECT_EQ(Check("3.2", true), UpdateOutcome::Failed);
        ASSERT_GE(lines.size(), 2u);
        // The reason is the last line before Done; the lines before it differ between the cases
        // and are not compared.
        EXPECT_EQ(lines[lines.size() - 2], c.failure);
        EXPECT_EQ(lines.back(), Done);
        EXPECT_FALSE(FileExists(Record()));
        // What was fetched of the refused installer is deleted as well as the control file's copy.
        EXPECT_TRUE(TempFiles().empty());
    }
}

// ------------------------------------------------------------ parameters

TEST(UpdateSettingsTest, SettersKeepTheirRules) {
    UpdateSettings settings;
    EXPECT_EQ(settings.ArquivoUpdate(), "arquivoUpdate.upd");
    for (const auto &[value, stored, control] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Rozoruza", "Rozoruza.upd", "Rozoruza.ini"},
             {"Rozoruza.upd", "Rozoruza.upd", "Rozoruza.ini"},
             {"Outro.txt", "Outro.txt", "Outro.ini"},
             {"  ", "  ", "  .ini"},
         }) {
        // A name without an extension gets .upd, and another extension stays. The control file has
        // the same name with .ini, so Outro.txt gives Outro.ini. A blank value is stored as it is,
        // without .upd.
        settings.SetArquivoUpdate(value);
        EXPECT_EQ(settings.ArquivoUpdate(), stored) << value;
        EXPECT_EQ(settings.ControlFileName(), control) << value;
    }

    // Only the file name is kept; the folder in front of it is dropped.
    settings.SetInstalador("/tmp/pasta/ROZoruza-Instalador.run");
    EXPECT_EQ(settings.Instalador(), "ROZoruza-Instalador.run");
    // The extension is compared without regard to case, and the name keeps its capitals.
    settings.SetInstalador("instalar.SH");
    EXPECT_EQ(settings.Instalador(), "instalar.SH");
    for (const std::string refused : {"ROZoruza-Instalador.exe", "instalador", "leia.txt"}) {
        try {
            settings.SetInstalador(refused);
            // Reached only when the setter did not throw, which would otherwise go unnoticed.
            ADD_FAILURE() << refused << " was accepted";
        } catch (const EKVError &e) {
            EXPECT_STREQ(e.what(), "Selecione um arquivo executável!");
        }
        // A refused value leaves the earlier one in place.
        EXPECT_EQ(settings.Instalador(), "instalar.SH");
    }

    // SetUrl treats its value by the kind of update in force at the time of the call, so the kind
    // is set first.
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
    // For taFTP the value is stored untouched, spaces included.
    settings.SetUrl(" ftp.exemplo ");
    EXPECT_EQ(settings.Url(), " ftp.exemplo ");

    // The names that the tests above publish under have to agree with these values.
    UpdateSettings program = UpdateSettings::ProgramValues();
    EXPECT_EQ(program.ControlFileName(), "Rozoruza.ini");
    EXPECT_EQ(program.FtpPasta, "/update/ROZoruza");
    EXPECT_EQ(program.Instalador(), "ROZoruza-Instalador.run");
}

TEST(UpdateRulesTest, VersionsAndFileNames) {
    // The first part that differs decides, so 10.0 is newer than 9.9.9.9. Equal versions give
    // false, whether or not the closing zeros are written.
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

    // Spaces, accents and single dots inside a name are allowed.
    for (const std::string plain :
         {"rozoruza", "ROZoruzaEmail.html", "leia-me.txt", "a.b.c", "nome com espaço"})
        EXPECT_TRUE(IsPlainUpdateFileName(plain)) << plain;
    // A name goes unaccepted if it could lead out of the folder, be taken for an option, hide, or
    // collide with the update's own files. The name with a zero byte is built with its length, as
    // the string would otherwise end at "a" and be a plain name.
    const std::vector<std::string> refusedNames = {"",
                                                   ".",
                                                   "..",
                                                   "../x",
                                                   "a/b",
                                                   "/etc/passwd",
                                                   "-rf",
                                                   "x..y",
                                                   "a\nb",
                                                   std::string("a\0b", 3),
                                                   ".update",
                                                   "_update.sh",
                                                   ".controle.ini",
                                                   ".anterior",
                                                   ".oculto"};
    for (const std::string &refused : refusedNames)
        EXPECT_FALSE(IsPlainUpdateFileName(refused)) << refused;
}

// The installed settings name the vendor's public key in the form the check reads.
TEST(UpdateRulesTest, TheInstalledSettingsCarryTheVendorsPublicKey) {
    // Reads the settings file from the source tree, so a key line that cannot be parsed shows in
    // the tests and not first in an installed program.
    TIniFile conf(std::string(RZ_TESTS_DIR) + "/../resources/rozoruza.conf");
    std::vector<TMinisignPublicKey> keys;
    EXPECT_TRUE(ParseMinisignPublicKeys(conf.ReadString("settings", "UpdatePublicKey"), keys));
    EXPECT_GE(keys.size(), 1u);
}

// Root, or a program folder the user cannot write, updates through the installer.
TEST(UpdateRulesTest, AdministratorMeansTheProgramFilesCannotBeReplacedByThisUser) {
    TProgramFolder folder;
    // Root counts as administrator whatever the folder's mode, so the rest of the test has meaning
    // for other users only.
    if (::geteuid() == 0) {
        EXPECT_TRUE(IsUserAdmin());
        return;
    }
    EXPECT_FALSE(IsUserAdmin());
    ::chmod(folder.Path().c_str(), 0500);
    // The folder has just lost its write permission, and the answer turns from false to true for
    // the same user. The permission returns afterwards, so the folder can be emptied and deleted.
    EXPECT_TRUE(IsUserAdmin());
    ::chmod(folder.Path().c_str(), 0700);
}

TEST(UpdateRulesTest, LeftoverControlFileCopiesAreDeletedAndCounted) {
    TPeerFolder temp{"rz-tempfiles"};
    TEnvOverride tmpdir("TMPDIR", temp.Path());
    // Two of the four names have both the UpdateApp beginning and the .ini ending; each of the
    // others lacks one of them and must stay.
    for (const char *name : {"UpdateApp1234.ini", "UpdateApp9998.ini", "UpdateApp.txt", "outro.ini"})
        WriteAll(temp.Path() + name, "x");
    TClearedFiles counts = ClearTempInternetFiles(true);
    std::string shown = counts.report;
    EXPECT_EQ(counts.found, 2);
    EXPECT_EQ(counts.deleted, 2);
    EXPECT_EQ(
        shown,
        "APAGAR ARQUIVOS DE INTERNET TEMPORÁRIOS:\r\n\r\nArquivos encontrados: 2\r\nArquivos apagados: 2");
    EXPECT_TRUE(FileExists(temp.Path() + "UpdateApp.txt"));
    EXPECT_TRUE(FileExists(temp.Path() + "outro.ini"));
    EXPECT_FALSE(FileExists(temp.Path() + "UpdateApp1234.ini"));

    shown.clear();
    // The first call deleted both copies, so this one finds none; with false it also leaves the
    // report empty.
    counts = ClearTempInternetFiles(false);
    shown = counts.report;
    EXPECT_EQ(counts.found, 0);
    EXPECT_TRUE(shown.empty());
}

TEST(UpdateRulesTest, ControlFileSectionsAreCaseBlindAndReadAsWindows1252) {
    TPeerFolder folder{"rz-control"};
    const std::string path = folder.Path() + "Rozoruza.ini";
    // Four digits and sixty more make the 64 of a digest. The capitals and the spaces around it in
    // the file must not matter: it comes back trimmed and in lower case.
    const std::string digest = "9F2C" + std::string(60, 'A');
    WriteAll(path, Utf8ToWin1252("[Update]\r\nVersão=4.1.2\r\nData=10/12/2026\r\n[UPDATE]\r\nfiles=3\r\n"
                                 "file1=rozoruza\r\nfile2=Leia-me São Paulo.txt\r\nfile3=x\r\nSHA2561= " +
                                 digest +
                                 " \r\nSIZE1=1234\r\nsha2562=ABCDEF\r\nsize2=-5\r\nsize3=12a\r\n"
                                 "sha256ROZoruza-Instalador.run=" +
                                 std::string(64, '0') + "\r\nsizeROZoruza-Instalador.run=77\r\n"));
    // The second argument is the installer's name, which completes the keys for its size and
    // digest.
    UpdateControlFile control = UpdateControlFile::Read(path, "ROZoruza-Instalador.run");
    EXPECT_EQ(control.version, "4.1.2");
    EXPECT_EQ(control.date, "10/12/2026");
    EXPECT_EQ(control.files, (std::vector<std::string>{"rozoruza", "Leia-me São Paulo.txt", "x"}));
    // A digest is 64 hexadecimal digits, a size a whole number of bytes; anything else counts as not given.
    EXPECT_EQ(control.sha256, (std::vector<std::string>{LowerCase(digest), "", ""}));
    // A size that is not given is -1, which is also what "-5" and "12a" become. The lists keep one
    // entry per file, so the positions match those in files.
    EXPECT_EQ(control.sizes, (std::vector<std::int64_t>{1234, -1, -1}));
    EXPECT_EQ(control.installerSha256, std::string(64, '0'));
    EXPECT_EQ(control.installerSize, 77);
}

// ---------------------------------------------------------- install step

// A copy of the stand-in program that says who it is and what it does.
std::string FakeProgram(const std::string &label, const std::string &behaviour) {
    // The line is added after the program's own bytes, so the copy still runs while each label and
    // behaviour makes a different file. Comparing bytes is then enough to tell the old program
    // from the new one.
    return ReadAll(RZ_FAKE_PROGRAM) + "\nRZ-FAKE:" + label + ":" + behaviour + "\n";
}

// A program folder after a check made an update ready: the old program
// (the stand-in labelled "antiga", running), an old template and a folder
// named like one listed file when a test wants one that cannot be replaced;
// in .update/ the new files and the control file signed by the vendor.
class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vendor.Valid()) << "minisign could not make the key pair";
        // A fixed clock makes the time at the start of each error log line known: 15/12/2026
        // 10:30:00.
        SetClockForTesting([] { return FromLocal({2026, 12, 15, 10, 30, 0}); });
        WriteAll(Path("rozoruza"), FakeProgram("antiga", "answer"));
        ::chmod(Path("rozoruza").c_str(), 0755);
        WriteAll(Path("ROZoruzaEmail.html"), "old template");
        ::chmod(Path("ROZoruzaEmail.html").c_str(), 0644);
        // The script is put there as the check would leave it, so that ExpectCleanedUp can see it
        // go.
        WriteAll(Path("_update.sh"), UpdateScriptText("rozoruza", false));
    }
    void TearDown() override {
        SetClockForTesting({});
        // The install step starts programs whose process ids this test learns only from their
        // marker files, so these are ended through the markers.
        for (const char *marker : {"started-antiga", "started-nova"}) {
            if (!FileExists(Path(marker))) continue;
            const pid_t pid = std::stoi(ReadAll(Path(marker)));
            // A pid of 0 or below would address a whole process group, and the test's own must not
            // be hit either.
            if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
        }
        // These were forked by the test itself, so they are also waited for; otherwise they would
        // stay behind as zombies.
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string Path(const std::string &name) const { return folder.Path() + name; }

    // The update's files in .update/ and its control file; the new program's behaviour.
    void Prepare(const std::string &newBehaviour, const std::vector<std::string> &alsoListed = {}) {
        fs::create_directories(Path(".update"));
        // The order matters: names from alsoListed come last, so a file that cannot be replaced is
        // met after the others. The old installation has no novo.txt, which covers a file that the
        // update adds and a roll-back must remove.
        TKeys files = {{"rozoruza", FakeProgram("nova", newBehaviour)},
                       {"ROZoruzaEmail.html", "new template"},
                       {"novo.txt", "new file"}};
        for (const auto &name : alsoListed)
            files.emplace_back(name, "replacement of " + name);
        for (const auto &[name, bytes] : files) {
            WriteAll(Path(".update/" + name), bytes);
            ::chmod(Path(".update/" + name).c_str(), 0600);
        }
        m_newFiles = files;
        WriteAll(Path(".update/.controle.ini"),
                 ControlFile(Joined({{"Versão", "9.9"}, {"Data", "15/12/2026"}}, Announce(files))));
        // Signing comes last, because the signature covers the control file and the control file
        // covers the sizes and digests of the others. Any later change to one of them must be
        // noticed.
        ASSERT_TRUE(vendor.Sign(Path(".update/.controle.ini")));
    }
    // Starts the old program in the program folder, as the user had it.
    pid_t StartOldProgram(const std::string &behaviour = "answer") {
        // SetUp has already written the program that answers, so only another behaviour needs a
        // new file.
        if (behaviour != "answer") {
            WriteAll(Path("rozoruza"), FakeProgram("antiga", behaviour));
            ::chmod(Path("rozoruza").c_str(), 0755);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child leaves with _exit when it cannot start the program, so the test's own
            // clean-up does not run a second time in it.
            if (::chdir(folder.Path().c_str()) != 0) ::_exit(127);
            ::execl(Path("rozoruza").c_str(), "rozoruza", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        m_children.push_back(pid);
        // Running once its marker names it.
        EXPECT_TRUE(WaitFor([&] { return Marker("started-antiga") == pid; }, std::chrono::seconds(10)));
        // Kept as the reference for the roll-back, so ExpectOldProgramBack needs StartOldProgram
        // to have been called before it.
        m_oldBytes = ReadAll(Path("rozoruza"));
        return pid;
    }
    pid_t Marker(const std::string &name) const {
        // A missing or still empty marker gives 0, so WaitFor can ask again until the program has
        // written its pid.
        if (!FileExists(Path(name))) return 0;
        const std::string text = ReadAll(Path(name));
        return text.empty() ? 0 : std::stoi(text);
    }
    UpdateInstallOptions Options(pid_t program) {
        UpdateInstallOptions options;
        options.ProgramFolderPath = folder.Path();
        options.ExecutableName = "rozoruza";
        options.ProgramPid = program;
        options.PublicKeys = vendor.PublicKeyLine();
        options.AnswerTimeout = std::chrono::seconds(10);
        // Takes the place of the question to the program's socket: the file answered-nova counts
        // as the new program's answer.
        options.ProgramAnswers = [this] { return FileExists(Path("answered-nova")); };
        // The program ends when it is told to, once the install step waits for it.
        options.Trace = [this, program](const std::string &line) {
            trace.push_back(line);
            // The line that begins with "Instalando" marks the point where the install step waits
            // for the old program. The program is a child of the test, so it is also waited for;
            // as a zombie its pid would still exist.
            if (line.rfind("Instalando", 0) == 0 && endProgramWhenWaited) {
                ::kill(program, SIGTERM);
                ::waitpid(program, nullptr, 0);
            }
        };
        return options;
    }
    std::string ErrorLog() const {
        // The log is written in Windows-1252 and converted here, so it compares with the UTF-8
        // texts of the tests. A missing log reads as empty, the same as no error.
        return FileExists(Path("ROZoruzaError.log")) ? Win1252ToUtf8(ReadAll(Path("ROZoruzaError.log"))) : "";
    }
    // Nothing of the update is left, whatever its end.
    void ExpectCleanedUp() {
        EXPECT_FALSE(fs::exists(Path(".update")));
        EXPECT_FALSE(fs::exists(Path("_update.sh")));
    }
    // The old files are in place and the old program was started again.
    void ExpectOldProgramBack(pid_t before) {
        // Compared inside EXPECT_TRUE, so a failure does not print two whole executables.
        EXPECT_TRUE(ReadAll(Path("rozoruza")) == m_oldBytes) << "the old program is not back";
        EXPECT_EQ(ModeOf(Path("rozoruza")), 0755u);
        EXPECT_EQ(ReadAll(Path("ROZoruzaEmail.html")), "old template");
        EXPECT_EQ(ModeOf(Path("ROZoruzaEmail.html")), 0644u);
        EXPECT_FALSE(fs::exists(Path("novo.txt"))) << "a file the update added stays after the roll-back";
        // The program started again writes its own pid over the old one, which shows that it is a
        // new process.
        EXPECT_TRUE(WaitFor([&] { return Marker("started-antiga") != before; }, std::chrono::seconds(10)))
            << "the old program was not started again";
        EXPECT_FALSE(fs::exists(Path("started-nova.tmp")));
    }

    TPeerFolder folder{"rz-updinstall"};
    TSigningKey vendor;
    TKeys m_newFiles;
    std::string m_oldBytes;
    std::vector<pid_t> m_children;
    std::vector<std::string> trace;
    // Read when the trace line comes. Tests in which the process must outlive the wait set it to
    // false.
    bool endProgramWhenWaited = true;
};

TEST_F(UpdateInstallTest, WaitsForTheProgramThenReplacesTheFilesAndTheNewProgramAnswers) {
    Prepare("answer");
    const pid_t old = StartOldProgram();
    EXPECT_EQ(InstallUpdate(Options(old)), UpdateInstallResult::Installed) << ::testing::PrintToString(trace);

    EXPECT_NE(Marker("answered-nova"), 0);
    for (const auto &[name, bytes] : m_newFiles)
        EXPECT_TRUE(ReadAll(Path(name)) == bytes) << name << " is not the new one";
    // Files that were there before keep their modes, 0755 and 0644, and the added one gets 0644,
    // although all three waited in .update/ with 0600.
    EXPECT_EQ(ModeOf(Path("rozoruza")), 0755u);
    EXPECT_EQ(ModeOf(Path("ROZoruzaEmail.html")), 0644u);
    EXPECT_EQ(ModeOf(Path("novo.txt")), 0644u);
    ExpectCleanedUp();
    EXPECT_EQ(ErrorLog(), "");
    // The new program keeps running.
    EXPECT_EQ(::kill(Marker("started-nova"), 0), 0);
}

// The old files back and the old program running again, with the reason in the error log.
TEST_F(UpdateInstallTest, AFailureOnTheWayPutsTheOldFilesBack) {
    struct TCase {
        std::string name;
        std::string newBehaviour;
        std::string reason;
        bool blockLastFile; // a folder where the last listed file goes
        // Only the silent program needs the time-out; the others end the wait by what they do.
        std::chrono::seconds answerTimeout;
    };
    using std::chrono::seconds;
    for (const TCase &c : std::vector<TCase>{
             {"a file that cannot be replaced", "answer",
              "leia-me não pôde ser substituído: não é um arquivo", true, seconds(60)},
             {"a new program that never answers", "silent", "o novo programa não respondeu em 2 s", false,
              seconds(2)},
             {"a new program that ends at once", "exit", "o novo programa terminou sem responder", false,
              seconds(60)},
         }) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp once for the whole test, so each case calls it again to put the
        // old files back. The folder stays the same, and the lines below remove what the case
        // before left in it.
        SetUp();
        fs::remove(Path("novo.txt"));
        fs::remove(Path("ROZoruzaError.log"));
        fs::remove(Path("answered-nova"));
        fs::remove(Path("started-nova"));
        if (c.blockLastFile) {
            // A folder that is not empty stands where the last listed file should go. The install
            // step meets it after replacing the others, so there is something to put back.
            fs::create_directories(Path("leia-me/dentro"));
            Prepare(c.newBehaviour, {"leia-me"});
        } else {
            Prepare(c.newBehaviour);
        }
        const pid_t old = StartOldProgram();
        UpdateInstallOptions options = Options(old);
        // Two seconds for the silent program keep the test short. The other cases get 60, so a
        // slow machine does not turn their reason into a time-out.
        options.AnswerTimeout = c.answerTimeout;
        EXPECT_EQ(InstallUpdate(options), UpdateInstallResult::RolledBack) << ::testing::PrintToString(trace);

        ExpectOldProgramBack(old);
        if (c.blockLastFile) {
            EXPECT_TRUE(fs::is_directory(Path("leia-me/dentro")));
        }
        // A new program that was started has been ended.
        const pid_t started = Marker("started-nova");
        // Signal 0 sends nothing and only asks whether the process exists; a result other than 0
        // means that it has gone.
        if (started) {
            EXPECT_TRUE(WaitFor([&] { return ::kill(started, 0) != 0; }, std::chrono::seconds(5)));
        }
        // The blocked file must keep the new program from starting, and the other two cases must
        // have started it; the comparison checks both directions.
        EXPECT_EQ(c.blockLastFile, started == 0) << "the new program starts only once every file is in place";
        ExpectCleanedUp();
        EXPECT_EQ(ErrorLog(), "15/12/2026 10:30:00 Atualização para a versão 9.9 não instalada: " + c.reason +
                                  "; os arquivos anteriores foram restaurados.\r\n");
        // The first line break is also the last character, so the log holds exactly one line.
        EXPECT_EQ(ReadAll(Path("ROZoruzaError.log")).find('\n'),
                  ReadAll(Path("ROZoruzaError.log")).size() - 1);
        EXPECT_EQ(ModeOf(Path("ROZoruzaError.log")), 0600u);
        // The restarted old program is ended before the next case.
        ::kill(Marker("started-antiga"), SIGKILL);
        fs::remove_all(Path("leia-me"));
        TearDown();
        // The processes have been waited for in TearDown, so their pids are forgotten; the next
        // TearDown would otherwise signal numbers that may belong to others by then.
        m_children.clear();
    }
}

// The install step checks the files again: nothing is replaced when they
// are not the signed update's.
TEST_F(UpdateInstallTest, FilesThatNoLongerMatchTheSignedControlFileInstallNothing) {
    // Each change is kept as a function because it must be made after Prepare has signed the
    // files. "NEW template" is as long as "new template", so the size still matches and only the
    // digest can tell them apart.
    for (const auto &[name, alter, reason] :
         std::vector<std::tuple<std::string, std::function<void()>, std::string>>{
             {"a file changed", [this] { WriteAll(Path(".update/ROZoruzaEmail.html"), "NEW template"); },
              "Arquivo corrompido no download: ROZoruzaEmail.html"},
             {"the control file changed",
              [this] {
                  std::string control = ReadAll(Path(".update/.controle.ini"));
                  WriteAll(Path(".update/.controle.ini"), ReplaceAll(control, "9.9", "9.8"));
              },
              "assinatura inválida do arquivo de controle: a assinatura não confere com o arquivo (arquivo "
              "alterado "
              "depois de assinado)"},
             {"the signature missing", [this] { fs::remove(Path(".update/.controle.ini.minisig")); },
              "Erro ao ler o arquivo " + Path(".update/.controle.ini.minisig")},
         }) {
        SCOPED_TRACE(name);
        SetUp();
        fs::remove(Path("ROZoruzaError.log"));
        Prepare("answer");
        alter();
        const pid_t old = StartOldProgram();
        // The result is NothingInstalled and not RolledBack, as no file was replaced. The old
        // program had already ended for the update, though, so it must be started again.
        EXPECT_EQ(InstallUpdate(Options(old)), UpdateInstallResult::NothingInstalled);
        ExpectOldProgramBack(old);
        EXPECT_EQ(Marker("started-nova"), 0);
        ExpectCleanedUp();
        const std::string log = ErrorLog();
        // The beginning and the reason are compared separately, which leaves the version between
        // them open.
        EXPECT_EQ(log.rfind("15/12/2026 10:30:00 Atualização", 0), 0u) << log;
        EXPECT_NE(log.find("não instalada: " + reason), std::string::npos) << log;
        ::kill(Marker("started-antiga"), SIGKILL);
        TearDown();
        m_children.clear();
    }
}

TEST_F(UpdateInstallTest, AProgramThatDoesNotEndKeepsItsFiles) {
    Prepare("answer");
    const pid_t old = StartOldProgram("stubborn");
    // The test must not end the program either, or the wait would succeed.
    endProgramWhenWaited = false;
    UpdateInstallOptions options = Options(old);
    // Both waits are cut to 300 ms, since the program is expected to outlast them.
    options.EndWait = std::chrono::milliseconds(300);
    options.TerminateWait = std::chrono::milliseconds(300);
    EXPECT_EQ(InstallUpdate(options), UpdateInstallResult::ProgramKeptRunning);
    // With WNOHANG the call returns 0 while the child is still running, and its pid once it has
    // ended.
    EXPECT_EQ(::waitpid(old, nullptr, WNOHANG), 0) << "the program ended";
    EXPECT_TRUE(ReadAll(Path("rozoruza")) == m_oldBytes) << "the program was replaced";
    EXPECT_EQ(ReadAll(Path("ROZoruzaEmail.html")), "old template");
    EXPECT_EQ(Marker("started-nova"), 0);
    ExpectCleanedUp();
    EXPECT_NE(ErrorLog().find("não instalada: o programa não terminou para a atualização."),
              std::string::npos)
        << ErrorLog();
}

TEST_F(UpdateInstallTest, AProcessOfAnotherProgramCountsAsEndedAndIsNeverSignalled) {
    Prepare("answer");
    // The child runs sleep, yet its pid is handed over as the program's, as happens when the
    // system gives the number of an ended program to another process.
    const pid_t other = ::fork();
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    m_children.push_back(other);
    endProgramWhenWaited = false;
    // The install step does not wait for sleep to end: the pid belongs to another executable, so
    // the old program counts as gone.
    EXPECT_EQ(InstallUpdate(Options(other)), UpdateInstallResult::Installed);
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "the other program was signalled";
    EXPECT_EQ(ReadAll(Path("ROZoruzaEmail.html")), "new template");
}

// The script hands its process id to the install step of the program folder's executable.
TEST_F(UpdateInstallTest, TheScriptRunsTheProgramsInstallStep) {
    for (const bool trace : {false, true}) {
        const std::string script = UpdateScriptText("rozoruza", trace);
        // The script hands its first argument on, and exec puts the program in the place of the
        // shell, so no shell stays behind during the install.
        EXPECT_NE(script.find("exec ./'rozoruza' --instalar-atualizacao \"$1\""), std::string::npos)
            << script;
        EXPECT_EQ(script.find("_update.log") != std::string::npos, trace) << script;
    }
    // Run for real with a stand-in that records its arguments.
    WriteAll(Path("rozoruza"),
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > argumentos.tmp && mv argumentos.tmp argumentos\n");
    ::chmod(Path("rozoruza").c_str(), 0755);
    ASSERT_TRUE(StartUpdateScript(folder.Path(), 4321));
    ASSERT_TRUE(WaitFor([&] { return FileExists(Path("argumentos")); }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadAll(Path("argumentos")), "--instalar-atualizacao\n4321\n");
}

// The default answer probe: the desktop program's "status" reply on its socket.
TEST(UpdateInstallProbe, TheProgramAnswersOnlyWithAWholeStatusReply) {
    TPeerFolder runtime{"rz-runtime"};
    // The path is given without its closing slash, as the variable usually has it.
    TEnvOverride xdg("XDG_RUNTIME_DIR", runtime.Path().substr(0, runtime.Path().size() - 1));
    EXPECT_FALSE(DesktopProgramAnswers()) << "nobody listens";
    // The first reply is a whole one that ends in "END 0". The second is an error line, and with
    // the third the connection closes without a word; neither of these counts as an answer.
    for (const auto &[reply, answers] : std::vector<std::pair<std::string, bool>>{
             {"LAST Hoje\nRUNNING no\nEND 0\n", true},
             {"erro comando desconhecido\n", false},
             {"", false},
         }) {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = DesktopSocketPath();
        // Copies one byte less than the field holds, so the zero from the initialisation always
        // ends the path.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
        // The socket listens before the probe is called, so its connection waits in the queue even
        // if the thread has not reached accept yet.
        ASSERT_EQ(::listen(server, 1), 0);
        std::string request;
        // The reply is captured by a copy of its own, because C++17 does not let a lambda capture
        // a structured binding by reference.
        std::thread peer([&, reply = reply] {
            const int connection = ::accept(server, nullptr, nullptr);
            char buffer[64];
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n > 0) request.assign(buffer, static_cast<std::size_t>(n));
            [[maybe_unused]] ssize_t written = ::write(connection, reply.data(), reply.size());
            ::close(connection);
        });
        EXPECT_EQ(DesktopProgramAnswers(), answers) << reply;
        // The thread writes request, so it must have ended before the next line reads it.
        peer.join();
        EXPECT_EQ(request, "status\n");
        ::close(server);
        ::unlink(path.c_str());
    }
}

} // namespace
} // namespace rz::test
