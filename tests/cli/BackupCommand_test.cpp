// rozoruza-cli backup, run as a user would: its output, exit codes and Ctrl+C.
#include "engine/ArchiveName.h"
#include "engine/Retention.h"
#include "support/Processes.h"
#include "support/TestDir.h"
#include "toolkit/DateTime.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using rz::test::TTestDir;

namespace {

// Gives each test its own folder tree and drives the built rozoruza-cli through the shell, so a
// test sees only what a user would: the exit code, the output and the files left behind. Run waits
// for the command to end, while StartHeld and WaitUntilHeld split a run in two so that a test can
// act in the middle of it. Both build their command with Cli, which keeps the program's state
// inside dir.
class BackupCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the program folder and the sample content are made here. The staging and destino
        // folders are left for the command to create, which lets the cancel test read their
        // absence as proof that nothing stayed behind.
        fs::create_directories(dir / "programa");
        rz::test::WriteFile(dir / "docs/contrato.txt", "contrato");
        rz::test::WriteFile(dir / "avulso.txt", "avulso");
    }
    // The command line with the test's private program, staging and temporary folders.
    std::string Cli(const std::string &args) {
        // The / operator binds tighter than +, so each dir / "x" is a finished path before it
        // joins the text. Paths go between single quotes: spaces in them are harmless, but a
        // single quote in one would end the argument early.
        return "env ROZORUZA_HOME='" + dir / "programa" + "' ROZORUZA_STAGINGFOLDER='" + dir / "staging" +
               "' TMPDIR='" + dir.Path() + "' '" + rz::test::BuiltProgram("rozoruza-cli") + "' " + args;
    }
    // Standard input is /dev/null, so a command that tried to read an answer would get end of file
    // instead of stalling the test. The result is the command's exit code, with its text in out.
    int Run(const std::string &args, std::string *out) {
        return rz::test::RunShell(Cli(args) + " < /dev/null", out);
    }
    // Starts the command with its output into Output(); the run holds at the
    // first point that contains holdAt until it is cancelled (see toolkit/TestHooks.h).
    pid_t StartHeld(const std::string &args, const std::string &holdAt) {
        // The hold variable is set by an env in front of the one from Cli, and the second env
        // passes it on. Output goes to a file and not to a pipe, because the test has to read it
        // while the command is still running.
        const std::string command = "env ROZORUZA_TEST_HOLD_RUN_AT='" + holdAt + "' " + Cli(args) +
                                    " < /dev/null > '" + Log() + "' 2>&1";
        // The child replaces itself with sh, and the "exec" in the command makes sh replace itself
        // too. The returned pid is therefore the command's own: a signal sent to it arrives there
        // and waiting on it gives the command's exit code. If sh cannot be started, _exit leaves
        // without running the test program's own exit handlers in the child.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Waits (bounded) until the run says it holds.
    bool WaitUntilHeld() {
        // 3000 rounds of 10 ms give the run at least 30 seconds to reach its hold point; each
        // round reads the whole log again.
        for (int i = 0; i < 3000; ++i) {
            if (Output().find("backup parado em") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The run never said it holds, so the caller must not go on to signal it as if it had.
        return false;
    }
    std::string Log() const { return dir / "saida.txt"; }
    std::string Output() const { return rz::test::ReadFile(Log()); }
    // GoogleTest builds a new fixture object for each test, so no test finds the files of another.
    TTestDir dir;
};

} // namespace

TEST_F(BackupCommandTest, ARunWithoutErrorsExitsZeroWithPlainTextWhenPiped) {
    std::string out;
    int rc = Run("backup --folder '" + dir / "docs" + "' --file '" + dir / "avulso.txt" + "' --local '" +
                     dir / "destino" + "' --document 123.456.789-09 --customer 'Ana Lima' --name Teste",
                 &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(">> BACKUP CONCLUÍDO!"), std::string::npos) << out;
    EXPECT_NE(out.find("CPF/CNPJ 123.456.789-09"), std::string::npos);
    // ESC followed by [ opens a terminal style sequence, so finding none anywhere means the whole
    // output is plain.
    EXPECT_EQ(out.find("\033["), std::string::npos) << "no terminal styles in a pipe";
    EXPECT_NE(out.find("Backup gravado em: " + dir / "destino/"), std::string::npos);
    int zips = 0;
    // If the destination does not exist the iterator throws, and the test fails here instead of
    // counting zero. Each comparison adds 1 for a .zip and 0 for the information file or anything
    // else.
    for (const auto &e : fs::directory_iterator(dir / "destino"))
        zips += e.path().extension() == ".zip";
    EXPECT_EQ(zips, 1);
    EXPECT_TRUE(fs::exists(dir / "programa/_backupMessages.log"));
}

// Code 1 is for a well-formed command whose backup had errors, code 2 for a command line that
// cannot be run as given. An invalid document number belongs to the first group, a missing --local
// to the second.
TEST_F(BackupCommandTest, ExitCodesTellErrorsFromBadUsage) {
    struct Case {
        std::string args;
        int code;
        const char *text;
    };
    // Starts with a space because it is appended straight after other arguments. The rows that
    // test the destination or the document itself spell these options out instead.
    const std::string local = " --local '" + dir / "destino" + "' --document 11.222.333/0001-81";
    // The database argument is quoted for the shell as well: without the quotes its | would start
    // a pipeline.
    const Case cases[] = {
        {"backup --file '" + dir / "nao-existe.txt" + "'" + local, 1, "Arquivo não encontrado: "},
        {"backup --folder '" + dir / "docs" + "' --local '" + dir / "destino" + "' --document 123", 1,
         "Informe um CPF ou CNPJ válido!"},
        {"backup" + local, 2, "informe o conteúdo do backup"},
        {"backup --folder '" + dir / "docs" + "' --document 11.222.333/0001-81", 2, "--local"},
        {"backup --database '/x/A.FDB|V9'" + local, 2, "|V2 ou |V3"},
        {"backup --keep-days -3 --folder x" + local, 2, "Uso incorreto"},
        {"", 2, "Uso incorreto"},
        {"voar", 2, "Uso incorreto"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails, and the arguments in
    // the message tell which row it was.
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(Run(c.args, &out), c.code) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
    }
}

// Asking for help is a success with code 0, unlike the empty command line above, which ends with
// 2.
TEST_F(BackupCommandTest, HelpIsInPortuguese) {
    std::string out;
    EXPECT_EQ(Run("backup --help", &out), 0);
    EXPECT_NE(out.find("Uso:"), std::string::npos) << out;
    EXPECT_NE(out.find("Pasta local que recebe o backup"), std::string::npos);
    EXPECT_EQ(Run("--help", &out), 0);
    EXPECT_NE(out.find("Códigos de saída"), std::string::npos) << out;
}

TEST_F(BackupCommandTest, CtrlCCancelsTheRunAndLeavesNoPartialFile) {
    // The run holds as the large single file's copy begins: Ctrl+C lands there.
    rz::test::WriteFile(dir / "grande.bin", std::string(8u << 20, 'z'));
    const pid_t pid = StartHeld("backup --file '" + dir / "grande.bin" + "' --folder '" + dir / "docs" +
                                    "' --local '" + dir / "destino" + "' --document 11.222.333/0001-81",
                                "grande.bin");
    // The signal must not go out before the run holds: sent earlier, it could arrive before the
    // copy began and the test would prove nothing about partial files.
    ASSERT_TRUE(WaitUntilHeld()) << Output();
    ::kill(pid, SIGINT);
    EXPECT_EQ(rz::test::WaitExit(pid), 1) << Output();
    // Read only after WaitExit, when the process has ended and can add nothing more to its log.
    const std::string out = Output();
    EXPECT_NE(out.find("Cancelado pelo usuário!"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "staging")) << "the staging area is cleaned, no partial copy stays";
    EXPECT_FALSE(fs::exists(dir / "destino"));
}

TEST_F(BackupCommandTest, FilesAndFoldersWithoutReadPermissionAreErrorsNotFailures) {
    // Root reads everything: the run then goes as the unprivileged user "nobody",
    // from a folder below /tmp that it can reach whatever holds the build.
    TTestDir open("/tmp");
    // Stays empty when the tests already run as an ordinary user, and the command then starts
    // directly.
    std::string prefix;
    std::string cli = rz::test::BuiltProgram("rozoruza-cli");
    if (::geteuid() == 0) {
        if (rz::test::RunShell("command -v setpriv") != 0) GTEST_SKIP() << "setpriv is needed to drop root";
        // Dropping the user id alone would not be enough: the group and the supplementary groups
        // go too, so that none of root's groups can still grant access.
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The build folder may be closed to the unprivileged user, so the program is copied to
        // where that user can start it.
        fs::copy_file(cli, open / "rozoruza-cli");
        cli = open / "rozoruza-cli";
    }
    fs::create_directories(open / "programa");
    rz::test::WriteFile(open / "docs/livre.txt", "x");
    rz::test::WriteFile(open / "docs/trancado/segredo.txt", "x");
    rz::test::WriteFile(open / "sem-leitura.txt", "x");
    // Opens the tree so that the other user can read it and create the staging and destination
    // folders. The capital X adds execute only to folders and to files that already have it, such
    // as the copied program. This has to come before the two chmod calls that follow, since it
    // would undo them.
    rz::test::RunShell("chmod -R a+rwX '" + open.Path() + "'");
    ::chmod((open / "docs/trancado").c_str(), 0);
    ::chmod((open / "sem-leitura.txt").c_str(), 0);
    std::string out;
    // Written out instead of using Cli, which points at dir and at the program in the build
    // folder; this run needs open and the copy. The prefix comes before env so that everything
    // after it runs without root's rights.
    int rc = rz::test::RunShell(prefix + "env ROZORUZA_HOME='" + open / "programa" +
                                    "' ROZORUZA_STAGINGFOLDER='" + open / "staging" + "' TMPDIR='" +
                                    open.Path() + "' '" + cli + "' backup --folder '" + open / "docs" +
                                    "' --file '" + open / "sem-leitura.txt" + "' --local '" +
                                    open / "destino" + "' --document 11.222.333/0001-81 < /dev/null",
                                &out);
    // Unreadable items count as errors of the run, hence 1, yet the checks below still expect an
    // archive.
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("Erro ao copiar o arquivo! permissão negada"), std::string::npos) << out;
    EXPECT_NE(out.find("Erro ao copiar o arquivo: " + open / "sem-leitura.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("trancado"), std::string::npos) << "the unreadable folder is named in an error";
    int zips = 0;
    for (const auto &e : fs::directory_iterator(open / "destino"))
        zips += e.path().extension() == ".zip";
    EXPECT_EQ(zips, 1) << "the readable content is still archived";
}

// A named pipe, a socket or a device is no file to copy: each is named for
// what it is and skipped, the rest is archived, and the run ends with errors.
TEST_F(BackupCommandTest, FilesThatAreNotRegularAreSkippedSayingWhatTheyAre) {
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // A run that tried to copy it would hang, not merely fail.
    const std::string fifo = dir / "fila";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir / "soquete";
    // bind is what creates the socket's entry in the folder; listening or accepting is not needed
    // for that.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. Requiring strictly less leaves room for the final zero that
    // strcpy writes, so a long temporary path fails here instead of overrunning the array.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        const char *kind;
    };
    std::vector<Case> cases = {{fifo, "um pipe nomeado (FIFO)"},
                               {socketPath, "um socket"},
                               {"/dev/null", "um dispositivo de caracteres"}};
    // Which block device exists depends on the machine, so the first one found is used. Where none
    // of these exists, as in many containers, that kind is simply not tested.
    for (const char *block : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
        struct stat st {};
        if (::stat(block, &st) == 0 && S_ISBLK(st.st_mode)) {
            cases.push_back({block, "um dispositivo de blocos"});
            break;
        }
    }
    // Each run also gets an ordinary file and a folder, so there is something left to archive once
    // the special file is skipped.
    for (const auto &c : cases) {
        std::string out;
        const int rc =
            Run("backup --file '" + c.path + "' --file '" + dir / "avulso.txt" + "' --folder '" +
                    dir / "docs" + "' --local '" + dir / "destino" + "' --document 11.222.333/0001-81",
                &out);
        EXPECT_EQ(rc, 1) << c.path << "\n" << out;
        EXPECT_NE(out.find("Ignorado: " + c.path + " é " + c.kind +
                           ", não um arquivo comum; o backup segue sem ele."),
                  std::string::npos)
            << out;
        // The path does exist, so it must not also be reported as missing.
        EXPECT_EQ(out.find("Arquivo não encontrado"), std::string::npos) << out;
        EXPECT_NE(out.find("Backup gravado em: "), std::string::npos) << "the rest is archived\n" << out;
    }
    ::close(listener);
    int zips = 0;
    for (const auto &e : fs::directory_iterator(dir / "destino"))
        zips += e.path().extension() == ".zip";
    // A lower bound is enough, because the loop has already checked that each run reported a
    // written archive.
    EXPECT_GE(zips, 1);
}

// The run's time of day comes from the clock ROZORUZA_CLOCK_OFFSET moves (the
// archive is named after it); a text that is not an offset leaves the real
// clock and says so.
TEST_F(BackupCommandTest, TheArchiveIsNamedAfterTheClockTheOffsetMoves) {
    // Lists the archives and then removes the whole destination, so the next run's archive is
    // counted alone. Calling it twice for one run would give nothing the second time and, with the
    // folder gone, throw.
    auto archiveNames = [this] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir / "destino"))
            if (e.path().extension() == ".zip") names.push_back(e.path().filename().string());
        fs::remove_all(dir / "destino");
        return names;
    };
    const std::string run = "backup --folder '" + dir / "docs" + "' --local '" + dir / "destino" +
                            "' --document 11.222.333/0001-81 --name Loja";
    // Ten seconds after 10:20 on 4 July 2031 here, whatever the real hour.
    const auto target = rz::FromLocal({2031, 7, 4, 10, 20, 10, 0});
    // Kept in milliseconds and written as seconds with a fraction. A moment passes before the
    // command reads its clock, so it sees slightly more than 10:20:10; the target leaves about 50
    // seconds before the minute would change.
    const auto offset =
        std::chrono::duration_cast<std::chrono::milliseconds>(target - std::chrono::system_clock::now());
    std::string out;
    ASSERT_EQ(rz::test::RunShell("ROZORUZA_CLOCK_OFFSET=" + std::to_string(offset.count() / 1000.0) + " " +
                                     Cli(run) + " < /dev/null",
                                 &out),
              0)
        << out;
    auto names = archiveNames();
    ASSERT_EQ(names.size(), 1u) << out;
    // rfind with position 0 tests for a prefix. The prefix stops after the minute because the
    // seconds depend on how long the command took to start.
    EXPECT_EQ(names[0].rfind("bak 2031-07-04 10;20;", 0), 0u) << names[0];

    // The date is taken before and after the run, because midnight may pass in between; the
    // archive may carry either one.
    const std::string before = rz::FormatDateTime("yyyy-mm-dd", std::chrono::system_clock::now());
    ASSERT_EQ(rz::test::RunShell("ROZORUZA_CLOCK_OFFSET=1h " + Cli(run) + " < /dev/null", &out), 0) << out;
    const std::string after = rz::FormatDateTime("yyyy-mm-dd", std::chrono::system_clock::now());
    EXPECT_NE(out.find("ROZORUZA_CLOCK_OFFSET ignorado: \"1h\""), std::string::npos) << out;
    names = archiveNames();
    ASSERT_EQ(names.size(), 1u) << out;
    EXPECT_TRUE(names[0].rfind("bak " + before + " ", 0) == 0 || names[0].rfind("bak " + after + " ", 0) == 0)
        << names[0] << " is not of " << before;
}

