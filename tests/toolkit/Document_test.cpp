/*
 * Checks the validation and formatting of CPF and CNPJ numbers and the masks behind such text.
 * Punctuation is ignored when digits are judged, and the number of digits picks the format.
 */
#include "toolkit/Document.h"

#include <gtest/gtest.h>

using namespace rz;

TEST(Document, CpfAndCnpjCheckDigits) {
    // Text without digits passes each single check yet is no document. For 123.456.789 the
    // weighted sum 210 leaves 1 modulo 11, giving check digit 0; the next sum, 255, leaves 2,
    // giving 9.
    struct Case {
        const char *text;
        bool cpf, cnpj, document;
    };
    const Case cases[] = {
        {"", true, true, false},
        {"abc", true, true, false},
        {"000.000.000-00", true, false, false}, // check digits of zeros are zeros, but zeros are refused
        {"123.456.789-09", true, false, true},
        {"123.456.789-00", false, false, false},
        {"111.111.111-11", true, false, true}, // repeated digits are not rejected
        {"11.222.333/0001-81", false, true, true},
        {"11.222.333/0001-82", false, false, false},
        {"21.222.333/0001-81", false, false, false},
        {"123456789012", false, false, false}, // twelve digits: neither
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsValidCpf(c.text), c.cpf) << c.text;
        EXPECT_EQ(IsValidCnpj(c.text), c.cnpj) << c.text;
        EXPECT_EQ(IsValidDocument(c.text), c.document) << c.text;
    }
}

TEST(Document, FormatsByDigitCount) {
    // A digit count with no format of its own, such as ten, returns the text unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"12345678909", "123.456.789-09"},
        {"123.456.789-09", "123.456.789-09"},
        {"11222333000181", "11.222.333/0001-81"},
        {"01310100", "01.310-100"},
        {"123456789", "123.456.78-9"},
        {"1234567890", "1234567890"},
        {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(FormatDocumentNumber(in), out) << in;
}

TEST(Document, ApplyMaskStopsAtTheTextEnd) {
    // A literal of the mask is written only when another character follows: the fourth digit
    // brings the dot, three digits end without one.
    EXPECT_EQ(ApplyMask("1234", "999.999.999-99"), "123.4");
    EXPECT_EQ(ApplyMask("123", "999.999.999-99"), "123");
    EXPECT_EQ(ApplyMask("ação", "@!"), "AÇÃO");
    EXPECT_EQ(ApplyMask("AÇÃO", "@x"), "ação");
}
