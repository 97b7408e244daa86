// rozoruza-cli archives, list, verify's mark and restore's new forms, run as
// a user would: a configuration database made as the installer does,
// archives made by real backup runs (with a real database dumped by gbak),
// and a private cache folder per test.
#include "engine/ArchiveName.h"
#include "settings/KVIConnection.h"
#include "support/TestDir.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rz::test::ReadFile;
using rz::test::TTestDir;
using rz::test::WriteFile;

namespace {

// Googletest builds a fresh fixture for every test, so no test sees another's folder, cache or
// settings. The usual path is to make source files or a database below dir, call Backup to get a
// real archive, then drive the command line through Run and check both its exit code and its text.
class RestoreCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        rz::EnsurePrivateFirebirdLock(); // isql-fb below uses the embedded engine too
        fs::create_directories(dir / "programa/fire");
        fs::create_directories(dir / "programa/fire25");
        // Both engine folders lead to the machine's own gbak, so a dump is real whichever of the
        // two the program picks. Making a symlink does not check its target: without gbak, SetUp
        // still passes and the trouble shows later, in the tests that dump a database.
        fs::create_symlink("/usr/bin/gbak", dir / "programa/fire/gbak");
        fs::create_symlink("/usr/bin/gbak", dir / "programa/fire25/gbak");
        fs::copy_file(rz::test::SourcePath("resources/rozoruza.conf"), dir / "programa/rozoruza.conf");
        // The same computer part that real archive names carry; Name puts it between the
        // parentheses, which lets a test make archives that count as this computer's own.
        computer = rz::ArchiveComputerPart(rz::ComputerName());
    }
    // The text is pasted straight in front of a command, hence the space at its end. "/" binds
    // tighter than "+", so each path is complete before the quotes are joined to it. Staging,
    // temporary and cache folders all point below dir, which keeps a run away from the user's own
    // folders.
    std::string Env() const {
        return "env ROZORUZA_HOME='" + dir / "programa" + "' ROZORUZA_STAGINGFOLDER='" + dir / "staging" +
               "' TMPDIR='" + dir.Path() + "' XDG_CACHE_HOME='" + dir / "cache" +
               "' ROZORUZA_FIREBIRDPASSWORD=Embutido-1 ";
    }
    // Returns the command without running it, so that a test can put strace in front of it or pipe
    // a password into it.
    std::string Cli(const std::string &args) const {
        return Env() + "'" + rz::test::BuiltProgram("rozoruza-cli") + "' " + args;
    }
    // Standard input is empty, so a command that asks for something meets end of file instead of
    // hanging the test. Both streams end up in out, so a check finds a message whichever one
    // carried it.
    int Run(const std::string &args, std::string *out) {
        return rz::test::RunShell(Cli(args) + " < /dev/null 2>&1", out);
    }
    // The configuration database of the program folder, as the installer makes it.
    void Configure(const std::string &settings) {
        // An ASSERT in a helper leaves only the helper: the calling test goes on after a failure
        // here, though it is already marked as failed.
        std::string out;
        ASSERT_EQ(rz::test::RunShell("bash '" + rz::test::SourcePath("scripts/create-config-db.sh") + "' '" +
                                         dir / "programa" + "' 2>&1",
                                     &out),
                  0)
            << out;
        ASSERT_EQ(Run("config set " + settings, &out), 0) << out;
    }
    // A real backup run into destino/; the archive's path.
    std::string Backup(const std::string &content) {
        // EXPECT is used because ASSERT returns without a value, which a function that returns a
        // string cannot do. The first .zip found in destino is taken, and directory order is
        // unspecified, so the answer is only certain while the test has made a single archive
        // there.
        std::string out;
        EXPECT_EQ(Run("backup " + content + " --local '" + dir / "destino" +
                          "' --document 11.222.333/0001-81 --customer 'Loja Centro' --name Teste",
                      &out),
                  0)
            << out;
        for (const auto &e : fs::directory_iterator(dir / "destino"))
            if (e.path().extension() == ".zip") return e.path().string();
        ADD_FAILURE() << "no archive\n" << out;
        return {};
    }
    // Two tables and one row, which the tests look for again after a restore: "2 tabela(s)",
    // TABELAS=2 and NOME=Ana. The path sits in single quotes for SQL inside double quotes for the
    // shell, so it must hold neither kind. Change the tables here and those expected texts change
    // too.
    void CreateDatabase(const std::string &path) {
        fs::create_directories(fs::path(path).parent_path());
        std::string out;
        ASSERT_EQ(
            rz::test::RunShell("printf \"%s\" \"CREATE DATABASE '" + path +
                                   "' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;"
                                   " CREATE TABLE CLIENTES (ID INTEGER, NOME VARCHAR(60));"
                                   " CREATE TABLE NOTAS (ID INTEGER, VALOR NUMERIC(15,2));"
                                   " INSERT INTO CLIENTES VALUES (1, 'Ana'); COMMIT;\" | isql-fb -q 2>&1",
                               &out),
            0)
            << out;
    }
    // The user tables of a database, counted by Firebird's own isql.
    std::string TablesSeenByIsql(const std::string &database) {
        std::string out;
        // In C++ "\\$" gives the shell "\$", which inside double quotes stays a plain "$"; without
        // it the shell would replace $RELATIONS with an empty variable and the query would name a
        // table RDB. The exit code is not looked at, since callers check for the marked texts
        // TABELAS= and NOME= instead.
        rz::test::RunShell(
            "printf \"%s\" \"CONNECT '" + database +
                "' USER 'SYSDBA'; SELECT 'TABELAS=' || COUNT(*) FROM RDB\\$RELATIONS WHERE "
                "COALESCE(RDB\\$SYSTEM_FLAG, 0) = 0; SELECT 'NOME=' || NOME FROM CLIENTES;\" | "
                "isql-fb -q 2>&1",
            &out);
        return out;
    }
    static bool Has(const std::string &out, const std::string &text) {
        return out.find(text) != std::string::npos;
    }
    // The line of the output that holds text ("" when none).
    static std::string LineWith(const std::string &out, const std::string &text) {
        const auto at = out.find(text);
        if (at == std::string::npos) return {};
        // For "a\nbc\n" and the text "c", at is 3, start 1 and end 4, so substr(2, 2) gives "bc".
        // On the first line start is npos, and the unsigned sum end - npos - 1 wraps round to end,
        // which is the right length from position 0. Only the first match counts.
        const auto start = out.rfind('\n', at);
        const auto end = out.find('\n', at);
        return out.substr(start == std::string::npos ? 0 : start + 1,
                          end == std::string::npos ? end : end - start - 1);
    }
    // The moment is written with semicolons, as in "08;30;00", and the list shows it as 08:30:00.
    // The host decides whether the archive belongs to this computer.
    std::string Name(const std::string &moment, const std::string &host) const {
        return "bak " + moment + " Loja (" + host + ").zip";
    }

    TTestDir dir;
    std::string computer;
};

} // namespace

