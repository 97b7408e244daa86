// rozoruza-cli verify and restore, run as a user would: archives made by real
// backup runs (with real database dumps made by gbak), damaged copies of them,
// and hostile archives written by Python's zipfile at test time.
#include "settings/KVIConnection.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rz::test::ReadFile;
using rz::test::TTestDir;
using rz::test::WriteFile;

namespace {

// Runs the built program's backup, verify and restore commands through the shell and judges them
// by exit code, printed text and the files left on disk. A test first gets an archive, either from
// a real backup of the prepared documents or from a Python script that can write entry names of
// its choosing. It then often damages, shortens or rewrites that archive before handing it to
// verify or restore. Everything happens below one temporary folder, which also serves as the
// program's home, staging area and TMPDIR, so leftovers can be looked for there.
class VerifyRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        rz::EnsurePrivateFirebirdLock(); // isql-fb and gbak below use the embedded engine too
        fs::create_directories(dir / "programa/fire");
        fs::create_directories(dir / "programa/fire25");
        // Both folders lead to the same installed gbak. Creating a symlink does not check its
        // target, so a machine without /usr/bin/gbak fails only later, when a dump is made.
        fs::create_symlink("/usr/bin/gbak", dir / "programa/fire/gbak");
        fs::create_symlink("/usr/bin/gbak", dir / "programa/fire25/gbak");
        WriteFile(dir / "programa/rozoruza.conf", "[settings]\nFirebirdPassword=Embutido-1\n");
        WriteFile(dir / "docs/contrato.txt", "contrato");
        // Random bytes do not shrink when compressed, and 300000 of them dwarf the 8 bytes of
        // contrato.txt. The tests that flip the byte at half the archive's size rely on this
        // proportion to hit the photo.
        WriteFile(dir / "docs/fotos/praia.bin", rz::test::RandomBytes(300000));
    }
    // Only the fixed paths are quoted here; args is appended as it is, so callers quote their own
    // paths and patterns. TMPDIR is the test folder itself, which lets a test list that folder to
    // find temporary files left behind.
    std::string Cli(const std::string &args) {
        return "env ROZORUZA_HOME='" + dir / "programa" + "' ROZORUZA_STAGINGFOLDER='" + dir / "staging" +
               "' TMPDIR='" + dir.Path() + "' '" + rz::test::BuiltProgram("rozoruza-cli") + "' " + args;
    }
    // Errors are merged into the same text as normal output, so the checks find a message
    // whichever stream it went to.
    int Run(const std::string &args, std::string *out) {
        return rz::test::RunShell(Cli(args) + " < /dev/null 2>&1", out);
    }
    // A real backup run into destino/; the archive's path.
    std::string Backup(const std::string &content) {
        std::string out;
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns a string.
        EXPECT_EQ(Run("backup " + content + " --local '" + dir / "destino" +
                          "' --document 11.222.333/0001-81 --customer 'Loja Centro' --name Teste",
                      &out),
                  0)
            << out;
        // The first zip found is returned and directory order is unspecified, so a test should
        // call this once: after a second backup the older archive could come back.
        for (const auto &e : fs::directory_iterator(dir / "destino"))
            if (e.path().extension() == ".zip") return e.path().string();
        ADD_FAILURE() << "no archive\n" << out;
        return {};
    }
    // Writes a zip with Python: entries given as Python expressions of (ZipInfo or name, data).
    void MakeZip(const std::string &path, const std::string &entries) {
        // The entries text is pasted into a Python list, so it must be valid Python, and a
        // backslash meant for Python is doubled in C++. link() marks an entry as made on Unix and
        // puts the mode 0o120777, a symbolic link, in the upper 16 bits of the attributes; the
        // entry's data carries the target.
        WriteFile(dir / "make.py", "import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                   "def link(name, target):\n"
                                   "    i = zipfile.ZipInfo(name)\n"
                                   "    i.create_system = 3\n"
                                   "    i.external_attr = 0o120777 << 16\n"
                                   "    return i\n"
                                   "for name, data in [" +
                                       entries +
                                       "]:\n"
                                       "    z.writestr(name, data)\n"
                                       "z.close()\n");
        std::string out;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(rz::test::RunShell("python3 '" + dir / "make.py" + "' '" + path + "' 2>&1", &out), 0)
            << out;
    }
    static bool Has(const std::string &out, const std::string &text) {
        return out.find(text) != std::string::npos;
    }

    TTestDir dir;
};

} // namespace

