// Whole backup runs over real files: staging, single files, archive, local
// copy and retention, messages file and report.
#include "engine/ArchiveName.h"
#include "engine/Backup.h"
#include "engine/StagingFolder.h"
#include "support/RunFixture.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RandomBytes;
using test::RunFixture;

namespace {

// Drives complete TBackup runs over real files in a scratch folder, then checks what the run left
// on disk, in its counters and in its messages. A test writes its sources under dir, calls
// PrepareRun, adjusts lists and settings on the backup, and calls Executar. Callbacks set before
// Executar record the steps or cancel at a chosen moment. Afterwards LocalFiles and ZipNames read
// the result from the local folder, while ErrorLines and view give the messages. Two tests mount a
// tiny tmpfs over one of the folders to make a disk run full.
class BackupRunTest : public RunFixture {
protected:
    // The archives in the local folder.
    std::vector<std::string> LocalFiles(const std::string &ext) {
        std::vector<std::string> names;
        // A missing folder gives an empty list, the same as a folder without matches. Tests that
        // must tell the two apart also ask fs::exists(localFolder).
        if (!fs::exists(localFolder)) return names;
        // Subfolders are not entered. The extension is compared with its dot and in exact case, so
        // callers pass ".zip", not "zip".
        for (const auto &e : fs::directory_iterator(localFolder))
            if (e.path().extension() == ext) names.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so sorting keeps zips[0] and whole-list
        // comparisons repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Names stored in a zip archive, through Python's zipfile (which also checks every CRC).
    std::string ZipNames(const std::string &zip) {
        std::string out;
        // The path stands between single quotes because archive names hold spaces and parentheses,
        // which the shell would otherwise interpret. print ends the list with a line break, so
        // expected texts end in "\n" too.
        int rc = test::RunShell("/usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                "assert z.testzip() is None; print(\"\\n\".join(sorted(z.namelist())))' '" +
                                    zip + "'",
                                &out);
        // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    bool StagingIsGone() { return !fs::exists(stagingFolder); }
};

} // namespace

TEST_F(BackupRunTest, FoldersAndSingleFilesReachTheLocalFolder) {
    test::WriteFile(dir / "docs/contrato.txt", "contrato");
    test::WriteFile(dir / "docs/sub/planilha.csv", "a;b");
    test::WriteFile(dir / "A/x.txt", "de A");
    // Both single files are called x.txt. They survive side by side only if the staging area keeps
    // their source folders apart.
    test::WriteFile(dir / "B/x.txt", "de B");
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    backup.ListaArquivos = {dir / "A/x.txt", dir / "B/x.txt"};
    std::vector<int> etapas;
    backup.OnProgress = [&](TBackup &b) {
        // Progress can be reported many times within a step, so a number is kept only when it
        // differs from the last one. Reports 0, 0, 1, 1, 2 would give {0, 1, 2}.
        if (etapas.empty() || etapas.back() != b.Etapa) etapas.push_back(b.Etapa);
    };
    backup.Executar();

    EXPECT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_FALSE(backup.Executando);
    EXPECT_EQ(etapas, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // QtdArquivos counts the two entries of ListaArquivos, while TotalArquivos counts the four
    // files archived: two under docs plus the two singles. QtdPastas is not the length of
    // ListaPastas, which holds one folder here.
    EXPECT_EQ(backup.QtdArquivos, 2);
    EXPECT_EQ(backup.TotalArquivos, 4);
    EXPECT_EQ(backup.QtdPastas, 3);
    auto zips = LocalFiles(".zip");
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].rfind("bak ", 0), 0u);
    EXPECT_NE(zips[0].find(" Diario (" + ComputerName() + ").zip"), std::string::npos) << zips[0];
    // The information file shares the archive's name and differs only in extension, which lets
    // retention treat them as a pair.
    EXPECT_EQ(LocalFiles(".inf"), std::vector<std::string>{ChangeFileExt(zips[0], ".inf")});
    EXPECT_EQ(backup.TamanhoZip, FileSize64(localFolder + "/" + zips[0]));

    // Entries of a listed folder keep their absolute path without the leading slash, which
    // substr(1) removes.
    std::string docs = (dir / "docs").substr(1);
    std::string f = (dir.Path()).substr(1);
    // A single file goes under Files/ in a folder named after its source folder, with slashes
    // turned into underscores. If dir were /tmp/t, A/x.txt would be stored as Files/tmp_t_A/x.txt.
    std::string flat = ReplaceAll(f, "/", "_");
    EXPECT_EQ(ZipNames(localFolder + "/" + zips[0]), "Files/" + flat + "_A/x.txt\nFiles/" + flat +
                                                         "_B/x.txt\n" + docs + "/contrato.txt\n" + docs +
                                                         "/sub/planilha.csv\n");
    EXPECT_TRUE(StagingIsGone());
    EXPECT_TRUE(view.Contains(">> BACKUP CONCLUÍDO!\r\n"));
    EXPECT_TRUE(view.Contains("Formato da compactação   : compactador"));
    EXPECT_TRUE(FileExists(backup.ArquivoHtml));
    std::string messages = test::ReadFile(programFolder + "/_backupMessages.log");
    // In Windows-1252 the letter Í is the single byte CD, where UTF-8 takes two bytes. The literal
    // is split after \xCD because a hex escape takes in all hex digits that follow, and the D of
    // "DO" is one.
    EXPECT_NE(messages.find("/BACKUP CONCLU\xCD"
                            "DO!\r\n"),
              std::string::npos)
        << "Windows-1252 text";
}

TEST_F(BackupRunTest, NothingToBackUpIsOneErrorAndTheRunStillFinishes) {
    TBackup backup;
    PrepareRun(backup);
    backup.Executar();
    EXPECT_EQ(backup.Erros, 1);
    // Two lines but one error: the closing summary is listed among the error lines without being
    // counted itself.
    EXPECT_EQ(ErrorLines(),
              (std::vector<std::string>{"Não há arquivos, pastas ou bancos de dados para realizar o backup!",
                                        "Erros encontrados: 1"}));
    // In the collected text an error starts its own line and is marked with two asterisks.
    EXPECT_NE(backup.TextoMensagens.find("\r\n**Não há arquivos"), std::string::npos);
    EXPECT_TRUE(StagingIsGone());
    EXPECT_TRUE(LocalFiles(".zip").empty());
}

TEST_F(BackupRunTest, AnInvalidDocumentStopsBeforeTheStagingArea) {
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.Cliente.Cnpj = "000.000.000-00";
    backup.ListaPastas = {dir / "docs"};
    std::vector<int> etapas;
    std::vector<std::string> status;
    backup.OnProgress = [&](TBackup &b) {
        if (etapas.empty() || etapas.back() != b.Etapa) etapas.push_back(b.Etapa);
        // Status holds one text at a time, so the values are collected during the run. The refusal
        // may already be replaced when Executar returns.
        if (status.empty() || status.back() != b.Status) status.push_back(b.Status);
    };
    backup.Executar();
    // Steps 1 to 4 are skipped, yet 5 and 6 still run: a refused run goes through the same ending
    // as a full one.
    EXPECT_EQ(etapas, (std::vector<int>{0, 5, 6}));
    EXPECT_NE(std::find(status.begin(), status.end(), "Informe um CPF ou CNPJ válido!"), status.end());
    EXPECT_EQ(backup.Erros, 1);
    EXPECT_FALSE(fs::exists(stagingFolder));
}

TEST_F(BackupRunTest, AMissingSingleFileIsOneErrorAndTheRestGoesOn) {
    test::WriteFile(dir / "ok.txt", "ok");
    TBackup backup;
    PrepareRun(backup);
    backup.ListaArquivos = {dir / "faltando.txt", dir / "ok.txt"};
    // What a caller records when the run reaches its end must be the final count.
    std::vector<int> errosAtTheEnd;
    backup.OnProgress = [&](TBackup &b) {
        if (b.Etapa == 6) errosAtTheEnd.push_back(b.Erros);
    };
    backup.Executar();
    EXPECT_EQ(backup.Erros, 1);
    // Step 6 is reported twice, and both reports must already carry the final count of 1.
    EXPECT_EQ(errosAtTheEnd, (std::vector<int>{1, 1}));
    // The / binds tighter than the +, so the path is joined first and then appended to the
    // message.
    EXPECT_EQ(ErrorLines()[0], "Arquivo não encontrado: " + dir / "faltando.txt");
    EXPECT_EQ(backup.QtdArquivos, 1);
    EXPECT_EQ(LocalFiles(".zip").size(), 1u);
    EXPECT_TRUE(view.Contains("Erros encontrados: 1"));
}

TEST_F(BackupRunTest, NamesThatAShellWouldInterpretStayData) {
    const std::string odd[] = {"com espaço.txt", "aspas \"duplas\" e 'simples'.txt", "$(touch PWNED).txt",
                               "linha\nnova.txt", "ação.txt"};
    for (const auto &name : odd)
        test::WriteFile(dir / ("odd/" + name), name);
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "odd"};
    backup.ListaArquivos = {dir / "odd/$(touch PWNED).txt"};
    backup.Executar();
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    // Five files come from the folder, and the sixth is the single file, which is also one of
    // those five and is archived a second time under Files/.
    EXPECT_EQ(backup.TotalArquivos, 6);
    // A touch run by a shell would create PWNED in that shell's working folder, so the test's own
    // working folder and the source folder are both looked at.
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists(dir / "odd/PWNED"));
    auto zips = LocalFiles(".zip");
    ASSERT_EQ(zips.size(), 1u);
    std::string names = ZipNames(localFolder + "/" + zips[0]);
    EXPECT_NE(names.find("odd/ação.txt"), std::string::npos) << names;
}

