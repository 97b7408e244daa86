// The zip builder taking unchanged pieces from the previous archive: every
// archive is read back by unzip -t and Python's zipfile and compared byte for
// byte with the source folder, and a build that reuses must give exactly the
// archive a build without reuse gives.
#include "engine/ArchiveCheck.h"
#include "engine/Compactar.h"
#include "engine/zip/ArchiveIndex.h"
#include "support/SmallDisk.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;
using rz::test::ReadFile;
using rz::test::WriteFile;

namespace {

// Every build here cuts files at 65536 bytes, and the expected figures rest on that. The dump of
// 16 * kChunk gives 16 pieces, the photo of 100000 bytes gives two (65536 and 34464), and each
// smaller document is a single piece, so a change anywhere in it costs the whole file.
constexpr std::size_t kChunk = 64 * 1024;

// Empty when unzip -t accepts the archive and Python's zipfile reads every
// entry (CRC checked) with exactly the bytes of the file of the same name
// below the source folder, and every file there has its entry; else why not.
std::string ConfereComOrigem(const std::string &archive, const std::string &origem) {
    // The paths go to the shell between single quotes, so a path given here must not hold a quote
    // itself.
    if (rz::test::RunShell("unzip -tqq '" + archive + "' >/dev/null") != 0) return "unzip -t rejects it";
    // The script ends with status 0 even when it finds a difference. The verdict is the text it
    // prints: "ok", or the first reason found, which the caller hands on as the test's message.
    // Entry names are compared with paths relative to the second argument, so the archive must
    // have been built with that folder as its PastaBase.
    static const char *script = R"PY(
import os, sys, zipfile
arq, raiz = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(arq)
bad = z.testzip()
if bad: print("testzip: " + bad); sys.exit(0)
nomes = set()
for i in z.infolist():
    nomes.add(i.filename)
    with open(os.path.join(raiz, i.filename), "rb") as f:
        if z.read(i) != f.read(): print("bytes differ: " + i.filename); sys.exit(0)
for d, _, fs in os.walk(raiz):
    for f in fs:
        n = os.path.relpath(os.path.join(d, f), raiz)
        if n not in nomes: print("missing: " + n); sys.exit(0)
print("ok")
)PY";
    // Two levels up from dir/saida/backup-1.zip is the test's own folder. There the script is
    // outside the source folder, where it would be reported as missing from the archive, and it
    // outlives the removal of saida between cases, so one copy serves the whole test.
    const std::string py = fs::path(archive).parent_path().parent_path() / "confere.py";
    if (!fs::exists(py)) WriteFile(py, script);
    std::string out;
    rz::test::RunShell("python3 '" + py + "' '" + archive + "' '" + origem + "'", &out);
    return out == "ok\n" ? std::string() : out;
}

// The outcome of one build, copied out of the TCompactar before it is destroyed, so that a test
// can compare two builds after both builders are gone.
struct TBuild {
    bool ok = false;
    std::int32_t arquivos = 0, reaproveitados = 0;
    std::int64_t bytes = 0, bytesReaproveitados = 0;
    std::vector<std::string> avisos, erros;
};

// The members are public because the case tables hold functions that take a ZipReuseTest &. A
// test's class derives from this one, and C++ does not let it reach protected members through a
// reference to the base.
class ZipReuseTest : public ::testing::Test {
public:
    // Must stay declared before origem and indices: members are initialised in the order of
    // declaration, and both paths are made from it.
    rz::test::TTestDir dir;
    const std::string origem = dir / "origem";
    const std::string indices = dir / "cache/indices";

    // The office's folder: a dump of many chunks, documents, a photo that
    // does not compress (stored), an empty file.
    void CriarCorpus() {
        // Starts from an empty folder, so that files a former case added, renamed or changed do
        // not reach the next one. The archives and indexes are not touched here; the loops over
        // cases remove those themselves.
        fs::remove_all(origem);
        WriteFile(origem + "/BD/dados.fdb", test::OfficeText(16 * kChunk, 1));
        WriteFile(origem + "/Files/a.txt", test::OfficeText(30000, 2));
        WriteFile(origem + "/Files/b.txt", test::OfficeText(30000, 3));
        WriteFile(origem + "/Files/c.xml", test::OfficeText(5000, 4));
        WriteFile(origem + "/Files/foto.jpg", test::RandomBytes(100000, 5));
        WriteFile(origem + "/Files/vazio.txt", "");
        fs::create_directories(dir / "saida");
    }
    // The bytes CriarCorpus writes: 1048576 + 30000 + 30000 + 5000 + 100000 = 1213576. Keep both
    // in step, since the expected reuse is written as this sum less what a change costs. The empty
    // file adds no bytes and is not counted as reused either, which is why a full reuse is 5 files
    // and not 6.
    static constexpr std::int64_t kCorpus = 16 * kChunk + 30000 + 30000 + 5000 + 100000;