// A line break or tab in the backup's name goes like the other characters a
// file name may not carry: the archive keeps a single-line name.
TEST_F(BackupCommandTest, ControlCharactersInTheNameLeaveTheArchiveName) {
    std::string out;
    // The C++ escapes put real CR, LF and tab bytes into the command, and the shell's single
    // quotes hand them over unchanged.
    const int rc = Run("backup --folder '" + dir / "docs" + "' --local '" + dir / "destino" +
                           "' --document 11.222.333/0001-81 --name 'Loja\r\nCentro\t1'",
                       &out);
    ASSERT_EQ(rc, 0) << out;
    // Names starting with a dot are kept apart, since the destination also holds a hidden record
    // of good archives that is not part of the backup itself.
    std::vector<std::string> names, hidden;
    for (const auto &e : fs::directory_iterator(dir / "destino"))
        (e.path().filename().string()[0] == '.' ? hidden : names).push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 2u); // the archive and its information file
    EXPECT_EQ(hidden, std::vector<std::string>{
                          rz::GoodArchivesRecordName(rz::ArchiveComputerPart(rz::ComputerName()))});
    for (const auto &name : names) {
        // The characters are dropped, not replaced by spaces: "Loja\r\nCentro\t1" becomes
        // "LojaCentro1".
        EXPECT_NE(name.find(" LojaCentro1 ("), std::string::npos) << name;
        // The cast matters where char is signed: the bytes of an accented letter would be negative
        // there and wrongly fall below 0x20.
        for (char ch : name)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << name;
    }
}