TEST_F(BackupRunTest, CancelDuringALargeCopyLeavesNoPartialFile) {
    std::string big = dir / "grande.bin";
    // 24 MiB makes the copy long enough to call Pump at least five times, so the cancel lands
    // inside the file.
    test::WriteFile(big, std::string(24u << 20, 'x'));
    TBackup backup;
    PrepareRun(backup);
    backup.ListaArquivos = {big};
    // Mail is turned on so that the missing report checked below cannot be put down to mail being
    // off.
    backup.Config.EmailEnviar = true;
    backup.Config.EmailPara = "ana@loja.com.br";
    int pumps = 0;
    bool stagedPartial = false;
    backup.Pump = [&] {
        // The status is tested first, so calls from other steps do not advance the counter.
        // Comparing with == asks for the cancel once.
        if (backup.Status == "Copiando arquivos avulsos..." && ++pumps == 5) {
            stagedPartial = true;
            backup.CancelarBackup();
        }
    };
    backup.Executar();
    EXPECT_TRUE(stagedPartial);
    EXPECT_TRUE(backup.Cancelado);
    EXPECT_GE(backup.Erros, 1);
    // A file whose copy was cut short does not count as copied.
    EXPECT_EQ(backup.QtdArquivos, 0);
    EXPECT_TRUE(view.Contains("Cancelado pelo usuário!"));
    EXPECT_TRUE(StagingIsGone());
    EXPECT_TRUE(LocalFiles(".zip").empty());
    EXPECT_FALSE(FileExists(backup.ArquivoHtml)) << "no report for a cancelled run";
}

