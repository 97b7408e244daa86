// The restore of the shared restore code: archives made by the real builder
// and archives crafted by Python's zipfile at test time (sizes and CRCs
// patched where a damaged or hostile archive is needed), restored into
// private folders and compared byte for byte.
#include "app/ArchiveContents.h"
#include "app/ArchiveRestore.h"
#include "engine/ArchiveCheck.h"
#include "engine/Compactar.h"
#include "support/SmallDisk.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace rz {
namespace {

using test::ReadFile;
using test::TTestDir;
using test::WriteFile;

// Each test fills `dir`, makes an archive there with Build or Python, restores it with Restore,
// then compares the returned summary, the recorded entries and the files on disk. GoogleTest makes
// a new fixture object for each TEST_F, so neither the folder nor the recorded entries pass from
// one test to the next.
class ArchiveRestoreTest : public ::testing::Test {
protected:
    // Our builder's archive of folders below `origem` (entry names relative to it).
    std::string Build(const std::vector<std::string> &folders,
                      const std::map<std::string, TCompactar::TOrigemAvulso> &originals = {}) {
        // The files must already be written below `origem`. With `dir/origem` as the base,
        // `dir/origem/P/a.txt` is stored as `P/a.txt`. Each call writes to the same `backup.zip`,
        // so a test that needs two built archives at once needs another path.
        TCompactar c;
        c.Arquivo = dir / "backup.zip";
        c.PastaBase = dir / "origem";
        // Tests that check the information file read it afterwards as `backup.inf` beside the
        // archive.
        c.GerarInf = true;
        for (const std::string &f : folders)
            c.Pastas.push_back(dir / ("origem/" + f));
        c.CaminhosOriginais = originals;
        c.PastaIndices = dir / "indices"; // the index must agree with every entry, folders too
        std::vector<std::string> errors;
        // Only messages of kind cmErro are collected; other kinds pass without failing the build.
        c.OnMensagem = [&](TCompactar &, TTipoMensagemCompactar kind, const std::string &text) {
            if (kind == cmErro) errors.push_back(text);
        };
        EXPECT_TRUE(c.Compactar());
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(c.AvisosReaproveitamento, std::vector<std::string>{});
        return c.Arquivo;
    }
    // A Python script run with the archive's path and the arguments.
    void Python(const std::string &script, const std::string &args) {
        // Each call overwrites the same script file. `args` goes into a shell line as it stands,
        // so callers put single quotes around each path themselves.
        WriteFile(dir / "script.py", script);
        std::string out;
        // `/` binds tighter than `+`, so the script's path is formed before the quotes are joined
        // on. `2>&1` brings Python's traceback into the failure text. ASSERT_EQ needs a function
        // returning void, and it leaves this helper, not the test that called it.
        ASSERT_EQ(test::RunShell("python3 '" + dir / "script.py" + "' " + args + " 2>&1", &out), 0) << out;
    }
    TRestoreResult Restore(const std::string &archive, const std::string &folder,
                           TRestoreOptions options = {}) {
        // `options` is a copy: the caller's object keeps its own values, and a `folder` or
        // `onEntry` set by the caller is replaced here.
        options.folder = folder;
        options.onEntry = [this](const TRestoredEntry &e) { entries.push_back(e); };
        // Cleared before each restore, so a test that restores several times in a loop can check
        // the count and index by position without seeing earlier results.
        entries.clear();
        return RestoreArchive(archive, options);
    }
    // Every name below a folder (relative, as bytes), folders with a trailing "/".
    static std::vector<std::string> Tree(const std::string &folder) {
        // The folder must exist, since the iterator throws on a missing one; a test that expects
        // an empty tree has to create the folder first.
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
        // Directory iteration has no fixed order, so the names are sorted by bytes to be
        // comparable with a literal list; `P/` comes before `P/cheia/`, and that before
        // `P/cheia/x.txt`.
        std::sort(names.begin(), names.end());
        return names;
    }
    static unsigned Mode(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
        // bits; with 0777 a set-user-ID bit that came back would go unseen.
        return st.st_mode & 07777;
    }

