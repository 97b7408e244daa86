/*
 * Writes archive file names and reads them back, with one fixed layout shared by both directions.
 * Building joins the prefix, the moment, the backup's name and the computer in parentheses, then
 * cleans the whole string. Parsing works from both ends: the extension after the last dot, the
 * prefix and a 19-character moment in front, the computer in the last parentheses, and what is
 * left is the backup's name. A change to the layout must be made on both sides, or parsing turns
 * down newly built names.
 */
#include "engine/ArchiveName.h"

#include "toolkit/Paths.h"
#include "toolkit/Text.h"

namespace rz {

namespace {

// Takes exactly `digits` decimal digits, with no sign or space allowed; on a bad character `value`
// already holds the digits read before it.
bool ReadNumber(std::string_view text, std::size_t at, std::size_t digits, int &value) {
    if (at + digits > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD hh;mm;ss" at the start of `text`, a real date and time.
bool ReadMoment(std::string_view text, TLocalTime &moment) {
    // The length test comes first because the checks after it index fixed positions up to 18.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ';' ||
        text[16] != ';')
        return false;
    if (!ReadNumber(text, 0, 4, moment.year) || !ReadNumber(text, 5, 2, moment.month) ||
        !ReadNumber(text, 8, 2, moment.day) || !ReadNumber(text, 11, 2, moment.hour) ||
        !ReadNumber(text, 14, 2, moment.minute) || !ReadNumber(text, 17, 2, moment.second))
        return false;
    if (moment.month < 1 || moment.month > 12 || moment.day < 1 || moment.hour > 23 || moment.minute > 59 ||
        moment.second > 59)
        return false;
    static constexpr int DaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table gives February 29 days, so this lets 29 February through and the last line refuses
    // it outside leap years: 2000 passes, 1900 does not.
    if (moment.day > DaysInMonth[moment.month - 1]) return false;
    const bool leap = (moment.year % 4 == 0 && moment.year % 100 != 0) || moment.year % 400 == 0;
    return !(moment.month == 2 && moment.day == 29 && !leap);
}

} // namespace

std::string ArchiveComputerPart(std::string_view computer) {
    return CleanFilePath(ReplaceAll(std::string(computer), "/", ""));
}

std::string MakeArchiveFileName(TDateTime moment, std::string_view backupName, std::string_view computer,
                                bool rar) {
    // A "/" in the backup's name would turn part of it into a folder: it goes
    // with the other characters a file name may not carry.
    const std::string name = std::string(ArchivePrefix) + " " +
                             FormatDateTime("yyyy-mm-dd hh;nn;ss", moment) + " " + RemoveAccents(backupName) +
                             " (" + std::string(computer) + ")." + (rar ? "rar" : "zip");
    return CleanFilePath(ReplaceAll(name, "/", ""));
}

std::optional<TArchiveName> ParseArchiveFileName(std::string_view fileName) {
    TArchiveName parsed;
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    parsed.extension = std::string(fileName.substr(dot + 1));
    if (parsed.extension != "zip" && parsed.extension != "rar" && parsed.extension != "inf")
        return std::nullopt;
    std::string_view rest = fileName.substr(0, dot);
    const std::string_view prefix = "bak ";
    if (!rest.starts_with(prefix)) return std::nullopt;
    rest.remove_prefix(prefix.size());
    if (!ReadMoment(rest, parsed.moment)) return std::nullopt;
    rest.remove_prefix(19);
    // " NAME (COMPUTER)": NAME may itself hold parentheses; COMPUTER is the last group.
    if (!rest.starts_with(' ') || !rest.ends_with(')')) return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t open = rest.rfind('(');
    // With "Loja (SP) (PC1)" the last "(" is at 10: the computer is the 3 characters from 11,
    // "PC1", and the name the first 9, "Loja (SP)". A "(" at 0 means an empty name.
    if (open == std::string_view::npos || (open > 0 && rest[open - 1] != ' ')) return std::nullopt;
    parsed.computer = std::string(rest.substr(open + 1, rest.size() - open - 2));
    if (parsed.computer.empty()) return std::nullopt;
    parsed.backupName = std::string(rest.substr(0, open == 0 ? 0 : open - 1));
    return parsed;
}

} // namespace rz
