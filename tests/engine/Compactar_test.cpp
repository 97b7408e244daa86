// The archive builder, checked with real tools: unzip -t and Python's zipfile
// read every archive it makes; extracted bytes are compared with the sources.
#include "engine/Compactar.h"
#include "support/SmallDisk.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;

namespace {

// Builds archives with TCompactar from small source trees in a scratch folder and checks them with
// outside tools, not with the builder's own code. Preparar ties a builder to the fixture, which
// records messages and bar positions while Compactar runs. Tests hook into that run through
// aoMensagem, OnListado or AfterPieceRead to change files or cancel at an exact point.
// LerComPython then reads the archive back, and its hashes are compared with the sources. Recorded
// messages outlive a builder, so tests that loop over cases clear them each round.
std::string ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path &p, const std::string &bytes) {
    // Parent folders are made first, so a test can name a nested path directly. The stream closes
    // on return, so the bytes are in the file before the next step reads it.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Sha256(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // Hashes the whole buffer in one call and sets n to the digest length, 32 for SHA-256, which
    // gives 64 hex characters.
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // High half first, in lower case, to match Python's hexdigest: byte AF becomes "af".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string Capture(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    // A command that cannot be started gives an empty text, which callers see as a wrong result
    // rather than a crash.
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    // Appending by the count read keeps zero bytes and line breaks as they are. The exit status is
    // not looked at; callers judge the text.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool UnzipTestOk(const fs::path &archive) {
    // -t unpacks the entries in memory and checks their CRCs. unzip returns nonzero even for mere
    // warnings, so an odd but readable archive fails here too.
    return std::system(("unzip -tqq '" + archive.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// One archive entry as Python reports it. metodo is the zip method, 0 for stored and 8 for
// deflated, with -1 meaning not filled in; tamanho and sha describe the unpacked bytes.
struct TEntrada {
    std::string nome;
    int metodo = -1;
    bool utf8 = false;
    std::uint64_t tamanho = 0;
    std::string sha;
};

// What Python's zipfile reads from an archive (it checks every CRC).
struct TLeitura {
    bool ok = false;
    std::string erro;
    // Kept in archive order, so it serves for checks on order and count. The map after it would
    // hide a name stored twice, because the later entry replaces the earlier one.
    std::vector<TEntrada> entradas;
    std::map<std::string, TEntrada> porNome;
};

TLeitura LerComPython(const fs::path &archive) {
    static const char *script = R"PY(
import hashlib, json, sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip()
    out = {"ok": bad is None, "erro": bad or "", "entradas": []}
    for i in z.infolist():
        out["entradas"].append({"nome": i.filename, "metodo": i.compress_type, "utf8": bool(i.flag_bits & 0x800),
                                "tamanho": i.file_size, "sha": hashlib.sha256(z.read(i)).hexdigest()})
except Exception as e:
    out = {"ok": False, "erro": repr(e), "entradas": []}
print(json.dumps(out))
)PY";
    // The script lands beside the archive, which is why Sobras leaves ler_zip.py out of its list.
    const fs::path py = archive.parent_path() / "ler_zip.py";
    WriteAll(py, script);
    const std::string text = Capture("python3 '" + py.string() + "' '" + archive.string() + "'");
    TLeitura r;
    // The last argument turns exceptions off, so bad text gives a discarded value. The script
    // catches its own errors and still prints JSON, so this case means that Python itself did not
    // run properly.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        r.erro = "saída inválida: " + text;
        return r;
    }
    r.ok = j["ok"].get<bool>();
    r.erro = j["erro"].get<std::string>();
    for (const auto &e : j["entradas"]) {
        TEntrada x{e["nome"].get<std::string>(), e["metodo"].get<int>(), e["utf8"].get<bool>(),
                   e["tamanho"].get<std::uint64_t>(), e["sha"].get<std::string>()};
        r.entradas.push_back(x);
        r.porNome[x.nome] = x;
    }
    return r;
}

struct TMensagem {
    TTipoMensagemCompactar tipo;
    std::string texto;
};

// Gives each test its own scratch tree with a source folder and an output folder, and holds the
// recorders that Preparar connects to a builder.
class CompactarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/rz-compactar-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        raiz = tmpl;
        // mkdtemp creates the folder for its owner alone. Opening it lets the child process that
        // gives up root reach the files below.
        fs::permissions(raiz, fs::perms::all);
        origem = raiz / "origem";
        saida = raiz / "saida";
        fs::create_directories(origem);
        fs::create_directories(saida);
        arquivo = saida / "backup.zip";
    }
    void TearDown() override {
        // With an error_code, remove_all reports problems through it instead of throwing out of
        // the cleanup.
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    // A builder whose messages are recorded; the staging root is the source folder.
    void Preparar(TCompactar &c) {
        c.Arquivo = arquivo.string();
        c.PastaBase = origem.string();
        c.GerarInf = true;
        c.Barra = &barra;
        // The handler keeps a pointer to the fixture, so the builder must not be used after the
        // test ends; tests hold it as a local variable.
        c.OnMensagem = [this](TCompactar &, TTipoMensagemCompactar tipo, const std::string &texto) {
            mensagens.push_back({tipo, texto});
            // The bar is read when the progress message arrives, so the builder has to move the
            // bar before sending it.
            if (tipo == cmProgresso) posicoes.push_back(barra.Position());
            // Called last, so the message is already recorded when a test's hook changes files or
            // cancels.
            if (aoMensagem) aoMensagem(tipo, texto);
        };
    }

    std::vector<std::string> Erros() const {
        std::vector<std::string> e;
        for (const auto &m : mensagens)
            if (m.tipo == cmErro) e.push_back(m.texto);
        return e;
    }

    // Files beside the archive other than those named (temporary files left behind).
    std::vector<std::string> Sobras(std::initializer_list<std::string> esperados = {}) const {
        std::vector<std::string> s;
        for (const auto &e : fs::directory_iterator(saida)) {
            const std::string n = e.path().filename().string();
            // The script written by LerComPython is ignored, so the check works both before and
            // after an archive is read back.
            if (std::find(esperados.begin(), esperados.end(), n) == esperados.end() && n != "ler_zip.py")
                s.push_back(n);
        }
        return s;
    }

    fs::path raiz, origem, saida, arquivo;
    TValueProgressBar barra;
    // Grows across builders of the same test. A loop that compares whole lists has to clear it at
    // the start of a round.
    std::vector<TMensagem> mensagens;
    std::vector<int> posicoes;
    // Often captures locals of a loop by reference, so such tests set it back to nullptr once
    // Compactar returns.
    std::function<void(TTipoMensagemCompactar, const std::string &)> aoMensagem;
};

// ------------------------------------------------------------ main paths