// The program judges an archive here by its name and folder, so one small backup is enough, copied
// under several dates and hosts. The original stays in destino, which is neither the configured
// local folder nor the cache, and therefore never enters the counts.
TEST_F(RestoreCommandsTest, ArchivesListsTheLocalFolderTheCachedCopyAndAnotherFolderNewestFirst) {
    WriteFile(dir / "docs/a.txt", "a");
    const std::string made = Backup("--folder '" + dir / "docs" + "'");
    Configure("LOCAL_PASTA '" + dir / "local" + "'");
    // Copies of one real archive under the names of other runs.
    const std::string cache = dir / "cache/rozoruza/anterior";
    fs::create_directories(dir / "local");
    fs::create_directories(cache);
    const std::string newest = dir / ("local/" + Name("2026-12-15 08;30;00", computer));
    fs::copy_file(made, newest);
    fs::copy_file(made, dir / ("local/" + Name("2026-12-14 08;30;00", computer)));
    // Dated after all the others, so if the computer were not checked this one would head the
    // list. The backup.zip below has no moment or host in its name, and must be passed over for
    // that reason.
    fs::copy_file(made, dir / ("local/" + Name("2026-12-16 08;30;00", "OUTRO")));
    fs::copy_file(made, dir / "local/backup.zip");
    fs::copy_file(made, cache + "/" + Name("2026-12-13 22;00;00", computer));

    std::string out;
    ASSERT_EQ(Run("archives", &out), 0) << out;
    const auto first = out.find("15/12/2026 08:30:00");
    const auto second = out.find("14/12/2026 08:30:00");
    const auto third = out.find("13/12/2026 22:00:00");
    ASSERT_NE(first, std::string::npos) << out;
    // A date that is not found gives npos, the largest value. A missing second date would pass
    // this line but fail the next; a missing third one would pass both and is caught by the
    // LineWith check on 13/12/2026, which then gets an empty line.
    EXPECT_LT(first, second) << out;
    EXPECT_LT(second, third) << out;
    EXPECT_TRUE(Has(LineWith(out, newest), "Pasta local     não")) << out;
    EXPECT_TRUE(Has(LineWith(out, "13/12/2026"), "Cópia em cache  não")) << out;
    EXPECT_FALSE(Has(out, "OUTRO")) << "another computer's archive is not this computer's";
    EXPECT_FALSE(Has(out, "backup.zip")) << out;
    // Two archives of this computer in the local folder plus the cached one.
    EXPECT_TRUE(Has(out, "Backups: 3")) << out;

    // "verify" marks it; an archive damaged in place (same size and time) loses the mark once verified.
    ASSERT_EQ(Run("verify '" + newest + "' --no-info", &out), 0) << out;
    ASSERT_EQ(Run("archives", &out), 0) << out;
    EXPECT_TRUE(Has(LineWith(out, newest), "Pasta local     sim, ")) << out;
    struct stat before {};
    ASSERT_EQ(::stat(newest.c_str(), &before), 0);
    std::string bytes = ReadFile(newest);
    bytes[40] ^= 0x20; // inside the first entry's data
    WriteFile(newest, bytes);
    // utimensat takes the access time first and the modification time second. Writing the file
    // again moved its modification time; with that put back and the size unchanged, only reading
    // the contents can tell the damaged archive from the one verified before.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, newest.c_str(), times, 0), 0);
    EXPECT_EQ(Run("verify '" + newest + "' --no-info", &out), 1) << out;
    ASSERT_EQ(Run("archives", &out), 0) << out;
    EXPECT_FALSE(Has(out, "sim, ")) << out;

    // Another place: every archive of the program there, whatever the computer.
    ASSERT_EQ(Run("archives --folder '" + dir / "local" + "'", &out), 0) << out;
    // The other computer's archive is dated the 16th, so it must come before the one of the 15th
    // now that the host no longer filters.
    EXPECT_LT(out.find("OUTRO"), out.find("15/12/2026")) << out;
    EXPECT_TRUE(Has(out, "Outro local")) << out;
    // This folder is never created: a place that does not exist counts as one without archives,
    // not as an error.
    ASSERT_EQ(Run("archives --folder '" + dir / "vazia" + "'", &out), 0) << out;
    EXPECT_TRUE(Has(out, "Cópia em cache")) << "the cache is always this user's" << out;
    fs::remove_all(cache);
    ASSERT_EQ(Run("archives --folder '" + dir / "vazia" + "'", &out), 0) << out;
    EXPECT_TRUE(Has(out, "Nenhum backup encontrado.")) << out;

    // A name of the list stands for the archive in list and restore.
    ASSERT_EQ(Run("list '" + Name("2026-12-14 08;30;00", computer) + "'", &out), 0) << out;
    EXPECT_TRUE(Has(out, dir / "docs/a.txt")) << out;
}

