#include "support/TestDir.h"
#include "toolkit/Encoding.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace rz;

TEST(SizeText, FollowsTheUnitRules) {
    // The unit moves up at 1000 while the division is by 1024, so 1000 bytes give 1000 / 1024 =
    // 0.977, shown as 0,98 KB. A zero second decimal is dropped: 1023 / 1024 = 0.999 rounds to
    // 1,0.
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0,0 B"},
        {999, "999,0 B"},
        {1000, "0,98 KB"},
        {1023, "1,0 KB"},
        {1536, "1,5 KB"},
        {1048576, "1,0 MB"},
        {1073741824, "1,0 GB"},
        {1234567890123, "1,12 TB"},
        {std::numeric_limits<std::int64_t>::max(), "8,0 HB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(FormatNumber, GroupsThousandsAndUsesCommaDecimals) {
    EXPECT_EQ(FormatNumber(1234567, ",0"), "1.234.567");
    EXPECT_EQ(FormatNumber(1234, ",0"), "1.234");
    EXPECT_EQ(FormatNumber(3, ",0"), "3");
    EXPECT_EQ(FormatNumber(0, ",0"), "0");
    EXPECT_EQ(FormatNumber(-1234.5, ",0.00"), "-1.234,50");
    // The double nearest 1.005 lies just below it, so two decimals give 1.00, and the optional #
    // place then drops its zero.
    EXPECT_EQ(FormatNumber(1.005, "0.0#"), "1,0");
    EXPECT_EQ(FormatNumber(2.5, "0.0#"), "2,5");
    EXPECT_EQ(FormatInt(1234), "1.234");
}

TEST(RemoveAccents, MapsTheTableAndBlanksOtherHighCharacters) {
    EXPECT_EQ(RemoveAccents("Lojão Açaí"), "Lojao Acai");
    EXPECT_EQ(RemoveAccents("ª º ° & ¹²³"), "a o o E 123");
    EXPECT_EQ(RemoveAccents("preço €5"), "preco  5"); // the euro sign is not in the table
    EXPECT_EQ(RemoveAccents("plain ASCII ~!"), "plain ASCII ~!");
}

TEST(TextHelpers, BlankDigitsAndContains) {
    EXPECT_TRUE(IsBlank(" \t\r\n"));
    EXPECT_FALSE(IsBlank(" a "));
    EXPECT_TRUE(IsBlankOrZeros("000.000.000-00"));
    // Only the digits 1 to 9 count against the result, so text with no digits at all passes too.
    EXPECT_TRUE(IsBlankOrZeros("abc"));
    EXPECT_FALSE(IsBlankOrZeros("000.000.001-00"));
    EXPECT_EQ(DigitsOnly("11.222.333/0001-81"), "11222333000181");
    EXPECT_TRUE(ContainsText("gbak: ERROR:io", "GBAK: error:"));
    EXPECT_TRUE(ContainsText("AÇÃO", "ação"));
    EXPECT_FALSE(ContainsText("abc", "abd"));
}

TEST(ReplaceAll, ReplacesLeftToRightAndRepeatsWhenAsked) {
    EXPECT_EQ(ReplaceAll("a||b||c", "||", "|"), "a|b|c");
    EXPECT_EQ(ReplaceAll("aaaa", "aa", "a"), "aa");
    // One pass turns aaaa into aa; repeating runs over that result again and ends at a.
    EXPECT_EQ(ReplaceAll("aaaa", "aa", "a", true), "a");
    EXPECT_EQ(ReplaceAll("x", "", "y"), "x");
}

TEST(SplitText, KeepsEmptyPieces) {
    EXPECT_EQ(SplitText("", "|"), (TStringArray{""}));
    EXPECT_EQ(SplitText("a|b|", "|"), (TStringArray{"a", "b", ""}));
    EXPECT_EQ(SplitText("a||b", "||"), (TStringArray{"a", "b"}));
    EXPECT_EQ(SplitText("abc", ";"), (TStringArray{"abc"}));
}

TEST(ZeroPadAndRightText, CutRatherThanWiden) {
    EXPECT_EQ(ZeroPad(7, 3), "007");
    EXPECT_EQ(ZeroPad(12345, 3), "345");
    EXPECT_EQ(RightText("abcdef", 2), "ef");
    // The length counts characters, not bytes: ç and ã take two bytes each in UTF-8.
    EXPECT_EQ(RightText("ação", 3), "ção");
    EXPECT_EQ(RightText("ab", 5), "ab");
}

TEST(NormalizeKeyValues, SplitsOnPipesAndTrimsPairs) {
    EXPECT_EQ(NormalizeKeyValues("a = 1|  b=2 \r\n\r\nplain line\r\nc =  x=y  "),
              "a=1\r\nb=2\r\nplain line\r\nc=x=y\r\n");
    // A pipe splits even inside a value, and a piece without an equals sign keeps its trailing
    // space.
    EXPECT_EQ(NormalizeKeyValues("bd = /x/LOJA.FDB|V3; "), "bd=/x/LOJA.FDB\r\nV3; \r\n");
}

TEST(FillTemplate, ReplacesPlaceholdersIgnoringCase) {
    test::TTestDir dir;
    std::string tpl = dir / "t.html";
    // The template is stored as Windows-1252, yet the filled text is expected in UTF-8.
    test::WriteFile(tpl, Utf8ToWin1252("<p>{Nome} - {NOME} - {versao} - {semValor}</p>\nAção"));
    std::string out = FillTemplate(tpl, "nome = Loja|versao=2.1", true, false);
    EXPECT_EQ(out, "<p>Loja - Loja - 2.1 - {semValor}</p>\r\nAção\r\n");
}

TEST(FillTemplate, MissingTemplateGivesTheNormalizedValues) {
    EXPECT_EQ(FillTemplate("/nonexistent/template.html", "a = 1|b = 2", false, false), "a=1\r\nb=2\r\n");
}

TEST(IsValidEmail, NeedsAnAtBeforeTheLastDot) {
    const std::pair<const char *, bool> cases[] = {
        {"ana@loja.com.br", true}, {"a.b@c.d", true}, {"ana.loja@combr", false},
        {"sem-arroba.com", false}, {"", false},       {"   ", false},
    };
    for (const auto &[address, valid] : cases)
        EXPECT_EQ(IsValidEmail(address), valid) << address;
}

TEST(IsValidEmail, NamesWhatIsWrongOnlyWhenAsked) {
    std::string message;
    EXPECT_FALSE(IsValidEmail("x", &message));
    EXPECT_EQ(message, "E-mail inválido!");
    message.clear();
    EXPECT_TRUE(IsValidEmail("x@y.z", &message));
    EXPECT_EQ(message, "");
}

TEST(Encoding, RoundTripsWindows1252) {
    std::string utf8 = "ação – € ç";
    std::string cp = Utf8ToWin1252(utf8);
    EXPECT_EQ(cp, "a\xE7\xE3o \x96 \x80 \xE7");
    EXPECT_EQ(Win1252ToUtf8(cp), utf8);
    EXPECT_EQ(Utf8ToWin1252("日本"), "??");
}