TEST_F(CompactarTest, TwoFilesGiveTheInformationFileAndCountersExactly) {
    WriteAll(origem / "BD" / "LOJA0.fbk", "abc");
    WriteAll(origem / "BD" / "sub" / "nota.xml", "0123456789");
    TCompactar c;
    Preparar(c);
    // Entry names are relative to PastaBase: origem/BD/LOJA0.fbk is stored as BD/LOJA0.fbk.
    c.Pastas = {(origem / "BD").string()};
    ASSERT_TRUE(c.Compactar());

    EXPECT_EQ(c.ArquivoInf, (saida / "backup.inf").string());
    // Entries are numbered from 1, each with its name, a bar and its size; lines end in CRLF. The
    // sizes 3 and 10 add up to the 13 in BytesAdicionados.
    EXPECT_EQ(ReadAll(saida / "backup.inf"),
              "[files]\r\ncount=2\r\n1=BD/LOJA0.fbk|3\r\n2=BD/sub/nota.xml|10\r\n");
    EXPECT_EQ(c.PastasAdicionadas, 1);
    EXPECT_EQ(c.ArquivosAdicionados, 2);
    EXPECT_EQ(c.BytesAdicionados, 13);
    EXPECT_EQ(c.Tamanho, static_cast<std::int64_t>(fs::file_size(arquivo)));
    EXPECT_TRUE(UnzipTestOk(arquivo));
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    ASSERT_EQ(z.entradas.size(), 2u);
    EXPECT_EQ(z.entradas[0].nome, "BD/LOJA0.fbk");
    EXPECT_EQ(z.entradas[0].sha, Sha256("abc"));
    EXPECT_EQ(z.entradas[1].nome, "BD/sub/nota.xml");
    EXPECT_EQ(z.entradas[1].sha, Sha256("0123456789"));

    // The messages, in order, all from this thread.
    std::vector<std::string> textos;
    // Progress messages are left out because they carry positions, tested separately. The type
    // number in front shows that the folder line has type 0 and the file lines type 1.
    for (const auto &m : mensagens)
        if (m.tipo != cmProgresso) textos.push_back(std::to_string(m.tipo) + m.texto);
    EXPECT_EQ(textos, (std::vector<std::string>{"0> " + (origem / "BD").string() + "/", "1-BD/LOJA0.fbk",
                                                "1-BD/sub/nota.xml"}));
    EXPECT_TRUE(Erros().empty());
    // Apart from these two files, the output folder must be empty: a temporary file left by the
    // build would show up here.
    EXPECT_TRUE(Sobras({"backup.zip", "backup.inf"}).empty());
}

TEST_F(CompactarTest, FoldersOutsideTheBaseKeepTheirAbsolutePath) {
    const fs::path fora = raiz / "fora" / "Docs";
    WriteAll(fora / "x.txt", "x");
    WriteAll(origem / "Files" / "home_ana" / "nota.xml", "<nota/>");
    TCompactar c;
    Preparar(c);
    // Base and folders are spelled with "/./", "//" and a trailing "/." on purpose. Comparing the
    // raw texts would not find Files inside the base and would store it under its absolute path.
    c.PastaBase = origem.string() + "/./";
    c.Pastas = {origem.string() + "//Files/.", fora.string() + "/"};
    ASSERT_TRUE(c.Compactar());
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    EXPECT_EQ(z.porNome.count("Files/home_ana/nota.xml"), 1u);
    // Outside the base, the name is the absolute path without its leading slash.
    EXPECT_EQ(z.porNome.count((fora / "x.txt").string().substr(1)), 1u);
}

TEST_F(CompactarTest, OneMissingFolderAmongThreeIsReportedAndSkipped) {
    WriteAll(origem / "A" / "a.txt", "a");
    WriteAll(origem / "C" / "c.txt", "c");
    TCompactar c;
    Preparar(c);
    c.Pastas = {(origem / "A").string(), (origem / "B").string(), (origem / "C").string()};
    // A missing folder is an error message but not a failure, as long as another folder could be
    // added.
    EXPECT_TRUE(c.Compactar());
    EXPECT_EQ(c.PastasAdicionadas, 2);
    // The builder adds a slash to the folder's path in its message, though the test passes none.
    EXPECT_EQ(Erros(), std::vector<std::string>{
                           "*Pasta inexistente ou inacessível: " + (origem / "B").string() + "/"});
    EXPECT_EQ(c.ArquivosAdicionados, 2);
    EXPECT_TRUE(UnzipTestOk(arquivo));
}

TEST_F(CompactarTest, AllFoldersMissingFailsWithoutArchiveOrInformationFile) {
    WriteAll(saida / "backup.inf", "velho"); // an old one is deleted first
    TCompactar c;
    Preparar(c);
    c.Pastas = {(origem / "X").string(), (origem / "Y").string()};
    EXPECT_FALSE(c.Compactar());
    EXPECT_EQ(c.PastasAdicionadas, 0);
    ASSERT_FALSE(mensagens.empty());
    EXPECT_EQ(mensagens.back().tipo, cmErro);
    EXPECT_EQ(mensagens.back().texto, "*Erro ao compactar os arquivos!");
    // One error for each of the two missing folders, then the closing one.
    EXPECT_EQ(Erros().size(), 3u);
    EXPECT_FALSE(fs::exists(arquivo));
    EXPECT_FALSE(fs::exists(saida / "backup.inf"));
}

TEST_F(CompactarTest, EmptyFoldersGiveAValidEmptyArchive) {
    fs::create_directories(origem / "vazia");
    TCompactar c;
    Preparar(c);
    c.Pastas = {(origem / "vazia").string()};
    // An existing folder without files counts as success, unlike a missing one: the archive is
    // valid and has no entries, not even one for the folder.
    EXPECT_TRUE(c.Compactar());
    EXPECT_EQ(ReadAll(saida / "backup.inf"), "[files]\r\ncount=0\r\n");
    const TLeitura z = LerComPython(arquivo);
    EXPECT_TRUE(z.ok) << z.erro;
    EXPECT_TRUE(z.entradas.empty());
}

TEST_F(CompactarTest, NonRecursiveTakesOnlyTheFolderItself) {
    WriteAll(origem / "P" / "topo.txt", "t");
    WriteAll(origem / "P" / "sub" / "fundo.txt", "f");
    TCompactar c;
    Preparar(c);
    c.Recursivo = false;
    c.Pastas = {(origem / "P").string()};
    ASSERT_TRUE(c.Compactar());
    const TLeitura z = LerComPython(arquivo);
    // The file in the subfolder is left out, and no entry stands in for the subfolder.
    ASSERT_EQ(z.entradas.size(), 1u);
    EXPECT_EQ(z.entradas[0].nome, "P/topo.txt");
}

// ------------------------------------------------------------ progress

TEST_F(CompactarTest, ProgressAdvances32PercentPerReportAndEndsFull) {
    WriteAll(origem / "P" / "cem-mil.bin", test::OfficeText(100000, 1));
    WriteAll(origem / "P" / "vazio.txt", "");
    TCompactar c;
    Preparar(c);
    int pumps = 0;
    c.Pump = [&] { ++pumps; };
    c.Pastas = {(origem / "P").string()};
    ASSERT_TRUE(c.Compactar());
    // cem-mil.bin: start 0, then 32, 64, 96, 100; vazio.txt: start 0; end of batch: full.
    EXPECT_EQ(posicoes, (std::vector<int>{0, 32, 64, 96, 100, 0, 100}));
    EXPECT_EQ(barra.Max(), 100);
    // At least one Pump call for each of the seven positions recorded above; more are allowed.
    EXPECT_GE(pumps, 7);
    EXPECT_EQ(ReadAll(saida / "backup.inf"),
              "[files]\r\ncount=2\r\n1=P/cem-mil.bin|100000\r\n2=P/vazio.txt|0\r\n");
}