// One archive holds each kind of entry: a folder with a subfolder and an empty folder, two single
// files and a database dump. All later commands read that same archive, so a change to the sources
// shifts the sizes and counts expected further down.
TEST_F(RestoreCommandsTest, ListAndRestoreUseThePathsTheOfficeKnows) {
    CreateDatabase(dir / "bancos/LOJA.FDB");
    WriteFile(dir / "docs/sub/contrato.txt", "contrato");
    WriteFile(dir / "docs/planilha.csv", "1;2");
    fs::create_directories(dir / "docs/vazia");
    WriteFile(dir / "fiscal_2024/nota.xml", "<nota/>"); // a single file; its folder has a "_"
    WriteFile(dir / "scripts/rodar.sh", "#!/bin/sh\n");
    // An unusual mode, unlikely to come from the defaults for new files, so finding it again after
    // the restore shows that it came out of the archive.
    ASSERT_EQ(::chmod((dir / "scripts/rodar.sh").c_str(), 0750), 0);
    const std::string archive =
        Backup("--folder '" + dir / "docs" + "' --file '" + dir / "scripts/rodar.sh" + "' --file '" +
               dir / "fiscal_2024/nota.xml" + "' --database '" + dir / "bancos/LOJA.FDB" + "|V3'");
    std::string out;
    ASSERT_EQ(Run("list '" + archive + "'", &out), 0) << out;
    const auto folders = out.find("Pastas\n"), singles = out.find("Arquivos avulsos\n"),
               databases = out.find("Bancos de dados\n");
    ASSERT_NE(folders, std::string::npos) << out;
    EXPECT_LT(folders, singles) << out;
    EXPECT_LT(singles, databases) << out;
    EXPECT_TRUE(Has(out, "  " + dir / "docs/sub/contrato.txt\n")) << out;
    EXPECT_TRUE(Has(out, "pasta  " + dir / "docs/vazia/\n")) << out;
    EXPECT_TRUE(Has(out, "  " + dir / "fiscal_2024/nota.xml\n")) << out;
    EXPECT_TRUE(Has(out, "  BD/LOJA0.bak\n")) << out;
    EXPECT_FALSE(Has(out, "Files/")) << "no internal name is shown" << out;

    // The length is given because the signature ends in a zero byte, at which a plain C string
    // would stop: 4 letters and 3 bytes make 7.
    WriteFile(dir / "copia.rar", std::string("Rar!\x1a\x07\x00", 7) + "dados");
    // Each row gives a command, its exit code and texts that must all appear. In these rows 2
    // answers options that do not go together or lack a value, and 1 a request that was understood
    // but could not be met. The sizes come from the sources: "1;2" is 3 bytes and "<nota/>" is 7.
    struct Case {
        std::string args;
        int code;
        std::vector<std::string> texts;
    } cases[] = {
        {"list '" + archive + "' '*.csv'", 0, {dir / "docs/planilha.csv", "Arquivos: 1 (3,0 B)"}},
        {"list '" + archive + "' '" + dir / "docs/sub" + "'", 0, {"contrato.txt"}},
        {"list '" + archive + "' '/nada/*'", 1, {"Nenhuma entrada do backup corresponde a /nada/*"}},
        {"list '" + dir / "sumido.zip" + "'", 1, {"o arquivo não existe"}},
        {"restore '" + dir / "copia.rar" + "' --to '" + dir / "r0" + "'",
         1,
         {"é um arquivo rar: não há leitor de arquivos rar neste sistema"}},
        {"restore '" + archive + "' --to '" + dir / "r1" + "' --only '" + dir / "fiscal_2024/nota.xml" + "'",
         0,
         {"Arquivos restaurados em " + dir / "r1" + "/: 1 (7,0 B)"}},
        {"restore '" + archive + "' --to '" + dir / "r1" + "' --only '" + dir / "fiscal_2024" +
             "' --keep-both",
         0,
         {"Restaurado com outro nome: \"" + dir / "fiscal_2024/nota.xml" + "\": " + dir / "r1" +
          dir / "fiscal_2024/nota (restaurado).xml"}},
        {"restore '" + archive + "' --to '" + dir / "r1" + "' --only '/nada'",
         1,
         {"Nenhuma entrada do backup corresponde a --only /nada"}},
        {"restore '" + archive + "' --to '" + dir / "r2" + "' --original",
         2,
         {"use --to PASTA ou --original"}},
        {"restore '" + archive + "' --overwrite --keep-both --to x", 2, {"--overwrite ou --keep-both"}},
        {"restore '" + archive + "' --database BD/LOJA0.bak", 2, {"--to ARQUIVO.FDB"}},
        {"restore '" + archive + "' --database BD/LOJA0.bak --to '" + dir / "novo/LOJA.FDB" + "' --only x",
         2,
         {"--database não se combina"}},
    };
    // Order matters: the first restore into r1 puts nota.xml there, and the --keep-both row needs
    // that file in the way to get its "(restaurado)" name.
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.args, &out), c.code) << c.args << "\n" << out;
        for (const std::string &text : c.texts)
            EXPECT_TRUE(Has(out, text)) << c.args << "\n" << text << "\n" << out;
    }
    // With --to, the whole original path is rebuilt below the target, so the two absolute paths
    // are simply joined: /t/r1 followed by /t/fiscal_2024/nota.xml.
    EXPECT_EQ(ReadFile(dir / "r1" + dir / "fiscal_2024/nota.xml"), "<nota/>");
    EXPECT_EQ(ReadFile(dir / "r1" + dir / "fiscal_2024/nota (restaurado).xml"), "<nota/>");
    // A single file comes back with its own permission bits.
    ASSERT_EQ(Run("restore '" + archive + "' --to '" + dir / "r3" + "' --only '*.sh'", &out), 0) << out;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "r3" + dir / "scripts/rodar.sh").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // In place: the folder's files go back where they were; the dump has no place of its own.
    fs::remove_all(dir / "docs");
    ASSERT_EQ(Run("restore '" + archive + "' --original --only '" + dir / "docs" + "' --only 'BD/*'", &out),
              0)
        << out;
    EXPECT_EQ(ReadFile(dir / "docs/sub/contrato.txt"), "contrato");
    EXPECT_TRUE(fs::is_directory(dir / "docs/vazia"));
    EXPECT_TRUE(Has(out, "Pulado: \"BD/LOJA0.bak\": cópia de banco de dados")) << out;
    // The 11 bytes are "contrato" (8) and "1;2" (3). The folder holds just those two files, so the
    // count of 3 takes in more than regular files.
    EXPECT_TRUE(Has(out, "Arquivos restaurados nos locais de origem: 3 (11,0 B); mantidos: 2")) << out;
}

