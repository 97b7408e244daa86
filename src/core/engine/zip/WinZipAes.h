#pragma once
// Entries encrypted as WinZip AES, version AE-2, with 256-bit keys: the
// data of the entry is a 16-byte salt, a 2-byte password verifier, the
// compressed bytes encrypted with AES-256 in the format's counter mode (a
// 16-byte little-endian counter starting at 1) and the first 10 bytes of an
// HMAC-SHA1 of the encrypted bytes. The keys and the verifier come from the
// password and the salt through PBKDF2-HMAC-SHA1 with 1000 iterations; every
// entry has a salt of its own, so no two entries share a key stream. AE-2
// entries record CRC-32 0: the authentication code takes its place.
//
// The local and central headers of such an entry name method 99 and carry
// the extra field 0x9901 with the real method.
#include <openssl/evp.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rz::zip {

inline constexpr std::uint16_t kAesMethod = 99;
inline constexpr std::uint16_t kAesExtraId = 0x9901;
inline constexpr std::size_t kAesSaltSize = 16, kAesVerifierSize = 2, kAesCodeSize = 10;
// What encryption adds to an entry's data.
inline constexpr std::size_t kAesOverhead = kAesSaltSize + kAesVerifierSize + kAesCodeSize;

struct TAesKeys {
    std::uint8_t salt[kAesSaltSize] = {};
    std::uint8_t encryption[32] = {};
    std::uint8_t authentication[32] = {};
    std::uint8_t verifier[kAesVerifierSize] = {};
};

// The keys of the password with this salt. False when OpenSSL fails.
bool DeriveAesKeys(std::string_view password, const std::uint8_t *salt, TAesKeys &keys);
// The keys of the password with a new random salt.
bool NewAesKeys(std::string_view password, TAesKeys &keys);

// Keys a build made, by their salt: the read-back of the archive's copy uses
// them instead of deriving them again (it still checks each entry's verifier
// and authentication code).
struct TAesKeyTable {
    std::unordered_map<std::string, TAesKeys> bySalt;
    void Add(const TAesKeys &keys) {
        bySalt[std::string(reinterpret_cast<const char *>(keys.salt), kAesSaltSize)] = keys;
    }
    const TAesKeys *Find(const std::uint8_t *salt) const {
        const auto it = bySalt.find(std::string(reinterpret_cast<const char *>(salt), kAesSaltSize));
        return it == bySalt.end() ? nullptr : &it->second;
    }
};

// Keys made ahead, each with a salt of its own and handed out once: threads
// fill it while the processors would otherwise wait (the listing of the
// files), and the compression workers take from it before deriving keys
// themselves.
class TAesKeyPool {
public:
    // Starts threads that make keys for password until Stop() or until
    // the pool holds limit keys.
    TAesKeyPool(std::string password, unsigned threads, std::size_t limit);
    ~TAesKeyPool();
    TAesKeyPool(const TAesKeyPool &) = delete;
    TAesKeyPool &operator=(const TAesKeyPool &) = delete;
    // Ends the threads (each finishes the keys it is deriving).
    void Stop();
    // A key not handed out before; false when the pool is empty.
    bool Take(TAesKeys &keys);
    std::size_t Size();

private:
    void Fill();
    std::string m_password;
    std::size_t m_limit;
    std::atomic<bool> m_stop{false};
    std::mutex m_mx;
    std::vector<TAesKeys> m_keys;
    std::vector<std::thread> m_threads;
};

// The extra field 0x9901 of an AE-2 entry whose data is compressed with method.
void AppendAesExtraField(std::uint8_t out[11], std::uint16_t method);

// The format's counter mode and the authentication code over the encrypted
// bytes, from a position of the entry's encrypted data on.
class TAesStream {
public:
    TAesStream();
    ~TAesStream();
    TAesStream(const TAesStream &) = delete;
    TAesStream &operator=(const TAesStream &) = delete;

    // Starts at offset bytes into the encrypted data (0: its start); with
    // authenticate, the code is computed over what follows (only from 0).
    bool Start(const TAesKeys &keys, std::uint64_t offset = 0, bool authenticate = true);
    // Encrypts in place, then adds the encrypted bytes to the code.
    bool Encrypt(std::uint8_t *data, std::size_t n);
    // Adds the encrypted bytes to the code, then decrypts them in place.
    bool Decrypt(std::uint8_t *data, std::size_t n);
    // The first 10 bytes of the HMAC-SHA1 of every encrypted byte since Start.
    bool Code(std::uint8_t out[kAesCodeSize]);

private:
    bool Apply(std::uint8_t *data, std::size_t n);
    bool Refill();
    EVP_CIPHER_CTX *m_cipher = nullptr;
    EVP_MAC *m_macAlgorithm = nullptr;
    EVP_MAC_CTX *m_mac = nullptr;
    bool m_authenticate = false;
    std::uint64_t m_counter = 0; // of the next block of key stream (the high 8 bytes stay 0)
    static constexpr std::size_t kStreamBlocks = 256;
    std::uint8_t m_stream[kStreamBlocks * 16] = {};
    std::size_t m_used = sizeof(m_stream); // key stream bytes of m_stream already used
};

struct TZipDirectoryEntry;

// Reads an AES-encrypted entry (256-bit keys, stored or deflated) of the
// archive open on fd: checks the password's verifier, decrypts and inflates
// its data, giving each piece of its bytes to sink (false from sink stops:
// "cancelado"), never more than the central directory's size, and checks
// the authentication code at the end. Empty when the entry is sound, else
// why not (Portuguese). crc: the CRC-32 of the bytes, for an AE-1 entry.
// known: keys of the build by their salt, taken instead of derived.
std::string ReadAesEntry(int fd, const TZipDirectoryEntry &entry, std::string_view password,
                         const std::function<bool(const std::uint8_t *, std::size_t)> &sink,
                         const TAesKeyTable *known = nullptr);

// Whether the archive's encrypted entries open with the password (the
// verifier of the first one; the authentication codes are checked as each
// entry is read).
enum class TArchivePassword { notEncrypted, opens, wrong, unreadable };
TArchivePassword CheckArchivePassword(const std::string &path, std::string_view password);

inline constexpr const char *kAesAuthenticationMismatch =
    "o código de autenticação da criptografia não confere (dados alterados ou danificados)";
inline constexpr const char *kAesWrongPassword = "senha do backup incorreta";
inline constexpr const char *kAesNoPassword = "entrada criptografada: é preciso a senha do backup";

} // namespace rz::zip
