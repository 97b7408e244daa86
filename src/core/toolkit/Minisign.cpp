/*
 * Checks a detached signature in a chain of steps: the key list is parsed, the signature text
 * split into lines and decoded, a key picked by its id, then the message's signature and the
 * global one verified with that key. VerifyMinisign stops at the first step that fails, with the
 * verdict of that step, and sets Valid only after the last. The decoding, hashing and Ed25519
 * helpers report failure by an empty result or false.
 */
#include "toolkit/Minisign.h"

#include "toolkit/Text.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>

namespace rz {

namespace {

constexpr std::size_t KeyBytes = 2 + 8 + 32;       // "Ed", key id, key
constexpr std::size_t SignatureBytes = 2 + 8 + 64; // algorithm, key id, signature
constexpr std::size_t GlobalSignatureBytes = 64;
constexpr std::string_view UntrustedPrefix = "untrusted comment: ";
constexpr std::string_view TrustedPrefix = "trusted comment: ";

// Strict base64 (with its "=" padding): nullopt unless the whole text is one.
std::optional<std::string> DecodeBase64(std::string_view text) {
    // Base64 comes in groups of four characters, padding included, so a text of another length
    // cannot be whole.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    // EVP_DecodeBlock skips blanks at the ends of its input, so the characters are checked here
    // first; a "=" ahead of the padding fails too.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '+' && c != '/') return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                        reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (length < 0 || static_cast<std::size_t>(length) != out.size()) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: a 74-byte signature is 100 characters with one
    // "=", decodes to 75 bytes and is cut back to 74.
    out.resize(out.size() - padding);
    return out;
}

// The file's lines without their line ends (a final line end ends the last line).
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
    // text gives no line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// signature must point at 64 bytes; VerifyMinisign checks the decoded sizes before it calls this.
bool VerifyEd25519(const std::array<std::uint8_t, 32> &key, const unsigned char *signature,
                   std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes the message itself; for the same reason the
    // message goes in whole, in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means verified: a mismatch gives 0, and other errors may give a negative value, which
    // must not pass as true.
    return EVP_DigestVerify(context.get(), signature, 64,
                            reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
}

std::optional<std::string> Blake2b512(std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_blake2b512(), nullptr) != 1 ||
        length != 64)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(digest), length);
}

} // namespace

bool ParseMinisignPublicKeys(std::string_view list, std::vector<TMinisignPublicKey> &keys) {
    keys.clear();
    for (const std::string &item : SplitText(list, ",")) {
        const std::string line = Trim(item);
        if (line.empty()) continue;
        const std::optional<std::string> bytes = DecodeBase64(line);
        if (!bytes || bytes->size() != KeyBytes || bytes->compare(0, 2, "Ed") != 0) {
            // One bad item empties the list, so a caller cannot go on with part of the keys.
            keys.clear();
            return false;
        }
        TMinisignPublicKey key;
        // Bytes 0-1 are "Ed", 2-9 the id and 10-41 the key; the size check above makes sure they
        // are there.
        std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
        std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
        keys.push_back(key);
    }
    return true;
}

TSignatureCheck VerifyMinisign(std::string_view message, std::string_view signatureFile,
                               std::string_view publicKeys) {
    TSignatureCheck check;
    std::vector<TMinisignPublicKey> keys;
    if (!ParseMinisignPublicKeys(publicKeys, keys)) {
        check.verdict = TSignatureVerdict::MalformedPublicKey;
        return check;
    }
    if (keys.empty()) {
        check.verdict = TSignatureVerdict::NoPublicKey;
        return check;
    }

    // Set ahead, so that each plain return of the format checks below carries it.
    check.verdict = TSignatureVerdict::MalformedSignature;
    const std::vector<std::string_view> lines = Lines(signatureFile);
    if (lines.size() < 4 || lines[0].substr(0, UntrustedPrefix.size()) != UntrustedPrefix ||
        lines[2].substr(0, TrustedPrefix.size()) != TrustedPrefix)
        return check;
    // Empty lines after the fourth are let pass; text there is refused.
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty()) return check;
    const std::optional<std::string> signature = DecodeBase64(lines[1]);
    const std::optional<std::string> global = DecodeBase64(lines[3]);
    if (!signature || signature->size() != SignatureBytes || !global ||
        global->size() != GlobalSignatureBytes)
        return check;
    const std::string algorithm = signature->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return check;
    const std::string_view trusted = lines[2].substr(TrustedPrefix.size());
    check.trustedComment = std::string(trusted);

    const TMinisignPublicKey *key = nullptr;
    // The id only picks the key and proves nothing by itself. Of two keys with the same id, the
    // later in the list is used.
    for (const auto &candidate : keys)
        if (std::memcmp(candidate.id.data(), signature->data() + 2, candidate.id.size()) == 0)
            key = &candidate;
    if (!key) {
        check.verdict = TSignatureVerdict::UnknownKey;
        return check;
    }

    const auto *signatureBytes = reinterpret_cast<const unsigned char *>(signature->data() + 10);
    std::optional<std::string> digest;
    if (algorithm == "ED") {
        digest = Blake2b512(message);
        if (!digest) {
            check.verdict = TSignatureVerdict::BadSignature;
            return check;
        }
    }
    if (!VerifyEd25519(key->key, signatureBytes, digest ? std::string_view(*digest) : message)) {
        check.verdict = TSignatureVerdict::BadSignature;
        return check;
    }
    // The global signature covers the 64 signature bytes, without algorithm and key id, followed
    // by the comment without its prefix or line end. The message's own signature has already
    // verified here, so a failure is put down to the comment.
    const std::string signedComment = signature->substr(10) + check.trustedComment;
    if (!VerifyEd25519(key->key, reinterpret_cast<const unsigned char *>(global->data()), signedComment)) {
        check.verdict = TSignatureVerdict::TrustedCommentAltered;
        return check;
    }
    check.verdict = TSignatureVerdict::Valid;
    return check;
}

std::string SignatureVerdictText(TSignatureVerdict verdict) {
    switch (verdict) {
    case TSignatureVerdict::Valid:
        return "";
    case TSignatureVerdict::NoPublicKey:
        return "nenhuma chave pública de atualização configurada (UpdatePublicKey em rozoruza.conf)";
    case TSignatureVerdict::MalformedPublicKey:
        return "chave pública de atualização inválida (UpdatePublicKey em rozoruza.conf)";
    case TSignatureVerdict::MalformedSignature:
        return "arquivo de assinatura inválido";
    case TSignatureVerdict::UnknownKey:
        return "assinado por uma chave que não é a do fornecedor";
    case TSignatureVerdict::BadSignature:
        return "a assinatura não confere com o arquivo (arquivo alterado depois de assinado)";
    case TSignatureVerdict::TrustedCommentAltered:
        return "o comentário confiável da assinatura foi alterado";
    }
    // Reached only for a value outside the enumerators; with no default case, the compiler can
    // warn when a new verdict lacks its text.
    return "assinatura inválida";
}

std::string MinisignKeyIdText(const std::array<std::uint8_t, 8> &id) {
    static const char *hex = "0123456789ABCDEF";
    std::string text;
    // The last byte is the highest and goes first: the bytes 2A 01 00 00 00 00 00 00 give
    // "000000000000012A", then "12A". An id of zeros gives "0".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += hex[*it >> 4];
        text += hex[*it & 15];
    }
    // minisign prints the id as a number: without leading zeros.
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

} // namespace rz