TEST_F(VerifyRestoreTest, VerifyTellsSoundFromDamagedArchivesByExitCode) {
    const std::string archive = Backup("--folder '" + dir / "docs" + "'");
    std::string out;
    EXPECT_EQ(Run("verify '" + archive + "'", &out), 0) << out;
    EXPECT_TRUE(Has(out, "Backup íntegro: " + archive)) << out;
    EXPECT_TRUE(Has(out, "Arquivo de informações: confere")) << out;

    // The photo is stored as it is: a flipped byte in the middle of the archive lies in its data.
    const std::string photo = (dir / "docs/fotos/praia.bin").substr(1);
    std::string bytes = ReadFile(archive);
    std::string damaged = bytes;
    // One changed bit is enough, since CRC-32 detects every single-bit error. The central
    // directory at the end stays intact, so the archive still opens and the damaged entry can be
    // named.
    damaged[damaged.size() / 2] ^= 0x40;
    WriteFile(dir / "danificado.zip", damaged);
    // Cutting off the last third removes the central directory and its end record, so the archive
    // is refused as a whole and no single entry is blamed.
    WriteFile(dir / "truncado.zip", bytes.substr(0, bytes.size() * 2 / 3));
    // Neither nao-existe.zip nor copia.rar is created. The first must give 1, but the second must
    // give 4, so a rar name has to be recognised before the file's absence is reported.
    struct Case {
        std::string args;
        int code;
        std::string text;
    } cases[] = {
        {"verify '" + dir / "danificado.zip" + "'", 1,
         "a entrada \"" + photo + "\" está danificada: CRC-32 não confere com o diretório central"},
        {"verify '" + dir / "truncado.zip" + "'", 1, "o arquivo está truncado ou não é um arquivo zip"},
        {"verify '" + dir / "nao-existe.zip" + "'", 1, "o arquivo não existe"},
        {"verify '" + dir / "copia.rar" + "'", 4,
         "é um arquivo rar: não há leitor de arquivos rar neste sistema"},
        {"verify", 2, "Uso incorreto"},
        {"verify a.zip b.zip", 2, "Uso incorreto"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.args, &out), c.code) << c.args << "\n" << out;
        EXPECT_TRUE(Has(out, c.text)) << c.args << "\n" << out;
    }
    EXPECT_TRUE(Has(out, "Uso incorreto")) << out;

    // An information file that lists a file the archive lacks; --no-info leaves it out.
    fs::copy_file(archive, dir / "copia.zip");
    std::string inf = ReadFile(fs::path(archive).replace_extension(".inf"));
    // The backup holds two files, so the count reads 2. It must rise to 3 along with the added
    // line, otherwise the disagreement between count and list would be reported instead of the
    // absent entry. The 7 is the length of "count=2".
    inf.replace(inf.find("count=2"), 7, "count=3");
    WriteFile(dir / "copia.inf", inf + "3=home/sumido.txt|10\r\n");
    EXPECT_EQ(Run("verify '" + dir / "copia.zip" + "'", &out), 1) << out;
    EXPECT_TRUE(
        Has(out, "a entrada \"home/sumido.txt\", listada no arquivo de informações, não está no backup"))
        << out;
    EXPECT_EQ(Run("verify --no-info '" + dir / "copia.zip" + "'", &out), 0) << out;
}

TEST_F(VerifyRestoreTest, ADamagedEntryIsNotRestoredUnderItsName) {
    const std::string archive = Backup("--folder '" + dir / "docs" + "'");
    std::string bytes = ReadFile(archive);
    bytes[bytes.size() / 2] ^= 0x40; // inside the stored photo
    WriteFile(dir / "danificado.zip", bytes);
    // Entry names are full paths without the leading slash, so /x/docs/fotos/praia.bin is stored
    // as x/docs/fotos/praia.bin. Messages put the slash back.
    const std::string photo = (dir / "docs/fotos/praia.bin").substr(1);
    const std::string to = dir / "alvo";
    std::string out;
    // The exit code is 1 even though the sound entry is restored: one damaged entry makes the run
    // a failure without stopping the others.
    EXPECT_EQ(Run("restore '" + dir / "danificado.zip" + "' --to '" + to + "'", &out), 1) << out;
    EXPECT_TRUE(Has(out, "Erro: \"/" + photo + "\": CRC-32 não confere com o diretório central")) << out;
    EXPECT_TRUE(Has(out, "Arquivos restaurados em " + to + "/: 1")) << out;
    EXPECT_EQ(ReadFile(to + "/" + (dir / "docs/contrato.txt").substr(1)), "contrato");
    EXPECT_FALSE(fs::exists(to + "/" + photo));
    // Looking only for the photo's own name would overlook its bytes left under a temporary name,
    // so the whole tree is searched for that prefix.
    for (const auto &e : fs::recursive_directory_iterator(to))
        EXPECT_EQ(e.path().filename().string().rfind(".rz-restauro-", 0), std::string::npos) << e.path();
}

