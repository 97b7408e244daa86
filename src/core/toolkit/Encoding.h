#pragma once
// Texts are UTF-8 inside the program; Windows-1252 only where a file or the
// codec needs those bytes. A character Windows-1252 lacks becomes '?'.
#include <string>
#include <string_view>

namespace rz {

std::string Utf8ToWin1252(std::string_view utf8);
std::string Win1252ToUtf8(std::string_view win1252);

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Code points of a UTF-8 text (invalid bytes are taken as Windows-1252).
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view text);

} // namespace rz
