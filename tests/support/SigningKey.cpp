/*
 * Makes a throwaway minisign key pair by running the real program, then signs files or bytes with
 * it. The constructor stops at the first step that fails and fills m_publicKey last, so Valid()
 * stands for the whole chain. Signing needs the secret key in m_folder, which lives as long as the
 * object.
 */
#include "support/SigningKey.h"

#include "toolkit/Files.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace rz::test {

namespace {

constexpr const char *Minisign = "/usr/bin/minisign";

} // namespace

TSigningKey::TSigningKey() {
    // mkdtemp writes the chosen name over the X's, in place, hence a writable string and not a
    // temporary.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/rz-signing-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    m_folder = pattern + "/";
    m_secretKey = m_folder + "chave.key";
    const std::string publicFile = m_folder + "chave.pub";
    TRunOptions options;
    if (!RunAndWait({Minisign, "-G", "-W", "-p", publicFile, "-s", m_secretKey}, &options) ||
        options.exitCode != 0)
        return;
    try {
        // The file's second line is the key.
        const auto lines = SplitText(ReplaceAll(ReadFileBytes(publicFile), "\r", ""), "\n");
        if (lines.size() >= 2) m_publicKey = Trim(lines[1]);
    } catch (const EInOutError &) {
    }
}

TSigningKey::~TSigningKey() {
    std::error_code ignored;
    // m_folder is empty when mkdtemp failed, and then there is nothing to remove. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

bool TSigningKey::Sign(const std::string &file, const std::string &signature, bool legacy,
                       const std::string &trustedComment) const {
    std::vector<std::string> argv = {Minisign, "-S", "-s", m_secretKey, "-m", file};
    if (!signature.empty()) argv.insert(argv.end(), {"-x", signature});
    if (legacy) argv.push_back("-l");
    if (!trustedComment.empty()) argv.insert(argv.end(), {"-t", trustedComment});
    TRunOptions options;
    return RunAndWait(argv, &options) && options.exitCode == 0;
}

std::string TSigningKey::SignatureOf(const std::string &bytes, bool legacy,
                                     const std::string &trustedComment) const {
    const std::string file = m_folder + "assinar.bin";
    const std::string signature = file + ".minisig";
    // Each call reuses the same two file names; the signature of the call before goes first, so it
    // cannot be returned as the new one.
    DeleteFileIfExists(signature);
    WriteFileAtomic(file, bytes, 0600);
    if (!Sign(file, signature, legacy, trustedComment)) return "";
    return ReadFileBytes(signature);
}

} // namespace rz::test