// ------------------------------------------------------------ names and special entries

TEST_F(CompactarTest, UnusualNamesAndHiddenFilesRoundTrip) {
    // Accents, spaces, quotes, a shell command, a line break and leading dots: characters that
    // break code which builds commands or splits lists by lines.
    const std::vector<std::string> nomes = {
        "ação e óleo.txt",    "com espaço.txt",  "aspas \"duplas\" e 'simples'.txt",
        "$(touch PWNED).txt", "linha\nnova.txt", ".oculto",
        "sub dir/.config"};
    std::map<std::string, std::string> conteudo;
    unsigned seed = 10;
    for (const auto &n : nomes) {
        // Length and content change with the seed, 870 bytes for seed 10 and 907 for seed 11, so
        // two entries with swapped contents would be noticed.
        conteudo["P/" + n] = test::OfficeText(500 + seed * 37, seed);
        WriteAll(origem / "P" / n, conteudo["P/" + n]);
        ++seed;
    }
    TCompactar c;
    Preparar(c);
    c.Pastas = {(origem / "P").string()};
    ASSERT_TRUE(c.Compactar());
    EXPECT_TRUE(Erros().empty());
    EXPECT_FALSE(fs::exists(saida / "PWNED"));
    EXPECT_TRUE(UnzipTestOk(arquivo));
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    // Python's count confirms that the name with a line break was not split in two.
    ASSERT_EQ(z.entradas.size(), nomes.size());
    for (const auto &[nome, bytes] : conteudo) {
        SCOPED_TRACE(nome);
        ASSERT_EQ(z.porNome.count(nome), 1u);
        EXPECT_EQ(z.porNome.at(nome).sha, Sha256(bytes));
    }
    // Without this flag a reader would take the name bytes for an older code page and show the
    // accents wrongly.
    EXPECT_TRUE(z.porNome.at("P/ação e óleo.txt").utf8);
    // The information file is Windows-1252; a line break in a name is written as "?".
    const std::string inf = ReadAll(saida / "backup.inf");
    // Here ç, ã and ó are the single bytes E7, E3 and F3, while the archive keeps the same name in
    // UTF-8.
    EXPECT_NE(inf.find("=P/a\xE7\xE3o e \xF3leo.txt|"), std::string::npos);
    EXPECT_NE(inf.find("=P/linha?nova.txt|"), std::string::npos);
}

TEST_F(CompactarTest, FifosSocketsAndLinksToFoldersAreSkippedWithoutHanging) {
    const fs::path p = origem / "P";
    WriteAll(p / "real.txt", "conteúdo real");
    WriteAll(raiz / "alvo.txt", "alvo do link");
    // Opening a fifo for reading waits until someone opens it for writing, so a builder that
    // treated it as a file would hang here.
    ASSERT_EQ(mkfifo((p / "fila").c_str(), 0644), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (p / "sock").c_str());
    // bind is what creates the socket file in the folder.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    fs::create_directory_symlink(p, p / "laço"); // a loop
    fs::create_directory_symlink(raiz / "saida", p / "outra");
    fs::create_symlink(raiz / "alvo.txt", p / "link.txt"); // a link to a file: its content is stored
    TCompactar c;
    Preparar(c);
    c.Pastas = {p.string()};
    ASSERT_TRUE(c.Compactar());
    close(s);
    EXPECT_TRUE(Erros().empty());
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    // The fifo, the socket and both links to folders leave no entry and, as checked above, no
    // error either.
    ASSERT_EQ(z.entradas.size(), 2u);
    EXPECT_EQ(z.porNome.at("P/link.txt").sha, Sha256("alvo do link"));
    EXPECT_EQ(z.porNome.at("P/real.txt").sha, Sha256("conteúdo real"));
}

TEST_F(CompactarTest, DanglingLinkIsReportedAndTheRestIsStored) {
    const fs::path p = origem / "P";
    WriteAll(p / "bom.txt", "bom");
    fs::create_symlink(raiz / "sumiu.txt", p / "quebrado.txt");
    TCompactar c;
    Preparar(c);
    c.Pastas = {p.string()};
    ASSERT_TRUE(c.Compactar());
    const auto erros = Erros();
    ASSERT_EQ(erros.size(), 1u);
    // rfind with position 0 tests for a prefix. The reason in parentheses comes from the system,
    // so its wording is not compared.
    EXPECT_EQ(erros[0].rfind("*Arquivo inacessível: " + (p / "quebrado.txt").string() + " (", 0), 0u)
        << erros[0];
    EXPECT_EQ(c.ArquivosAdicionados, 1);
    EXPECT_TRUE(UnzipTestOk(arquivo));
}

// What only root may read: a 0600 file owned by root.
fs::path SegredoDoRoot(const fs::path &raiz) {
    const fs::path segredo = raiz / "shadow";
    WriteAll(segredo, "root:$6$segredo-do-root:19700:0:99999:7:::\n");
    // The file belongs to whoever runs the tests, so it is root's own only in runs as root.
    fs::permissions(segredo, fs::perms::owner_read | fs::perms::owner_write);
    return segredo;
}

uid_t UidDeNobody() {
    const passwd *pw = getpwnam("nobody");
    // getpwnam returns null when the account does not exist; 65534 is the id Linux systems
    // commonly give it.
    return pw ? pw->pw_uid : 65534;
}

TEST_F(CompactarTest, AsRootALinkOwnedByAnotherUserIsNotFollowedAndNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "the rule applies to runs as root";
    const fs::path p = origem / "P";
    const fs::path segredo = SegredoDoRoot(raiz);
    WriteAll(p / "real.txt", "conteúdo real");
    WriteAll(raiz / "alvo.txt", "alvo do link");
    WriteAll(raiz / "secreta" / "chave.txt", "chave");
    struct TCaso {
        const char *nome;
        fs::path alvo;
        bool deNobody;
    };
    // The letters in front fix the order: the builder reports in name order, so the expected
    // errors can be built by walking this list.
    const std::vector<TCaso> casos = {
        {"a-do-root.txt", raiz / "alvo.txt", false}, // as before: the target's content is stored
        {"b-sombra.txt", segredo, true},
        {"c-pasta", raiz / "secreta", true},
        {"d-quebrado", raiz / "sumiu", true},
        {"e-do-root-para-segredo.txt", segredo, false}, // root's own link: followed
    };
    for (const auto &caso : casos) {
        fs::create_symlink(caso.alvo, p / caso.nome);
        if (caso.deNobody) {
            // lchown changes the owner of the link itself, where chown would change its target.
            // The rule looks at the link's owner.
            ASSERT_EQ(lchown((p / caso.nome).c_str(), UidDeNobody(), UidDeNobody()), 0);
        }
    }
    TCompactar c;
    Preparar(c);
    c.Pastas = {p.string()};
    ASSERT_TRUE(c.Compactar());
    std::vector<std::string> esperados;
    for (const auto &caso : casos)
        if (caso.deNobody)
            esperados.push_back("*Link simbólico de outro usuário não seguido: " + (p / caso.nome).string() +
                                " (dono: nobody)");
    // The links to a folder and to a missing target get this same message, so the owner is checked
    // before the target. Otherwise the first would be skipped in silence and the second called
    // inaccessible.
    EXPECT_EQ(Erros(), esperados);
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    std::vector<std::string> nomes;
    for (const auto &e : z.entradas)
        nomes.push_back(e.nome);
    EXPECT_EQ(nomes,
              (std::vector<std::string>{"P/a-do-root.txt", "P/e-do-root-para-segredo.txt", "P/real.txt"}));
    EXPECT_EQ(z.porNome.at("P/a-do-root.txt").sha, Sha256("alvo do link"));
    // A link owned by root is followed even to a file that only root may read: the target's
    // permissions do not decide.
    EXPECT_EQ(z.porNome.at("P/e-do-root-para-segredo.txt").sha, Sha256(ReadAll(segredo)));
    EXPECT_EQ(c.ArquivosAdicionados, 3);
}

