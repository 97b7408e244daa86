#pragma once
// The names this program gives its archives and their information files:
//   "bak YYYY-MM-DD hh;mm;ss NAME (COMPUTER).zip" (or .rar; the information
//   file has the archive's name with ".inf").
// The moment in the name is the run's start in local time. Retention, the
// choice of the previous archive and the restore listing tell this program's
// archives, and this computer's, by these names and by nothing else.
#include "toolkit/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

namespace rz {

inline constexpr const char *ArchivePrefix = "bak";

struct TArchiveName {
    TLocalTime moment;      // the run's start, as written in the name
    std::string backupName; // NAME (may be empty)
    std::string computer;   // COMPUTER, as the name carries it
    std::string extension;  // "zip", "rar" or "inf"
};

// The archive's file name for a run started at `moment` (local time): the
// backup's name without accents, and no character a file name may not carry.
std::string MakeArchiveFileName(TDateTime moment, std::string_view backupName, std::string_view computer,
                                bool rar);

// The parts of a name this program made; nothing for any other name
// ("bakery.zip", "BAK_MAIUSC.zip", a partial copy's hidden name).
std::optional<TArchiveName> ParseArchiveFileName(std::string_view fileName);

// COMPUTER as an archive name carries it for this computer's name.
std::string ArchiveComputerPart(std::string_view computer);

} // namespace rz