// An ad-hoc run with errors (a database that cannot be dumped, a missing
// file, a named pipe it skips) ends with 1 and deletes no old archive; a
// run without errors then deletes the old ones but never the newest
// --keep-min archives of runs without errors.
TEST_F(BackupCommandTest, RetentionDeletesNothingAfterErrorsAndKeepsTheNewestGoodArchives) {
    const std::string destination = dir / "destino";
    std::vector<std::string> old;
    // Three archives of 1, 2 and 3 January 2020, oldest first, so old[2] is the newest. Each has
    // its .inf file and is recorded as good, and carries the same name and computer as the runs
    // below.
    for (int day : {1, 2, 3}) {
        const std::string name = rz::MakeArchiveFileName(rz::FromLocal({2020, 1, day, 8, 0, 0}), "Teste",
                                                         rz::ComputerName(), false);
        old.push_back(name);
        rz::test::WriteFile(destination + "/" + name, "antigo de um backup sem erros");
        rz::test::WriteFile(destination + "/" + rz::ChangeFileExt(name, ".inf"), "[files]\r\ncount=0\r\n");
        ASSERT_TRUE(rz::RecordGoodArchive(destination, name, rz::ArchiveComputerPart(rz::ComputerName())));
    }
    const std::string fifo = dir / "fila";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string common = " --folder '" + dir / "docs" + "' --local '" + destination +
                               "' --document 11.222.333/0001-81 --name Teste --keep-days 7";
    // Counts an old archive as present only while both it and its .inf remain, so a pair deleted
    // by half shows up as a difference.
    auto there = [&] {
        std::vector<std::string> names;
        for (const std::string &name : old)
            if (fs::exists(destination + "/" + name) &&
                fs::exists(destination + "/" + rz::ChangeFileExt(name, ".inf")))
                names.push_back(name);
        return names;
    };
    const struct {
        const char *what;
        std::string args;
    } failing[] = {
        {"a database that cannot be dumped and a missing file",
         " --database 'localhost/1:/nao/existe.fdb|V3' --file '" + dir / "sumiu.txt" + "'"},
        {"a named pipe skipped", " --file '" + fifo + "'"},
    };
    // Both failing runs use the same destination with the old archives still in it, and they are
    // well past the 7 days: only the errors keep them from being deleted.
    for (const auto &f : failing) {
        SCOPED_TRACE(f.what);
        std::string out;
        EXPECT_EQ(Run("backup" + common + f.args, &out), 1) << out;
        EXPECT_NE(out.find("Nenhum backup antigo foi apagado: este backup teve erros."), std::string::npos)
            << out;
        EXPECT_EQ(there(), old);
    }
    std::string out;
    EXPECT_EQ(Run("backup" + common + " --keep-min 2", &out), 0) << out;
    // With --keep-min 2 the run's own archive takes one place and 3 January the other. Archives
    // left by the failing runs do not use up a place, or old[2] would be gone as well.
    EXPECT_EQ(there(), (std::vector<std::string>{old[2]})) << "the new one and the newest good old one stay\n"
                                                           << out;
    // Two old archives go, 1 and 2 January, each with its .inf file: 2 x 2 = 4.
    EXPECT_NE(out.find("Arquivos apagados: 4"), std::string::npos) << out;

    // A value out of range is bad usage, so the command ends with 2 even though the rest of the
    // line is valid.
    EXPECT_EQ(Run("backup --keep-min 1000" + common, &out), 2);
    EXPECT_NE(out.find("--keep-min: o valor \"1000\" está fora do intervalo permitido, de 0 a 999."),
              std::string::npos)
        << out;
    EXPECT_EQ(Run("backup --keep-min 2", &out), 2) << "without content it is not an ad-hoc run";
    EXPECT_NE(out.find("informe o conteúdo do backup"), std::string::npos) << out;
}