    TTestDir dir;
    // Holds the entries reported by the latest Restore, in the order they were reported.
    std::vector<TRestoredEntry> entries;
};

// Writes a zip whose entry "grande.bin" holds `actual` zero bytes (its true
// CRC-32) while both headers declare `declared` bytes.
const char *OversizeScript = R"PY(
import sys, zipfile
path, declared, actual, method = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
kind = zipfile.ZIP_DEFLATED if method == 'deflate' else zipfile.ZIP_STORED
with zipfile.ZipFile(path, 'w', kind) as z:
    z.writestr('pequeno.txt', b'0123456789')
    z.writestr('grande.bin', b'\0' * actual)
b = bytearray(open(path, 'rb').read())
name = b'grande.bin'
local = b.find(b'PK\x03\x04' + b'\0' * 0, 0)
while True:
    local = b.find(b'PK\x03\x04', local)
    if b[local + 30: local + 30 + len(name)] == name: break
    local += 4
b[local + 22: local + 26] = declared.to_bytes(4, 'little')
central = b.find(b'PK\x01\x02')
while b[central + 46: central + 46 + len(name)] != name:
    central = b.find(b'PK\x01\x02', central + 4)
b[central + 24: central + 28] = declared.to_bytes(4, 'little')
open(path, 'wb').write(b)
)PY";

// The script stores a sound 10-byte entry before the oversized one, so each case also shows that
// one failed entry does not spoil its neighbour. The CRC-32 matches the real data and both headers
// give the same size, which leaves the surplus bytes as the thing to detect.
TEST_F(ArchiveRestoreTest, AnEntryNeverWritesMoreThanTheCentralDirectoryDeclares) {
    struct Case {
        const char *what;
        const char *method;
        // `9 << 20` is 9437184 bytes declared against `12 << 20`, 12582912, really held; `1 << 20`
        // is 1048576 against 1000.
        std::int64_t declared, actual;
    } cases[] = {
        {"small deflated entry (inflated whole)", "deflate", 1000, 1 << 20},
        {"large deflated entry (streamed)", "deflate", 9 << 20, 12 << 20},
        {"stored entry", "store", 1000, 5000},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new archive and a new target for each case, so the tree compared at the end holds
        // nothing from the case before.
        const std::string zip = dir / ("grande" + std::to_string(n) + ".zip");
        const std::string to = dir / ("alvo" + std::to_string(n++));
        Python(OversizeScript, "'" + zip + "' " + std::to_string(c.declared) + " " +
                                   std::to_string(c.actual) + " " + c.method);
        const TRestoreResult r = Restore(zip, to);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.restored, 1);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.bytes, 10) << "only the restored entry's bytes count";
        // Must stop the test when the count differs, because entries[1] is read next.
        // `pequeno.txt` is written first, which puts `grande.bin` at index 1.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].outcome, TRestoreOutcome::Failed);
        // The message quotes the declared size, not the size found: the streamed case ends in
        // "(9437184 bytes)".
        EXPECT_EQ(entries[1].reason, "os dados passam do tamanho declarado no diretório central (" +
                                         std::to_string(c.declared) + " bytes)");
        EXPECT_EQ(Tree(to), std::vector<std::string>{"pequeno.txt"}) << "no file, no partial file";
    }
}

// The script searches from the end of the file, so it patches the headers of the last entry,
// `ruim.bin`. The CRC-32 field starts 14 bytes into a local header and 16 into a central one;
// flipping the same byte in both keeps the headers in agreement, so the mismatch shows against the
// data itself.
TEST_F(ArchiveRestoreTest, TheSummaryCountsOnlyTheBytesOfRestoredEntries) {
    // The second entry's CRC-32 is wrong in both headers: its data is read whole, then refused.
    Python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('bom.txt', b'0123456789')
    z.writestr('ruim.bin', bytes(range(256)) * 4000)
b = bytearray(open(sys.argv[1], 'rb').read())
for sig, at in ((b'PK\x03\x04', 14), (b'PK\x01\x02', 16)):
    i = b.rfind(sig)
    b[i + at] ^= 0xFF
open(sys.argv[1], 'wb').write(b)
)PY",
           "'" + dir / "crc.zip" + "'");
    const TRestoreResult r = Restore(dir / "crc.zip", dir / "alvo");
    EXPECT_EQ(r.restored, 1);
    EXPECT_EQ(r.failed, 1);
    // `ruim.bin` unpacks to 256 * 4000 = 1024000 bytes; had they been counted before the CRC was
    // compared, the sum would be 1024010.
    EXPECT_EQ(r.bytes, 10);
    EXPECT_EQ(Tree(dir / "alvo"), std::vector<std::string>{"bom.txt"});
}