// A subfolder seen by its parent's listing and replaced before it is listed
// itself (the moment is a message the parent's listing sends after the
// subfolder's entry: a dangling link named after it).
TEST_F(CompactarTest, SubfolderReplacedDuringTheListingIsNotEntered) {
    const fs::path p = origem / "P";
    SegredoDoRoot(raiz);
    struct TCaso {
        const char *nome;
        std::function<void(const fs::path &sub)> trocar;
    };
    // The second case puts a real folder in place, with no link involved. Refusing links is
    // therefore not enough; the folder opened must be the one that was listed.
    const std::vector<TCaso> casos = {
        {"link para pasta do root",
         [this](const fs::path &sub) {
             fs::rename(sub, raiz / "velha");
             fs::create_directory_symlink(raiz, sub);
         }},
        {"outra pasta",
         [this](const fs::path &sub) {
             WriteAll(raiz / "outra" / "shadow", "outra pasta");
             fs::rename(sub, raiz / "velha");
             fs::rename(raiz / "outra", sub);
         }},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        mensagens.clear();
        fs::remove_all(p);
        // A leftover "velha" with files in it would make the rename of the next case fail.
        fs::remove_all(raiz / "velha");
        const fs::path sub = p / "sub";
        WriteAll(sub / "shadow", "da pasta original");
        WriteAll(p / "fica.txt", "fica");
        fs::create_symlink(raiz / "sumiu", p / "z-quebrado");
        bool trocada = false;
        aoMensagem = [&](TTipoMensagemCompactar tipo, const std::string &texto) {
            // The flag lets the swap happen once, at the message about the dangling link, when sub
            // has been listed but not yet entered.
            if (tipo == cmErro && !trocada && texto.find("z-quebrado") != std::string::npos) {
                trocada = true;
                caso.trocar(sub);
            }
        };
        TCompactar c;
        Preparar(c);
        c.Pastas = {p.string()};
        ASSERT_TRUE(c.Compactar());
        aoMensagem = nullptr;
        // If the hook never fired, the folder would have been read normally, and the checks below
        // would test nothing about the swap.
        ASSERT_TRUE(trocada);
        const auto erros = Erros();
        // The first error is the dangling link that served as the signal, the second the replaced
        // folder.
        ASSERT_EQ(erros.size(), 2u);
        EXPECT_EQ(erros[1], "*Pasta alterada durante a compactação, não incluída: " + sub.string() + "/");
        const TLeitura z = LerComPython(arquivo);
        ASSERT_TRUE(z.ok) << z.erro;
        ASSERT_EQ(z.entradas.size(), 1u);
        EXPECT_EQ(z.entradas[0].nome, "P/fica.txt");
    }
}

// Unreadable entries: run as an unprivileged user (root reads everything).
TEST_F(CompactarTest, UnreadableFileAndSubfolderAreReportedAndSkipped) {
    const fs::path p = origem / "P";
    WriteAll(p / "livre.txt", "livre");
    WriteAll(p / "secreto.txt", "secreto");
    WriteAll(p / "fechada" / "dentro.txt", "dentro");
    fs::permissions(p / "secreto.txt", fs::perms::none);
    fs::permissions(p / "fechada", fs::perms::none);
    // The child writes the archive as another user, so the output folder must accept files from
    // anyone.
    fs::permissions(saida, fs::perms::all);
    // Everything except the two closed entries becomes readable for other users.
    // skip_permission_denied keeps the walk from throwing at the closed folder when the tests do
    // not run as root.
    for (const auto &e :
         fs::recursive_directory_iterator(origem, fs::directory_options::skip_permission_denied))
        if (e.path() != p / "secreto.txt" && e.path() != p / "fechada")
            fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    int canal[2];
    ASSERT_EQ(pipe(canal), 0);
    // A process cannot take root back after giving it up, so the build runs in a child and the
    // test process keeps its rights.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(canal[0]);
        // The group goes first: after setuid the process would no longer be allowed to change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        TCompactar c;
        Preparar(c);
        c.Pastas = {p.string()};
        const bool ok = c.Compactar();
        // Failed checks in the child would not reach the parent's test result, so the child sends
        // plain text through the pipe: success, file count, then one error per line.
        std::string relato =
            std::string(ok ? "1" : "0") + "\n" + std::to_string(c.ArquivosAdicionados) + "\n";
        for (const auto &e : Erros())
            relato += e + "\n";
        if (write(canal[1], relato.data(), relato.size()) < 0) _exit(4);
        // _exit skips the normal shutdown, so the child neither runs the rest of the tests nor
        // removes the scratch folder the parent still needs.
        _exit(0);
    }
    // While the parent held its own copy of the writing end open, read would never see the end of
    // the text.
    close(canal[1]);
    std::string relato;
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before waitpid, so a long report cannot leave the child blocked on
    // a full pipe while the parent waits for it.
    while ((n = read(canal[0], buf, sizeof buf)) > 0)
        relato.append(buf, static_cast<std::size_t>(n));
    close(canal[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The first four characters are the two lines "1" and "1": the build succeeded, with one file
    // added.
    EXPECT_EQ(relato.substr(0, 4), "1\n1\n") << relato;
    EXPECT_NE(relato.find("*Arquivo inacessível: " + (p / "secreto.txt").string() + " ("), std::string::npos)
        << relato;
    EXPECT_NE(relato.find("*Pasta inacessível: " + (p / "fechada").string() + "/ ("), std::string::npos)
        << relato;
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    ASSERT_EQ(z.entradas.size(), 1u);
    EXPECT_EQ(z.entradas[0].nome, "P/livre.txt");
}

// ------------------------------------------------------------ compression

TEST_F(CompactarTest, OutputIsTheSameWhateverTheThreadsAndChunks) {
    const fs::path p = origem / "P";
    // A large file mixing text and noise, cut into many chunks.
    WriteAll(p / "grande.dat",
             test::OfficeText(700000, 3) + test::RandomBytes(300000, 4) + test::OfficeText(500001, 5));
    WriteAll(p / "midia.jpg", test::RandomBytes(200000, 6));
    for (int i = 0; i < 40; ++i)
        WriteAll(p / "xml" / ("doc" + std::to_string(i) + ".xml"), test::OfficeText(2000 + i * 97, i));
    std::string anterior;
    for (unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(threads);
        TCompactar c;
        Preparar(c);
        c.Threads = threads;
        // The large file has 1500001 bytes, so it is cut into 23 pieces of 64 KiB, whose
        // compressed results have to be joined in order.
        c.ChunkSize = 64 * 1024;
        c.MemoryBudget = threads == 3 ? 1 : 8u * 1024 * 1024; // a tiny budget still finishes
        c.Pastas = {p.string()};
        ASSERT_TRUE(c.Compactar());
        const std::string bytes = ReadAll(arquivo);
        // The first round has nothing to compare with; later rounds are compared with the one
        // before, which covers all three.
        if (!anterior.empty()) {
            // Compared inside EXPECT_TRUE so that a failure does not print two whole archives.
            EXPECT_TRUE(bytes == anterior) << "archive differs with " << threads << " threads";
        }
        anterior = bytes;
    }
    EXPECT_TRUE(UnzipTestOk(arquivo));
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    EXPECT_EQ(z.porNome.at("P/grande.dat").sha, Sha256(ReadAll(p / "grande.dat")));
    // Method 8 is deflate, 0 is stored. The large file stays deflated despite its noisy middle,
    // while the file of pure noise is stored.
    EXPECT_EQ(z.porNome.at("P/grande.dat").metodo, 8);
    EXPECT_EQ(z.porNome.at("P/midia.jpg").metodo, 0);
    EXPECT_EQ(z.porNome.at("P/xml/doc7.xml").metodo, 8);
    // The noisy middle costs a few bytes per 64 KiB, not a deflate blow-up.
    EXPECT_LT(fs::file_size(arquivo), 200000u + 300000u + 1300000u / 3);
}

TEST_F(CompactarTest, IncompressibleFilesAreStoredNotGrown) {
    struct TCaso {
        std::string nome;
        std::string bytes;
        int metodo;
    };
    // A file is stored when deflate would not make it smaller. A single byte already grows, since
    // the block's own codes take more than a byte.
    const std::vector<TCaso> casos = {
        {"P/foto.jpg", test::RandomBytes(150000, 7), 0},
        {"P/video.mp4", test::RandomBytes(300000, 8), 0}, // several chunks, all noise
        {"P/um.bin", std::string(1, 'x'), 0},
        {"P/texto.txt", test::OfficeText(150000, 9), 8},
    };
    for (const auto &caso : casos)
        WriteAll(origem / caso.nome, caso.bytes);
    TCompactar c;
    Preparar(c);
    c.ChunkSize = 64 * 1024;
    c.Pastas = {(origem / "P").string()};
    ASSERT_TRUE(c.Compactar());
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(z.porNome.at(caso.nome).metodo, caso.metodo);
        EXPECT_EQ(z.porNome.at(caso.nome).sha, Sha256(caso.bytes));
    }
    // The limit is 500001 bytes: the noise and the single byte at full size, and the text at a
    // third.
    EXPECT_LT(fs::file_size(arquivo), 150000u + 300000u + 1 + 150000u / 3);
}

