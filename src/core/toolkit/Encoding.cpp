/*
 * Converts texts between UTF-8, Unicode code points and Windows-1252 bytes. Both directions meet
 * at the code point: Utf8ToWin1252 decodes with DecodeUtf8 and maps each result through
 * Win1252Byte, while Win1252ToUtf8 maps each byte through Win1252CodePoint and writes it with
 * AppendUtf8. DecodeUtf8 does not fail, since it reads bytes that do not fit as Windows-1252;
 * IsValidUtf8 is the one that reports malformed input.
 */
#include "toolkit/Encoding.h"

#include <array>

namespace rz {
namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252 (0 where the code page has none).
constexpr std::array<char32_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The five bytes without a character (0x81, 0x8D, 0x8F, 0x90, 0x9D) yield their own value, so
// every byte survives a trip to UTF-8 and back.
char32_t Win1252CodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        char32_t cp = HighControls[byte - 0x80];
        return cp ? cp : byte;
    }
    return byte;
}

int Win1252Byte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    // U+0000 was answered above, so the zero entries of the table cannot match here. The euro
    // sign, U+20AC, sits at index 0 and gives 0x80.
    for (std::size_t i = 0; i < HighControls.size(); ++i)
        if (HighControls[i] == cp) return static_cast<int>(0x80 + i);
    if (cp >= 0x80 && cp <= 0x9F) return static_cast<int>(cp); // undefined positions map to themselves
    return -1;
}

// Splits the code point into groups of six bits, the highest in the lead byte: U+00E7 becomes C3
// A7.
void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a continuation byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four.
            cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
            for (int k = 1; k < len; ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // Only one byte is consumed, so those after it get a fresh try. In the Latin-1 bytes E7 61
        // 6F, E7 announces three bytes but 61 does not continue it: the result is "ção" without
        // its cedilla lost, that is U+00E7, then "a" and "o".
        if (!ok) { // a stray byte: read it as Windows-1252
            out += Win1252CodePoint(c);
            ++i;
            continue;
        }
        out += cp;
        i += len;
    }
    return out;
}

std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        AppendUtf8(out, cp);
    return out;
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return false;
        char32_t cp = c & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static constexpr char32_t Smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < Smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

std::string Utf8ToWin1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char32_t cp : DecodeUtf8(utf8)) {
        int b = Win1252Byte(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string Win1252ToUtf8(std::string_view win1252) {
    std::string out;
    out.reserve(win1252.size());
    for (char c : win1252)
        AppendUtf8(out, Win1252CodePoint(static_cast<unsigned char>(c)));
    return out;
}

} // namespace rz
