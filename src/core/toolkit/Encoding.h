#pragma once
// Texts are UTF-8 inside the program; Windows-1252 only where a file or the
// codec needs those bytes. A character Windows-1252 lacks becomes '?'.
#include <string>
#include <string_view>

namespace rz {

std::string Utf8ToWin1252(std::string_view utf8);
std::string Win1252ToUtf8(std::string_view win1252);

// Code points of a UTF-8 text (invalid bytes are taken as Windows-1252).
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view text);

// Whether the bytes are well-formed UTF-8 (no stray, overlong or surrogate
// sequence): names from old file servers are often Latin-1 instead.
bool IsValidUtf8(std::string_view bytes);

} // namespace rz