    TBuild Construir(const std::string &arquivo, const std::string &anterior, const std::string &pastaIndices,
                     const std::function<void(TCompactar &)> &ajuste = {}) {
        // Runs one build of the source folder with settings that are the same for each caller, so
        // two archives can differ only through the source, the previous archive, the index folder
        // or what ajuste changes. An empty anterior means there is no previous archive, and an
        // empty pastaIndices means no index is read or written.
        TBuild b;
        TCompactar c;
        c.Arquivo = arquivo;
        c.PastaBase = origem;
        c.Pastas = {origem + "/BD", origem + "/Files"};
        c.ChunkSize = kChunk;
        c.Threads = 2;
        c.GerarInf = true;
        c.ArquivoAnterior = anterior;
        c.PastaIndices = pastaIndices;
        // Keeps the error texts alone. The notes on reuse do not come through here: they are read
        // from AvisosReaproveitamento after the build. The function refers to b, which is declared
        // before the builder and so outlives it.
        c.OnMensagem = [&b](TCompactar &, TTipoMensagemCompactar tipo, const std::string &texto) {
            if (tipo == cmErro) b.erros.push_back(texto);
        };
        // Runs after all the settings above, so it can replace any of them, OnMensagem included. A
        // test that sets its own OnMensagem gets an empty erros.
        if (ajuste) ajuste(c);
        b.ok = c.Compactar();
        b.arquivos = c.ArquivosAdicionados;
        b.bytes = c.BytesAdicionados;
        b.reaproveitados = c.ArquivosReaproveitados;
        b.bytesReaproveitados = c.BytesReaproveitados;
        b.avisos = c.AvisosReaproveitamento;
        return b;
    }

    // The archive of the same folders built without anything from a previous one.
    std::string Referencia(const std::string &nome) {
        // Built from the source folder as it is at the moment of the call, so call it after the
        // change under test and before any other. It goes to a folder of its own, so the archive
        // it is compared with is not overwritten. The checks are EXPECT and not ASSERT because a
        // function that returns a value cannot use ASSERT.
        const std::string ref = dir / ("referencia/" + nome);
        fs::create_directories(fs::path(ref).parent_path());
        const TBuild b = Construir(ref, "", "");
        EXPECT_TRUE(b.ok);
        EXPECT_EQ(b.reaproveitados, 0);
        return ReadFile(ref);
    }

    // Descriptors of this process open on the file.
    static int DescritoresAbertos(const std::string &arquivo) {
        int n = 0;
        std::error_code ec;
        // The links in /proc/self/fd hold resolved paths, so the name is resolved before
        // comparing. The weak form also accepts a file that no longer exists, as when a case has
        // deleted the previous archive. A file deleted while open is not counted, because Linux
        // adds " (deleted)" to its link.
        const fs::path alvo = fs::weakly_canonical(arquivo, ec);
        for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
            // A descriptor can be closed by another thread between the listing and this read. The
            // error is then dropped and the entry does not count.
            std::error_code ec2;
            if (fs::read_symlink(e.path(), ec2) == alvo) ++n;
        }
        return n;
    }
};

// Changes n bytes from pos and keeps the file's size. XOR with a value other than zero cannot give
// the same byte back, so each byte in the range really differs; a range that passes the end of the
// file is cut there.
void MudarBytes(const std::string &caminho, std::size_t pos, std::size_t n) {
    std::string s = ReadFile(caminho);
    for (std::size_t i = pos; i < pos + n && i < s.size(); ++i)
        s[i] = static_cast<char>(s[i] ^ 0x5A);
    WriteFile(caminho, s);
}

// Puts the former modification time back after the change. With the size kept too, the file looks
// untouched to anything that compares only size and time, and the new bytes can be noticed only by
// reading them.
void ManterHora(const std::string &caminho, const std::function<void()> &mudanca) {
    const auto antes = fs::last_write_time(caminho);
    mudanca();
    fs::last_write_time(caminho, antes);
}

// ------------------------------------------------------------ change kinds

