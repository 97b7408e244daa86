#pragma once
// Update signing keys for the tests: a minisign key pair made with the real
// minisign (no password) in a private folder, and signatures made with it.
#include <string>

namespace rz::test {

class TSigningKey {
public:
    // Makes a key pair in a folder of its own; Valid() tells whether it worked.
    TSigningKey();
    ~TSigningKey();
    TSigningKey(const TSigningKey &) = delete;
    TSigningKey &operator=(const TSigningKey &) = delete;

    bool Valid() const { return !m_publicKey.empty(); }
    // The base64 line of the public key file (the UpdatePublicKey form).
    const std::string &PublicKeyLine() const { return m_publicKey; }
    const std::string &SecretKeyPath() const { return m_secretKey; }

    // Signs file into signature (default: file + ".minisig"). legacy: the
    // "Ed" form that signs the bytes themselves instead of their digest.
    bool Sign(const std::string &file, const std::string &signature = "", bool legacy = false,
              const std::string &trustedComment = "") const;
    // The signature file's text for the given bytes.
    std::string SignatureOf(const std::string &bytes, bool legacy = false,
                            const std::string &trustedComment = "") const;

private:
    std::string m_folder;
    std::string m_publicKey;
    std::string m_secretKey;
};

} // namespace rz::test
