// Encrypted archives (AES-256, WinZip AE-2): 7-Zip opens what the builder
// makes with the password and refuses it with another; the archive check
// decrypts every entry and catches a changed byte by its authentication code;
// reuse takes compressed data only from an archive encrypted with the same
// password.
#include "engine/ArchiveCheck.h"
#include "engine/Compactar.h"
#include "engine/zip/WinZipAes.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;
using rz::test::ReadFile;
using rz::test::WriteFile;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
const std::string kSenha = "Senha do escritório 2027";

struct TBuild {
    bool ok = false;
    std::int32_t arquivos = 0, reaproveitados = 0;
    std::vector<std::string> avisos, erros;
    std::shared_ptr<const zip::TAesKeyTable> chaves; // the keys of its entries
};

class EncryptedZipTest : public ::testing::Test {
public:
    rz::test::TTestDir dir;
    const std::string origem = dir / "origem";
    const std::string indices = dir / "cache/indices";

    void SetUp() override {
        // A dump of many chunks, documents, a photo that does not compress
        // (stored), an empty file.
        WriteFile(origem + "/BD/dados.fdb", test::OfficeText(12 * kChunk + 777, 1));
        WriteFile(origem + "/Files/a.txt", test::OfficeText(30000, 2));
        WriteFile(origem + "/Files/c.xml", test::OfficeText(5000, 4));
        WriteFile(origem + "/Files/foto.jpg", test::RandomBytes(100000, 5));
        WriteFile(origem + "/Files/vazio.txt", "");
        fs::create_directories(dir / "saida");
    }

    TBuild Construir(const std::string &arquivo, const std::string &senha, const std::string &anterior = "",
                     const std::string &pastaIndices = "") {
        TBuild b;
        TCompactar c;
        c.Arquivo = arquivo;
        c.PastaBase = origem;
        c.Pastas = {origem + "/BD", origem + "/Files"};
        c.ChunkSize = kChunk;
        c.Threads = 3;
        c.GerarInf = true;
        c.Senha = senha;
        c.ArquivoAnterior = anterior;
        c.PastaIndices = pastaIndices;
        c.OnMensagem = [&b](TCompactar &, TTipoMensagemCompactar tipo, const std::string &texto) {
            if (tipo == cmErro) b.erros.push_back(texto);
        };
        b.ok = c.Compactar();
        b.arquivos = c.ArquivosAdicionados;
        b.reaproveitados = c.ArquivosReaproveitados;
        b.avisos = c.AvisosReaproveitamento;
        b.chaves = c.ChavesUsadas;
        return b;
    }

    // 7-Zip's test of the archive with this password: its exit code.
    int Testar7z(const std::string &arquivo, const std::string &senha) {
        return test::RunShell("7zz t -bso0 -bse0 -bsp0 '-p" + senha + "' '" + arquivo + "'");
    }

    // Empty when 7-Zip extracts every file with the password to exactly the bytes of the source.
    std::string ConfereExtraido(const std::string &arquivo, const std::string &senha) {
        const std::string alvo = dir / "extraido";
        fs::remove_all(alvo);
        if (test::RunShell("7zz x -bso0 -bse0 -bsp0 '-p" + senha + "' '-o" + alvo + "' '" + arquivo + "'") !=
            0)
            return "7zz x failed";
        for (const auto &e : fs::recursive_directory_iterator(origem)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), origem);
            if (!fs::exists(alvo + "/" + rel)) return "missing: " + rel;
            if (ReadFile(alvo + "/" + rel) != ReadFile(e.path())) return "bytes differ: " + rel;
        }
        return {};
    }

    TArchiveCheckResult Verificar(const std::string &arquivo, const std::string &senha,
                                  std::shared_ptr<const zip::TAesKeyTable> chaves = nullptr) {
        TArchiveCheckOptions o;
        o.knownKeys = std::move(chaves);
        o.infoFile = fs::path(arquivo).replace_extension(".inf");
        o.password = senha;
        o.threads = 3;
        return CheckZipArchive(arquivo, o);
    }
};

