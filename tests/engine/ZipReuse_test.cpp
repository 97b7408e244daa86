// The zip builder taking unchanged pieces from the previous archive: every
// archive is read back by unzip -t and Python's zipfile and compared byte for
// byte with the source folder, and a build that reuses must give exactly the
// archive a build without reuse gives.
#include "engine/Compactar.h"
#include "engine/zip/ArchiveIndex.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;
using rz::test::ReadFile;
using rz::test::WriteFile;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Text that compresses like office documents and database pages do.
std::string Texto(std::size_t size, unsigned seed) {
    static const char *palavras[] = {"nota ",   "fiscal ",  "cliente ",   "<item>",
                                     "</item>", "valor=",   "1234,56 ",   "Rua das Flores ",
                                     "\n",      "produto ", "quantidade "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size)
        s += palavras[rng() % 11];
    s.resize(size);
    return s;
}

// Bytes that do not compress (photos).
std::string Aleatorio(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(size, '\0');
    for (char &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Empty when unzip -t accepts the archive and Python's zipfile reads every
// entry (CRC checked) with exactly the bytes of the file of the same name
// below the source folder, and every file there has its entry; else why not.
std::string ConfereComOrigem(const std::string &archive, const std::string &origem) {
    if (rz::test::RunShell("unzip -tqq '" + archive + "' >/dev/null") != 0) return "unzip -t rejects it";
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
    const std::string py = fs::path(archive).parent_path().parent_path() / "confere.py";
    if (!fs::exists(py)) WriteFile(py, script);
    std::string out;
    rz::test::RunShell("python3 '" + py + "' '" + archive + "' '" + origem + "'", &out);
    return out == "ok\n" ? std::string() : out;
}

struct TBuild {
    bool ok = false;
    std::int32_t arquivos = 0, reaproveitados = 0;
    std::int64_t bytes = 0, bytesReaproveitados = 0;
    std::vector<std::string> avisos, erros;
};

class ZipReuseTest : public ::testing::Test {
protected:
    rz::test::TTestDir dir;
    const std::string origem = dir / "origem";
    const std::string indices = dir / "cache/indices";

    // The office's folder: a dump of many chunks, documents, a photo that
    // does not compress (stored), an empty file.
    void CriarCorpus() {
        fs::remove_all(origem);
        WriteFile(origem + "/BD/dados.fdb", Texto(16 * kChunk, 1));
        WriteFile(origem + "/Files/a.txt", Texto(30000, 2));
        WriteFile(origem + "/Files/b.txt", Texto(30000, 3));
        WriteFile(origem + "/Files/c.xml", Texto(5000, 4));
        WriteFile(origem + "/Files/foto.jpg", Aleatorio(100000, 5));
        WriteFile(origem + "/Files/vazio.txt", "");
    }
    static constexpr std::int64_t kCorpus = 16 * kChunk + 30000 + 30000 + 5000 + 100000;

    TBuild Construir(const std::string &arquivo, const std::string &anterior, const std::string &pastaIndices,
                     const std::function<void(TCompactar &)> &ajuste = {}) {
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
        c.OnMensagem = [&b](TCompactar &, TTipoMensagemCompactar tipo, const std::string &texto) {
            if (tipo == cmErro) b.erros.push_back(texto);
        };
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
        const fs::path alvo = fs::weakly_canonical(arquivo, ec);
        for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code ec2;
            if (fs::read_symlink(e.path(), ec2) == alvo) ++n;
        }
        return n;
    }
};

void MudarBytes(const std::string &caminho, std::size_t pos, std::size_t n) {
    std::string s = ReadFile(caminho);
    for (std::size_t i = pos; i < pos + n && i < s.size(); ++i)
        s[i] = static_cast<char>(s[i] ^ 0x5A);
    WriteFile(caminho, s);
}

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
        std::int32_t arquivosReaproveitados;
        std::int64_t bytesReaproveitados;
    };
    const std::vector<TCaso> casos = {
        {"unchanged", [](const std::string &) {}, 5, kCorpus},
        {"content changed, same size and time",
         [](const std::string &o) {
             ManterHora(o + "/Files/a.txt", [&] { MudarBytes(o + "/Files/a.txt", 100, 3); });
         },
         4, kCorpus - 30000},
        {"touched without change",
         [](const std::string &o) {
             fs::last_write_time(o + "/Files/a.txt",
                                 fs::last_write_time(o + "/Files/a.txt") + std::chrono::hours(3));
         },
         5, kCorpus},
        {"grown", [](const std::string &o) { WriteFile(o + "/Files/a.txt", Texto(31000, 2)); }, 4,
         kCorpus - 30000},
        {"shrunk", [](const std::string &o) { WriteFile(o + "/Files/b.txt", Texto(20000, 3)); }, 4,
         kCorpus - 30000},
        {"removed", [](const std::string &o) { fs::remove(o + "/Files/c.xml"); }, 4, kCorpus - 5000},
        {"added", [](const std::string &o) { WriteFile(o + "/Files/novo.txt", Texto(7000, 9)); }, 5, kCorpus},
        {"renamed and moved",
         [](const std::string &o) {
             fs::create_directories(o + "/Files/sub");
             fs::rename(o + "/Files/a.txt", o + "/Files/sub/renomeado.txt");
         },
         5, kCorpus},
        {"one chunk of the dump changed",
         [](const std::string &o) { MudarBytes(o + "/BD/dados.fdb", 5 * kChunk + 1000, 10); }, 4,
         kCorpus - std::int64_t(kChunk)},
        {"dump grown: its last chunk no longer ends it",
         [](const std::string &o) {
             std::string s = ReadFile(o + "/BD/dados.fdb");
             WriteFile(o + "/BD/dados.fdb", s + Texto(5000, 7));
         },
         4, kCorpus - std::int64_t(kChunk)},
        {"photo changed in its second piece",
         [](const std::string &o) { MudarBytes(o + "/Files/foto.jpg", 70000, 4); }, 4,
         kCorpus - (100000 - std::int64_t(kChunk))},
    };
    for (const TCaso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(dir / "cache");
        fs::remove_all(dir / "saida");
        fs::remove_all(dir / "referencia");
        CriarCorpus();
        const std::string primeiro = dir / "saida/backup-1.zip";
        fs::create_directories(dir / "saida");
        const TBuild b1 = Construir(primeiro, "", indices);
        ASSERT_TRUE(b1.ok);
        EXPECT_TRUE(b1.avisos.empty()) << b1.avisos.front();
        ASSERT_TRUE(fs::exists(indices + "/backup-1.zip.idx"));

        // The previous archive is used through a copy elsewhere, as the cache keeps it:
        // its index is found by the file name.
        fs::create_directories(dir / "cache/anterior");
        fs::copy_file(primeiro, dir / "cache/anterior/backup-1.zip");
        caso.mudar(origem);
        const std::string segundo = dir / "saida/backup-2.zip";
        const TBuild b2 = Construir(segundo, dir / "cache/anterior/backup-1.zip", indices);
        ASSERT_TRUE(b2.ok);
        EXPECT_TRUE(b2.avisos.empty()) << b2.avisos.front();
        EXPECT_TRUE(b2.erros.empty()) << b2.erros.front();
        EXPECT_EQ(b2.reaproveitados, caso.arquivosReaproveitados);
        EXPECT_EQ(b2.bytesReaproveitados, caso.bytesReaproveitados);
        EXPECT_EQ(ConfereComOrigem(segundo, origem), "");
        EXPECT_TRUE(ReadFile(segundo) == Referencia("backup-2.zip")) << "differs from a build without reuse";
        EXPECT_EQ(DescritoresAbertos(dir / "cache/anterior/backup-1.zip"), 0);
    }
}

} // namespace
