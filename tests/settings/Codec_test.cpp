// The protected-text codec against vectors computed by hand with the key
// "abc…z0…9" and the alphabet "0…9A…Za…z-_".
#include "SettingsFixture.h"

#include "toolkit/Codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace rz;

namespace {

// Pins the exact output of the codec with vectors that can be checked by hand, then its round
// trips and its refusal of malformed settings. Scramble shifts bytes by key and length; Encode64
// or a digits-and-letters form then makes the result printable, and ProtectText and ProtectDigits
// combine these steps. Key and alphabet come from the configuration in the current program folder,
// so a TProgramFolder must exist before any codec call that uses them.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

class CodecTest : public ::testing::Test {
protected:
    // Installs the plain key and alphabet for as long as the test runs; key below repeats the same
    // built-in key so that it can be passed explicitly.
    test::TProgramFolder folder{test::PlainCodecConf};
    const std::string key = "abcdefghijklmnopqrstuvwxyz0123456789";
};

TEST_F(CodecTest, ScrambleAddsKeyByteAndLength) {
    EXPECT_EQ(Scramble("A", key), Bytes({163}));          // 65 + 97 + 1
    // 65 + 97 + 2 = 164 and 65 + 98 + 2 = 165: the length is that of the whole text, so a longer
    // text changes its first byte too.
    EXPECT_EQ(Scramble("AA", key), Bytes({164, 165}));    // same character, other key byte, other length
    EXPECT_EQ(Scramble("AB", "z"), Bytes({189, 190}));    // a one-byte key repeats
    EXPECT_EQ(Unscramble(Bytes({0}), key), Bytes({158})); // 0 - 97 - 1 wraps around
    EXPECT_EQ(Scramble("", key), "");
}

TEST_F(CodecTest, KeyRepeatsAfterItsLength) {
    const std::string s = Scramble(std::string(37, 'A'), key);
    ASSERT_EQ(s.size(), 37u);
    // The cast is needed because 199 would be negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(s[0]), 65 + 97 + 37);
    EXPECT_EQ(static_cast<unsigned char>(s[35]), (65 + '9' + 37) % 256);
    // The key has 36 characters, so index 36 uses its first one again.
    EXPECT_EQ(s[36], s[0]);
}

TEST_F(CodecTest, EmptyKeyMeansBuiltInKey) {
    EXPECT_EQ(BuiltInKey(), key);
    EXPECT_EQ(Scramble("senha123"), Scramble("senha123", key));
    EXPECT_EQ(Unscramble("xyz"), Unscramble("xyz", key));
}

// With 256 bytes the length adds 0 modulo 256, so the key byte alone does the shifting, and each
// byte value passes through the wrap-around.
TEST_F(CodecTest, ScrambleRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (const std::string &k : {key, std::string("z"), std::string("0q")})
        EXPECT_EQ(Unscramble(Scramble(all, k), k), all);
}

// Bits are taken six at a time from the highest down, and the last group is filled with zero bits.
// No '=' padding is written. For "a", 24 selects 'O' and 16 selects 'G'.
TEST_F(CodecTest, Encode64Vectors) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {Bytes({255}), "_m"}, // 111111 11(0000)
        {"a", "OG"},          // 011000 01(0000)
        {"ab", "OM8"},        // 011000 010110 0010(00)
        {"abc", "OM9Z"},      // 011000 010110 001001 100011
        {Bytes({0, 0, 0, 0}), "000000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Encode64(c.bytes), c.text) << c.text;
        EXPECT_EQ(Decode64(c.text), c.bytes) << c.text;
    }
    // The length is 8n / 6 rounded up: one byte gives 2 characters, three give 4 and four give 6.
    for (std::size_t n = 0; n <= 7; ++n)
        EXPECT_EQ(Encode64(std::string(n, 'x')).size(), (8 * n + 5) / 6) << n;
}

TEST_F(CodecTest, Decode64StopsAtForeignCharacterAndDropsLeftoverBits) {
    // Decoding ends at the '/' and does not skip it, so the second half is lost without an error.
    EXPECT_EQ(Decode64("OM9Z/OM9Z"), "abc");
    EXPECT_EQ(Decode64("OM9Z=="), "abc");
    EXPECT_EQ(Decode64("/OM9Z"), "");
    EXPECT_EQ(Decode64("O"), "");   // six bits make no byte
    EXPECT_EQ(Decode64("OM"), "a"); // four bits left over
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(255 - i);
    EXPECT_EQ(Decode64(Encode64(all)), all);
}