// The key derivation gives exactly OpenSSL's PBKDF2-HMAC-SHA1 of the format,
// for passwords shorter and longer than the HMAC block.
TEST(WinZipAesKeys, DerivationIsPbkdf2HmacSha1WithAThousandIterations) {
    const std::uint8_t salt[zip::kAesSaltSize] = {0, 1, 2,  3,  250, 251, 252, 253,
                                                  8, 9, 10, 11, 12,  13,  14,  15};
    for (const std::string &password : {std::string("a"), std::string("Senha do escritório"),
                                        std::string(64, 'x'), std::string(65, 'y'), std::string(128, 'z')}) {
        SCOPED_TRACE(password.size());
        std::uint8_t expected[66];
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof(salt),
                                    1000, EVP_sha1(), sizeof(expected), expected),
                  1);
        zip::TAesKeys keys;
        ASSERT_TRUE(zip::DeriveAesKeys(password, salt, keys));
        EXPECT_EQ(std::memcmp(keys.encryption, expected, 32), 0);
        EXPECT_EQ(std::memcmp(keys.authentication, expected + 32, 32), 0);
        EXPECT_EQ(std::memcmp(keys.verifier, expected + 64, 2), 0);
        EXPECT_EQ(std::memcmp(keys.salt, salt, sizeof(salt)), 0);
    }
}

// Keys made ahead are each handed out once, with salts of their own, and
// are the keys of the password with their salt.
TEST(WinZipAesKeys, ThePoolHandsOutEachKeyOnceUpToItsLimit) {
    zip::TAesKeyPool pool("Senha", 3, 40);
    // The threads stop by themselves at the limit (bounded wait: 60 s at most).
    for (int i = 0; i < 60000 && pool.Size() < 40; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pool.Size(), 40u);
    pool.Stop();
    std::set<std::string> salts;
    zip::TAesKeys keys, again;
    while (pool.Take(keys)) {
        salts.insert(std::string(reinterpret_cast<const char *>(keys.salt), zip::kAesSaltSize));
        ASSERT_TRUE(zip::DeriveAesKeys("Senha", keys.salt, again));
        EXPECT_EQ(std::memcmp(&keys, &again, sizeof(keys)), 0);
    }
    EXPECT_EQ(salts.size(), 40u);
    EXPECT_EQ(pool.Size(), 0u);
}

TEST_F(EncryptedZipTest, SevenZipOpensTheArchiveWithItsPasswordOnlyAndTheNamesStayReadable) {
    const std::string arquivo = dir / "saida/bak.zip";
    const TBuild b = Construir(arquivo, kSenha);
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(b.erros.empty());
    EXPECT_EQ(b.arquivos, 5);
    EXPECT_EQ(Testar7z(arquivo, kSenha), 0);
    EXPECT_EQ(ConfereExtraido(arquivo, kSenha), "");
    EXPECT_NE(Testar7z(arquivo, "outra senha"), 0);

    // Every entry encrypted (AE-2, 256-bit keys, CRC-32 0) under its own salt;
    // the names in the clear.
    std::string out;
    test::RunShell("python3 -c \"\nimport sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                   "salts = set()\nf = open(sys.argv[1], 'rb')\n"
                   "for i in z.infolist():\n"
                   "    e = i.extra\n"
                   "    assert i.flag_bits & 1 and i.compress_type == 99 and i.CRC == 0, i.filename\n"
                   "    assert e[e.find(b'\\x01\\x99'):][4:11] in (b'\\x02\\x00AE\\x03\\x08\\x00', "
                   "b'\\x02\\x00AE\\x03\\x00\\x00'), i.filename\n"
                   "    f.seek(i.header_offset + 26)\n"
                   "    n = int.from_bytes(f.read(2), 'little') + int.from_bytes(f.read(2), 'little')\n"
                   "    f.seek(i.header_offset + 30 + n)\n"
                   "    salts.add(f.read(16))\n"
                   "print(len(salts), sorted(z.namelist()))\n\" '" +
                       arquivo + "'",
                   &out);
    EXPECT_EQ(out, "5 ['BD/dados.fdb', 'Files/a.txt', 'Files/c.xml', 'Files/foto.jpg', 'Files/vazio.txt']\n");
    // The information file lists names and sizes, as always, and never the password.
    const std::string inf = ReadFile(fs::path(arquivo).replace_extension(".inf"));
    EXPECT_NE(inf.find("1=BD/dados.fdb|"), std::string::npos);
    EXPECT_EQ(inf.find("Senha"), std::string::npos);
}