TEST_F(ZipReuseTest, EachKindOfChangeReusesExactlyTheUnchangedPiecesAndGivesTheSameArchive) {
    struct TCaso {
        const char *nome;
        std::function<void(const std::string &origem)> mudar;
        // Files whose pieces were all reused. A file reused in part is not counted: when one of
        // the dump's 16 chunks changes, the count falls from 5 to 4 although 15 chunks are still
        // taken.
        std::int32_t arquivosReaproveitados;
        // Source bytes, not compressed ones. The byte changed at 70000 of the photo lies in its
        // second piece, 65536 to 99999, so 34464 bytes are lost and 1213576 - 34464 = 1179112 are
        // reused.
        std::int64_t bytesReaproveitados;
    };
    const std::vector<TCaso> casos = {
        {"unchanged", [](const std::string &) {}, 5, kCorpus},
        {"content changed, same size and time",
         [](const std::string &o) {
             // The three bytes lie in a file of one piece, so all its 30000 bytes are compressed
             // again: 1213576 - 30000 = 1183576 are reused.
             ManterHora(o + "/Files/a.txt", [&] { MudarBytes(o + "/Files/a.txt", 100, 3); });
         },
         4, kCorpus - 30000},
        {"touched without change",
         [](const std::string &o) {
             fs::last_write_time(o + "/Files/a.txt",
                                 fs::last_write_time(o + "/Files/a.txt") + std::chrono::hours(3));
         },
         5, kCorpus},
        {"grown", [](const std::string &o) { WriteFile(o + "/Files/a.txt", test::OfficeText(31000, 2)); }, 4,
         kCorpus - 30000},
        {"shrunk", [](const std::string &o) { WriteFile(o + "/Files/b.txt", test::OfficeText(20000, 3)); }, 4,
         kCorpus - 30000},
        {"removed", [](const std::string &o) { fs::remove(o + "/Files/c.xml"); }, 4, kCorpus - 5000},
        {"added", [](const std::string &o) { WriteFile(o + "/Files/novo.txt", test::OfficeText(7000, 9)); },
         5, kCorpus},
        {"renamed and moved",
         [](const std::string &o) {
             // Full reuse is expected although no entry of the previous archive has the new name:
             // pieces have to be recognised by their content and not by the path of their file.
             fs::create_directories(o + "/Files/sub");
             fs::rename(o + "/Files/a.txt", o + "/Files/sub/renomeado.txt");
         },
         5, kCorpus},
        {"one chunk of the dump changed",
         [](const std::string &o) { MudarBytes(o + "/BD/dados.fdb", 5 * kChunk + 1000, 10); }, 4,
         kCorpus - std::int64_t(kChunk)},
        {"dump grown: its last chunk no longer ends it",
         [](const std::string &o) {
             // The bytes of the sixteenth chunk stay the same, but its piece was made as the one
             // that ends the deflate stream. With 5000 more bytes after it, it must be made again
             // as a piece that others can follow, so 15 chunks are reused and 65536 bytes are
             // lost.
             std::string s = ReadFile(o + "/BD/dados.fdb");
             WriteFile(o + "/BD/dados.fdb", s + test::OfficeText(5000, 7));
         },
         4, kCorpus - std::int64_t(kChunk)},
        {"photo changed in its second piece",
         [](const std::string &o) { MudarBytes(o + "/Files/foto.jpg", 70000, 4); }, 4,
         kCorpus - (100000 - std::int64_t(kChunk))},
    };
    for (const TCaso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Without this, the indexes and archives of the former case would still be there under the
        // same names.
        fs::remove_all(dir / "cache");
        fs::remove_all(dir / "saida");
        fs::remove_all(dir / "referencia");
        CriarCorpus();
        const std::string primeiro = dir / "saida/backup-1.zip";
        fs::create_directories(dir / "saida");
        const TBuild b1 = Construir(primeiro, "", indices);
        ASSERT_TRUE(b1.ok);
        // A first build has no previous archive, and that is not worth a note. The text after <<
        // is evaluated only when the check fails, so front() is not called on an empty list.
        EXPECT_TRUE(b1.avisos.empty()) << b1.avisos.front();
        ASSERT_TRUE(fs::exists(indices + "/backup-1.zip.idx"));

        // The previous archive is used through a copy elsewhere, as the cache keeps it:
        // its index is found by the file name.
        fs::create_directories(dir / "cache/anterior");
        fs::copy_file(primeiro, dir / "cache/anterior/backup-1.zip");
        // The change comes between the two builds, so backup-1.zip and its index describe the
        // former content.
        caso.mudar(origem);
        const std::string segundo = dir / "saida/backup-2.zip";
        const TBuild b2 = Construir(segundo, dir / "cache/anterior/backup-1.zip", indices);
        ASSERT_TRUE(b2.ok);
        EXPECT_TRUE(b2.avisos.empty()) << b2.avisos.front();
        EXPECT_TRUE(b2.erros.empty()) << b2.erros.front();
        EXPECT_EQ(b2.reaproveitados, caso.arquivosReaproveitados);
        EXPECT_EQ(b2.bytesReaproveitados, caso.bytesReaproveitados);
        EXPECT_EQ(ConfereComOrigem(segundo, origem), "");
        // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both archives on a
        // failure. The equality also needs compression to give the same bytes whichever of the two
        // threads makes a piece.
        EXPECT_TRUE(ReadFile(segundo) == Referencia("backup-2.zip")) << "differs from a build without reuse";
        EXPECT_EQ(DescritoresAbertos(dir / "cache/anterior/backup-1.zip"), 0);
    }
}

// ------------------------------------------------------------ a previous archive that cannot be trusted

// Flips one bit of a file at pos.
void InverterBit(const std::string &caminho, std::uint64_t pos) {
    std::string s = ReadFile(caminho);
    // On failure this leaves only this function and the test goes on with the file unchanged. It
    // also catches a position counted back from the end of a file that is too short, since the
    // unsigned subtraction wraps to a huge number.
    ASSERT_LT(pos, s.size());
    s[pos] = static_cast<char>(s[pos] ^ 0x10);
    WriteFile(caminho, s);
}

// A failed decoding is reported but does not stop the test, and what was decoded until then is
// returned.
zip::TArchiveIndex LerIndice(const std::string &caminho) {
    zip::TArchiveIndex indice;
    EXPECT_TRUE(zip::DecodeArchiveIndex(ReadFile(caminho), indice)) << caminho;
    return indice;
}

