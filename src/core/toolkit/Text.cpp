/*
 * Works on UTF-8 text at two levels: case folding, accent removal and RightText go through decoded
 * code points, while trimming, splitting and replacing work on bytes. Bytes are enough there
 * because an ASCII byte never occurs inside a multi-byte UTF-8 character. The comparisons fold
 * both sides with LowerCase first. FormatInt and SizeText call FormatNumber with fixed patterns.
 * FillTemplate sits on top: it reads name=value lines, tidied by NormalizeKeyValues on request,
 * and puts the values into a page file.
 */
#include "toolkit/Text.h"

#include "toolkit/Encoding.h"
#include "toolkit/Files.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace rz {
namespace {

// The two tables pair by position, so an edit must touch both: º and ° give o, & gives E, ¹ gives
// 1. The assertion checks their lengths, not their order.
constexpr std::u32string_view AccentedChars = U"áéíóúÁÉÍÓÚãõÃÕàèìòùÀÈÌÒÙâêîôûÂÊÎÔÛäëïöüÄËÏÖÜªº°çÇ&¹²³";
constexpr std::u32string_view PlainChars = U"aeiouAEIOUaoAOaeiouAEIOUaeiouAEIOUaeiouAEIOUaoocCE123";
static_assert(AccentedChars.size() == 53 && PlainChars.size() == 53);

char32_t UpperChar(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    // In Latin-1 the letters à to þ lie 32 above their capitals. The sign ÷ (0xF7) sits among them
    // and is left out; ß and ÿ fall outside the range and stay unchanged.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
}

char32_t LowerChar(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

bool IsTrimmable(char c) {
    // The cast matters where char is signed: the bytes of an accented letter would be negative
    // there and be trimmed as if they were control characters.
    return static_cast<unsigned char>(c) <= ' ';
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Position of sub in text ignoring ASCII letter case, from start.
std::size_t FindNoCase(std::string_view text, std::string_view sub, std::size_t start) {
    if (sub.empty() || sub.size() > text.size()) return std::string::npos;
    for (std::size_t i = start; i + sub.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < sub.size() && AsciiLower(text[i + k]) == AsciiLower(sub[k]))
            ++k;
        if (k == sub.size()) return i;
    }
    return std::string::npos;
}

// Splits on CRLF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CRLF is one break; without this step its LF would add an empty line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

} // namespace

// Each pass scans the original text and does not look again at what it has just inserted: "aaaa"
// with "aa" to "a" gives "aa". With repeat, passes go on until from is gone, here down to "a", so
// to must not contain from.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to, bool repeat) {
    if (from.empty()) return text;
    do {
        std::string out;
        std::size_t pos = 0, hit;
        bool found = false;
        while ((hit = text.find(from, pos)) != std::string::npos) {
            out.append(text, pos, hit - pos);
            out.append(to);
            pos = hit + from.size();
            found = true;
        }
        if (!found) break;
        out.append(text, pos, std::string::npos);
        text = std::move(out);
    } while (repeat && text.find(from) != std::string::npos);
    return text;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsTrimmable(text[b]))
        ++b;
    while (e > b && IsTrimmable(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string TrimRight(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0 && IsTrimmable(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

std::string UpperCase(std::string_view text) {
    auto cps = DecodeUtf8(text);
    for (auto &c : cps)
        c = UpperChar(c);
    return EncodeUtf8(cps);
}

std::string LowerCase(std::string_view text) {
    auto cps = DecodeUtf8(text);
    for (auto &c : cps)
        c = LowerChar(c);
    return EncodeUtf8(cps);
}

bool SameText(std::string_view a, std::string_view b) {
    return LowerCase(a) == LowerCase(b);
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    std::string t = LowerCase(text), p = LowerCase(prefix);
    // When text is shorter than the prefix, compare sees only what is there and reports a
    // difference; an empty prefix matches every text.
    return t.compare(0, p.size(), p) == 0;
}

bool IsBlank(std::string_view text) {
    return Trim(text).empty();
}

std::string DigitsOnly(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Looks at the digits alone, so "00/00/0000" passes, and so does a text without digits.
bool IsBlankOrZeros(std::string_view text) {
    std::string d = DigitsOnly(text);
    return d.find_first_not_of('0') == std::string::npos;
}

bool ContainsText(std::string_view text, std::string_view sub) {
    return LowerCase(text).find(LowerCase(sub)) != std::string::npos;
}

std::string RemoveAccents(std::string_view text) {
    std::u32string cps = DecodeUtf8(text);
    for (auto &c : cps) {
        auto k = AccentedChars.find(c);
        if (k != std::u32string_view::npos)
            c = PlainChars[k];
        else if (c > 127)
            c = U' ';
    }
    return EncodeUtf8(cps);
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part.
TStringArray SplitText(std::string_view text, std::string_view separator) {
    TStringArray parts;
    if (separator.empty()) return {std::string(text)};
    std::size_t pos = 0, hit;
    while ((hit = text.find(separator, pos)) != std::string_view::npos) {
        parts.emplace_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    parts.emplace_back(text.substr(pos));
    return parts;
}

std::string ZeroPad(std::int64_t number, int width) {
    if (width <= 0) return {};
    std::string s = std::string(static_cast<std::size_t>(width), '0') + std::to_string(number);
    // Keeps the last width characters, so a longer number loses its leading digits: 7 in width 3
    // gives "007", 12345 gives "345".
    return s.substr(s.size() - static_cast<std::size_t>(width));
}

std::string RightText(std::string_view text, std::size_t count) {
    std::u32string cps = DecodeUtf8(text);
    if (count >= cps.size()) return std::string(text);
    return EncodeUtf8(std::u32string_view(cps).substr(cps.size() - count));
}

std::string JoinLines(const std::vector<std::string> &lines, std::string_view after) {
    std::string out;
    for (const auto &line : lines) {
        out += line;
        out += after;
    }
    return out;
}

// Rounds to the most decimals the pattern allows, then drops trailing zeros down to the count of
// "0" decimals. With ",0.0#", 1234.5 is printed as "1234.50", loses one zero and comes out as
// "1.234,5".
std::string FormatNumber(double value, std::string_view pattern) {
    bool grouping = pattern.find(',') != std::string_view::npos;
    auto dot = pattern.find('.');
    std::string_view intPart = pattern.substr(0, dot);
    std::string_view decPart = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
    int minInt = 0, minDec = 0, maxDec = 0;
    for (char c : intPart)
        if (c == '0') ++minInt;
    for (char c : decPart) {
        if (c == '0') ++minDec, ++maxDec;
        if (c == '#') ++maxDec;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", maxDec, std::fabs(value));
    std::string digits = buf;
    std::string ip = digits.substr(0, digits.find('.'));
    std::string dp = digits.find('.') == std::string::npos ? "" : digits.substr(digits.find('.') + 1);
    while (static_cast<int>(dp.size()) > minDec && dp.back() == '0')
        dp.pop_back();
    // A pattern without "0" before the point shows no integer digit for values below 1: 0.5 with
    // "#.0" gives ",5".
    if (minInt == 0 && ip == "0") ip.clear();
    while (static_cast<int>(ip.size()) < minInt)
        ip.insert(ip.begin(), '0');
    std::string grouped;
    for (std::size_t i = 0; i < ip.size(); ++i) {
        // Places are counted from the right, so a point goes in wherever a multiple of three
        // digits remains.
        if (grouping && i > 0 && (ip.size() - i) % 3 == 0) grouped += '.';
        grouped += ip[i];
    }
    // The sign depends on the rounded digits: -0.001 with "0.00" gives "0,00", not "-0,00".
    bool negative = value < 0 && (ip.find_first_not_of('0') != std::string::npos ||
                                  dp.find_first_not_of('0') != std::string::npos);
    std::string out = (negative ? "-" : "") + grouped + (dp.empty() ? "" : "," + dp);
    out = Trim(out);
    if (out.size() > 40) out = out.substr(out.size() - 40);
    return out;
}

std::string FormatInt(std::int64_t value) {
    return FormatNumber(static_cast<double>(value), ",0");
}

std::string SizeText(std::int64_t bytes) {
    static const char *const Units[] = {"B", "KB", "MB", "GB", "TB", "PB", "HB"};
    double x = static_cast<double>(bytes);
    int i = 0;
    while (x >= 1024) {
        x /= 1024;
        ++i;
    }
    // Values from 1000 to 1023 move up a unit too, which keeps the integer part to three digits:
    // 1000 bytes show as "0,98 KB".
    if (x >= 1000) {
        x /= 1024;
        ++i;
    }
    if (i > 6) return "too large";
    return FormatNumber(x, ",0.0#") + " " + Units[i];
}

// Takes "|" as a line break and trims around the first "=" only, so a value may hold further "="
// signs: " a = 1 |b=2" becomes "a=1" and "b=2", each ended by CRLF. Lines without "=" are kept
// untrimmed.
std::string NormalizeKeyValues(std::string_view text) {
    std::string joined;
    for (const auto &line : SplitLines(ReplaceAll(std::string(text), "|", "\r\n"))) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            joined += Trim(line.substr(0, eq)) + "=" + Trim(line.substr(eq + 1));
        else
            joined += line;
        joined += "\r\n";
    }
    return ReplaceAll(joined, "\r\n\r\n", "\r\n");
}

std::string FillTemplate(const std::string &templateFile, std::string_view values, bool normalize,
                         bool utf8) {
    std::string list = normalize ? NormalizeKeyValues(values) : std::string(values);
    // Without a readable template the result is the list itself, normalized even when normalize is
    // false; a blank template returns the list as the caller asked for it.
    if (!FileExists(templateFile)) return NormalizeKeyValues(values);
    std::string raw;
    try {
        raw = ReadFileBytes(templateFile);
    } catch (const EInOutError &) {
        return NormalizeKeyValues(values);
    }
    if (!utf8) raw = Win1252ToUtf8(raw);
    std::string page = JoinLines(SplitLines(raw), "\r\n");
    if (IsBlank(page)) return list;
    for (const auto &line : SplitLines(list)) {
        if (IsBlank(line)) continue;
        auto eq = line.find('=');
        // A line without "=" is all name, so its placeholder is replaced with nothing.
        std::string name = line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        std::string placeholder = "{" + name + "}";
        std::size_t pos = 0;
        while ((pos = FindNoCase(page, placeholder, pos)) != std::string::npos) {
            page.replace(pos, placeholder.size(), value);
            // Steps over the inserted value, so a value that holds its own placeholder does not
            // loop forever. Placeholders of later lines are still filled inside it.
            pos += value.size();
        }
    }
    return page;
}

bool IsValidEmail(std::string_view address, std::string *message) {
    bool ok = false;
    if (!IsBlank(address)) {
        auto at = address.find('@');
        auto dot = address.rfind('.');
        ok = at != std::string_view::npos && dot != std::string_view::npos && at < dot;
    }
    if (!ok && message) *message = "E-mail inválido!";
    return ok;
}

bool TryParseInt(std::string_view text, std::int64_t &value) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    const char *b = t.data(), *e = t.data() + t.size();
    // std::from_chars accepts a minus sign but no plus sign, so the plus is skipped here.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, value);
    // The whole text must be used up, and overflow sets ec. On "12a" the result is false although
    // value already holds 12, so callers must check the result first.
    return ec == std::errc() && p == e;
}

} // namespace rz