TEST_F(EncryptedZipTest, TheCheckDecryptsEveryEntryAndNamesOneWhoseBytesChanged) {
    const std::string arquivo = dir / "saida/bak.zip";
    const TBuild b = Construir(arquivo, kSenha);
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.chaves);
    EXPECT_EQ(b.chaves->bySalt.size(), 5u);
    const TArchiveCheckResult sound = Verificar(arquivo, kSenha);
    EXPECT_TRUE(sound.sound) << sound.reason;
    // The copy's read-back takes the build's keys instead of deriving them.
    const TArchiveCheckResult byKeys = Verificar(arquivo, "", b.chaves);
    EXPECT_TRUE(byKeys.sound) << byKeys.reason;
    EXPECT_EQ(sound.bytes, static_cast<std::int64_t>(12 * kChunk + 777 + 30000 + 5000 + 100000));

    struct TCaso {
        const char *nome;
        std::string senha;
        std::string motivo;
    };
    const std::vector<TCaso> casos = {
        {"wrong password", "outra senha", "senha do backup incorreta"},
        {"no password", "", "é preciso a senha do backup"},
    };
    for (const TCaso &c : casos) {
        SCOPED_TRACE(c.nome);
        const TArchiveCheckResult r = Verificar(arquivo, c.senha);
        EXPECT_FALSE(r.sound);
        EXPECT_NE(r.reason.find(c.motivo), std::string::npos) << r.reason;
    }

    // One byte of a.txt's encrypted data (past its header, salt and verifier).
    std::string bytes = ReadFile(arquivo);
    const std::size_t nome = bytes.find("Files/a.txt");
    ASSERT_NE(nome, std::string::npos);
    const std::size_t dado = nome + std::string("Files/a.txt").size() + 11 + 18 + 100;
    bytes[dado] = static_cast<char>(bytes[dado] ^ 0x01);
    WriteFile(arquivo, bytes);
    // 7-Zip checks the same code: it refuses the changed archive too.
    EXPECT_NE(Testar7z(arquivo, kSenha), 0);
    for (const auto &chaves : {std::shared_ptr<const zip::TAesKeyTable>(), b.chaves}) {
        const TArchiveCheckResult r = Verificar(arquivo, kSenha, chaves);
        EXPECT_FALSE(r.sound);
        EXPECT_EQ(r.damagedEntry, "Files/a.txt");
        EXPECT_NE(r.reason.find("código de autenticação"), std::string::npos) << r.reason;
    }
}

TEST_F(EncryptedZipTest, ReuseTakesOnlyEntriesEncryptedWithTheCurrentPassword) {
    const std::string primeiro = dir / "saida/bak 1.zip", segundo = dir / "saida/bak 2.zip",
                      terceiro = dir / "saida/bak 3.zip", quarto = dir / "saida/bak 4.zip";
    ASSERT_TRUE(Construir(primeiro, kSenha, "", indices).ok);

    // The same password: every file's compressed data comes from the first
    // archive, encrypted again under new salts.
    TBuild b = Construir(segundo, kSenha, primeiro, indices);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.reaproveitados, 4) << (b.avisos.empty() ? "" : b.avisos[0]); // the empty file has nothing
    EXPECT_TRUE(Verificar(segundo, kSenha).sound);
    EXPECT_EQ(ConfereExtraido(segundo, kSenha), "");

    // Another password: everything compressed afresh, and told why.
    b = Construir(terceiro, "nova senha", segundo, indices);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.reaproveitados, 0);
    ASSERT_EQ(b.avisos.size(), 1u);
    EXPECT_EQ(b.avisos[0].rfind("Senha do backup alterada desde o backup anterior", 0), 0u) << b.avisos[0];
    EXPECT_EQ(ConfereExtraido(terceiro, "nova senha"), "");

    // Encryption turned off: nothing taken from the encrypted archive.
    b = Construir(quarto, "", terceiro, indices);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.reaproveitados, 0);
    ASSERT_EQ(b.avisos.size(), 1u);
    EXPECT_EQ(b.avisos[0].rfind("Backup anterior criptografado e este não", 0), 0u) << b.avisos[0];
    EXPECT_EQ(ConfereExtraido(quarto, ""), "");
}

} // namespace
