#pragma once
// The read-only commands over the stored configuration, as the command line
// prints them: "config" (the configuration, never a password), "check" (the
// settings verdict), "history" (one line per run) and "history N" (one run
// in full, or its HTML report). The command line runs them over the database
// it opened; the desktop program and the headless service, which hold the
// database, run them for the command line's requests on their channel
// (app/DesktopChannel.h), so that what is printed is the same either way.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace rz {

class Tdm;

struct TStoredQuery {
    enum TKind { Config, Check, History };
    TKind Kind = Config;
    std::int64_t Record = 0; // History: the record (CODI) to show in full; 0: the list
    bool Html = false;       // History with a record: its HTML report
};

// The channel's request fields of a query, and back; empty when the fields
// are not a query.
std::vector<std::string> StoredQueryFields(const TStoredQuery &query);
std::optional<TStoredQuery> ParseStoredQuery(const std::vector<std::string> &fields);

// Prints the answer; returns the command's exit code: 0, or 4 (a settings
// verdict that is not "all right", a record that does not exist).
int RunStoredQuery(Tdm &dm, const TStoredQuery &query, std::ostream &out, std::ostream &err);

// What "archives" takes from the program that holds the database: where
// that program keeps the backups (LOCAL_PASTA, its cached copy of the last
// archive, the customer's cloud folder). The command line then lists them
// itself (a cloud listing is long network work, no job for the holder's loop).
// Request "archive-sources"; reply "LOCAL <folder>", "CACHE <folder>",
// "CLOUD <folder>", "END 0".
inline constexpr const char *ArchiveSourcesRequest = "archive-sources";
struct TArchiveSourceFolders {
    std::string Local; // empty: the local copy is off or has no folder
    std::string Cache;
    std::string Cloud;
};
TArchiveSourceFolders ReadArchiveSourceFolders(Tdm &dm);
std::vector<std::string> ArchiveSourceReplyLines(const TArchiveSourceFolders &folders);

} // namespace rz
