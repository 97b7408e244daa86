/*
 * Turns text into a keyed, reversible printable form and back. Protecting converts UTF-8 to
 * Windows-1252, shifts each byte by the key and the length, then writes the bytes either as 6-bit
 * characters or as letters and three-digit groups; unprotecting runs the same steps backwards. The
 * default key and the alphabet come from the settings and are checked at each use. Both directions
 * must change together, or texts already stored can no longer be read.
 */
#include "toolkit/Codec.h"

#include "toolkit/AppSettings.h"
#include "toolkit/Encoding.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace rz {

namespace {

bool IsKeyForm(std::string_view key) {
    if (key.size() != 36) return false;
    bool seen[256] = {};
    for (unsigned char c : key) {
        if (!(std::islower(c) || std::isdigit(c)) || seen[c]) return false;
        seen[c] = true;
    }
    return true;
}

bool IsAlphabetForm(std::string_view alphabet) {
    if (alphabet.size() != 64) return false;
    bool seen[256] = {};
    int punctuation = 0;
    for (unsigned char c : alphabet) {
        if (seen[c] || c == '/' || c < 33 || c > 126) return false;
        seen[c] = true;
        if (!std::isalnum(c)) ++punctuation;
    }
    return punctuation == 2; // with 64 distinct characters the 62 others are the digits and letters
}

// The returned view may point into holder, so the caller must keep holder alive as long as it uses
// the key.
std::string_view EffectiveKey(std::string_view key, std::string &holder) {
    if (!key.empty()) return key;
    holder = BuiltInKey();
    return holder;
}

// The length n is part of the shift, so a text must be reversed whole: a cut one has another n and
// every byte comes out wrong. With bytes "AB" and key "k1", 'A' gives 65 + 107 + 2 = 174, and 174
// - 107 - 2 returns 65.
std::string Shift(std::string_view bytes, std::string_view key, int direction) {
    std::string holder;
    key = EffectiveKey(key, holder);
    const auto n = static_cast<unsigned>(bytes.size());
    std::string out(bytes.size(), '\0');
    std::size_t j = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        const unsigned k = static_cast<unsigned char>(key[j]);
        // Unsigned arithmetic wraps, and the low eight bits stay right even below zero: 10 - 107 -
        // 2 ends as 157, and 157 + 107 + 2 = 266 ends as 10 again.
        const unsigned v = direction > 0 ? b + k + n : b - k - n;
        out[i] = static_cast<char>(v & 0xFFu);
        if (++j == key.size()) j = 0;
    }
    return out;
}

} // namespace

std::string BuiltInKey() {
    std::string key = Setting(conf::BuiltInKey);
    if (!IsKeyForm(key))
        throw ECodecSettings("A configuração \"BuiltInKey\" de rozoruza.conf está ausente ou inválida: "
                             "são 36 caracteres, cada letra minúscula e cada dígito uma vez.");
    return key;
}

std::string CodecAlphabet() {
    std::string alphabet = Setting(conf::CodecAlphabet);
    if (!IsAlphabetForm(alphabet))
        throw ECodecSettings("A configuração \"CodecAlphabet\" de rozoruza.conf está ausente ou inválida: "
                             "são 64 caracteres distintos, dígitos, letras e dois sinais (sem \"/\").");
    return alphabet;
}

std::string Scramble(std::string_view bytes, std::string_view key) {
    return Shift(bytes, key, +1);
}

std::string Unscramble(std::string_view bytes, std::string_view key) {
    return Shift(bytes, key, -1);
}

std::string Encode64(std::string_view bytes) {
    if (bytes.empty()) return {};
    const std::string alphabet = CodecAlphabet();
    std::string out;
    // Rounds up to whole characters: one byte needs 2, two need 3, three need 4.
    out.reserve((bytes.size() * 8 + 5) / 6);
    std::uint32_t a = 0;
    int b = 0;
    for (unsigned char byte : bytes) {
        a = (a << 8) | byte;
        b += 8;
        while (b >= 6) {
            b -= 6;
            out += alphabet[(a >> b) & 63u];
            // Drops the bits already written, so the accumulator holds at most 4 leftover bits
            // before the next byte joins.
            a &= (1u << b) - 1u;
        }
    }
    // Leftover bits are filled with zeros on the right, without padding characters. The single
    // byte 65 gives index 16, then its last bits 01 become 010000, again 16.
    if (b > 0) out += alphabet[(a << (6 - b)) & 63u];
    return out;
}

std::string Decode64(std::string_view text) {
    if (text.empty()) return {};
    const std::string alphabet = CodecAlphabet();
    std::string out;
    std::uint32_t a = 0;
    int b = 0;
    for (char c : text) {
        const auto p = alphabet.find(c);
        // The first character outside the alphabet ends the decoding, and the bytes read so far
        // are returned.
        if (p == std::string::npos) break;
        a = (a << 6) | static_cast<std::uint32_t>(p);
        b += 6;
        if (b >= 8) {
            b -= 8;
            out += static_cast<char>((a >> b) & 0xFFu);
            a &= (1u << b) - 1u;
        }
    }
    // Bits short of a whole byte are dropped; these are the zeros Encode64 filled in.
    return out;
}

std::string ProtectText(std::string_view text, std::string_view key) {
    return Encode64(Scramble(Utf8ToWin1252(text), Utf8ToWin1252(key)));
}

std::string UnprotectText(std::string_view text, std::string_view key) {
    return Win1252ToUtf8(Unscramble(Decode64(text), Utf8ToWin1252(key)));
}

std::string ProtectDigits(std::string_view text, std::string_view key) {
    const std::string scrambled = Scramble(Utf8ToWin1252(text), Utf8ToWin1252(key));
    std::string out;
    for (unsigned char v : scrambled) {
        // These two ranges map to 'A'-'Z' and 'a'-'z' (200 becomes 'P'); other values take three
        // digits (7 becomes "007"). Letters and digits never overlap, so no separator is needed.
        if ((v >= 185 && v <= 210) || (v >= 217 && v <= 242))
            out += static_cast<char>(v - 120);
        else
            out += ZeroPad(v, 3);
    }
    return out;
}

std::string UnprotectDigits(std::string_view text, std::string_view key) {
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            bytes += static_cast<char>(c + 120);
            ++i;
            continue;
        }
        // At the end of the text the group may be shorter than three characters and is read as it
        // stands. A letter inside a group raises std::invalid_argument.
        const std::string_view group = text.substr(i, 3);
        int value = 0;
        bool number = !group.empty();
        for (char d : group) {
            if (d < '0' || d > '9') {
                number = false;
                break;
            }
            value = value * 10 + (d - '0');
        }
        if (!number) throw std::invalid_argument("'" + std::string(group) + "' não é um número válido");
        bytes += static_cast<char>(value & 0xFF);
        i += 3;
    }
    return Win1252ToUtf8(Unscramble(bytes, Utf8ToWin1252(key)));
}

} // namespace rz
