// The signature check of update control files over signatures made by the
// real minisign: both of its forms, the key id, every signed part altered
// by one byte, key lists and malformed files.
#include "toolkit/Minisign.h"

#include "support/SigningKey.h"
#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

namespace rz::test {
namespace {

// Four characters stand for each started group of three bytes, and EVP_EncodeBlock adds a zero
// byte that its result does not count. A signature of 74 bytes needs 4 * 25 + 1 = 101 places and
// is cut to 100.
std::string Base64(const std::string &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The text must be valid base64 whose length is a multiple of four.
std::string Unbase64(const std::string &text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                        reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding as zero bytes, so one byte is taken off for each equals
    // sign. A line of 100 characters ending in one of them decodes to 75 bytes, of which 74 are
    // real.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// The final line break leaves an empty last piece, which is dropped so that Joined gives back the
// same text and line numbers count real lines.
std::vector<std::string> LinesOf(const std::string &text) {
    auto lines = SplitText(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

// The signature file with line `line` (a base64 line) decoded, changed and encoded again.
std::string WithDecodedLine(const std::string &signature, std::size_t line,
                            const std::function<void(std::string &)> &change) {
    auto lines = LinesOf(signature);
    std::string bytes = Unbase64(lines[line]);
    change(bytes);
    lines[line] = Base64(bytes);
    return Joined(lines);
}

// Puts the text in as it stands, without base64, which allows lines that could not come from an
// encoder. The line must exist.
std::string WithLine(const std::string &signature, std::size_t line, const std::string &text) {
    auto lines = LinesOf(signature);
    lines[line] = text;
    return Joined(lines);
}

// Holds CR LF and a letter outside ASCII, so a check that converted the text before verifying
// would fail.
const std::string Message = "[Update]\r\nVersão=9.9.0.0\r\n[update]\r\nfiles=1\r\nfile1=rozoruza\r\n";

// The two key pairs are made once for the suite and only read by the tests. Their validity is
// checked in SetUp because a fatal failure there skips the test body, so no test goes on with
// unusable keys.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vendor = new TSigningKey;
        other = new TSigningKey;
    }
    static void TearDownTestSuite() {
        delete vendor;
        delete other;
    }
    void SetUp() override {
        ASSERT_TRUE(vendor->Valid() && other->Valid()) << "minisign could not make the key pairs";
    }
    // The key that the tests trust, beside a second one that stands for a stranger.
    static TSigningKey *vendor;
    static TSigningKey *other;
};
TSigningKey *MinisignTest::vendor = nullptr;
TSigningKey *MinisignTest::other = nullptr;

TEST_F(MinisignTest, SignaturesOfTheVendorsKeyPassAndEveryAlteredPartIsRefused) {
    const std::string hashed = vendor->SignatureOf(Message, false, "versão 9.9 publicada");
    const std::string legacy = vendor->SignatureOf(Message, true);
    ASSERT_FALSE(hashed.empty());
    ASSERT_FALSE(legacy.empty());
    // The first two bytes name the algorithm: ED for the hashed form, Ed for the legacy one.
    // Checking them here proves that the cases below really cover both.
    ASSERT_EQ(Unbase64(LinesOf(hashed)[1]).substr(0, 2), "ED");
    ASSERT_EQ(Unbase64(LinesOf(legacy)[1]).substr(0, 2), "Ed");
    const std::string key = vendor->PublicKeyLine();
    std::string altered = Message;
    altered[altered.find("9.9")] = '8';
    // The vendor's key id on a signature made by another key.
    const std::string borrowedId = WithDecodedLine(other->SignatureOf(Message), 1, [&](std::string &bytes) {
        // In the signature and in the public key alike, the key id is the eight bytes after the
        // two of the algorithm.
        bytes.replace(2, 8, Unbase64(key).substr(2, 8));
    });

    struct TCase {
        const char *name;
        std::string message;
        std::string signature;
        std::string keys;
        TSignatureVerdict verdict;
    };
    // A signature line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature, so byte 5
    // lies in the id and byte 40 in the signature. An id that no listed key has gives UnknownKey;
    // a known id whose signature does not fit the file gives BadSignature. The global signature
    // covers the signature and the trusted comment, so a flipped signature byte breaks both
    // checks, and BadSignature must win.
    const std::vector<TCase> cases = {
        {"hashed form (minisign's default)", Message, hashed, key, TSignatureVerdict::Valid},
        {"legacy form", Message, legacy, key, TSignatureVerdict::Valid},
        {"CR LF line ends", Message, ReplaceAll(hashed, "\n", "\r\n"), key, TSignatureVerdict::Valid},
        {"the matching key second of several", Message, hashed, other->PublicKeyLine() + " , " + key + ",",
         TSignatureVerdict::Valid},
        {"another key signed it", Message, other->SignatureOf(Message), key, TSignatureVerdict::UnknownKey},
        {"only other keys are trusted", Message, hashed, other->PublicKeyLine(),
         TSignatureVerdict::UnknownKey},
        {"another key with the vendor's key id", Message, borrowedId, key, TSignatureVerdict::BadSignature},
        {"file altered after signing (hashed)", altered, hashed, key, TSignatureVerdict::BadSignature},
        {"file altered after signing (legacy)", altered, legacy, key, TSignatureVerdict::BadSignature},
        {"file cut short", Message.substr(0, Message.size() - 1), hashed, key,
         TSignatureVerdict::BadSignature},
        {"a signature byte flipped", Message,
         WithDecodedLine(hashed, 1, [](std::string &bytes) { bytes[40] ^= 0x01; }), key,
         TSignatureVerdict::BadSignature},
        {"a key id byte flipped", Message,
         WithDecodedLine(hashed, 1, [](std::string &bytes) { bytes[5] ^= 0x10; }), key,
         TSignatureVerdict::UnknownKey},
        {"hashed form relabelled as legacy", Message,
         WithDecodedLine(hashed, 1, [](std::string &bytes) { bytes[1] = 'd'; }), key,
         TSignatureVerdict::BadSignature},
        {"trusted comment altered", Message, WithLine(hashed, 2, "trusted comment: versão 9.8 publicada"),
         key, TSignatureVerdict::TrustedCommentAltered},
        {"a global signature byte flipped", Message,
         WithDecodedLine(hashed, 3, [](std::string &bytes) { bytes[0] ^= 0x80; }), key,
         TSignatureVerdict::TrustedCommentAltered},
    };
    for (const TCase &c : cases) {
        const TSignatureCheck check = VerifyMinisign(c.message, c.signature, c.keys);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        // Valid() must agree with the verdict in the refused cases too, since a caller may look at
        // it alone.
        EXPECT_EQ(check.Valid(), c.verdict == TSignatureVerdict::Valid) << c.name;
    }
    // The comment comes back without its "trusted comment: " prefix.
    EXPECT_EQ(VerifyMinisign(Message, hashed, key).trustedComment, "versão 9.9 publicada");
}

TEST_F(MinisignTest, MalformedSignatureFilesAndKeyListsAreRefused) {
    const std::string good = vendor->SignatureOf(Message);
    const std::string key = vendor->PublicKeyLine();
    // The unchanged file must pass first, or the refusals below would prove nothing about the
    // change each one makes.
    ASSERT_EQ(VerifyMinisign(Message, good, key).verdict, TSignatureVerdict::Valid);
    const auto lines = LinesOf(good);

    // The right key is given throughout, so the refusal comes from the form alone. The line with
    // exclamation marks keeps its length, so there only the alphabet is wrong; the cases with one
    // byte less or more are proper base64, so there only the decoded length is.
    for (const auto &[name, signature] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""},
             {"three lines", Joined({lines[0], lines[1], lines[2]})},
             {"no untrusted comment prefix", WithLine(good, 0, "comment: x")},
             {"no trusted comment prefix", WithLine(good, 2, "trusted: x")},
             {"signature line not base64",
              WithLine(good, 1, lines[1].substr(0, lines[1].size() - 4) + "!!!!")},
             {"signature line padding missing", WithLine(good, 1, ReplaceAll(lines[1], "=", ""))},
             {"signature one byte short",
              WithDecodedLine(good, 1, [](std::string &bytes) { bytes.pop_back(); })},
             {"global signature one byte long",
              WithDecodedLine(good, 3, [](std::string &bytes) { bytes.push_back('x'); })},
             {"unknown algorithm", WithDecodedLine(good, 1, [](std::string &bytes) { bytes[1] = 'X'; })},
             {"more text after the signature", good + "mais uma linha\n"},
             {"the public key instead of a signature", "untrusted comment: x\n" + key + "\n"},
         }) {
        EXPECT_EQ(VerifyMinisign(Message, signature, key).verdict, TSignatureVerdict::MalformedSignature)
            << name;
    }

    std::vector<TMinisignPublicKey> parsed;
    EXPECT_TRUE(ParseMinisignPublicKeys(key + "," + other->PublicKeyLine(), parsed));
    EXPECT_EQ(parsed.size(), 2u);
    // Still 42 bytes long, like a real key, with only the algorithm changed.
    const std::string notEd = Base64("EX" + Unbase64(key).substr(2));
    // A list without entries is told apart from one with a bad entry. One malformed entry refuses
    // the whole list, even beside the key that made the signature, so a typing error in the list
    // does not go unnoticed.
    for (const auto &[name, keys, verdict] :
         std::vector<std::tuple<std::string, std::string, TSignatureVerdict>>{
             {"no key", "", TSignatureVerdict::NoPublicKey},
             {"only separators", " , ,", TSignatureVerdict::NoPublicKey},
             {"not base64", "chave-do-fornecedor", TSignatureVerdict::MalformedPublicKey},
             {"a key one byte short", Base64(Unbase64(key).substr(0, 41)),
              TSignatureVerdict::MalformedPublicKey},
             {"another algorithm", notEd, TSignatureVerdict::MalformedPublicKey},
             {"a good key beside a malformed one", key + ",xyz", TSignatureVerdict::MalformedPublicKey},
             {"the whole public key file", "untrusted comment: minisign public key\n" + key,
              TSignatureVerdict::MalformedPublicKey},
         }) {
        EXPECT_EQ(VerifyMinisign(Message, good, keys).verdict, verdict) << name;
        EXPECT_FALSE(SignatureVerdictText(verdict).empty()) << name;
    }
}

// The id is a little-endian number, printed in capital hex digits without leading zeros. The first
// one ends in byte 0E, so its text starts with E and has 15 digits instead of 16; an id of zeros
// still prints one digit.
TEST_F(MinisignTest, TheKeyIdReadsAsMinisignPrintsIt) {
    EXPECT_EQ(MinisignKeyIdText({0x91, 0x40, 0xB7, 0x91, 0x46, 0xFA, 0xF5, 0x0E}), "EF5FA4691B74091");
    EXPECT_EQ(MinisignKeyIdText({0x43, 0xC2, 0x13, 0xB1, 0x8D, 0x21, 0x27, 0x36}), "3627218DB113C243");
    EXPECT_EQ(MinisignKeyIdText({}), "0");
    std::vector<TMinisignPublicKey> keys;
    ASSERT_TRUE(ParseMinisignPublicKeys(vendor->PublicKeyLine(), keys));
    ASSERT_EQ(keys.size(), 1u);
    // The public key file's comment names the id.
    const std::string file =
        ReadFileBytes(vendor->SecretKeyPath().substr(0, vendor->SecretKeyPath().size() - 3) + "pub");
    // The public key's path is the secret key's with its last three characters replaced by pub.
    EXPECT_NE(file.find("minisign public key " + MinisignKeyIdText(keys[0].id)), std::string::npos) << file;
}

} // namespace
} // namespace rz::test