// The text is converted to Windows-1252 before scrambling, so "ç" counts as one byte, both for its
// value and for the length.
TEST_F(CodecTest, ProtectTextWorksOnWindows1252Bytes) {
    EXPECT_EQ(ProtectText("A"), "em"); // 163 = 101000 11(0000)
    EXPECT_EQ(ProtectText("ç"), "IG"); // 0xE7 + 97 + 1 = 73 = 010010 01(0000)
    EXPECT_EQ(UnprotectText("em"), "A");
    EXPECT_EQ(UnprotectText("IG"), "ç");
    EXPECT_EQ(UnprotectText(""), "");
    for (const std::string &t :
         std::vector<std::string>{"senha", "Ação – 50 €", "a|b=c", std::string(100, 'z')})
        EXPECT_EQ(UnprotectText(ProtectText(t)), t) << t;
    EXPECT_EQ(UnprotectText(ProtectText("日")), "?");              // not in Windows-1252
    EXPECT_NE(UnprotectText(ProtectText("senha", "0q")), "senha"); // another key gives garbage, no error
}

// Scrambled values 185 to 210 become 'A' to 'Z' and 217 to 242 become 'a' to 'z', each by
// subtracting 120. The rest are written as three digits with leading zeros, so a reader can tell
// from the first character how much to take.
TEST_F(CodecTest, ProtectDigitsLettersAndNumbers) {
    struct Case {
        std::string text, digits;
    };
    const Case cases[] = {
        {"W", "A"},     // 87 + 97 + 1 = 185
        {"p", "Z"},     // 112 + 97 + 1 = 210
        {"w", "a"},     // 119 + 97 + 1 = 217
        {"V", "184"},   // just below the letters
        {"v", "216"},   // between the two letter ranges
        {"‘", "243"},   // 0x91 + 98 = 243, just above them
        {"ž", "000"},   // 0x9E + 98 = 256
        {"pŽ", "211z"}, // 112 + 97 + 2 = 211; 0x8E + 98 + 2 = 242
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProtectDigits(c.text), c.digits) << c.digits;
        EXPECT_EQ(UnprotectDigits(c.digits), c.text) << c.digits;
    }
    EXPECT_EQ(UnprotectDigits(ProtectDigits("Senha do FTP: ação!", "k3y"), "k3y"), "Senha do FTP: ação!");
}

TEST_F(CodecTest, UnprotectDigitsRejectsGroupThatIsNoNumber) {
    EXPECT_THROW(UnprotectDigits("2x1"), std::invalid_argument);
    // The 'A' is a valid letter on its own; the group "1-3" after it is what fails.
    EXPECT_THROW(UnprotectDigits("A1-3"), std::invalid_argument);
}

TEST(CodecSettings, MalformedKeyOrAlphabetIsReported) {
    struct Case {
        const char *conf;
        bool keyOk, alphabetOk;
    };
    // The key must be 36 different lower-case letters and digits, and the alphabet needs 64
    // characters. The first two rows set no CodecAlphabet and must fail on that side as well. The
    // last row shows that a good key stays usable beside a bad alphabet.
    const Case cases[] = {
        {"[settings]\nBuiltInKey=abcdefghijklmnopqrstuvwxyz012345678\n", false, false},  // 35 characters
        {"[settings]\nBuiltInKey=abcdefghijklmnopqrstuvwxyz0123456788\n", false, false}, // one repeated
        {"[settings]\nBuiltInKey=Abcdefghijklmnopqrstuvwxyz0123456789\n"
         "CodecAlphabet=0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz/_\n",
         false, false}, // capital in the key, '/' in the alphabet
        {"[settings]\nBuiltInKey=abcdefghijklmnopqrstuvwxyz0123456789\n"
         "CodecAlphabet=0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-\n",
         true, false}, // 63 characters
    };
    for (const auto &c : cases) {
        // Each row gets its own folder, so settings read for an earlier row must not be reused.
        test::TProgramFolder folder(c.conf);
        if (c.keyOk)
            EXPECT_NO_THROW(BuiltInKey()) << c.conf;
        else
            EXPECT_THROW(Scramble("x"), ECodecSettings) << c.conf;
        if (c.alphabetOk)
            EXPECT_NO_THROW(CodecAlphabet()) << c.conf;
        else
            EXPECT_THROW(Encode64("x"), ECodecSettings) << c.conf;
    }
}

TEST(CodecSettings, InstalledSettingsHaveTheRequiredForm) {
    test::TProgramFolder folder; // resources/rozoruza.conf
    EXPECT_NO_THROW(BuiltInKey());
    EXPECT_NO_THROW(CodecAlphabet());
    // The installed key and alphabet are not pinned here, so only round trips can be checked.
    EXPECT_EQ(UnprotectText(ProtectText("Çé|=x")), "Çé|=x");
    EXPECT_EQ(UnprotectDigits(ProtectDigits("senha")), "senha");
}

} // namespace