// The first restore must fail as a whole: `a.txt` is one byte and would fit by itself, so an empty
// folder afterwards shows that space was checked before the first write.
TEST_F(ArchiveRestoreTest, TheTargetDiskMustHoldTheWholeSelectionBeforeAnythingIsWritten) {
    const std::string small = dir / "pequeno";
    fs::create_directories(small);
    test::TSmallDisk disk(small, 2 * 1024 * 1024);
    // Where the small disk can't be set up, the test is skipped rather than failed.
    if (!disk.Ready()) GTEST_SKIP() << "no small disk here";
    disk.LiftLimit();
    WriteFile(dir / "origem/P/a.txt", "a");
    // Random bytes don't shrink under deflate, so this entry exceeds the 2 MiB disk whether its
    // packed or unpacked size is counted.
    WriteFile(dir / "origem/P/grande.bin", test::RandomBytes(3 * 1024 * 1024));
    const std::string zip = Build({"P"});
    const TRestoreResult r = Restore(zip, small);
    // The message shows the target with a trailing "/", though it was passed without one.
    EXPECT_NE(r.error.find("Não há espaço em " + small + "/ para restaurar"), std::string::npos) << r.error;
    EXPECT_TRUE(fs::is_empty(small));
    // A selection that fits goes.
    TRestoreOptions only;
    // Selected by the name stored in the archive. The same archive now goes through on the same
    // disk, so the space check follows the selection and not the archive's full size.
    only.only = {"P/a.txt"};
    EXPECT_EQ(Restore(zip, small, only).restored, 1);
}

