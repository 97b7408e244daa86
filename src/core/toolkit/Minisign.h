#pragma once
// Detached Ed25519 signatures in minisign's format, checked with OpenSSL.
//
// A public key is the base64 line of minisign's public key file: "Ed", an
// 8-byte key id and the 32-byte Ed25519 key. A signature file has four lines:
//
//   untrusted comment: <anything>
//   <base64: the algorithm, the key id, the 64-byte signature>
//   trusted comment: <text>
//   <base64: the 64-byte global signature>
//
// The algorithm "Ed" signs the file's bytes themselves; "ED" (minisign's
// default) signs their BLAKE2b-512 digest. The global signature covers the
// signature and the trusted comment's text, so that comment cannot be
// changed either. A signature is valid only when its key id is the id of
// one of the given keys and both signatures verify with that key.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rz {

struct TMinisignPublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The keys of a list of base64 lines separated by ","; spaces around each
// are ignored, empty items skipped. False when an item is not a key (the
// list is then unusable as a whole).
bool ParseMinisignPublicKeys(std::string_view list, std::vector<TMinisignPublicKey> &keys);

enum class TSignatureVerdict {
    Valid,
    NoPublicKey,           // the list holds no key
    MalformedPublicKey,    // an item of the list is not a key
    MalformedSignature,    // the signature file is not in the format
    UnknownKey,            // signed by a key that is not in the list
    BadSignature,          // the file is not the one that was signed
    TrustedCommentAltered, // the trusted comment is not the one that was signed
};

struct TSignatureCheck {
    TSignatureVerdict verdict = TSignatureVerdict::MalformedSignature;
    std::string trustedComment; // as read (known good only when Valid)
    bool Valid() const { return verdict == TSignatureVerdict::Valid; }
};

// Checks signatureFile (the text of a .minisig file) over message with the
// keys of publicKeys (as ParseMinisignPublicKeys reads them).
TSignatureCheck VerifyMinisign(std::string_view message, std::string_view signatureFile,
                               std::string_view publicKeys);

// Why a signature was refused, in Portuguese (lower case, no final point);
// "" for Valid.
std::string SignatureVerdictText(TSignatureVerdict verdict);

// The key id as minisign prints it: the little-endian number in upper-case
// hexadecimal, without leading zeros.
std::string MinisignKeyIdText(const std::array<std::uint8_t, 8> &id);

} // namespace rz