TEST_F(ZipReuseTest, ABitFlipInsideAReusedPieceHasThatPieceCompressedAgainAndTheRestReused) {
    CriarCorpus();
    const std::string primeiro = dir / "saida/backup-1.zip";
    ASSERT_TRUE(Construir(primeiro, "", indices).ok);
    // The compressed bytes of the dump's fourth chunk, found through the index.
    const zip::TArchiveIndex indice = LerIndice(indices + "/backup-1.zip.idx");
    const zip::TIndexPiece *alvo = nullptr;
    // All entries share one list of pieces, and each entry owns the run of pieceCount pieces from
    // firstPiece on. Offsets are counted within the file, so the dump's fourth chunk is the one at
    // 3 * 65536 = 196608.
    for (const zip::TIndexEntry &e : indice.entries)
        if (e.name == "BD/dados.fdb")
            for (std::uint32_t k = e.firstPiece; k < e.firstPiece + e.pieceCount; ++k)
                if (indice.pieces[k].rawOffset == 3 * kChunk) alvo = &indice.pieces[k];
    ASSERT_NE(alvo, nullptr);
    ASSERT_EQ(alvo->kind, zip::TPieceKind::deflate);
    // The middle of the compressed bytes belongs to this piece alone. The archive's size and
    // central directory stay as the index knows them, so the archive as a whole is still accepted
    // and the damage shows only when this piece is taken.
    InverterBit(primeiro, alvo->compOffset + alvo->compLength / 2);

    const std::string segundo = dir / "saida/backup-2.zip";
    const TBuild b = Construir(segundo, primeiro, indices);
    ASSERT_TRUE(b.ok);
    // One bad piece gives no note: it is compressed again from the source, and the other 1213576 -
    // 65536 = 1148040 bytes are still reused.
    EXPECT_TRUE(b.avisos.empty());
    EXPECT_EQ(b.reaproveitados, 4);
    EXPECT_EQ(b.bytesReaproveitados, kCorpus - std::int64_t(kChunk));
    EXPECT_EQ(ConfereComOrigem(segundo, origem), "");
    EXPECT_TRUE(ReadFile(segundo) == Referencia("backup-2.zip"));
}

TEST_F(ZipReuseTest, APreviousArchiveOrIndexThatCannotBeTrustedMeansNoReuseWithTheReason) {
    struct TCaso {
        const char *nome;
        // Spoils the previous archive or its index after the first build. It gets the fixture
        // because some cases need the index folder or another build.
        std::function<void(ZipReuseTest &t, const std::string &anterior)> estragar;
        std::string motivo; // the start of the one detail line
    };
    const std::vector<TCaso> casos = {
        {"truncated archive",
         [](ZipReuseTest &, const std::string &a) { fs::resize_file(a, fs::file_size(a) / 2); },
         "Backup anterior não confere com o seu índice (truncado ou alterado), compactação completa: "},
        {"a bit flip in the central directory",
         [](ZipReuseTest &, const std::string &a) { InverterBit(a, fs::file_size(a) - 40); },
         "Backup anterior não confere com o seu índice (truncado ou alterado), compactação completa: "},
        {"missing index",
         [](ZipReuseTest &t, const std::string &) { fs::remove(t.indices + "/backup-1.zip.idx"); },
         "Backup anterior sem índice, compactação completa: "},
        {"a bit flip in the index",
         [](ZipReuseTest &t, const std::string &) {
             const std::string i = t.indices + "/backup-1.zip.idx";
             InverterBit(i, fs::file_size(i) / 2);
         },
         "Índice do backup anterior danificado, compactação completa: "},
        {"an index an earlier version of the program wrote (sound, but of version 1)",
         [](ZipReuseTest &t, const std::string &) {
             const std::string i = t.indices + "/backup-1.zip.idx";
             std::string b = ReadFile(i);
             // The 8-byte mark, the 4-byte version and the 16-byte hash make 28 bytes, so a real
             // index is longer and the writes below stay inside it.
             ASSERT_GT(b.size(), 28u);
             b[8] = 1, b[9] = 0, b[10] = 0, b[11] = 0; // the version after the 8-byte mark
             // The hash at the end covers everything before it, so it is computed again after the
             // version is changed. With the old hash the index would be refused as damaged, and
             // the version would not be what is tested.
             const zip::THash128 h = zip::Hash128(b.data(), b.size() - 16);
             for (int k = 0; k < 8; ++k) {
                 // The hash is stored as two 64-bit halves, the low one first, each with its
                 // lowest byte first.
                 b[b.size() - 16 + k] = static_cast<char>(h.low >> (8 * k));
                 b[b.size() - 8 + k] = static_cast<char>(h.high >> (8 * k));
             }
             WriteFile(i, b);
         },
         "Índice do backup anterior feito por outra versão do programa, compactação completa: "},
        {"an empty index",
         [](ZipReuseTest &t, const std::string &) { WriteFile(t.indices + "/backup-1.zip.idx", ""); },
         "Índice do backup anterior danificado, compactação completa: "},
        {"the index of another archive under this one's name",
         [](ZipReuseTest &t, const std::string &) {
             ASSERT_TRUE(t.Construir(t.dir / "saida/outro.zip", "", t.indices).ok);
             // Takes the place of the right index. The file is sound in itself, but the archive
             // name recorded inside it is outro.zip.
             fs::rename(t.indices + "/outro.zip.idx", t.indices + "/backup-1.zip.idx");
         },
         "Índice do backup anterior pertence a outro arquivo, compactação completa: "},
        {"another archive of the same name in its place",
         [](ZipReuseTest &t, const std::string &a) {
             const std::string outro = t.dir / "outra-pasta/backup-1.zip";
             fs::create_directories(t.dir / "outra-pasta");
             // One more file makes an archive that is valid but not the one the index describes.
             // It is removed again after the build, so that the source matches what the second
             // archive and the reference are checked against.
             WriteFile(t.origem + "/Files/extra.txt", "mais um");
             // Built without an index folder: with one, this build would write its own
             // backup-1.zip.idx over the index it must disagree with.
             ASSERT_TRUE(t.Construir(outro, "", "").ok);
             fs::remove(t.origem + "/Files/extra.txt");
             fs::copy_file(outro, a, fs::copy_options::overwrite_existing);
         },
         "Backup anterior não confere com o seu índice (truncado ou alterado), compactação completa: "},
        {"a rar archive",
         [](ZipReuseTest &, const std::string &a) {
             // The length is given because the signature ends in a zero byte, where a string made
             // from the bare literal would stop.
             WriteFile(a, std::string("Rar!\x1a\x07\x01\x00", 8) + test::RandomBytes(5000, 3));
         },
         "Backup anterior não é um arquivo zip, compactação completa: "},
        {"missing archive", [](ZipReuseTest &, const std::string &a) { fs::remove(a); },
         "Backup anterior não encontrado, compactação completa: "},
    };
    for (const TCaso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(dir / "cache");
        fs::remove_all(dir / "saida");
        fs::remove_all(dir / "referencia");
        CriarCorpus();
        const std::string primeiro = dir / "saida/backup-1.zip";
        fs::create_directories(dir / "saida");
        ASSERT_TRUE(Construir(primeiro, "", indices).ok);
        caso.estragar(*this, primeiro);
        const std::string segundo = dir / "saida/backup-2.zip";
        const TBuild b = Construir(segundo, primeiro, indices);
        ASSERT_TRUE(b.ok);
        EXPECT_TRUE(b.erros.empty()) << b.erros.front();
        // A damaged or foreign index is named too.
        const std::string indice =
            caso.motivo.rfind("Índice", 0) == 0 ? " (" + indices + "/backup-1.zip.idx)" : "";
        // The whole list is compared, so a second note would fail too: the first reason found ends
        // the attempt to reuse, and nothing more is said.
        EXPECT_EQ(b.avisos, std::vector<std::string>{caso.motivo + primeiro + indice});
        EXPECT_EQ(b.reaproveitados, 0);
        EXPECT_EQ(b.bytesReaproveitados, 0);
        EXPECT_EQ(ConfereComOrigem(segundo, origem), "");
        EXPECT_TRUE(ReadFile(segundo) == Referencia("backup-2.zip"));
        // The new archive's index is written all the same.
        EXPECT_TRUE(fs::exists(indices + "/backup-2.zip.idx"));
        EXPECT_EQ(DescritoresAbertos(primeiro), 0);
    }
}