TEST_F(CompactarTest, FileChangingSizeWhileReadGivesAnErrorAndAValidArchive) {
    struct TCaso {
        const char *nome;
        std::function<void(const fs::path &)> mudar;
        bool encolhe;
    };
    // Both changes are made while the file is being read: one cuts it from 2000000 to 100000
    // bytes, the other appends 50000.
    const std::vector<TCaso> casos = {
        {"encolhe", [](const fs::path &f) { fs::resize_file(f, 100000); }, true},
        {"cresce", [](const fs::path &f) { std::ofstream(f, std::ios::app) << test::OfficeText(50000, 2); },
         false},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        mensagens.clear();
        const fs::path p = origem / caso.nome;
        const fs::path f = p / "banco.fdb";
        const std::string original = test::OfficeText(2000000, 1);
        WriteAll(f, original);
        WriteAll(p / "depois.txt", "depois");
        TCompactar c;
        Preparar(c);
        c.Threads = 1;
        c.ChunkSize = 64 * 1024;
        c.MemoryBudget = 1; // the worker stays at most a chunk or two ahead
        aoMensagem = [&](TTipoMensagemCompactar tipo, const std::string &texto) {
            // The message naming the file is the signal, as it arrives while most of the file is
            // still unread.
            if (tipo == cmArquivo && texto == "-" + std::string(caso.nome) + "/banco.fdb") caso.mudar(f);
        };
        c.Pastas = {p.string()};
        ASSERT_TRUE(c.Compactar());
        aoMensagem = nullptr;
        const auto erros = Erros();
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0].rfind("*Arquivo alterado durante a compactação: " + f.string(), 0), 0u)
            << erros[0];
        EXPECT_TRUE(UnzipTestOk(arquivo));
        const TLeitura z = LerComPython(arquivo);
        ASSERT_TRUE(z.ok) << z.erro;
        const TEntrada &e = z.porNome.at(std::string(caso.nome) + "/banco.fdb");
        if (caso.encolhe) {
            // The exact size depends on how many pieces were read before the cut: at least what
            // remains, but less than the original.
            EXPECT_GE(e.tamanho, 100000u);
            EXPECT_LT(e.tamanho, original.size());
        } else {
            // Reading stops at the size seen in the listing, so the appended bytes are left out
            // and the entry equals the file before it grew.
            EXPECT_EQ(e.tamanho, original.size());
            EXPECT_EQ(e.sha, Sha256(original));
        }
        // The file after the changed one shows that the archive stays in step past the faulty
        // entry.
        EXPECT_EQ(z.porNome.at(std::string(caso.nome) + "/depois.txt").sha, Sha256("depois"));
    }
}

// Writes bytes into the file in place (same size) and gives it a modification
// time of its own, as a program saving it would (the clock's resolution does
// not decide whether the change is seen).
void EscreverNoLugar(const fs::path &f, std::size_t onde, const std::string &bytes, int vez) {
    // Opened without O_TRUNC, so the file keeps its identity and length, and only the bytes at the
    // given position change.
    const int fd = open(f.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(onde)), ssize_t(bytes.size()));
    // Access and modification time, in that order. Adding vez gives each write its own second, so
    // two writes never share a time.
    const struct timespec hora[2] = {{1200000000 + vez, 0}, {1200000000 + vez, 0}};
    ASSERT_EQ(futimens(fd, hora), 0);
    close(fd);
}

