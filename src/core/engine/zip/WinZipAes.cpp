// SHA1_Transform, the SHA-1 compression of one block, is kept by OpenSSL 3
// beside its deprecated low-level digest functions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "engine/zip/WinZipAes.h"

#include "engine/zip/ArchiveIndex.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace rz::zip {

namespace {

// PBKDF2-HMAC-SHA1 of the format (1000 iterations, 66 bytes: four blocks of
// 20). Each of its 8000 HMAC steps is two SHA-1 compressions of one 64-byte
// block from the key's inner and outer states, taken once: OpenSSL's own
// PKCS5_PBKDF2_HMAC spends about three times as long around the same
// compressions, which an archive of many small files pays once per entry.
constexpr int kIterations = 1000;

// Big-endian, as SHA-1 orders its words and as PBKDF2 appends the number of each output block.
void Be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The digest of a state that has taken whole blocks only.
void Digest(const SHA_CTX &c, std::uint8_t out[20]) {
    // No padding is added here, so the last block fed to the state must already carry it, as the
    // prepared block in Pbkdf2Sha1 does.
    Be32(out, c.h0);
    Be32(out + 4, c.h1);
    Be32(out + 8, c.h2);
    Be32(out + 12, c.h3);
    Be32(out + 16, c.h4);
}

// Reads exactly kAesSaltSize bytes of salt and fills out in blocks of up to 20 bytes. False when
// an OpenSSL call fails, and out may then be partly written.
bool Pbkdf2Sha1(std::string_view password, const std::uint8_t *salt, std::uint8_t *out, std::size_t length) {
    std::uint8_t key[64] = {};
    // HMAC's rule for long keys: one over 64 bytes is replaced by its 20-byte SHA-1, and one of
    // exactly 64 is used as it is. The rest of key stays zero.
    if (password.size() > sizeof(key)) {
        if (!SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), key))
            return false;
    } else {
        std::memcpy(key, password.data(), password.size());
    }
    std::uint8_t pad[64];
    SHA_CTX inner, outer;
    for (std::size_t i = 0; i < 64; ++i)
        pad[i] = key[i] ^ 0x36;
    // A whole 64-byte block leaves nothing buffered in the context, so a plain copy of it can
    // resume the hash, even through SHA1_Transform, which touches only the state words.
    if (SHA1_Init(&inner) != 1 || SHA1_Update(&inner, pad, 64) != 1) return false;
    for (std::size_t i = 0; i < 64; ++i)
        pad[i] = key[i] ^ 0x5c;
    if (SHA1_Init(&outer) != 1 || SHA1_Update(&outer, pad, 64) != 1) return false;
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(pad, sizeof(pad));

    // A 20-byte message after the key's block, padded as SHA-1 pads it:
    // 0x80, zeros, and the length of 84 bytes in bits.
    std::uint8_t block[64] = {};
    block[20] = 0x80;
    // 84 * 8 is 672, or 0x02A0, so the last two bytes are 0x02 and 0xA0. The higher bytes of the
    // length stay zero.
    block[62] = static_cast<std::uint8_t>((84 * 8) >> 8);
    block[63] = static_cast<std::uint8_t>(84 * 8);
    for (std::uint32_t number = 1; length > 0; ++number) {
        std::uint8_t u[20], t[20], index[4];
        Be32(index, number);
        SHA_CTX c = inner;
        // The first of the iterations is the only one that hashes the salt and block number. The
        // loop below starts at 1 and does the other 999, each on the previous result.
        if (SHA1_Update(&c, salt, kAesSaltSize) != 1 || SHA1_Update(&c, index, 4) != 1 ||
            SHA1_Final(u, &c) != 1)
            return false;
        c = outer;
        if (SHA1_Update(&c, u, 20) != 1 || SHA1_Final(u, &c) != 1) return false;
        std::memcpy(t, u, 20);
        for (int k = 1; k < kIterations; ++k) {
            // Only the first 20 bytes of block change, so the padding behind them survives. The
            // inner digest then overwrites the same 20 bytes, and one padding serves both hashes
            // because both messages have the same length.
            std::memcpy(block, u, 20);
            c = inner;
            SHA1_Transform(&c, block);
            Digest(c, block);
            c = outer;
            SHA1_Transform(&c, block);
            Digest(c, u);
            for (int b = 0; b < 20; ++b)
                t[b] ^= u[b];
        }
        // The last block is cut to what is still wanted: 66 bytes come out as 20, 20, 20 and 6.
        const std::size_t n = std::min<std::size_t>(length, 20);
        std::memcpy(out, t, n);
        out += n;
        length -= n;
        OPENSSL_cleanse(u, sizeof(u));
        OPENSSL_cleanse(t, sizeof(t));
    }
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(&inner, sizeof(inner));
    OPENSSL_cleanse(&outer, sizeof(outer));
    return true;
}

} // namespace