// A piece is marked in the index as decoded when it is made; a reused piece
// keeps the mark the previous archive's index gives it (here cleared, as an
// index whose pieces were never decoded would have it), so that the read-back
// of a copy proves by their hash exactly the pieces known to decode.
TEST_F(ZipReuseTest, APieceDecodedWhenMadeKeepsItsMarkWhereItIsReused) {
    CriarCorpus();
    const std::string primeiro = dir / "saida/backup-1.zip";
    ASSERT_TRUE(Construir(primeiro, "", indices).ok);
    zip::TArchiveIndex indice1 = LerIndice(indices + "/backup-1.zip.idx");
    int comprimidas = 0;
    for (zip::TIndexPiece &p : indice1.pieces) {
        if (p.kind != zip::TPieceKind::deflate) continue;
        ++comprimidas;
        EXPECT_TRUE(p.verified) << p.rawOffset;
        // The mark is cleared in memory here and reaches the second build through
        // RewriteArchiveIndex. The archive itself is not touched, so its pieces can still be
        // reused.
        p.verified = false;
    }
    // With a single compressed piece, the change below would leave no reused one to show that a
    // cleared mark is carried over.
    ASSERT_GT(comprimidas, 1);
    std::string motivo;
    ASSERT_TRUE(zip::RewriteArchiveIndex(indices, indice1, motivo)) << motivo;

    // Touches only the dump's sixth chunk, from 327680 on, so exactly one deflate piece is made in
    // the second build.
    MudarBytes(origem + "/BD/dados.fdb", 5 * kChunk + 1000, 10);
    const std::string segundo = dir / "saida/backup-2.zip";
    const TBuild b = Construir(segundo, primeiro, indices);
    ASSERT_TRUE(b.ok);
    const zip::TArchiveIndex indice2 = LerIndice(indices + "/backup-2.zip.idx");
    int conhecidas = 0;
    for (const zip::TIndexEntry &e : indice2.entries)
        for (std::uint32_t k = e.firstPiece; k < e.firstPiece + e.pieceCount; ++k) {
            const zip::TIndexPiece &p = indice2.pieces[k];
            if (p.kind != zip::TPieceKind::deflate) continue;
            conhecidas += p.verified;
            // Only the chunk compressed again was decoded in this build.
            EXPECT_EQ(p.verified, e.name == "BD/dados.fdb" && p.rawOffset == 5 * kChunk)
                << e.name << " " << p.rawOffset;
        }
    EXPECT_EQ(conhecidas, 1);
    TArchiveCheckOptions options;
    options.indexFolder = indices;
    options.knownByHash = true;
    const TArchiveCheckResult leitura = CheckZipArchive(segundo, options);
    ASSERT_TRUE(leitura.sound) << leitura.reason;
    EXPECT_FALSE(leitura.throughLibzip);
    // The one marked piece is accepted by its hash. The reused ones, whose marks were cleared, do
    // not count here even though their hashes are in the index as well.
    EXPECT_EQ(leitura.piecesByHash, 1);
}