TEST_F(BackupRunTest, RetentionDeletesOnlyOldArchivesOfThisProgram) {
    // The archive's age has to come from the date in its name: the file is written moments before
    // the run, so its modification time is recent, yet it must be deleted under a 7-day limit.
    const std::string ours =
        MakeArchiveFileName(FromLocal({2020, 1, 1, 0, 0, 0}), "X", ComputerName(), false);
    const std::string old[] = {ours, ChangeFileExt(ours, ".inf")};
    // Names this program does not make, and a subfolder, which is not searched.
    const std::string kept[] = {"backup.zip", "bak recente.zip", "bak antigo.rar", "sub/" + ours};
    for (const std::string &n : old)
        test::WriteFile(localFolder + "/" + n, "velho");
    for (const std::string &n : kept)
        test::WriteFile(localFolder + "/" + n, "fica");
    test::WriteFile(dir / "docs/a.txt", "a");

    TBackup backup;
    PrepareRun(backup);
    backup.Config.LocalApagar = true;
    backup.Config.LocalDias = 7;
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    for (const std::string &n : old)
        EXPECT_FALSE(fs::exists(localFolder + "/" + n)) << n;
    for (const std::string &n : kept)
        EXPECT_TRUE(fs::exists(localFolder + "/" + n)) << n;
    EXPECT_EQ(LocalFiles(".zip").size(), 3u); // backup.zip, bak recente.zip and the new archive
    EXPECT_TRUE(view.Contains("Apagando backups mais antigos que 7 dia(s)..."));
    // The pair counts as two deleted files, the .zip and its .inf.
    EXPECT_TRUE(view.Contains("Arquivos apagados: 2"));
}