TEST_F(RestoreCommandsTest, ADumpBecomesANewDatabaseFileThatFirebirdOpensNeverOverAnExistingOne) {
    CreateDatabase(dir / "bancos/LOJA.FDB");
    const std::string archive = Backup("--database '" + dir / "bancos/LOJA.FDB" + "|V3'");
    const std::string target = dir / "restaurado/LOJA-DE-ONTEM.FDB";
    fs::create_directories(dir / "restaurado");
    std::string out;
    // The dump is named without its BD/ folder here and with it further down; both forms must find
    // the same entry.
    ASSERT_EQ(Run("restore '" + archive + "' --database LOJA0.bak --to '" + target + "'", &out), 0) << out;
    EXPECT_TRUE(Has(out, "Banco de dados restaurado em " + target + " (2 tabela(s))")) << out;
    const std::string seen = TablesSeenByIsql(target);
    EXPECT_TRUE(Has(seen, "TABELAS=2")) << seen;
    EXPECT_TRUE(Has(seen, "NOME=Ana")) << seen;

    // Never over an existing file, and nothing is left beside it.
    const std::string before = ReadFile(target);
    EXPECT_EQ(Run("restore '" + archive + "' --database BD/LOJA0.bak --to '" + target + "'", &out), 1) << out;
    EXPECT_TRUE(Has(out, "Banco de dados NÃO restaurado: o arquivo " + target + " já existe")) << out;
    EXPECT_EQ(ReadFile(target), before);

    // A truncated dump: not restored, no file under the name, no hidden file beside it.
    WriteFile(dir / "cut.py", "import sys, zipfile\n"
                              "src = zipfile.ZipFile(sys.argv[1])\n"
                              "dst = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED)\n"
                              "for i in src.infolist():\n"
                              "    data = src.read(i)\n"
                              "    dst.writestr(i.filename, data[: len(data) // 2])\n"
                              "dst.close()\n");
    // The script writes a new, well-formed zip whose entries hold only the first half of their
    // data, with checksums to match. The archive therefore reads without error, and it has to be
    // the rebuilding of the database that fails.
    ASSERT_EQ(rz::test::RunShell("python3 '" + dir / "cut.py" + "' '" + archive + "' '" +
                                 dir / "cortado.zip" + "'"),
              0);
    const std::string cut = dir / "restaurado/CORTADO.FDB";
    EXPECT_EQ(Run("restore '" + dir / "cortado.zip" + "' --database BD/LOJA0.bak --to '" + cut + "'", &out),
              1)
        << out;
    EXPECT_TRUE(Has(out, "Banco de dados NÃO restaurado: ")) << out;
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_EQ(Run("restore '" + archive + "' --database BD/OUTRO0.bak --to '" + cut + "'", &out), 1) << out;
    EXPECT_TRUE(Has(out, "o backup não contém a cópia de banco de dados \"BD/OUTRO0.bak\"")) << out;
    // directory_iterator also returns names that start with a dot, so this one list shows
    // leftovers, hidden or not, from all three failed restores.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir / "restaurado"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"LOJA-DE-ONTEM.FDB"});
}