TEST_F(ZipReuseTest, ThePreviousArchiveBeingTheOutputFileIsNeverRead) {
    CriarCorpus();
    const std::string arquivo = dir / "saida/backup.zip";
    ASSERT_TRUE(Construir(arquivo, "", indices).ok);
    // The same path, and another name (hard link) of the same file.
    const std::string link = dir / "saida/link.zip";
    for (const std::string &anterior : {arquivo, link}) {
        SCOPED_TRACE(anterior);
        fs::remove(link);
        // Made again for each round: if a build puts a new file at the path, an older link would
        // go on naming the former file and the two names would no longer be one file.
        fs::create_hard_link(arquivo, link);
        // Gives the link's name an index of its own, so that a missing index cannot be the reason
        // for the refusal.
        fs::copy_file(indices + "/backup.zip.idx", indices + "/link.zip.idx",
                      fs::copy_options::overwrite_existing);
        const TBuild b = Construir(arquivo, anterior, indices);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.avisos,
                  std::vector<std::string>{
                      "Backup anterior é o próprio arquivo a gerar, compactação completa: " + anterior});
        EXPECT_EQ(b.bytesReaproveitados, 0);
        EXPECT_EQ(ConfereComOrigem(arquivo, origem), "");
    }
}

TEST_F(ZipReuseTest, WithoutIndexFolderNothingIsReusedOrWrittenAndRarBuildsIgnoreReuse) {
    CriarCorpus();
    const std::string primeiro = dir / "saida/backup-1.zip";
    ASSERT_TRUE(Construir(primeiro, "", indices).ok);
    const TBuild semPasta = Construir(dir / "saida/backup-2.zip", primeiro, "");
    ASSERT_TRUE(semPasta.ok);
    EXPECT_EQ(semPasta.bytesReaproveitados, 0);
    // A previous archive was given, yet with no index folder reuse is simply off, and that is not
    // reported.
    EXPECT_TRUE(semPasta.avisos.empty());
    EXPECT_FALSE(fs::exists(indices + "/backup-2.zip.idx"));

    // A rar build with the same settings: the archiver alone, no index.
    const std::string programa = dir / "programa";
    fs::create_directories(programa);
    fs::copy_file(fs::path(RZ_TESTS_DIR) / "fixtures" / "fake-rar.sh", programa + "/rar");
    // The execute bit is added to the permissions the copy has, in case the copied script lacks
    // it; the builder has to be able to run it.
    fs::permissions(programa + "/rar", fs::perms::owner_all, fs::perm_options::add);
    const TBuild rar = Construir(dir / "saida/backup-3.rar", primeiro, indices, [&](TCompactar &c) {
        c.Formato = 1;
        c.PastaPrograma = programa;
    });
    EXPECT_TRUE(rar.ok);
    EXPECT_EQ(rar.reaproveitados, 0);
    EXPECT_EQ(rar.bytesReaproveitados, 0);
    EXPECT_TRUE(rar.avisos.empty());
    EXPECT_FALSE(fs::exists(indices + "/backup-3.rar.idx"));
    // Counts the entries of the folder: backup-1's index is still the only one after the two
    // builds that must not write any.
    EXPECT_EQ(std::distance(fs::directory_iterator(indices), fs::directory_iterator()), 1);
}