TEST_F(VerifyRestoreTest, RestoreRefusesEveryNameThatWouldLeaveTheFolder) {
    const std::string zip = dir / "hostil.zip";
    // Of the eight entries five are refused and three restored. The entry atalho is refused as a
    // link, but atalho/passwd after it is accepted and gets an ordinary folder, so it cannot land
    // in /etc. The doubled backslash reaches Python as \n and puts a real line break in the name.
    MakeZip(zip,
            "('ok/a.txt', 'a'), ('/abs/raiz.txt', 'r'), ('../fora.txt', 'f'), ('ok/../../fora2.txt', 'f'),"
            "(link('atalho', '/etc'), '/etc'), ('atalho/passwd', 'p'), ('linha\\nquebrada.txt', 'n'),"
            "('ok/b.xml', 'b')");
    const std::string to = dir / "alvo/dentro";
    std::string out;
    EXPECT_EQ(Run("restore '" + zip + "' --to '" + to + "'", &out), 1) << out;
    // The line break in the last name is printed as "?", so a name from the archive cannot split a
    // message or forge a line of its own.
    const char *refusals[] = {
        "Recusado: \"/abs/raiz.txt\": nome absoluto",
        "Recusado: \"../fora.txt\": o nome contém um passo \"..\", que sairia da pasta de destino",
        "Recusado: \"ok/../../fora2.txt\": o nome contém um passo \"..\", que sairia da pasta de destino",
        "Recusado: \"atalho\": é um link simbólico",
        "Recusado: \"linha?quebrada.txt\": o nome contém um caractere de controle",
    };
    for (const char *r : refusals)
        EXPECT_TRUE(Has(out, r)) << r << "\n" << out;
    EXPECT_TRUE(Has(out, "Arquivos restaurados em " + to + "/: 3")) << out;
    EXPECT_TRUE(Has(out, "recusados: 5")) << out;
    EXPECT_EQ(ReadFile(to + "/ok/a.txt"), "a");
    EXPECT_EQ(ReadFile(to + "/ok/b.xml"), "b");
    EXPECT_EQ(ReadFile(to + "/atalho/passwd"), "p") << "a plain folder, not the link";
    EXPECT_FALSE(fs::is_symlink(to + "/atalho"));
    // From alvo/dentro, both ../fora.txt and ok/../../fora2.txt would land in alvo. The folder
    // above is checked too, in case a name climbed one step further.
    for (const char *outside : {"alvo/fora.txt", "fora.txt", "fora2.txt", "alvo/fora2.txt"})
        EXPECT_FALSE(fs::exists(dir / outside)) << outside;
    EXPECT_FALSE(fs::exists("/abs/raiz.txt"));
    std::vector<std::string> names;
    // The iterator lists folders as well as files, so the comparison also catches an empty folder
    // created for a refused entry. Sorting is needed because the iteration order is unspecified.
    for (const auto &e : fs::recursive_directory_iterator(to))
        names.push_back(fs::relative(e.path(), to).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"atalho", "atalho/passwd", "ok", "ok/a.txt", "ok/b.xml"}));
}

