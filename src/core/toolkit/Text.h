#pragma once
// Text helpers with the program's fixed rules (UTF-8 texts; positions and
// lengths count characters where the rule is about characters).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rz {

using TStringArray = std::vector<std::string>;

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to, bool repeat = false);
std::string Trim(std::string_view text); // spaces and control characters
std::string TrimRight(std::string_view text);
std::string UpperCase(std::string_view text); // ASCII and Latin-1 letters
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix); // ignoring case
bool IsBlank(std::string_view text);
bool IsBlankOrZeros(std::string_view text);
std::string DigitsOnly(std::string_view text);
bool ContainsText(std::string_view text, std::string_view sub);
std::string RemoveAccents(std::string_view text);
TStringArray SplitText(std::string_view text, std::string_view separator);
std::string ZeroPad(std::int64_t number, int width);
std::string RightText(std::string_view text, std::size_t count);
std::string JoinLines(const std::vector<std::string> &lines, std::string_view after);

// Number pattern with "," grouping, "0" and "#" digits and "." decimals;
// output with "." thousands and "," decimals.
std::string FormatNumber(double value, std::string_view pattern);
std::string FormatInt(std::int64_t value); // FormatNumber(value, ",0")
std::string SizeText(std::int64_t bytes);

std::string NormalizeKeyValues(std::string_view text);
std::string FillTemplate(const std::string &templateFile, std::string_view values, bool normalize, bool utf8);

// An address is valid when it is not blank and its first '@' stands before
// its last '.'; when it is not and message is given, *message becomes the
// text to show ("E-mail inválido!").
bool IsValidEmail(std::string_view address, std::string *message = nullptr);

// Parses a decimal integer; false when the text is not one.
bool TryParseInt(std::string_view text, std::int64_t &value);

} // namespace rz
