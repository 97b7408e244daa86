#pragma once
// The protected-text codec: a keyed byte shift and a base-64 style encoding
// with the program's own alphabet. It keeps passwords out of plain sight; it
// is not encryption.
//
// Scramble, Unscramble, Encode64 and Decode64 work on bytes. ProtectText,
// UnprotectText, ProtectDigits and UnprotectDigits take and give UTF-8 texts:
// the text is turned into Windows-1252 bytes before it is scrambled (a
// character Windows-1252 lacks becomes '?') and back after it is unscrambled.
// To Encode64 a text (error reports) pass Utf8ToWin1252(text); to read a
// Decode64 result as text take Win1252ToUtf8 of it.
//
// The key and the alphabet are implementation settings (rozoruza.conf keys
// BuiltInKey and CodecAlphabet); data written with one value can only be read
// back with the same value.
#include <stdexcept>
#include <string>
#include <string_view>

namespace rz {

// The settings are missing or malformed (the message names the key).
class ECodecSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's key: 36 characters, each lower-case letter and digit once.
// Throws ECodecSettings when the setting does not have that form.
std::string BuiltInKey();
// The program alphabet: 64 distinct characters, the digits, the upper- and
// lower-case letters and two punctuation characters other than '/'.
// Throws ECodecSettings when the setting does not have that form.
std::string CodecAlphabet();

// Byte i becomes (byte + key byte + length) mod 256, the key repeating; an
// empty key means BuiltInKey().
std::string Scramble(std::string_view bytes, std::string_view key = {});
std::string Unscramble(std::string_view bytes, std::string_view key = {});

// Six bits per character, most significant first, no padding: n bytes give
// ceil(8n/6) characters. Decode64 stops at the first character outside the
// alphabet and drops leftover bits; it never fails.
std::string Encode64(std::string_view bytes);
std::string Decode64(std::string_view text);

// Encode64(Scramble(text, key)) and its inverse.
std::string ProtectText(std::string_view text, std::string_view key = {});
std::string UnprotectText(std::string_view text, std::string_view key = {});

// Scrambled bytes 185..210 and 217..242 written as the letters A..Z and a..z,
// every other byte as three decimal digits. UnprotectDigits throws
// std::invalid_argument on a group that is not a number.
std::string ProtectDigits(std::string_view text, std::string_view key = {});
std::string UnprotectDigits(std::string_view text, std::string_view key = {});

} // namespace rz