// The derived bytes are split in the format's order: 0 to 31 encrypt, 32 to 63 authenticate and
// the last two are the verifier. Salt may point at the head of an entry, since nothing past the
// salt is read. On failure keys is left untouched.
bool DeriveAesKeys(std::string_view password, const std::uint8_t *salt, TAesKeys &keys) {
    std::uint8_t derived[32 + 32 + kAesVerifierSize];
    if (!Pbkdf2Sha1(password, salt, derived, sizeof(derived))) return false;
    std::memcpy(keys.salt, salt, kAesSaltSize);
    std::memcpy(keys.encryption, derived, 32);
    std::memcpy(keys.authentication, derived + 32, 32);
    std::memcpy(keys.verifier, derived + 64, kAesVerifierSize);
    OPENSSL_cleanse(derived, sizeof(derived));
    return true;
}

// Every call draws a new salt. TAesStream starts its counter at 1 for each entry, so two entries
// under the same keys would be encrypted with the same key stream.
bool NewAesKeys(std::string_view password, TAesKeys &keys) {
    std::uint8_t salt[kAesSaltSize];
    return RAND_bytes(salt, sizeof(salt)) == 1 && DeriveAesKeys(password, salt, keys);
}

// Derives key sets ahead of time on background threads, so that Take can hand them out without the
// cost of PBKDF2. The reservation is capped at 65,536 sets, whatever the limit.
TAesKeyPool::TAesKeyPool(std::string password, unsigned threads, std::size_t limit)
    : m_password(std::move(password)), m_limit(limit) {
    m_keys.reserve(std::min<std::size_t>(limit, 1u << 16));
    // An exception leaving the constructor would destroy threads that are still joinable, which
    // terminates the process.
    try {
        for (unsigned t = 0; t < threads; ++t)
            m_threads.emplace_back([this] { Fill(); });
    } catch (const std::exception &) {
        // Fewer threads (or none): the workers derive the rest.
    }
}

// The threads use this object, so they are joined before the keys and the password they read are
// wiped.
TAesKeyPool::~TAesKeyPool() {
    Stop();
    std::lock_guard lk(m_mx);
    for (TAesKeys &k : m_keys)
        OPENSSL_cleanse(&k, sizeof(k));
    OPENSSL_cleanse(m_password.data(), m_password.size());
}