// The names go the whole way round: written to disk as raw bytes, stored by the builder, read by
// Python and by the archive check, then restored. This relies on a file system that accepts names
// that aren't valid UTF-8, as Linux's usual ones do.
TEST_F(ArchiveRestoreTest, NamesComeBackAsTheSameBytesWithTheUtf8FlagOnlyOnUtf8) {
    struct Case {
        std::string name;
        bool utf8Flag;
    } cases[] = {
        {"simples.txt", false},                 // ASCII needs no flag
        {"a\xC3\xA7\xC3\xA3o.txt", true},       // "ação" in UTF-8
        {"caf\xE9.txt", false},                 // "café" in Latin-1, from an old file server
        {"Relat\xF3rio \xE0 vista.doc", false}, // Latin-1 with a space
        {"meio\xC3(.txt", false},               // a broken UTF-8 sequence
    };
    // Each file holds its own name as content, so two names swapped or merged on the way would
    // show up when the contents are compared.
    for (const Case &c : cases)
        WriteFile(dir / ("origem/P/" + c.name), c.name);
    const std::string zip = Build({"P"});
    // How the names were stored: the UTF-8 flag and the raw bytes.
    WriteFile(dir / "flags.py", R"PY(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    utf8 = bool(i.flag_bits & 0x800)
    raw = i.filename.encode('utf-8' if utf8 else 'cp437')
    print(('1' if utf8 else '0') + raw.hex())
)PY");
    std::string out;
    // Without flag 0x800, zipfile decodes a name as cp437, which maps every byte to a character;
    // encoding it back the same way gives the stored bytes unchanged. Hex output keeps bytes such
    // as E9 from being altered while printing.
    ASSERT_EQ(test::RunShell("python3 '" + dir / "flags.py" + "' '" + zip + "'", &out), 0) << out;
    for (const Case &c : cases) {
        std::string hex;
        // `unsigned char` matters here: as a signed char, 0xE9 would be negative and `ch >> 4`
        // would index before the table. Unsigned, it gives digits[14] and digits[9], "e9".
        for (unsigned char ch : "P/" + c.name) {
            static const char *digits = "0123456789abcdef";
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        // The flag digit in front and the newline behind tie the match to one whole line:
        // `simples.txt` is looked for as "0502f73696d706c65732e747874" and a newline.
        EXPECT_NE(out.find((c.utf8Flag ? "1" : "0") + hex + "\n"), std::string::npos) << c.name << "\n"
                                                                                      << out;
    }
    // The information file agrees with the names stored.
    TArchiveCheckOptions check;
    check.infoFile = dir / "backup.inf";
    const TArchiveCheckResult sound = CheckZipArchive(zip, check);
    EXPECT_TRUE(sound.sound) << sound.reason;

    const TRestoreResult r = Restore(zip, dir / "alvo");
    EXPECT_EQ(r.restored, static_cast<int>(std::size(cases)));
    for (const Case &c : cases)
        EXPECT_EQ(ReadFile(dir / ("alvo/P/" + c.name)), c.name) << c.name;

    // Another tool's archive: Latin-1 bytes stored without the flag come back as they are.
    Python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('Docs/cafX.txt', b'x')
# zipfile writes any non-ASCII name as UTF-8: the Latin-1 byte goes in afterwards.
b = open(sys.argv[1], 'rb').read().replace(b'Docs/cafX.txt', b'Docs/caf\xe9.txt')
open(sys.argv[1], 'wb').write(b)
)PY",
           "'" + dir / "outra.zip" + "'");
    // Putting one byte in place of the "X" leaves the name's length unchanged, so the lengths and
    // offsets in the archive still hold. The replacement changes the name in the local header and
    // in the central directory alike.
    EXPECT_EQ(Restore(dir / "outra.zip", dir / "outra").restored, 1);
    EXPECT_EQ(ReadFile(dir / "outra/Docs/caf\xE9.txt"), "x");
    const TArchiveContents contents = ReadArchiveContents(dir / "outra.zip");
    ASSERT_EQ(contents.entries.size(), 1u);
    // The listing keeps the raw Latin-1 byte too, and shows the path with a leading "/" that the
    // stored name doesn't have.
    EXPECT_EQ(contents.entries[0].path, "/Docs/caf\xE9.txt");
}