TEST_F(VerifyRestoreTest, RestoreKeepsExistingFilesAndNeverFollowsALinkInTheFolder) {
    const std::string zip = dir / "b.zip";
    // A single file of /srv/notas, a folder's file and a database dump.
    MakeZip(zip, "('Files/srv_notas/nota.xml', 'nova'), ('srv/sub/x.txt', 'x'), ('BD/LOJA0.bak', 'dump')");
    const std::string to = dir / "alvo";
    // This is where Files/srv_notas/nota.xml is expected to return: Files/ is dropped and
    // srv_notas becomes srv/notas. The old content shows whether the file was replaced.
    WriteFile(to + "/srv/notas/nota.xml", "antiga");
    // A link planted where a folder of the archive goes: nothing may be written through it.
    fs::create_directories(dir / "longe");
    // The link's target exists, so a restore that followed it would succeed and leave LOJA0.bak in
    // longe, where the emptiness check would find it.
    fs::create_symlink(dir / "longe", to + "/BD");
    std::string out;
    EXPECT_EQ(Run("restore '" + zip + "' --to '" + to + "'", &out), 1) << out;
    EXPECT_TRUE(
        Has(out, "Mantido: \"/srv/notas/nota.xml\": já existe no destino (use --overwrite para substituir)"))
        << out;
    EXPECT_TRUE(Has(out, "Erro: \"BD/LOJA0.bak\": \"BD\" já existe no destino e não é uma pasta")) << out;
    EXPECT_EQ(ReadFile(to + "/srv/notas/nota.xml"), "antiga");
    // An entry between a kept one and a failed one is still restored.
    EXPECT_EQ(ReadFile(to + "/srv/sub/x.txt"), "x");
    EXPECT_TRUE(fs::is_empty(dir / "longe"));

    // This removes the link and not the folder it points to, so the second run can create BD as a
    // real folder.
    fs::remove(to + "/BD");
    EXPECT_EQ(Run("restore '" + zip + "' --to '" + to + "' --overwrite", &out), 0) << out;
    EXPECT_EQ(ReadFile(to + "/srv/notas/nota.xml"), "nova");
    EXPECT_EQ(ReadFile(to + "/BD/LOJA0.bak"), "dump");
    // Replaced files count as restored: the note and x.txt are overwritten and the dump is new,
    // which makes three.
    EXPECT_TRUE(Has(out, "Arquivos restaurados em " + to + "/: 3")) << out;
    // Without --to, and without --test-databases, restore has nothing to do, which is a usage
    // error and not a failed restore.
    EXPECT_EQ(Run("restore '" + zip + "'", &out), 2) << out;
    EXPECT_TRUE(Has(out, "--to")) << out;
}