// Waits for each thread to finish the set it is deriving. Sets already made stay available to
// Take, and a second call finds no threads and does nothing.
void TAesKeyPool::Stop() {
    m_stop = true;
    for (std::thread &t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
}

// Derives outside the lock, so the threads work in parallel and hold m_mx only to store a set. A
// thread that finds the pool full ends and is not started again, so the pool is not topped up for
// good as sets are taken.
void TAesKeyPool::Fill() {
    // Relaxed order is enough: the flag publishes no other data, and Stop joins the threads.
    while (!m_stop.load(std::memory_order_relaxed)) {
        TAesKeys keys;
        if (!NewAesKeys(m_password, keys)) return;
        std::lock_guard lk(m_mx);
        if (m_keys.size() >= m_limit) return;
        m_keys.push_back(keys);
        OPENSSL_cleanse(&keys, sizeof(keys));
    }
}

// Does not wait for a set to be made: false means the pool is empty now. A set is removed as it is
// given, so that no two callers share a salt and its keys.
bool TAesKeyPool::Take(TAesKeys &keys) {
    std::lock_guard lk(m_mx);
    if (m_keys.empty()) return false;
    keys = m_keys.back();
    // Wiped before pop_back, which would leave the bytes in the vector's storage.
    OPENSSL_cleanse(&m_keys.back(), sizeof(TAesKeys));
    m_keys.pop_back();
    return true;
}

std::size_t TAesKeyPool::Size() {
    std::lock_guard lk(m_mx);
    return m_keys.size();
}

// Writes 11 bytes at out: a 4-byte header (id and size, low byte first) and the 7 bytes that size
// counts. Method is the real compression method, since the entry's own method field says AES;
// deflate, 8, ends the field with 08 00.
void AppendAesExtraField(std::uint8_t out[11], std::uint16_t method) {
    const std::uint8_t field[11] = {static_cast<std::uint8_t>(kAesExtraId & 0xFF),
                                    static_cast<std::uint8_t>(kAesExtraId >> 8),
                                    7,
                                    0,
                                    2, // AE-2
                                    0,
                                    'A',
                                    'E',
                                    3, // 256-bit keys
                                    static_cast<std::uint8_t>(method & 0xFF),
                                    static_cast<std::uint8_t>(method >> 8)};
    std::memcpy(out, field, sizeof(field));
}

// m_mac is made from m_macAlgorithm, which must therefore be initialised first. A failed
// allocation leaves a null pointer, which Start reports.
TAesStream::TAesStream()
    : m_cipher(EVP_CIPHER_CTX_new()), m_macAlgorithm(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
      m_mac(m_macAlgorithm ? EVP_MAC_CTX_new(m_macAlgorithm) : nullptr) {}

TAesStream::~TAesStream() {
    EVP_MAC_CTX_free(m_mac);
    EVP_MAC_free(m_macAlgorithm);
    EVP_CIPHER_CTX_free(m_cipher);
    OPENSSL_cleanse(m_stream, sizeof(m_stream));
}

// Can start in the middle of an entry's data, but the authentication code covers all of it in
// order, so a nonzero offset turns authentication off and Code then fails.
bool TAesStream::Start(const TAesKeys &keys, std::uint64_t offset, bool authenticate) {
    if (!m_cipher || !m_mac) return false;
    // ECB only encrypts the counter blocks, and the same key stream serves both directions. The
    // counters are built by hand because the format counts little-endian, while OpenSSL's CTR mode
    // counts big-endian.
    if (EVP_EncryptInit_ex(m_cipher, EVP_aes_256_ecb(), nullptr, keys.encryption, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(m_cipher, 0);
    m_authenticate = authenticate && offset == 0;
    if (m_authenticate) {
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(m_mac, keys.authentication, sizeof(keys.authentication), params) != 1) return false;
    }
    // Counters start at 1. Offset 100 gives counter 7, whose block covers bytes 96 to 111, and
    // m_used 4. Refill resets m_used, so the position inside the block is set after it.
    m_counter = offset / 16 + 1;
    if (!Refill()) return false;
    m_used = static_cast<std::size_t>(offset % 16);
    return true;
}

// The next blocks of key stream: the counters, little-endian, encrypted.
bool TAesStream::Refill() {
    std::uint8_t counters[sizeof(m_stream)] = {};
    // Only the low 8 bytes of each 16-byte block are filled, the rest staying zero: counter 258 is
    // stored as 02 01 00 and so on.
    for (std::size_t b = 0; b < kStreamBlocks; ++b, ++m_counter)
        for (int i = 0; i < 8; ++i)
            counters[b * 16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_counter >> (8 * i));
    int n = 0;
    if (EVP_EncryptUpdate(m_cipher, m_stream, &n, counters, sizeof(counters)) != 1 ||
        n != static_cast<int>(sizeof(m_stream)))
        return false;
    m_used = 0;
    return true;
}

// m_used carries over between calls, so data may be cut at any length without changing the result.
// On failure part of data may already be transformed.
bool TAesStream::Apply(std::uint8_t *data, std::size_t n) {
    while (n > 0) {
        if (m_used == sizeof(m_stream) && !Refill()) return false;
        const std::size_t k = std::min(n, sizeof(m_stream) - m_used);
        const std::uint8_t *s = m_stream + m_used;
        for (std::size_t i = 0; i < k; ++i)
            data[i] ^= s[i];
        data += k;
        n -= k;
        m_used += k;
    }
    return true;
}

// The code is computed over encrypted bytes, so here the MAC follows the XOR; Decrypt feeds it
// first, before the bytes are overwritten in place.
bool TAesStream::Encrypt(std::uint8_t *data, std::size_t n) {
    if (!Apply(data, n)) return false;
    return !m_authenticate || n == 0 || EVP_MAC_update(m_mac, data, n) == 1;
}

bool TAesStream::Decrypt(std::uint8_t *data, std::size_t n) {
    if (m_authenticate && n > 0 && EVP_MAC_update(m_mac, data, n) != 1) return false;
    return Apply(data, n);
}

// Keeps the first kAesCodeSize bytes of the 20-byte HMAC. It finishes the MAC, so it works once
// per Start.
bool TAesStream::Code(std::uint8_t out[kAesCodeSize]) {
    if (!m_authenticate) return false;
    std::uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    if (EVP_MAC_final(m_mac, full, &n, sizeof(full)) != 1 || n < kAesCodeSize) return false;
    std::memcpy(out, full, kAesCodeSize);
    m_authenticate = false;
    return true;
}

} // namespace rz::zip

namespace rz::zip {

// Returns an empty string on success and otherwise the reason. The sink gets data before the
// authentication code and the total size are checked, so the caller must not rely on what it
// received until the result is empty.
std::string ReadAesEntry(int fd, const TZipDirectoryEntry &entry, std::string_view password,
                         const std::function<bool(const std::uint8_t *, std::size_t)> &sink,
                         const TAesKeyTable *known) {
    if (password.empty() && !known) return kAesNoPassword;
    if (entry.aesStrength != 3 || (entry.aesMethod != 0 && entry.aesMethod != 8))
        return "entrada criptografada de um modo não suportado";
    // Also keeps the unsigned subtraction that gives left from wrapping.
    if (entry.compSize < kAesOverhead) return "dados truncados";
    std::uint8_t head[kAesSaltSize + kAesVerifierSize];
    if (!ReadFullyAt(fd, head, sizeof(head), entry.dataOffset)) return "dados truncados";
    TAesKeys keys;
    if (const TAesKeys *made = known ? known->Find(head) : nullptr)
        keys = *made;
    else if (password.empty())
        return kAesNoPassword;
    else if (!DeriveAesKeys(password, head, keys))
        return "erro interno da criptografia";
    // Two bytes let about one wrong password in 65,536 through; the authentication code at the end
    // catches those.
    if (std::memcmp(keys.verifier, head + kAesSaltSize, kAesVerifierSize) != 0) return kAesWrongPassword;
    TAesStream aes;
    if (!aes.Start(keys)) return "erro interno da criptografia";

    // Buffers of at most 1 MiB, no larger than the entry needs (most are
    // small files), left uninitialised.
    constexpr std::size_t kBuffer = 1u << 20;
    // Here dataOffset is where the salt starts, unlike the offsets in an encrypted archive's
    // TArchiveIndex, which lie past the salt and verifier.
    std::uint64_t at = entry.dataOffset + sizeof(head), left = entry.compSize - kAesOverhead, produced = 0;
    const std::size_t inSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, kBuffer));
    // The extra byte gives inflate room to show that an entry exceeds its declared size: 100 bytes
    // get a buffer of 101. An empty entry still gets one byte, and the lower bound covers a size
    // whose + 1 wraps to 0.
    const std::size_t outSize =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.size + 1, 1, kBuffer));
    const std::unique_ptr<std::uint8_t[]> inBuffer(new std::uint8_t[inSize]),
        outBuffer(new std::uint8_t[outSize]);
    std::uint8_t *const in = inBuffer.get(), *const out = outBuffer.get();
    const bool deflated = entry.aesMethod == 8;
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum.
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return "memória insuficiente";
    struct TEnd {
        z_stream *z;
        bool on;
        ~TEnd() {
            if (on) inflateEnd(z);
        }
    } end{&z, deflated};
    // The size is checked before the sink is called, so the sink never receives more than the
    // declared bytes.
    const auto give = [&](const std::uint8_t *p, std::size_t n) -> std::string {
        if (produced + n > entry.size)
            return "os dados passam do tamanho declarado no diretório central (" +
                   std::to_string(entry.size) + " bytes)";
        produced += n;
        return n == 0 || sink(p, n) ? std::string() : std::string("cancelado");
    };
    bool ended = !deflated;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, inSize));
        if (!ReadFullyAt(fd, in, n, at)) return "dados truncados";
        at += n;
        left -= n;
        if (!aes.Decrypt(in, n)) return "erro interno da criptografia";
        if (!deflated) {
            if (std::string r = give(in, n); !r.empty()) return r;
            continue;
        }
        z.next_in = in;
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 && !ended) {
            z.next_out = out;
            z.avail_out = static_cast<uInt>(outSize);
            const int r = inflate(&z, Z_NO_FLUSH);
            // Wrong keys that passed the verifier usually show up here as noise that does not
            // inflate, hence the same reason as a failed code.
            if (r != Z_OK && r != Z_STREAM_END) return kAesAuthenticationMismatch;
            if (std::string e = give(out, outSize - z.avail_out); !e.empty()) return e;
            ended = r == Z_STREAM_END;
        }
        // The deflate stream must end in the last encrypted byte; anything after it is refused.
        if (ended && (z.avail_in > 0 || left > 0)) return kAesAuthenticationMismatch;
    }
    std::uint8_t stored[kAesCodeSize], computed[kAesCodeSize];
    if (!ReadFullyAt(fd, stored, sizeof(stored), at)) return "dados truncados";
    if (!aes.Code(computed)) return "erro interno da criptografia";
    // Compared before the two checks below, so altered data is reported as such and not as a bad
    // stream or size.
    if (std::memcmp(stored, computed, sizeof(stored)) != 0) return kAesAuthenticationMismatch;
    if (!ended) return "dados comprimidos inválidos";
    if (produced != entry.size)
        return "tamanho lido (" + std::to_string(produced) + " bytes) difere do diretório central (" +
               std::to_string(entry.size) + " bytes)";
    return {};
}

} // namespace rz::zip