TEST_F(ArchiveRestoreTest, PermissionBitsAndEmptyFoldersComeBack) {
    const std::string p = dir / "origem/P";
    WriteFile(p + "/script.sh", "#!/bin/sh\n");
    WriteFile(p + "/privado.txt", "p");
    WriteFile(p + "/suid", "s");
    // Two kinds of empty folder: one directly below P, and one whose parents hold nothing but the
    // next folder. `cheia` is the contrast, a folder that holds a file.
    fs::create_directories(p + "/vazia");
    fs::create_directories(p + "/funda/mais/ainda");
    fs::create_directories(p + "/cheia");
    WriteFile(p + "/cheia/x.txt", "x");
    // The modes are set once the contents are in place, because a new file's mode depends on the
    // process's umask and writing to a file can clear its set-user-ID bit.
    ASSERT_EQ(::chmod((p + "/script.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((p + "/privado.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((p + "/suid").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((p + "/vazia").c_str(), 0750), 0);
    const std::string zip = Build({"P"});
    TArchiveCheckOptions check;
    check.infoFile = dir / "backup.inf";
    EXPECT_TRUE(CheckZipArchive(zip, check).sound) << "folder entries stay out of the information file";
    // Each line is number=name|size, so the ten bytes of "#!/bin/sh" and its newline give "|10".
    // The count is 4 although the archive also carries `vazia` and `funda/mais/ainda`: folders get
    // neither a line nor a number.
    EXPECT_EQ(ReadFile(dir / "backup.inf"), "[files]\r\ncount=4\r\n1=P/privado.txt|1\r\n2=P/script.sh|10\r\n"
                                            "3=P/suid|1\r\n4=P/cheia/x.txt|1\r\n");

    const std::string to = dir / "alvo";
    const TRestoreResult r = Restore(zip, to);
    EXPECT_EQ(r.failed + r.refused, 0);
    EXPECT_EQ(Tree(to), (std::vector<std::string>{"P/", "P/cheia/", "P/cheia/x.txt", "P/funda/",
                                                  "P/funda/mais/", "P/funda/mais/ainda/", "P/privado.txt",
                                                  "P/script.sh", "P/suid", "P/vazia/"}));
    EXPECT_EQ(Mode(to + "/P/script.sh"), 0755u);
    EXPECT_EQ(Mode(to + "/P/privado.txt"), 0640u);
    // Stored from a file with mode 04755; the nine permission bits, 0755, return without the
    // 04000.
    EXPECT_EQ(Mode(to + "/P/suid"), 0755u) << "set-user-ID never comes back";
    EXPECT_EQ(Mode(to + "/P/vazia"), 0750u);
}

// Each case restores the same archive over its own folder of older files. Three names conflict
// each time, so the number of questions shows whether an answer was remembered.
TEST_F(ArchiveRestoreTest, ConflictsAreAskedAndAnsweredOnceForAll) {
    WriteFile(dir / "origem/P/a.txt", "novo a");
    WriteFile(dir / "origem/P/b.txt", "novo b");
    WriteFile(dir / "origem/P/c", "novo c");
    const std::string zip = Build({"P"});
    struct Case {
        const char *what;
        // The second member makes the answer stand for the conflicts that follow: with true one
        // question covers all three files, with false there are three questions.
        TConflictAnswer answer;
        int asked;
        std::map<std::string, std::string> after; // files of to/P
    } cases[] = {
        {"Substituir para todos",
         {TConflictChoice::Replace, true},
         1,
         {{"a.txt", "novo a"}, {"b.txt", "novo b"}, {"c", "novo c"}}},
        {"Pular",
         {TConflictChoice::Skip, false},
         3,
         {{"a.txt", "velho"}, {"b.txt", "velho"}, {"c", "velho"}}},
        {"Manter os dois para todos",
         {TConflictChoice::KeepBoth, true},
         1,
         {{"a.txt", "velho"},
          {"a (restaurado).txt", "velho"},
          {"a (restaurado 2).txt", "novo a"},
          {"b.txt", "velho"},
          {"b (restaurado).txt", "novo b"},
          {"c", "velho"},
          {"c (restaurado)", "novo c"}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string to = dir / ("alvo" + std::to_string(n++));
        for (const char *name : {"a.txt", "b.txt", "c"})
            WriteFile(to + "/P/" + name, "velho");
        // This name is already taken, so keeping both versions of `a.txt` has to move on to "a
        // (restaurado 2).txt". `b.txt` gets the plain suffix before its extension, and `c`, which
        // has no extension, gets it at the end.
        WriteFile(to + "/P/a (restaurado).txt", "velho");
        int asked = 0;
        std::vector<std::string> conflicts;
        TRestoreOptions options;
        options.askConflict = [&](const TRestoreConflict &conflict) {
            ++asked;
            conflicts.push_back(conflict.path + "|" + std::to_string(conflict.existingSize));
            return c.answer;
        };
        const TRestoreResult r = Restore(zip, to, options);
        EXPECT_EQ(asked, c.asked);
        // The size shown is that of the file already there: "velho" has 5 bytes, while "novo a"
        // has 6.
        EXPECT_EQ(conflicts.front(), "/P/a.txt|5");
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(to + "/P"))
            files[e.path().filename().string()] = ReadFile(e.path().string());
        // The extra "a (restaurado).txt" isn't listed in the expected files of the Skip and
        // Replace cases, so it is taken out before the comparison. In the KeepBoth case it stays,
        // which also proves that it wasn't overwritten.
        if (c.answer.choice == TConflictChoice::Skip) {
            files.erase("a (restaurado).txt");
            EXPECT_EQ(r.kept, 3);
        } else if (c.answer.choice == TConflictChoice::Replace) {
            files.erase("a (restaurado).txt");
            EXPECT_EQ(r.restored, 3);
        }
        EXPECT_EQ(files, c.after);
    }
    // Without a question, the fixed answer; a folder in the way is never replaced.
    const std::string to = dir / "pasta";
    // A folder now stands where the file `a.txt` should go. `b.txt` and `c` meet nothing and are
    // restored, which gives 2 restored and 1 failed.
    fs::create_directories(to + "/P/a.txt");
    TRestoreOptions replace;
    // Used when no askConflict is set.
    replace.conflicts = TConflictChoice::Replace;
    const TRestoreResult r = Restore(zip, to, replace);
    EXPECT_EQ(r.restored, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(fs::is_directory(to + "/P/a.txt"));
}

// The four entries cover the ways to a destination: a plain absolute path through a followed link,
// one through a refused link, a single file whose comment carries its real path, and a dump that
// has no path to return to.
TEST_F(ArchiveRestoreTest, InPlaceEachFileGoesBackToItsOwnPathAndOnlyTrustedLinksAreFollowed) {
    // Entry names are absolute paths without their "/": folders of this test's own folder.
    const std::string home = dir / "casa";
    // Drops the leading "/": `/tmp/t/casa` becomes `tmp/t/casa`, the form in which absolute paths
    // are stored as entry names.
    const std::string rel = home.substr(1);
    Python(R"PY(
import sys, zipfile
rel = sys.argv[2]
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(rel + '/Docs/a.txt', b'a')
    z.writestr(rel + '/Alheio/b.txt', b'b')
    i = zipfile.ZipInfo('Files/' + rel.replace('/', '_') + '_Fiscal/nota.xml')
    i.comment = ('/' + rel + '/Fiscal/nota.xml').encode()
    z.writestr(i, b'n')
    z.writestr('BD/LOJA0.bak', b'dump')
)PY",
           "'" + dir / "local.zip" + "' '" + rel + "'");
    // Docs is a link of this user to another folder: the office's own layout, followed.
    fs::create_directories(dir / "dados/Docs");
    // The folder has to exist before links can be made in it. `Fiscal` isn't created, so the
    // restore must make it.
    fs::create_directories(home);
    fs::create_directory_symlink(dir / "dados/Docs", home + "/Docs");
    // Alheio is a link of another user: never followed.
    fs::create_directories(dir / "outro");
    fs::create_directory_symlink(dir / "outro", home + "/Alheio");
    // Giving a link to another user needs root. Without root, Alheio stays the test user's own
    // link, so the checks on refusing it run only when this is true.
    const bool root = ::geteuid() == 0;
    if (root) {
        // lchown changes the owner of the link itself; chown would follow it and change the folder
        // `outro` instead.
        ASSERT_EQ(::lchown((home + "/Alheio").c_str(), 65534, 65534), 0);
    }

    TRestoreOptions options;
    options.target = TRestoreTarget::OriginalPlace;
    const TRestoreResult r = Restore(dir / "local.zip", "", options);
    EXPECT_EQ(r.error, "");
    // Read through the link's destination, which shows that the file went through the link and
    // didn't replace it with a real folder.
    EXPECT_EQ(ReadFile(dir / "dados/Docs/a.txt"), "a");
    EXPECT_EQ(ReadFile(home + "/Fiscal/nota.xml"), "n") << "a single file, by its path";
    std::map<std::string, TRestoredEntry> byName;
    // Looked up by entry name below, so the checks don't depend on the order of reporting; `at`
    // throws if an entry was never reported.
    for (const TRestoredEntry &e : entries)
        byName[e.name] = e;
    EXPECT_EQ(byName.at("BD/LOJA0.bak").outcome, TRestoreOutcome::Kept) << "a dump has no place of its own";
    if (root) {
        EXPECT_EQ(byName.at(rel + "/Alheio/b.txt").outcome, TRestoreOutcome::Failed);
        EXPECT_NE(byName.at(rel + "/Alheio/b.txt").reason.find("é um link de outro usuário e não é seguido"),
                  std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir / "outro"));
        // `a.txt` and `nota.xml`. The dump counts as kept and `b.txt` as failed, so neither adds
        // to this number.
        EXPECT_EQ(r.restored, 2);
    }
    // The restored files lie in `Docs` and `Fiscal`; `casa` is the deepest folder that holds both.
    EXPECT_EQ(r.folderToOpen, home);
}

TEST_F(ArchiveRestoreTest, ContentsShowThePathsTheOfficeKnowsGroupedByKind) {
    // A single file of a folder whose name has "_": the entry's comment says where it came from.
    WriteFile(dir / "origem/Files/srv_notas_2024/n.xml", "n");
    // No original path is registered for this file, so its path comes from the entry name, with
    // "_" read as "/": `srv_x/y.txt` is shown as `/srv/x/y.txt`.
    WriteFile(dir / "origem/Files/srv_x/y.txt", "y");
    WriteFile(dir / "origem/BD/LOJA0.bak", "dump");
    WriteFile(dir / "origem/BD/LOJA0.log", "log");
    WriteFile(dir / "fora/Docs/d.txt", "d");
    // Set up by hand instead of through Build, because one of the folders, `fora/Docs`, lies
    // outside the base folder.
    TCompactar c;
    c.Arquivo = dir / "backup.zip";
    c.PastaBase = dir / "origem";
    c.Pastas = {dir / "origem/BD", dir / "origem/Files", dir / "fora/Docs"};
    // The key is the path of the copy that gets archived; the value holds the file's real path and
    // its permission bits. Without the real path, the name alone would read as
    // `/srv/notas/2024/n.xml`.
    c.CaminhosOriginais = {{dir / "origem/Files/srv_notas_2024/n.xml", {"/srv/notas_2024/n.xml", 0755}}};
    ASSERT_TRUE(c.Compactar());
    const TArchiveContents contents = ReadArchiveContents(c.Arquivo);
    ASSERT_EQ(contents.error, "");
    std::vector<std::string> shown;
    // The expected order follows the kind, not the order of `Pastas`, where BD comes first. Within
    // BD the .bak is marked as a dump, while the .log beside it isn't.
    for (const TArchiveEntry &e : contents.entries)
        shown.push_back(EntryKindTitle(e.kind) + ": " + e.path + (e.dump ? " (cópia)" : ""));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Pastas: " + dir / "fora/Docs/d.txt", "Arquivos avulsos: /srv/notas_2024/n.xml",
                         "Arquivos avulsos: /srv/x/y.txt", "Bancos de dados: BD/LOJA0.bak (cópia)",
                         "Bancos de dados: BD/LOJA0.log"}));
    EXPECT_EQ(contents.fileCount, 5);
    // Index 1 is `n.xml`, second in the order checked just above.
    EXPECT_EQ(contents.entries[1].mode, 0755u)
        << "a single file keeps its own permission bits, not the copy's";

    // A comment that is not the entry's own path is not believed.
    Python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    i = zipfile.ZipInfo('Files/srv_x/y.txt')
    i.comment = b'/etc/passwd'
    z.writestr(i, b'y')
)PY",
           "'" + dir / "comentario.zip" + "'");
    const TArchiveContents hostile = ReadArchiveContents(dir / "comentario.zip");
    ASSERT_EQ(hostile.entries.size(), 1u);
    // `/etc/passwd` doesn't correspond to the entry name `Files/srv_x/y.txt`, so the path is taken
    // from the name.
    EXPECT_EQ(hostile.entries[0].path, "/srv/x/y.txt");
    // The slashes between folders become "_" while the one before the file name stays. A "_" that
    // was in a folder's name can't be told apart afterwards, which is why the entry's comment is
    // needed. A file directly below "/" has no folder part, and its name converts both ways.
    EXPECT_EQ(SingleFileEntryName("/srv/notas_2024/n.xml"), "Files/srv_notas_2024/n.xml");
    EXPECT_EQ(SingleFileEntryName("/raiz.txt"), "Files/raiz.txt");
    EXPECT_EQ(SingleFilePathFromEntryName("Files/raiz.txt"), "/raiz.txt");
}