TEST_F(VerifyRestoreTest, RestoreOnlyTakesTheEntriesThePatternSelects) {
    const std::string zip = dir / "c.zip";
    MakeZip(zip, "('Files/a.xml', 'a'), ('Files/sub/b.xml', 'b'), ('Files/c.txt', 'c'), ('BD/X0.bak', 'x'),"
                 "('home/ana/Docs/d.xml', 'd'), ('home/ana/Docs/e.txt', 'e')");
    // Entry names and the paths the office knows (/a.xml, /sub/b.xml, /home/ana/Docs/d.xml) both select.
    struct Case {
        std::vector<std::string> patterns;
        // These are paths below the target folder, without Files/, and must be written in sorted
        // order because the found files are sorted before comparing.
        std::vector<std::string> restored;
    } cases[] = {
        {{"BD"}, {"BD/X0.bak"}},
        {{"Files/"}, {"a.xml", "c.txt", "sub/b.xml"}},
        {{"*.xml"}, {"a.xml", "home/ana/Docs/d.xml", "sub/b.xml"}},
        {{"Files/c.txt"}, {"c.txt"}},
        {{"/home/ana/Docs"}, {"home/ana/Docs/d.xml", "home/ana/Docs/e.txt"}},
        {{"/home/ana/Docs/"}, {"home/ana/Docs/d.xml", "home/ana/Docs/e.txt"}},
        {{"/sub/b.xml", "/home/*/e.txt"}, {"home/ana/Docs/e.txt", "sub/b.xml"}},
        {{"nada*"}, {}},
        {{"/home/ana/Doc"}, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case restores into its own folder (so0, so1 and so on), so files from an earlier
        // case cannot be mistaken for its result.
        const std::string to = dir / ("so" + std::to_string(n++));
        std::string args;
        // The quotes keep the shell from expanding a star before the program sees it.
        for (const std::string &p : c.patterns)
            args += " --only '" + p + "'";
        std::string out;
        EXPECT_EQ(Run("restore '" + zip + "' --to '" + to + "'" + args, &out), c.restored.empty() ? 1 : 0)
            << args << "\n"
            << out;
        std::vector<std::string> files;
        // A run that selects nothing may leave no folder, and the iterator would throw on a
        // missing one.
        if (fs::exists(to))
            for (const auto &e : fs::recursive_directory_iterator(to))
                if (e.is_regular_file()) files.push_back(fs::relative(e.path(), to).string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.restored) << args;
        if (c.restored.empty()) {
            // The message is compared with the first pattern only, so a case that restores nothing
            // should have exactly one.
            EXPECT_TRUE(Has(out, "Nenhuma entrada do backup corresponde a --only " + c.patterns[0])) << out;
        }
    }
}

TEST_F(VerifyRestoreTest, TestRestoreOfRealDumpsTellsRestorableFromTruncated) {
    // Each database gets two tables and a view. The expected "2 tabela(s)" therefore also shows
    // that the view is not counted.
    for (const char *db : {"a/LOJA.FDB", "b/ERP.FDB"}) {
        fs::create_directories(fs::path(dir / db).parent_path());
        std::string out;
        ASSERT_EQ(
            rz::test::RunShell("printf \"%s\" \"CREATE DATABASE '" + dir / db +
                                   "' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;"
                                   " CREATE TABLE CLIENTES (ID INTEGER, NOME VARCHAR(60));"
                                   " CREATE TABLE NOTAS (ID INTEGER, VALOR NUMERIC(15,2));"
                                   " CREATE VIEW V_CLIENTES AS SELECT * FROM CLIENTES;"
                                   " INSERT INTO CLIENTES VALUES (1, 'Ana'); COMMIT;\" | isql-fb -q 2>&1",
                               &out),
            0)
            << out;
    }
    // The dump's name joins the database's name and its position in the list, from 0, and the
    // version picks the extension: LOJA with V3 gives LOJA0.bak, ERP with V2 gives ERP1.fbk. The
    // bar is inside the quotes, so the shell does not take it for a pipe.
    const std::string archive =
        Backup("--database '" + dir / "a/LOJA.FDB" + "|V3' --database '" + dir / "b/ERP.FDB" + "|V2'");
    std::string out;
    EXPECT_EQ(Run("restore '" + archive + "' --test-databases", &out), 0) << out;
    EXPECT_TRUE(Has(out, "BD/LOJA0.bak... restaurável (2 tabela(s))")) << out;
    EXPECT_TRUE(Has(out, "BD/ERP1.fbk... restaurável (2 tabela(s))")) << out;
    std::vector<std::string> left;
    // Only the top level is searched, because TMPDIR points at this folder.
    for (const auto &e : fs::directory_iterator(dir.Path()))
        if (e.path().filename().string().rfind("rz-teste-restauro-", 0) == 0) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<std::string>{}) << "the temporary databases are removed";

    // The same archive with the 3.0 dump cut to half its size (the archive itself is sound).
    const std::string cut = dir / "cortado.zip";
    // writestr computes a new CRC-32 for the shortened data, so the entry reads back without error
    // and the fault can show only when the dump itself is restored.
    WriteFile(dir / "cut.py",
              "import sys, zipfile\n"
              "src = zipfile.ZipFile(sys.argv[1])\n"
              "dst = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED)\n"
              "for i in src.infolist():\n"
              "    data = src.read(i)\n"
              "    dst.writestr(i.filename, data[: len(data) // 2] if i.filename.endswith('.bak') "
              "else data)\n"
              "dst.close()\n");
    ASSERT_EQ(
        rz::test::RunShell("python3 '" + dir / "cut.py" + "' '" + archive + "' '" + cut + "' 2>&1", &out), 0)
        << out;
    // Both options are given together: the dumps are tried and the files written in one run. One
    // bad dump makes the exit code 1, yet the other dump is still tested.
    EXPECT_EQ(Run("restore '" + cut + "' --test-databases --to '" + dir / "restaurado" + "'", &out), 1)
        << out;
    EXPECT_TRUE(Has(out, "BD/LOJA0.bak... NÃO restaurável: ")) << out;
    EXPECT_TRUE(Has(out, "BD/ERP1.fbk... restaurável (2 tabela(s))")) << out;
    EXPECT_TRUE(fs::exists(dir / "restaurado/BD/LOJA0.bak")) << "the files are restored as well";
}