// A file written in place while it is read (the test writes between reading a
// piece and looking at the file again) is read once more from its start; when
// it changes again, what the second reading read is kept and the file is
// named. Either way the entry is whole and its CRC-32 is that of its bytes.
TEST_F(CompactarTest, FileWrittenInPlaceWhileReadIsReadAgainAndNamedWhenItChangesAgain) {
    const std::size_t kPeca = 64 * 1024;
    // One write touches the first and the last piece: read in between, the
    // entry would hold old bytes in one place and new in the other.
    const auto escrever = [](const fs::path &f, int vez) {
        const std::string marca = "<<escrita " + std::to_string(vez) + ">>";
        EscreverNoLugar(f, 1000, marca, vez);
        EscreverNoLugar(f, 2 * 64 * 1024 + 5000, marca, vez);
    };
    struct TCaso {
        const char *nome;
        int escritas;      // writes, one after each reading of the middle piece
        bool soPermissoes; // only the mode changes (the change time moves, the bytes stay)
        bool erro;         // the file is named as changed
        std::size_t pecas = 3;
        bool ruido = false; // noise: stored, its bytes reach the disk at once
    };
    const TCaso casos[] = {
        {"written during the first reading", 1, false, false},
        {"written during every reading", 99, false, true},
        {"mode changed during the first reading", 1, true, false},
        // Its entry is already on the disk when it is written again.
        {"written during the first reading of a file larger than the writer holds", 1, false, false, 40,
         true},
    };
    for (const TCaso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Forty pieces of noise make 2.5 MiB, which cannot shrink. That forces part of the entry
        // onto the disk before the second reading begins.
        const std::string original =
            caso.ruido ? test::RandomBytes(caso.pecas * kPeca, 4) : test::OfficeText(caso.pecas * kPeca, 4);
        mensagens.clear();
        const fs::path p = origem / "P";
        fs::remove_all(p);
        const fs::path f = p / "planilha.xlsx";
        WriteAll(f, original);
        WriteAll(p / "z.txt", "depois");
        struct timespec antiga[2] = {{1000000000, 0}, {1000000000, 0}};
        // Starts the file at a time far from those EscreverNoLugar sets, so even the first write
        // moves it.
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), antiga, 0), 0);
        // versoes[0] is the original and versoes[n] the file after write n, which lets the mixed
        // content expected below be put together.
        std::vector<std::string> versoes{original}; // the file after each write
        int leituras = 0;
        TCompactar c;
        Preparar(c);
        c.Threads = 1; // the pieces are read in order: what each reading sees is known
        c.ChunkSize = kPeca;
        c.MemoryBudget = 1;
        c.AfterPieceRead = [&](const std::string &caminho, std::int64_t offset) {
            // Offset 65536 is the second piece. One hit per reading of the file makes leituras the
            // number of readings.
            if (caminho != f.string() || offset != std::int64_t(kPeca)) return;
            // The reading is counted before the return. With one write allowed, the second reading
            // still raises the count to 2 but finds the file at rest.
            if (++leituras > caso.escritas) return;
            if (caso.soPermissoes) {
                // The change time moves in clock steps: the mode is changed until it has moved.
                struct stat antes, agora;
                ASSERT_EQ(stat(f.c_str(), &antes), 0);
                // The loop is bounded: 4000 rounds of at least half a millisecond give the clock
                // two seconds or more to move.
                for (int i = 0; i < 4000; ++i) {
                    fs::permissions(f, fs::perms::others_read,
                                    i % 2 ? fs::perm_options::add : fs::perm_options::remove);
                    ASSERT_EQ(stat(f.c_str(), &agora), 0);
                    if (agora.st_ctim.tv_sec != antes.st_ctim.tv_sec ||
                        agora.st_ctim.tv_nsec != antes.st_ctim.tv_nsec)
                        break;
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            } else {
                escrever(f, leituras);
                versoes.push_back(ReadAll(f));
            }
        };
        c.Pastas = {p.string()};
        ASSERT_TRUE(c.Compactar());
        EXPECT_EQ(leituras, 2) << "read once more, and only once more";
        const TLeitura z = LerComPython(arquivo); // every CRC checked
        ASSERT_TRUE(z.ok) << z.erro;
        EXPECT_TRUE(UnzipTestOk(arquivo));
        const TEntrada &e = z.porNome.at("P/planilha.xlsx");
        EXPECT_EQ(e.tamanho, original.size());
        if (caso.erro) {
            EXPECT_EQ(Erros(), (std::vector<std::string>{
                                   "*Arquivo alterado durante a compactação: " + f.string() +
                                   " (gravado com " + std::to_string(original.size()) + " bytes)"}));
            // The second reading: its first two pieces before its write, the last after it.
            ASSERT_EQ(versoes.size(), 3u);
            // The hook runs after the second piece, so the second reading took bytes 0 to 131071
            // after write 1, and the rest after write 2.
            EXPECT_EQ(e.sha, Sha256(versoes[1].substr(0, 2 * kPeca) + versoes[2].substr(2 * kPeca)));
        } else {
            EXPECT_TRUE(Erros().empty()) << Erros().front();
            EXPECT_EQ(e.sha, Sha256(ReadAll(f))) << "the entry is the file as it is now";
        }
        if (!caso.erro && !caso.soPermissoes) {
            // Nothing of the first reading is left: the archive is the one a
            // build of the files as they are now gives.
            const std::string feito = ReadAll(arquivo);
            // Uses the default threads and memory budget, so equal bytes also show that the second
            // reading left no trace that depends on them.
            TCompactar outra;
            Preparar(outra);
            outra.Pastas = {p.string()};
            outra.ChunkSize = kPeca;
            ASSERT_TRUE(outra.Compactar());
            EXPECT_TRUE(feito == ReadAll(arquivo));
        }
        EXPECT_EQ(z.porNome.at("P/z.txt").sha, Sha256("depois"));
        // The size listed is that of the entry as stored, 196608 for three pieces, and the file
        // appears once although it was read twice.
        EXPECT_EQ(ReadAll(saida / "backup.inf"), "[files]\r\ncount=2\r\n1=P/planilha.xlsx|" +
                                                     std::to_string(original.size()) + "\r\n2=P/z.txt|6\r\n");
    }
}

TEST_F(CompactarTest, FileVanishingAfterTheListingIsReportedAndStoredEmpty) {
    const fs::path p = origem / "P";
    // The letters a, b and c fix the order, so the large file is being read when the second one is
    // removed.
    WriteAll(p / "a-grande.fdb", test::OfficeText(2000000, 1));
    WriteAll(p / "b-some.txt", "vai sumir");
    WriteAll(p / "c-fica.txt", "fica");
    TCompactar c;
    Preparar(c);
    c.Threads = 1;
    c.ChunkSize = 64 * 1024;
    c.MemoryBudget = 1; // the worker is still inside the large file when it starts
    aoMensagem = [&](TTipoMensagemCompactar tipo, const std::string &texto) {
        if (tipo == cmArquivo && texto == "-P/a-grande.fdb") fs::remove(p / "b-some.txt");
    };
    c.Pastas = {p.string()};
    ASSERT_TRUE(c.Compactar());
    const auto erros = Erros();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0].rfind("*Erro ao ler o arquivo " + (p / "b-some.txt").string() + " (", 0), 0u)
        << erros[0];
    EXPECT_TRUE(UnzipTestOk(arquivo));
    const TLeitura z = LerComPython(arquivo);
    ASSERT_TRUE(z.ok) << z.erro;
    // The file was listed, so its entry stays, but without bytes; the build goes on with the next
    // file.
    EXPECT_EQ(z.porNome.at("P/b-some.txt").tamanho, 0u);
    EXPECT_EQ(z.porNome.at("P/c-fica.txt").sha, Sha256("fica"));
    EXPECT_EQ(z.porNome.at("P/a-grande.fdb").sha, Sha256(ReadAll(p / "a-grande.fdb")));
}