// Read with "_" as "/", the first name becomes `a/../../fora/x.txt`. The second has a harmless
// name and a comment that climbs; the comment is ignored and the file lands at `b/c/y.txt`, so it
// counts as restored and not as refused.
TEST_F(ArchiveRestoreTest, APathThatLeavesTheTargetIsRefusedWhateverItsSpelling) {
    // "_" read as "/" must not make a ".." step; nor may a comment.
    Python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('Files/a_.._.._fora/x.txt', b'x')
    i = zipfile.ZipInfo('Files/b_c/y.txt')
    i.comment = b'/b/../../../y.txt'
    z.writestr(i, b'y')
    z.writestr('ok/z.txt', b'z')
)PY",
           "'" + dir / "passos.zip" + "'");
    // The target is one level below `alvo` on purpose: from `dentro`, the first name would end at
    // `alvo/fora/x.txt`, and the tree of `alvo` compared below would show it.
    const TRestoreResult r = Restore(dir / "passos.zip", dir / "alvo/dentro");
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(r.restored, 2);
    EXPECT_EQ(Tree(dir / "alvo"),
              (std::vector<std::string>{"dentro/", "dentro/b/", "dentro/b/c/", "dentro/b/c/y.txt",
                                        "dentro/ok/", "dentro/ok/z.txt"}));
}

