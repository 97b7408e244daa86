#pragma once
// Bringing a backup back: the files of a zip archive extracted into a folder
// (never outside it), and the test restore of the database dumps an archive
// holds, which proves that the backup can bring the office's databases back.
#include "toolkit/Sinks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rz {

// Why an entry name cannot be written below a folder: empty when it can.
// Absolute names, ".." steps, control characters (a line break in a name)
// and symbolic links are refused.
std::string UnsafeEntryReason(const std::string &name, bool symbolicLink);

// Whether an entry is selected by a pattern: a wildcard match of the whole
// name ("*" and "?" cross "/"), or the pattern names a folder the entry is in.
bool EntryMatchesPattern(const std::string &pattern, const std::string &name);

enum class TRestoreOutcome { Restored, Kept, Refused, Failed };

struct TRestoredEntry {
    std::string name;
    TRestoreOutcome outcome = TRestoreOutcome::Restored;
    std::string reason; // Portuguese, for Kept, Refused and Failed
};

struct TRestoreOptions {
    std::string only;       // pattern of the entries to extract; empty: all
    bool overwrite = false; // replace files that exist in the folder
    IProgressBar *progress = nullptr;
    EventPump pump;
    const std::atomic<bool> *cancel = nullptr;
    std::function<void(const TRestoredEntry &)> onEntry; // each selected entry once handled
};

struct TRestoreResult {
    std::string error; // the archive or the folder could not be used (nothing was extracted)
    bool cancelled = false;
    int restored = 0, kept = 0, refused = 0, failed = 0;
    std::int64_t bytes = 0;
};

// Extracts the archive's entries into folder (created when missing). Files
// are written under a temporary name and renamed, so an entry that fails
// (a CRC error) leaves nothing under its name; no link in the folder is
// followed below it.
TRestoreResult RestoreArchive(const std::string &archive, const std::string &folder,
                              const TRestoreOptions &options = {});

struct TDumpTest {
    std::string entry; // BD/NAME.bak or BD/NAME.fbk
    bool restorable = false;
    std::int64_t tables = 0;
    std::string reason; // why it is not restorable
};

// Restores every database dump of the archive (BD/*.bak with the 3.0 tool
// fire/gbak, BD/*.fbk with the 2.5 tool's path fire25/gbak, both in
// programFolder) into a temporary database in a private temporary folder,
// opens it with the embedded engine, counts its tables and removes it all.
// error: the archive could not be read (no dump was tried).
std::vector<TDumpTest> TestDatabaseDumps(const std::string &archive, const std::string &programFolder,
                                         std::string &error, const EventPump &pump = {},
                                         const std::function<void(const std::string &entry)> &onStart = {},
                                         const std::function<void(const TDumpTest &)> &onTested = {});

} // namespace rz