// Whatever takes a listed file's place before it is read (the moment is the
// end of the listing) is not read: the entry stays empty and the file is
// reported as changed.
TEST_F(CompactarTest, FileReplacedAfterTheListingIsNotReadAndReportedChanged) {
    const fs::path p = origem / "P";
    const fs::path segredo = SegredoDoRoot(raiz);
    const std::string novo = "conteúdo do arquivo novo";
    struct TCaso {
        const char *nome;
        std::function<void(const fs::path &f)> trocar;
    };
    // A link, another regular file, a fifo, and a replaced parent folder. In the last case the
    // final part of the path is an ordinary file, so checking just that part for a link would miss
    // it.
    const std::vector<TCaso> casos = {
        {"link para arquivo do root",
         [&](const fs::path &f) {
             fs::remove(f);
             fs::create_symlink(segredo, f);
         }},
        {"outro arquivo comum",
         [&](const fs::path &f) {
             WriteAll(raiz / "novo.tmp", novo);
             fs::rename(raiz / "novo.tmp", f);
         }},
        {"fifo",
         [&](const fs::path &f) {
             fs::remove(f);
             // Without a check that does not wait, opening this to read would hang the build.
             ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
         }},
        {"pasta trocada por link para outra com o mesmo nome",
         [&](const fs::path &f) {
             WriteAll(raiz / "falsa" / f.filename(), ReadAll(segredo));
             fs::rename(f.parent_path(), raiz / "velha");
             fs::create_directory_symlink(raiz / "falsa", f.parent_path());
         }},
    };
    // An empty file has no bytes to read, so a check made only while reading would miss its
    // replacement; the second size covers that.
    for (const std::size_t tamanho : {std::size_t(100000), std::size_t(0)}) {
        for (const auto &caso : casos) {
            SCOPED_TRACE(std::string(caso.nome) + ", " + std::to_string(tamanho) + " bytes");
            mensagens.clear();
            fs::remove_all(p);
            // Both folders may be left from an earlier case and would get in the way of its
            // renames.
            fs::remove_all(raiz / "velha");
            fs::remove_all(raiz / "falsa");
            const fs::path f = p / "sub" / "dados.txt";
            WriteAll(f, test::OfficeText(tamanho, 7));
            WriteAll(p / "outro.txt", "outro");
            TCompactar c;
            Preparar(c);
            c.ChunkSize = 64 * 1024; // the 100 kB file is read in two pieces
            bool listado = false;
            // Runs when the listing is finished and nothing of the file has been read, so the swap
            // always falls between the two.
            c.OnListado = [&](TCompactar &) {
                listado = true;
                caso.trocar(f);
            };
            c.Pastas = {p.string()};
            ASSERT_TRUE(c.Compactar());
            // Without the hook there would be no swap, and the messages below would have another
            // cause.
            ASSERT_TRUE(listado);
            EXPECT_EQ(Erros(), (std::vector<std::string>{"*Arquivo alterado durante a compactação: " +
                                                         f.string() + " (gravado com 0 bytes)"}));
            EXPECT_TRUE(UnzipTestOk(arquivo));
            const TLeitura z = LerComPython(arquivo);
            ASSERT_TRUE(z.ok) << z.erro;
            ASSERT_EQ(z.entradas.size(), 2u);
            EXPECT_EQ(z.porNome.at("P/sub/dados.txt").tamanho, 0u);
            EXPECT_EQ(z.porNome.at("P/outro.txt").sha, Sha256("outro"));
        }
    }
}

// ------------------------------------------------------------ cancel and failures

TEST_F(CompactarTest, CancelLeavesNoArchiveAndNoTemporaryFile) {
    const fs::path p = origem / "P";
    for (int i = 0; i < 6; ++i)
        WriteAll(p / ("f" + std::to_string(i) + ".txt"), test::OfficeText(300000, i));
    struct TCaso {
        const char *como;
        bool outraThread;
    };
    for (const TCaso caso : {TCaso{"from the handler", false}, TCaso{"from another thread", true}}) {
        SCOPED_TRACE(caso.como);
        mensagens.clear();
        TCompactar c;
        Preparar(c);
        c.ChunkSize = 64 * 1024;
        c.Pastas = {p.string()};
        int progresso = 0, depoisDoCancel = 0;
        std::thread outra;
        aoMensagem = [&](TTipoMensagemCompactar tipo, const std::string &) {
            // Counts messages that still arrive after the cancel, including those for work already
            // under way.
            if (c.CancelarZip) ++depoisDoCancel;
            // The twentieth progress report falls well inside the 1.8 MB of sources. The == makes
            // the cancel, and the extra thread, happen once.
            if (tipo == cmProgresso && ++progresso == 20) {
                if (caso.outraThread) {
                    // Set on another thread while the builder waits here, so
                    // that it lands at this point however fast the rest goes.
                    outra = std::thread([&c] { c.CancelarZip = true; });
                    outra.join();
                } else {
                    c.CancelarZip = true;
                }
            }
        };
        EXPECT_FALSE(c.Compactar());
        aoMensagem = nullptr;
        EXPECT_LT(depoisDoCancel, 50); // stops within a few reports
        EXPECT_FALSE(fs::exists(arquivo));
        EXPECT_FALSE(fs::exists(saida / "backup.inf"));
        EXPECT_TRUE(Sobras().empty());
        // A cancelled build ends with the same closing message as a failed one.
        EXPECT_EQ(mensagens.back().texto, "*Erro ao compactar os arquivos!");
    }
}

TEST_F(CompactarTest, DiskFullGivesAClearErrorAndLeavesNothingBehind) {
    // 3 MiB of noise cannot be compressed, so it is this file that fills the disk.
    WriteAll(origem / "P" / "midia.bin", test::RandomBytes(3 * 1024 * 1024, 11));
    WriteAll(origem / "P" / "texto.txt", test::OfficeText(10000, 1));
    test::TSmallDisk disco(saida.string());
    ASSERT_TRUE(disco.Ready());
    TCompactar c;
    Preparar(c);
    c.Pastas = {(origem / "P").string()};
    const bool ok = c.Compactar();
    disco.LiftLimit();
    EXPECT_FALSE(ok);
    const auto erros = Erros();
    // Two source files but one write error: the build stops at the first failed write instead of
    // repeating it for each file.
    ASSERT_EQ(erros.size(), 2u);
    EXPECT_EQ(erros[0].rfind("*Erro ao gravar o arquivo compactado " + arquivo.string() + ": ", 0), 0u)
        << erros[0];
    // Longer than the fixed part, so a reason must follow the colon; its wording comes from the
    // system and is not compared.
    EXPECT_GT(erros[0].size(), ("*Erro ao gravar o arquivo compactado " + arquivo.string() + ": ").size());
    EXPECT_EQ(erros[1], "*Erro ao compactar os arquivos!");
    EXPECT_FALSE(fs::exists(arquivo));
    EXPECT_TRUE(Sobras().empty());
}

