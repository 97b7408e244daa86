#pragma once
// Bringing a backup back: the files of a zip archive restored to the place
// they came from or into another folder (never outside it), the test restore
// of the database dumps an archive holds, and the restore of one dump into a
// new database file.
//
// Every operation here runs on the caller's thread from start to end and
// hands its results back as values: the command line calls it on its main
// thread, the desktop program on a worker thread. Progress goes to an
// IProgressBar (0..100), the pump runs between small units of work and the
// cancel flag is read between them (toolkit/Sinks.h); the callbacks
// (onEntry, askConflict) are called on that same thread.
#include "app/ArchiveContents.h"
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

enum class TRestoreOutcome {
    Restored,
    Kept,    // skipped: a file is there and stays, or the entry has no place to go
    Refused, // the archive's name or type would write outside the target
    Failed,
};

struct TRestoredEntry {
    std::string name;   // the entry name, as stored
    std::string path;   // as the office knows it (see ArchiveContents.h)
    std::string target; // the file written, or the one that was there (full path)
    TRestoreOutcome outcome = TRestoreOutcome::Restored;
    std::string reason; // Portuguese, for Kept, Refused and Failed
};

// Where the chosen entries go.
enum class TRestoreTarget {
    OtherFolder,   // below `folder`, each by its path without the leading "/"
    OriginalPlace, // each to its own absolute path; the database group stays out
};

// A file (or folder) already where an entry goes.
struct TRestoreConflict {
    std::string path;   // the entry, as the office knows it
    std::string target; // what is there now (full path)
    std::int64_t size = 0;
    TDateTime modified{};
    std::int64_t existingSize = 0;
    TDateTime existingModified{};
    bool existingIsFolder = false;
};

enum class TConflictChoice {
    Replace,  // "Substituir"
    KeepBoth, // "Manter os dois": the entry is written as "NAME (restaurado).EXT"
    Skip,     // "Pular": what is there stays
};

struct TConflictAnswer {
    TConflictChoice choice = TConflictChoice::Skip;
    bool forAll = false; // "para todos": the same answer for the conflicts that follow
};

// Asked on the restoring thread for each conflict, and blocks it until
// answered (the window asks the user and hands the answer back).
using TConflictQuestion = std::function<TConflictAnswer(const TRestoreConflict &)>;

struct TRestoreOptions {
    TRestoreTarget target = TRestoreTarget::OtherFolder;
    std::string folder; // OtherFolder: created when missing
    // What to restore: the central-directory indices chosen (the window's
    // ticks: the TArchiveEntry::index of every entry under a ticked node; a
    // folder entry also selects what lies in it) and patterns (entry names or
    // paths, see EntrySelectedBy). Both empty: everything.
    std::vector<std::uint64_t> entries;
    std::vector<std::string> only;
    TConflictChoice conflicts = TConflictChoice::Skip; // without askConflict
    TConflictQuestion askConflict;
    IProgressBar *progress = nullptr; // 0..100 over the bytes chosen; not owned
    EventPump pump;
    const std::atomic<bool> *cancel = nullptr;
    std::function<void(const TRestoredEntry &)> onEntry; // each chosen entry once handled
    std::string password;                                // of an encrypted archive
};

struct TRestoreResult {
    // The archive, the target folder or its disk could not be used: nothing
    // was written.
    std::string error;
    bool cancelled = false;
    int selected = 0; // entries chosen (0: the selection matched nothing)
    int restored = 0, kept = 0, refused = 0, failed = 0;
    std::int64_t bytes = 0; // of the entries restored, nothing else
    // The folder to open afterwards ("Abrir a pasta"): the target folder, or
    // the innermost folder holding everything restored in place.
    std::string folderToOpen;
};

// Restores the chosen entries. Nothing is written outside the target: names
// that would leave it are refused, no link in the target folder is followed
// (in place, only links owned by root or by this user are). Each file is
// written whole before it gets its name, with its data checked (CRC-32, and
// never more bytes than the central directory declares), its modification
// time and permission bits: a new file as an unnamed file of its folder
// (O_TMPFILE, then linked: a process that dies leaves nothing), one that
// replaces a file (or one on a file system without unnamed files) under a
// hidden temporary name (".rz-restauro-PID-N") that is then renamed; a
// failure or a cancel leaves nothing under its name. Such temporary files of
// restores that were killed are removed from the folders written into. The
// free space of the target's disk is checked before any file is written; the
// written data is flushed to disk per file system at the end (and every 1 GiB).
TRestoreResult RestoreArchive(const std::string &archive, const TRestoreOptions &options);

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
// error: the archive could not be read (no dump was tried). A cancel stops
// the dump under test (its gbak is ended; the reason says "cancelado pelo
// usuário") and leaves the rest untried and out of the list.
std::vector<TDumpTest> TestDatabaseDumps(const std::string &archive, const std::string &programFolder,
                                         std::string &error, const EventPump &pump = {},
                                         const std::function<void(const std::string &entry)> &onStart = {},
                                         const std::function<void(const TDumpTest &)> &onTested = {},
                                         const std::atomic<bool> *cancel = nullptr,
                                         const std::string &password = {});

struct TDatabaseRestore {
    bool restored = false;
    std::string entry;    // the dump restored (BD/NAME.bak)
    std::string database; // the new database file
    std::int64_t tables = 0;
    std::string reason; // why it was not restored (Portuguese)
};

// Restores one dump of the archive (its entry name "BD/LOJA0.bak", or only
// "LOJA0.bak") with the gbak of its kind into a new database file, never over
// an existing file: gbak writes a hidden file beside it that is named once
// the restore ended well. The new database is then opened with the embedded
// engine and its tables counted; a database that does not open is removed.
// A cancel ends gbak and leaves nothing at database.
TDatabaseRestore RestoreDatabaseDump(const std::string &archive, const std::string &dump,
                                     const std::string &database, const std::string &programFolder,
                                     const EventPump &pump = {}, const std::atomic<bool> *cancel = nullptr,
                                     const std::string &password = {});

// The name "Manter os dois" gives: "nota.xml" → "nota (restaurado).xml",
// then "nota (restaurado 2).xml"… (n is 1 for the first).
std::string KeepBothName(const std::string &leaf, int n);

} // namespace rz