// A local folder inside a folder of the backup would put the archives already
// there into every next archive: the run is refused before it starts.
TEST_F(BackupRunTest, ALocalFolderInsideAFolderOfTheBackupIsRefused) {
    test::WriteFile(dir / "docs/contrato.txt", "contrato");
    // Changed before PrepareRun, so that the run is set up with this folder as its destination.
    localFolder = dir / "docs/copias";
    // The second round shows that the first left nothing behind that would change the refusal.
    for (int run = 0; run < 2; ++run) {
        TBackup backup;
        PrepareRun(backup);
        // The folder at fault comes second and carries a trailing slash: the check must look past
        // the first entry, and the message names the folder without the slash.
        backup.ListaPastas = {dir / "outra", dir / "docs/"};
        // view belongs to the fixture and outlives the TBackup of a round; uncleared, the second
        // round would count four error lines instead of two.
        view.lines.clear();
        backup.Executar();
        const std::string refusal = "A pasta local " + localFolder +
                                    " fica dentro da pasta incluída no backup " + dir / "docs" +
                                    ": cada backup levaria junto os backups anteriores. Escolha uma pasta "
                                    "local fora das pastas do backup.";
        // The refusal and the closing summary, of which only the refusal counts in Erros.
        ASSERT_EQ(ErrorLines().size(), 2u) << view.Text();
        EXPECT_EQ(ErrorLines()[0], refusal);
        EXPECT_EQ(backup.Erros, 1);
        EXPECT_FALSE(fs::exists(localFolder)) << "nothing archived, nothing copied";
        EXPECT_TRUE(StagingIsGone());
    }
}

TEST_F(BackupRunTest, AnUnmountedRemovableDestinationFailsWithoutCreatingIt) {
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    // The process id keeps the name apart from folders of other test processes running at the same
    // time.
    std::string mountPoint = "/media/rozoruza-test-" + std::to_string(::getpid());
    backup.Config.LocalPasta = mountPoint + "/backups";
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    EXPECT_EQ(ErrorLines()[0], "Erro ao copiar o backup para o destino!");
    EXPECT_EQ(backup.Erros, 1);
    // Creating the folder would put the backup on the system disk, under the place where the
    // removable one should appear.
    EXPECT_FALSE(fs::exists(mountPoint));
}

TEST_F(BackupRunTest, TwoRunsLeaveBothInTheMessagesFile) {
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    backup.Executar();
    std::string messages = test::ReadFile(programFolder + "/_backupMessages.log");
    std::size_t first = messages.find("Backup iniciado em");
    ASSERT_NE(first, std::string::npos);
    // The search resumes one character after the first match, so it succeeds only if a second run
    // was added to the file rather than written over the first.
    EXPECT_NE(messages.find("Backup iniciado em", first + 1), std::string::npos);
}