TEST_F(CompactarTest, MoreThan65535EntriesUseZip64) {
    const fs::path p = origem / "muitos";
    // 66 folders of 1000 files make 66000 entries, above the 65535 that the 16-bit count of a
    // plain zip can hold.
    for (int d = 0; d < 66; ++d) {
        fs::create_directories(p / std::to_string(d));
        for (int i = 0; i < 1000; ++i) {
            const std::string n = (p / std::to_string(d) / (std::to_string(i) + ".txt")).string();
            const int fd = open(n.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            // The content is the first three characters of the file's own path; it only has to be
            // short and not empty.
            ASSERT_EQ(write(fd, n.data(), 3), 3);
            close(fd);
        }
    }
    TCompactar c;
    Preparar(c);
    c.GerarInf = false;
    c.Barra = nullptr;
    // Without a handler, the fixture does not record a message for each of the 66000 files. This
    // also shows that the handler and the bar may be absent.
    c.OnMensagem = nullptr;
    c.Pastas = {p.string()};
    ASSERT_TRUE(c.Compactar());
    EXPECT_EQ(c.ArquivosAdicionados, 66000);
    const std::string contagem = Capture("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                         "print(len(z.infolist()), z.testzip())' '" +
                                         arquivo.string() + "'");
    // testzip returns None when no entry is damaged, so this text confirms both the count and the
    // CRCs.
    EXPECT_EQ(contagem, "66000 None\n");
    EXPECT_TRUE(UnzipTestOk(arquivo));
}

// ------------------------------------------------------------ rar

class CompactarRarTest : public CompactarTest {
protected:
    void SetUp() override {
        // Must come first: raiz is empty until the base class has made the scratch folder.
        CompactarTest::SetUp();
        programa = raiz / "programa";
        fs::create_directories(programa);
        fs::copy_file(fs::path(RZ_TESTS_DIR) / "fixtures" / "fake-rar.sh", programa / "rar");
        // The copy has to be executable, because the builder starts it as a program named rar in
        // PastaPrograma.
        fs::permissions(programa / "rar", fs::perms::owner_all, fs::perm_options::add);
    }
    std::vector<std::string> Argumentos() const {
        // One line per argument, gathered over all calls, so two calls of six arguments give
        // twelve lines. If the archiver was never started there is no file, and the list is empty.
        std::vector<std::string> linhas;
        std::istringstream in(ReadAll(programa / "rar-args.txt"));
        for (std::string l; std::getline(in, l);)
            linhas.push_back(l);
        return linhas;
    }
    fs::path programa;
};

TEST_F(CompactarRarTest, EachFolderIsOneCallWithQuotedPathsInTheMessage) {
    const fs::path a = origem / "com espaço";
    const fs::path b = origem / "B";
    WriteAll(a / "a.txt", "a");
    WriteAll(b / "b.txt", "b");
    TCompactar c;
    Preparar(c);
    c.Formato = 1;
    c.PastaPrograma = programa.string();
    // The missing folder stands in the middle, to show that the one after it is still archived.
    c.Pastas = {a.string(), (origem / "falta").string(), b.string()};
    ASSERT_TRUE(c.Compactar());
    const std::string rar = (programa / "rar").string();
    // The path with a space arrives as one argument without quotes, since the quotes belong to the
    // message alone. "--" ends the switches and is passed but not shown in the message.
    EXPECT_EQ(Argumentos(), (std::vector<std::string>{"a", arquivo.string(), a.string(), "-m5", "-r", "--",
                                                      "a", arquivo.string(), b.string(), "-m5", "-r", "--"}));
    std::vector<std::string> normais;
    for (const auto &m : mensagens)
        if (m.tipo == cmNormal) normais.push_back(m.texto);
    EXPECT_EQ(normais,
              (std::vector<std::string>{"> " + a.string(),
                                        rar + " a " + arquivo.string() + " \"" + a.string() + "\" -m5 -r",
                                        "> " + (origem / "falta").string(), "> " + b.string(),
                                        rar + " a " + arquivo.string() + " " + b.string() + " -m5 -r"}));
    EXPECT_EQ(Erros(),
              std::vector<std::string>{"*Pasta inexistente ou inacessível: " + (origem / "falta").string()});
    EXPECT_EQ(c.PastasAdicionadas, 2);
    // The archiver reads the files itself, so the builder counts folders but no files or bytes.
    EXPECT_EQ(c.ArquivosAdicionados, 0);
    EXPECT_EQ(c.BytesAdicionados, 0);
    EXPECT_EQ(ReadAll(saida / "backup.inf"), "[files]\r\ncount=0\r\n");
    // The bar counts folders here, and the missing one moves it too; otherwise it would stop at 2
    // of 3.
    EXPECT_EQ(barra.Max(), 3);
    EXPECT_EQ(barra.Position(), 3);
}

TEST_F(CompactarRarTest, NonRecursiveLeavesOutTheSwitch) {
    WriteAll(origem / "A" / "a.txt", "a");
    TCompactar c;
    Preparar(c);
    c.Formato = 1;
    c.Recursivo = false;
    c.PastaPrograma = programa.string();
    c.Pastas = {(origem / "A").string()};
    ASSERT_TRUE(c.Compactar());
    // Just -r disappears; "--" is still passed as the last argument.
    EXPECT_EQ(Argumentos(),
              (std::vector<std::string>{"a", arquivo.string(), (origem / "A").string(), "-m5", "--"}));
}

TEST_F(CompactarRarTest, ArchiverFailingOrMissingIsReportedPerFolder) {
    WriteAll(origem / "A" / "a.txt", "a");
    struct TCaso {
        const char *como;
        bool semPrograma;
    };
    for (const TCaso caso : {TCaso{"exit code 255", false}, TCaso{"no archiver", true}}) {
        SCOPED_TRACE(caso.como);
        mensagens.clear();
        WriteAll(programa / "fail", "");
        TCompactar c;
        Preparar(c);
        c.Formato = 1;
        c.PastaPrograma = caso.semPrograma ? (raiz / "nada").string() : programa.string();
        c.Pastas = {(origem / "A").string()};
        EXPECT_FALSE(c.Compactar());
        // An archiver that fails and one that cannot be started give the same two messages. With
        // no folder added, the build as a whole fails.
        EXPECT_EQ(Erros(), (std::vector<std::string>{"*Erro ao compactar a pasta: " + (origem / "A").string(),
                                                     "*Erro ao compactar os arquivos!"}));
        EXPECT_FALSE(fs::exists(saida / "backup.inf"));
    }
}

TEST_F(CompactarTest, UnknownFormatBuildsNothing) {
    WriteAll(origem / "A" / "a.txt", "a");
    TCompactar c;
    Preparar(c);
    c.Formato = 7;
    c.Pastas = {(origem / "A").string()};
    EXPECT_FALSE(c.Compactar());
    // No message about the folder appears: the format is refused before any folder is looked at,
    // leaving just the closing error.
    EXPECT_EQ(Erros(), std::vector<std::string>{"*Erro ao compactar os arquivos!"});
}

} // namespace