// The versions by calendar of an ad-hoc run: without --keep-days the old
// archives go except the newest of each month asked for; the run says so.
TEST_F(BackupCommandTest, TheVersionsByCalendarKeepTheNewestArchiveOfEachRecentMonth) {
    const std::string destination = dir / "destino";
    std::vector<std::string> old;
    // Two archives in each of two months, oldest first: old[1] is the newest of January and old[3]
    // the newest of February. No .inf files or good-archive records are made for them.
    for (const rz::TLocalTime &t : std::vector<rz::TLocalTime>{
             {2020, 1, 5, 8, 0, 0}, {2020, 1, 20, 8, 0, 0}, {2020, 2, 3, 8, 0, 0}, {2020, 2, 29, 8, 0, 0}}) {
        const std::string name =
            rz::MakeArchiveFileName(rz::FromLocal(t), "Teste", rz::ComputerName(), false);
        old.push_back(name);
        rz::test::WriteFile(destination + "/" + name, "antigo");
    }
    std::string out;
    // --keep-min 0 takes away the minimum, so an old archive that survives does so through its
    // monthly place alone.
    EXPECT_EQ(Run("backup --folder '" + dir / "docs" + "' --local '" + destination +
                      "' --document 11.222.333/0001-81 --name Teste --keep-monthly 3 --keep-min 0 --debug",
                  &out),
              0)
        << out;
    // This run's month, then February 2020 (its 29th) and January 2020 (its 20th).
    EXPECT_FALSE(fs::exists(destination + "/" + old[0])) << out;
    // The three places go to the latest months that have an archive, not to the last three months
    // of the calendar; otherwise the years between 2020 and now would leave nothing for January.
    EXPECT_TRUE(fs::exists(destination + "/" + old[1])) << out;
    EXPECT_FALSE(fs::exists(destination + "/" + old[2])) << out;
    EXPECT_TRUE(fs::exists(destination + "/" + old[3])) << out;
    EXPECT_NE(out.find("Versões por calendário: mantém 3 mensais."), std::string::npos) << out;
    EXPECT_NE(out.find("Mantido (versão mensal): " + destination + "/" + old[3]), std::string::npos) << out;
    EXPECT_EQ(Run("backup --keep-weekly 1000 --folder x --local y", &out), 2);
    EXPECT_NE(out.find("--keep-weekly: o valor \"1000\" está fora do intervalo permitido, de 0 a 999."),
              std::string::npos)
        << out;
}