TEST_F(BackupRunTest, CleaningTheStagingFolderNeverFollowsPlantedLinks) {
    test::WriteFile(dir / "alheio/importante.txt", "não apagar");
    // The program's own staging folder, as an earlier run left it.
    test::WriteFile(stagingFolder + "/" + StagingMarkerName, "");
    fs::create_directories(stagingFolder + "/Files");
    // One link points to a folder and the next to a file. Cleaning must remove the links
    // themselves and leave what they point to.
    ASSERT_EQ(::symlink((dir / "alheio").c_str(), (stagingFolder + "/Files/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "alheio/importante.txt").c_str(), (stagingFolder + "/arquivo-link").c_str()),
              0);
    // A hidden file must go as well, or the staging folder could not be removed at the end.
    test::WriteFile(stagingFolder + "/.oculto", "resto de outra execução");
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_EQ(test::ReadFile(dir / "alheio/importante.txt"), "não apagar");
    EXPECT_TRUE(StagingIsGone());
}

TEST_F(BackupRunTest, TheArchiveNameLosesAccentsAndUnsafeCharacters) {
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.Config.BackNome = "Lojão & Cia: 1/2";
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    auto zips = LocalFiles(".zip");
    ASSERT_EQ(zips.size(), 1u);
    // From "Lojão & Cia: 1/2", ã becomes a, & becomes E, and the colon and slash are dropped,
    // which joins 1 and 2 into 12.
    EXPECT_NE(zips[0].find(" Lojao E Cia 12 ("), std::string::npos) << zips[0];
}

namespace {

// A small file system of its own (tmpfs), so a test can fill a disk.
class TSmallDisk {
public:
    TSmallDisk(const std::string &path, const char *size) : m_path(path) {
        fs::create_directories(path);
        // A failed mount is only remembered, not reported. The caller asks Mounted() and skips its
        // test, since otherwise it would fill the real disk's folder instead.
        m_mounted =
            test::RunShell("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + path + "'") == 0;
    }
    ~TSmallDisk() {
        // The -l detaches the mount at once even if a file on it is still open. Nothing is
        // unmounted when the mount never succeeded.
        if (m_mounted) test::RunShell("umount -l '" + m_path + "'");
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};

} // namespace

TEST_F(BackupRunTest, AFullLocalDiskIsReportedAndLeavesNoPartialArchive) {
    TSmallDisk disk(localFolder, "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // Random bytes do not compress, so the archive stays near 3 MiB and cannot fit on the 1 MiB
    // disk.
    test::WriteFile(dir / "docs/fotos.bin", RandomBytes(3u << 20));
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    // The disk fills while the copy runs: the room asked before it looked
    // enough (another program wrote meanwhile).
    backup.EspacoLivreEmDisco = [](const std::string &) { return std::int64_t{1} << 40; };
    backup.Executar();
    auto errors = ErrorLines();
    // At least two, since the closing summary may follow. ASSERT stops here before the indexes
    // below could run past the end.
    ASSERT_GE(errors.size(), 2u) << view.Text();
    EXPECT_EQ(errors[0], "Erro ao copiar o arquivo! não há espaço suficiente no disco");
    EXPECT_EQ(errors[1], "Erro ao copiar o backup para o destino!");
    EXPECT_EQ(backup.Erros, 2);
    // The folder itself stays because it is the mount point; the partial archive must be gone from
    // it.
    EXPECT_TRUE(fs::is_empty(localFolder));
    EXPECT_TRUE(StagingIsGone());
}

TEST_F(BackupRunTest, AFullStagingDiskFailsTheFileButNotTheRun) {
    fs::create_directories(stagingFolder);
    TSmallDisk disk(stagingFolder, "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // At 2 MiB this file cannot fit on the 1 MiB staging disk, while the small one under docs can
    // still be archived.
    test::WriteFile(dir / "grande.bin", RandomBytes(2u << 20));
    test::WriteFile(dir / "docs/a.txt", "pequeno");
    TBackup backup;
    PrepareRun(backup);
    backup.ListaArquivos = {dir / "grande.bin"};
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    auto errors = ErrorLines();
    ASSERT_GE(errors.size(), 2u) << view.Text();
    EXPECT_EQ(errors[0], "Erro ao copiar o arquivo! não há espaço suficiente no disco");
    EXPECT_EQ(errors[1], "Erro ao copiar o arquivo: " + dir / "grande.bin");
    EXPECT_EQ(LocalFiles(".zip").size(), 1u) << "the folders are still archived";
    // The staging folder is the mount point: only its contents go.
    EXPECT_TRUE(fs::is_empty(stagingFolder));
}

TEST_F(BackupRunTest, CancelDuringTheArchiveLeavesNoArchiveAnywhere) {
    // Forty files of 256 KiB make 10 MiB of noise, enough work for three progress reports before
    // the archive ends.
    for (int i = 0; i < 40; ++i)
        test::WriteFile(dir / ("docs/f" + std::to_string(i) + ".bin"), RandomBytes(256u << 10));
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    int reports = 0;
    backup.OnProgress = [&](TBackup &b) {
        // TotalBytes above zero means archiving has really begun, so the cancel falls in the
        // middle of it. The third such report triggers it, once.
        if (b.Etapa == 2 && b.TotalBytes > 0 && ++reports == 3) b.CancelarBackup();
    };
    backup.Executar();
    EXPECT_TRUE(backup.Cancelado);
    EXPECT_TRUE(view.Contains("Cancelado pelo usuário!")) << view.Text();
    EXPECT_TRUE(LocalFiles(".zip").empty());
    // The destination is not even created, as the copy step was never reached.
    EXPECT_FALSE(fs::exists(localFolder));
    EXPECT_TRUE(StagingIsGone()) << "no archive or temporary file is left in the staging folder";
}

// The run's cancel token: a cancel asked for while the run is being set up
// (before Executar) cancels it; one from the last run does not carry over.
TEST_F(BackupRunTest, ACancelBeforeTheStartIsKeptOneOfTheLastRunIsNot) {
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    backup.CancelarBackup();
    backup.Executar();
    EXPECT_TRUE(backup.Cancelado);
    EXPECT_TRUE(view.Contains("Cancelado pelo usuário!")) << view.Text();
    EXPECT_TRUE(LocalFiles(".zip").empty());

    // The same object runs again without being prepared anew: the start of a run has to reset the
    // cancel and the error count itself.
    backup.Executar();
    EXPECT_FALSE(backup.Cancelado);
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    EXPECT_EQ(LocalFiles(".zip").size(), 1u);
}

TEST_F(BackupRunTest, WithRarTheCountersOfTheZipStayZero) {
    // A stand-in archiver: records nothing, makes the archive the run expects.
    test::WriteFile(programFolder + "/rar", "#!/bin/sh\nprintf 'rar %s\\n' \"$3\" >> \"$2\"\n");
    ::chmod((programFolder + "/rar").c_str(), 0755);
    test::WriteFile(dir / "docs/a.txt", "a");
    TBackup backup;
    PrepareRun(backup);
    backup.Config.Formato = 1;
    backup.ListaPastas = {dir / "docs"};
    backup.Executar();
    EXPECT_EQ(backup.Erros, 0) << view.Text();
    // The external program reads the files, so the builder has nothing to count; the information
    // file below says count=0 for the same reason.
    EXPECT_EQ(backup.TotalArquivos, 0);
    EXPECT_EQ(backup.TotalBytes, 0);
    EXPECT_EQ(backup.QtdPastas, 3);
    auto rars = LocalFiles(".rar");
    ASSERT_EQ(rars.size(), 1u);
    EXPECT_EQ(test::ReadFile(localFolder + "/" + ChangeFileExt(rars[0], ".inf")), "[files]\r\ncount=0\r\n");
    EXPECT_TRUE(view.Contains("Formato da compactação   : rar"));
}