namespace rz::zip {

// Tests the password against the verifier of the first encrypted entry only and decrypts nothing,
// so opens is a quick answer and not proof for every entry.
TArchivePassword CheckArchivePassword(const std::string &path, std::string_view password) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return TArchivePassword::unreadable;
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TArchivePassword::unreadable;
    std::vector<TZipDirectoryEntry> entries;
    std::uint64_t tail = 0;
    std::string reason;
    if (!ReadZipDirectory(fd, static_cast<std::uint64_t>(st.st_size), tail, &entries, reason, true))
        return TArchivePassword::unreadable;
    for (const TZipDirectoryEntry &e : entries) {
        if (!(e.flags & 1)) continue;
        // An empty password thus tells whether the archive is encrypted, without deriving keys.
        if (password.empty()) return TArchivePassword::wrong;
        std::uint8_t head[kAesSaltSize + kAesVerifierSize];
        TAesKeys keys;
        // Entries encrypted by another method have no verifier to compare, so they count as
        // unreadable and not as a wrong password.
        if (e.method != kAesMethod || e.compSize < kAesOverhead ||
            !ReadFullyAt(fd, head, sizeof(head), e.dataOffset) || !DeriveAesKeys(password, head, keys))
            return TArchivePassword::unreadable;
        return std::memcmp(keys.verifier, head + kAesSaltSize, kAesVerifierSize) == 0
                   ? TArchivePassword::opens
                   : TArchivePassword::wrong;
    }
    return TArchivePassword::notEncrypted;
}

} // namespace rz::zip