TEST_F(RestoreCommandsTest, ARestoreKilledHalfWayLeavesNoHalfFileAndTheNextRestoreClearsItsLeftovers) {
    WriteFile(dir / "docs/grande.bin", rz::test::RandomBytes(3 << 20));
    WriteFile(dir / "docs/outro.txt", "outro");
    const std::string archive = Backup("--folder '" + dir / "docs" + "'");
    const std::string to = dir / "alvo";
    const std::string folder = to + dir / "docs";
    // Starts a restore that stops itself inside the large file's data (the
    // first file restored), and kills it there; the hidden files it left.
    auto killHalfWay = [&](const std::vector<std::string> &extra) {
        // The program is started directly and not through a shell, so the pid from fork is the
        // restore's own: it can be waited on, killed, and compared with the pid in the names of
        // the hidden files.
        const std::string cli = rz::test::BuiltProgram("rozoruza-cli");
        std::vector<std::string> args = {cli, "restore", archive, "--to", to};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("ROZORUZA_HOME", (dir / "programa").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
            ::setenv("ROZORUZA_TEST_STOP_RESTORE_AFTER", "1", 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            // execv wants writable pointers closed by a null one. They point into the strings of
            // args, which must stay unchanged until the call.
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(cli.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        // WUNTRACED makes waitpid return for a child that has stopped as well as for one that has
        // ended; without it the test would wait forever on the stopped restore.
        EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        EXPECT_TRUE(WIFSTOPPED(status)) << status;
        ::kill(pid, SIGKILL);
        // The second wait collects the killed child. Until then it would remain a zombie that
        // still holds its pid, and would not be fully gone for the restore that follows.
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        std::vector<std::string> hidden;
        for (const auto &e : fs::directory_iterator(folder))
            if (e.path().filename().string().front() == '.') hidden.push_back(e.path().filename().string());
        return std::make_pair(pid, hidden);
    };

    // A new file is unnamed until whole: nothing at all is left.
    fs::create_directories(folder);
    const auto [first, leftFirst] = killHalfWay({});
    EXPECT_EQ(leftFirst, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder + "/grande.bin"));

    // A file that replaces another is written under a hidden name beside it; the old one stays whole.
    WriteFile(folder + "/grande.bin", "antigo");
    const auto [second, leftSecond] = killHalfWay({"--overwrite"});
    // The name carries the pid of the restore and a number: pid 4321 gives ".rz-restauro-4321-1".
    const std::string partial = ".rz-restauro-" + std::to_string(second) + "-1";
    EXPECT_EQ(leftSecond, std::vector<std::string>{partial});
    EXPECT_EQ(ReadFile(folder + "/grande.bin"), "antigo");

    // The next restore into the folder removes what dead restores left, never a running one's.
    const std::string alive = folder + "/.rz-restauro-" + std::to_string(::getpid()) + "-7";
    WriteFile(alive, "em andamento");
    std::string out;
    ASSERT_EQ(Run("restore '" + archive + "' --to '" + to + "' --overwrite", &out), 0) << out;
    EXPECT_FALSE(fs::exists(folder + "/" + partial));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_EQ(ReadFile(folder + "/grande.bin"), ReadFile(dir / "docs/grande.bin"));
}

TEST_F(RestoreCommandsTest, RestoringManyFilesFlushesPerFileSystemNotPerFile) {
    // Spread over ten folders: file 123 becomes docs/d3/f123.txt.
    for (int i = 0; i < 300; ++i)
        WriteFile(dir / ("docs/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"),
                  std::to_string(i));
    const std::string archive = Backup("--folder '" + dir / "docs" + "'");
    const std::string log = dir / "strace.txt";
    std::string out;
    // The leak checker cannot work under ptrace; it is turned off for this one traced run.
    ASSERT_EQ(rz::test::RunShell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e "
                                 "trace=fsync,fdatasync,syncfs,sync -o '" +
                                     log + "' " +
                                     Cli("restore '" + archive + "' --to '" + dir / "alvo" + "'") + " 2>&1",
                                 &out),
              0)
        << out;
    EXPECT_TRUE(Has(out, "Arquivos restaurados em " + dir / "alvo" + "/: 300")) << out;
    int perFile = 0, perFileSystem = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "syncfs(" does not contain "fsync(", so no call is counted twice. When strace splits a
        // call between threads, the resumed line has no bracket right after the name, and the call
        // still counts once.
        if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
            ++perFile;
        if (line.find("syncfs(") != std::string::npos) ++perFileSystem;
    }
    EXPECT_EQ(perFile, 0);
    // Source and target lie in the same test folder, and the 300 files share a single flush of
    // their file system.
    EXPECT_EQ(perFileSystem, 1);
}