// More than 65,535 entries: the end records of the archive are the ZIP64 ones,
// which the index writer reads to find every entry's data.
TEST_F(ZipReuseTest, AnArchiveWithMoreThan65535EntriesIsIndexedAndReused) {
    // 66 folders of 1000 files make 66000 entries, more than the 16-bit count in a zip's ordinary
    // end record can hold.
    for (int d = 0; d < 66; ++d) {
        fs::create_directories(origem + "/muitos/" + std::to_string(d));
        for (int i = 0; i < 1000; ++i) {
            const std::string n = origem + "/muitos/" + std::to_string(d) + "/" + std::to_string(i) + ".txt";
            const int fd = open(n.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            // Each file holds its own path, so no two files are alike and none is empty. An empty
            // one would not count as reused, and the 66000 expected below would not be reached.
            ASSERT_EQ(write(fd, n.data(), n.size()), ssize_t(n.size()));
            close(fd);
        }
    }
    fs::create_directories(dir / "saida");
    const auto muitos = [](TCompactar &c) {
        c.Pastas = {c.PastaBase + "/muitos"};
        c.GerarInf = false;
    };
    const std::string primeiro = dir / "saida/backup-1.zip";
    const TBuild b1 = Construir(primeiro, "", indices, muitos);
    ASSERT_TRUE(b1.ok);
    ASSERT_TRUE(b1.avisos.empty()) << b1.avisos.front();
    EXPECT_EQ(LerIndice(indices + "/backup-1.zip.idx").entries.size(), 66000u);
    const std::string segundo = dir / "saida/backup-2.zip";
    const TBuild b2 = Construir(segundo, primeiro, indices, muitos);
    ASSERT_TRUE(b2.ok);
    EXPECT_TRUE(b2.avisos.empty()) << b2.avisos.front();
    EXPECT_EQ(b2.reaproveitados, 66000);
    EXPECT_EQ(b2.bytesReaproveitados, b2.bytes);
    EXPECT_EQ(ConfereComOrigem(segundo, origem), "");
    // Nothing changed between the two builds, so the first archive, itself built without reuse,
    // serves as the reference.
    EXPECT_TRUE(ReadFile(segundo) == ReadFile(primeiro));
}

// ------------------------------------------------------------ cancel and failures

TEST_F(ZipReuseTest, CancelDuringABuildThatReusesLeavesNoArchiveAndNoIndex) {
    // 300000 bytes are four chunks of 65536 and a rest of 37856, so the six files make 30 pieces
    // and the cancel comes while work is left.
    for (int i = 0; i < 6; ++i)
        WriteFile(origem + "/Files/f" + std::to_string(i) + ".txt", test::OfficeText(300000, 20 + i));
    fs::create_directories(dir / "saida");
    const std::string primeiro = dir / "saida/backup-1.zip";
    ASSERT_TRUE(
        Construir(primeiro, "", indices, [](TCompactar &c) { c.Pastas = {c.PastaBase + "/Files"}; }).ok);
    const std::string segundo = dir / "saida/backup-2.zip";
    int progresso = 0, depoisDoCancel = 0;
    const TBuild b = Construir(segundo, primeiro, indices, [&](TCompactar &c) {
        c.Pastas = {c.PastaBase + "/Files"};
        // Replaces the function Construir had set. Its counters are the test's own variables, so
        // they stay valid after this adjusting function has returned.
        c.OnMensagem = [&](TCompactar &s, TTipoMensagemCompactar tipo, const std::string &) {
            // Looked at before the flag is set below, so the message that asks for the cancel is
            // not counted among those that follow it.
            if (s.CancelarZip) ++depoisDoCancel;
            if (tipo == cmProgresso && ++progresso == 20) s.CancelarZip = true;
        };
    });
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(progresso, 20);      // the cancel was asked for, and no report followed it
    EXPECT_LT(depoisDoCancel, 50); // stops within a few reports
    EXPECT_FALSE(fs::exists(segundo));
    std::vector<std::string> saida;
    for (const auto &e : fs::directory_iterator(dir / "saida"))
        saida.push_back(e.path().filename().string());
    std::sort(saida.begin(), saida.end());
    // The list is compared in full, so a temporary file left by the cancelled build would fail it
    // as well.
    EXPECT_EQ(saida, (std::vector<std::string>{"backup-1.inf", "backup-1.zip"}));
    EXPECT_FALSE(fs::exists(indices + "/backup-2.zip.idx"));
    // A worker may still be ending its piece: the previous archive is closed once it has.
    for (int i = 0; i < 100 && DescritoresAbertos(primeiro) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(DescritoresAbertos(primeiro), 0);
}

TEST_F(ZipReuseTest, DiskFullDuringABuildThatReusesGivesTheErrorAndLeavesNothingBehind) {
    // Random bytes do not compress, so the archive needs about 3 MiB of disk whether its pieces
    // are made or reused.
    WriteFile(origem + "/Files/midia.bin", test::RandomBytes(3 * 1024 * 1024, 11));
    WriteFile(origem + "/Files/texto.txt", test::OfficeText(10000, 1));
    fs::create_directories(dir / "saida");
    const std::string primeiro = dir / "saida/backup-1.zip";
    const auto soFiles = [](TCompactar &c) { c.Pastas = {c.PastaBase + "/Files"}; };
    ASSERT_TRUE(Construir(primeiro, "", indices, soFiles).ok);

    const std::string cheio = dir / "cheio";
    fs::create_directories(cheio);
    test::TSmallDisk disco(cheio);
    ASSERT_TRUE(disco.Ready());
    const std::string segundo = cheio + "/backup-2.zip";
    const TBuild b = Construir(segundo, primeiro, indices, soFiles);
    // The limit is there for the build alone; the checks and the cleaning up run without it.
    disco.LiftLimit();
    EXPECT_FALSE(b.ok);
    EXPECT_GT(b.bytesReaproveitados, 0); // it was reusing when the disk filled
    // The first error gives the archive and the cause, the second says that the whole step failed.
    // Only the start of the first is compared, because the cause after it is not fixed by the
    // test.
    ASSERT_EQ(b.erros.size(), 2u);
    EXPECT_EQ(b.erros[0].rfind("*Erro ao gravar o arquivo compactado " + segundo + ": ", 0), 0u)
        << b.erros[0];
    EXPECT_EQ(b.erros[1], "*Erro ao compactar os arquivos!");
    // Neither a partial archive nor an information file stays on the full disk.
    EXPECT_TRUE(fs::is_empty(cheio));
    EXPECT_FALSE(fs::exists(indices + "/backup-2.zip.idx"));
    EXPECT_EQ(DescritoresAbertos(primeiro), 0);
}

// An index that cannot be written is told; the archive is made all the same.
TEST_F(ZipReuseTest, AnIndexFolderThatCannotBeMadeIsToldAndTheArchiveIsKept) {
    CriarCorpus();
    // An ordinary file stands where a folder is needed, so making the index folder fails whatever
    // rights the user has. Taking away write permission would not stop a test run as root.
    WriteFile(dir / "cache/arquivo-comum", "não é uma pasta");
    const std::string arquivo = dir / "saida/backup-1.zip";
    const TBuild b = Construir(arquivo, "", dir / "cache/arquivo-comum/indices");
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.avisos.size(), 1u);
    EXPECT_EQ(b.avisos[0].rfind("Não foi possível gravar o índice do backup " + arquivo + ": ", 0), 0u)
        << b.avisos[0];
    EXPECT_EQ(ConfereComOrigem(arquivo, origem), "");
}

// ------------------------------------------------------------ the index folder

TEST_F(ZipReuseTest, TheIndexFolderIsPrivateAndKeepsTheNewestFourIndexes) {
    CriarCorpus();
    std::string anterior;
    for (int i = 1; i <= 6; ++i) {
        const std::string arquivo = dir / ("saida/backup-" + std::to_string(i) + ".zip");
        // A new seed each round gives this file new content, so one file is compressed again and
        // the five others with content come from the archive of the round before.
        WriteFile(origem + "/Files/rodada.txt", test::OfficeText(3000, 100 + i));
        const TBuild b = Construir(arquivo, anterior, indices);
        ASSERT_TRUE(b.ok);
        EXPECT_TRUE(b.avisos.empty()) << b.avisos.front();
        if (i > 1) {
            EXPECT_EQ(b.reaproveitados, 5); // all but the file of the round
        }
        anterior = arquivo;
    }
    std::vector<std::string> nomes;
    for (const auto &e : fs::directory_iterator(indices)) {
        nomes.push_back(e.path().filename().string());
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    }
    std::sort(nomes.begin(), nomes.end());
    // Indexes 1 and 2 have gone by the sixth build. The index of the latest archive is among those
    // kept, so each round could still reuse from the one before it.
    EXPECT_EQ(nomes, (std::vector<std::string>{"backup-3.zip.idx", "backup-4.zip.idx", "backup-5.zip.idx",
                                               "backup-6.zip.idx"}));
    // The folders made for the indexes are private.
    for (const std::string &pasta : {indices, dir / "cache"}) {
        struct stat st;
        ASSERT_EQ(stat(pasta.c_str(), &st), 0);
        // The test makes neither folder itself; both come from the first build, so the parent
        // folder has to be made private as well as the index folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << pasta;
    }

    // What the index says of an entry.
    const zip::TArchiveIndex indice = LerIndice(indices + "/backup-6.zip.idx");
    EXPECT_EQ(indice.archiveName, "backup-6.zip");
    EXPECT_EQ(indice.archiveSize, fs::file_size(dir / "saida/backup-6.zip"));
    // The six files of CriarCorpus and rodada.txt. The empty file has an entry too, although it
    // has no bytes to reuse.
    ASSERT_EQ(indice.entries.size(), 7u);
    for (const zip::TIndexEntry &e : indice.entries) {
        SCOPED_TRACE(e.name);
        const std::string bytes = ReadFile(origem + "/" + e.name);
        EXPECT_EQ(e.size, std::int64_t(bytes.size()));
        struct stat fonte;
        ASSERT_EQ(stat((origem + "/" + e.name).c_str(), &fonte), 0);
        EXPECT_EQ(e.mtime, fonte.st_mtime);
        // For a file of at most one chunk, the entry's hash is that of its whole content. For the
        // dump and the photo only the hashes of the pieces, below, are checked.
        if (e.size <= std::int64_t(kChunk)) {
            EXPECT_TRUE(e.hash == zip::Hash128(bytes.data(), bytes.size()));
        }
        // Where the next piece must begin. The photo's pieces begin at 0 and 65536, and the second
        // ends at 65536 + 34464 = 100000, the file's size, so it alone is marked last. For the
        // empty file the sum stays 0.
        std::uint64_t bruto = 0;
        for (std::uint32_t k = e.firstPiece; k < e.firstPiece + e.pieceCount; ++k) {
            const zip::TIndexPiece &p = indice.pieces[k];
            EXPECT_EQ(p.rawOffset, bruto);
            EXPECT_TRUE(p.hash == zip::Hash128(bytes.data() + p.rawOffset, p.rawLength));
            EXPECT_EQ(p.last, p.rawOffset + p.rawLength == bytes.size());
            bruto += p.rawLength;
        }
        EXPECT_EQ(bruto, bytes.size());
    }
}

} // namespace
