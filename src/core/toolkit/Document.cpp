/*
 * Verifies the check digits of CPF and CNPJ numbers and punctuates digit strings. Both validators
 * reduce the text to its digits, compute two check digits from weighted sums and compare them with
 * the last two digits; FormatDocumentNumber picks a mask by digit count and lets ApplyMask insert
 * it.
 */
#include "toolkit/Document.h"

#include "toolkit/Text.h"

namespace rz {
namespace {

// Modulo-11 rule: remainders 0 and 1 give 0, since 11 - r would need two digits.
int CheckDigit(int sum) {
    int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

int Digit(const std::string &d, std::size_t i) {
    return d[i] - '0';
}

} // namespace

bool IsValidCpf(std::string_view text) {
    std::string d = DigitsOnly(text);
    if (d.empty()) return true;
    if (d.size() != 11) return false;
    int s = 0;
    for (std::size_t i = 0; i < 9; ++i)
        s += static_cast<int>(10 - i) * Digit(d, i);
    // For 123456789 the sum is 210, remainder 1, digit 0; the second sum is then 255, remainder 2,
    // digit 9, so the number ends in 09.
    int first = CheckDigit(s);
    s = 0;
    for (std::size_t i = 0; i < 10; ++i)
        s += static_cast<int>(11 - i) * (i == 9 ? first : Digit(d, i));
    int second = CheckDigit(s);
    return first == Digit(d, 9) && second == Digit(d, 10);
}

bool IsValidCnpj(std::string_view text) {
    static const int First[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int Second[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    std::string d = DigitsOnly(text);
    if (d.empty()) return true;
    if (d.size() != 14) return false;
    int s = 0;
    for (std::size_t i = 0; i < 12; ++i)
        s += First[i] * Digit(d, i);
    int first = CheckDigit(s);
    s = 0;
    for (std::size_t i = 0; i < 13; ++i)
        s += Second[i] * (i == 12 ? first : Digit(d, i));
    int second = CheckDigit(s);
    return first == Digit(d, 12) && second == Digit(d, 13);
}

bool IsValidDocument(std::string_view text) {
    // Has to come before the checks: zeros alone satisfy the modulo-11 arithmetic, and an empty
    // text passes IsValidCpf.
    if (IsBlankOrZeros(text)) return false;
    return IsValidCpf(text) || IsValidCnpj(text);
}

std::string ApplyMask(std::string_view text, std::string_view mask) {
    if (mask == "@!") return UpperCase(text);
    if (mask.size() == 2 && mask[0] == '@' && (mask[1] == 'X' || mask[1] == 'x')) return LowerCase(text);
    std::string out(text);
    // Positions count in the growing result: "12345678" with "99.999-999" gets the dot at 2, then
    // the dash at 6, giving "12.345-678". Literals beyond the end of the text are not added.
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i] != '9' && out.size() > i) out.insert(i, 1, mask[i]);
    return out;
}

std::string FormatDocumentNumber(std::string_view text) {
    std::string d = Trim(DigitsOnly(text));
    switch (d.size()) {
    case 8:
        return ApplyMask(d, "99.999-999");
    case 9:
        return ApplyMask(d, "999.999.99-9");
    case 11:
        return ApplyMask(d, "999.999.999-99");
    case 14:
        return ApplyMask(d, "99.999.999/9999-99");
    default:
        return d;
    }
}

} // namespace rz