// An encrypted backup made by a real run: 7z opens it with its password only;
// verify, restore and the test restore of its dump take the password from
// standard input (or the stored one), refuse a wrong one, and catch a changed
// byte; the password is never on a command line, in the messages, the
// information file or the report.
TEST_F(RestoreCommandsTest, AnEncryptedBackupIsVerifiedRestoredAndTestRestoredWithItsPasswordOnly) {
    const std::string senha = "Cofre da Loja 2027";
    CreateDatabase(dir / "bancos/LOJA.FDB");
    WriteFile(dir / "docs/contrato.txt", std::string(200000, 'c'));
    fs::create_directories(dir / "destino");
    std::string out;
    // The password is read while the run's processes (gbak) are watched for it.
    // The password is read from standard input while every program the run
    // starts (gbak) is traced: none gets it in its arguments or environment
    // (the leak checker cannot work under ptrace: off for this run).
    const std::string trace = dir / "execve.txt";
    // strace comes after the environment is set and right before the program, so the printf that
    // holds the password is outside the trace. -v prints whole environments and -s 4096 keeps long
    // strings from being cut, since a shortened line could hide the password.
    ASSERT_EQ(rz::test::RunShell("printf '%s\\n' '" + senha +
                                     "' | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + Env() +
                                     "strace -f -qq -v -s 4096 -e trace=execve -o '" + trace + "' '" +
                                     rz::test::BuiltProgram("rozoruza-cli") +
                                     "' backup --encrypt --folder '" + dir / "docs" + "' --database '" +
                                     dir / "bancos/LOJA.FDB" + "|V3' --local '" + dir / "destino" +
                                     "' --document 11.222.333/0001-81 --customer 'Loja Centro' --name Teste"
                                     " --debug 2>&1",
                                 &out),
              0)
        << out;
    const std::string execs = ReadFile(trace);
    // Without this check, an empty trace would let the next one pass without proving anything.
    EXPECT_NE(execs.find("gbak"), std::string::npos) << "the dump's program was traced";
    EXPECT_EQ(execs.find(senha), std::string::npos);
    EXPECT_TRUE(Has(out, "Backup criptografado     : Sim")) << out;
    EXPECT_FALSE(Has(out, senha)) << out;
    std::string archive;
    for (const auto &e : fs::directory_iterator(dir / "destino"))
        if (e.path().extension() == ".zip") archive = e.path().string();
    ASSERT_FALSE(archive.empty()) << out;
    EXPECT_EQ(ReadFile(fs::path(archive).replace_extension(".inf")).find(senha), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "programa/_backupMessages.log").find(senha), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / "ROZoruzaEmail.html"));
    // The report is stored in Windows-1252, so it is turned into UTF-8 to be compared with the
    // texts of this source.
    const std::string report = rz::Win1252ToUtf8(ReadFile(dir / "ROZoruzaEmail.html"));
    EXPECT_EQ(report.find(senha), std::string::npos);
    EXPECT_NE(report.find("(criptografado, AES-256)"), std::string::npos);

    // An independent program opens the archive with the password and fails with another, which
    // shows that the encryption does not depend on this program's own reader.
    EXPECT_EQ(rz::test::RunShell("7zz t -bso0 -bse0 '-p" + senha + "' '" + archive + "'"), 0);
    EXPECT_NE(rz::test::RunShell("7zz t -bso0 -bse0 -pErrada '" + archive + "'"), 0);

    // Run cannot serve here, as it takes standard input from /dev/null. The output goes to the out
    // of the test, captured by reference, so each check must come before the next call.
    const auto withPassword = [&](const std::string &password, const std::string &args) {
        return rz::test::RunShell("printf '%s\\n' '" + password + "' | " + Cli(args) + " 2>&1", &out);
    };
    EXPECT_EQ(withPassword(senha, "verify '" + archive + "'"), 0) << out;
    EXPECT_TRUE(Has(out, "Backup íntegro")) << out;
    EXPECT_EQ(withPassword("Errada", "verify '" + archive + "'"), 1) << out;
    EXPECT_TRUE(Has(out, "Senha do backup incorreta")) << out;

    ASSERT_EQ(withPassword(senha, "restore '" + archive + "' --to '" + dir / "r" + "' --test-databases"), 0)
        << out;
    EXPECT_EQ(ReadFile(dir / "r" + dir / "docs/contrato.txt"), std::string(200000, 'c'));
    EXPECT_TRUE(Has(out, "BD/LOJA0.bak... restaurável (2 tabela(s))")) << out;
    EXPECT_EQ(withPassword("Errada", "restore '" + archive + "' --to '" + dir / "r2" + "'"), 1) << out;
    // A wrong password has to be noticed before anything is created, even the target folder.
    EXPECT_FALSE(fs::exists(dir / "r2"));

    // A byte of the document's encrypted data changed: verify names the entry.
    std::string bytes = ReadFile(archive);
    // Names inside the archive have no leading slash. find stops at the first match, which is the
    // entry's own header, as the zip's central directory comes at the end of the file.
    const std::string name = (dir / "docs/contrato.txt").substr(1);
    const std::size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    // The byte lies 11 + 18 + 20 = 49 places after the end of the name, and one flipped bit leaves
    // the size as it was. The right password must still be accepted, so that the error is about
    // the authentication code and not about the password.
    bytes[at + name.size() + 11 + 18 + 20] ^= 0x04;
    WriteFile(archive, bytes);
    EXPECT_EQ(withPassword(senha, "verify '" + archive + "'"), 1) << out;
    EXPECT_TRUE(Has(out, "código de autenticação")) << out;
    EXPECT_TRUE(Has(out, "contrato.txt")) << out;
}