// A cancel while gbak works ends gbak (a stand-in that would sleep for ten
// minutes) and leaves nothing: no new database, no hidden partial file, and
// the dumps after the one under test untried.
TEST_F(ArchiveRestoreTest, ACancelEndsGbakAndLeavesNoDatabase) {
    WriteFile(dir / "origem/BD/LOJA0.bak", "dump 0");
    WriteFile(dir / "origem/BD/LOJA1.bak", "dump 1");
    const std::string archive = Build({"BD"});
    const std::string program = dir / "programa";
    const std::string started = dir / "gbak-iniciado";
    // Writing the marker file tells the test that the program is running. `exec` then puts sleep
    // in the shell's own process, so ending that one process ends the wait and leaves no child
    // behind.
    WriteFile(program + "/fire/gbak", "#!/bin/sh\necho $$ > '" + started + "'\nexec sleep 600\n");
    ASSERT_EQ(::chmod((program + "/fire/gbak").c_str(), 0755), 0);
    std::atomic<bool> cancel{false};
    // Raises the flag once the marker exists, so the cancel arrives while the program runs and not
    // before it starts.
    const EventPump cancelOnceStarted = [&] {
        if (fs::exists(started)) cancel = true;
    };

    // Created beforehand because Tree can't list a folder that doesn't exist.
    fs::create_directories(dir / "novo");
    const TDatabaseRestore restore = RestoreDatabaseDump(archive, "BD/LOJA0.bak", dir / "novo/LOJA.FDB",
                                                         program, cancelOnceStarted, &cancel);
    EXPECT_FALSE(restore.restored);
    EXPECT_EQ(restore.reason, "cancelado pelo usuário");
    EXPECT_EQ(Tree(dir / "novo"), std::vector<std::string>{}) << "nothing of the new database is left";

    // Both must be reset before the second run: a marker left behind would trigger the cancel
    // before the program starts, and a flag still true would cancel at once.
    fs::remove(started);
    cancel = false;
    std::string error;
    std::vector<std::string> tried;
    const std::vector<TDumpTest> tests = TestDatabaseDumps(
        archive, program, error, cancelOnceStarted, [&](const std::string &entry) { tried.push_back(entry); },
        {}, &cancel);
    // A cancel isn't reported as an error of the whole run; it appears as the reason of the dump
    // that was under test.
    EXPECT_EQ(error, "");
    // The archive holds two dumps. The cancel comes during LOJA0, so there is one result, and
    // LOJA1 isn't even announced as tried.
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_FALSE(tests[0].restorable);
    EXPECT_EQ(tests[0].reason, "cancelado pelo usuário");
    EXPECT_EQ(tried, std::vector<std::string>{"BD/LOJA0.bak"});
}

} // namespace
} // namespace rz
