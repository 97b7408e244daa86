#pragma once
// The words of the command line in Portuguese: the checks of option values
// (whole numbers, row numbers, one of a few words) and the parser's
// failures told to the user.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace rz::cli {

// A whole number from min to max. Anything else (text, a fraction, a number
// out of range) is refused with a message that shows the range in whole numbers.
CLI::Validator WholeNumber(std::int64_t min, std::int64_t max);

// The number (CODI) of a row of a settings table: a whole number from 1 to
// the largest value its integer column holds.
CLI::Validator RowNumber();

// One of the given words, exactly as written.
CLI::Validator OneOf(std::vector<std::string> words);

// The parser's failure as the user reads it, in Portuguese: what is missing,
// unexpected or wrong, naming the option or argument (app: the parsed
// command line, for the descriptions of the arguments and the words left over).
std::string UsageErrorText(const CLI::ParseError &error, const CLI::App &app);

} // namespace rz::cli
