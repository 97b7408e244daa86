#pragma once
// What a backup archive holds, as the office knows it: every entry with the
// path it had on this computer (not the archive's internal names), its size,
// date and kind, ready to be shown as a tree and to be chosen for a restore.
//
// Entry names of this program's archives and what they stand for:
//   "home/ana/Docs/x.txt"        a file of a backed-up folder: /home/ana/Docs/x.txt
//   "Files/home_ana_Fiscal/n.xml" a single file, copied from /home/ana/Fiscal/n.xml
//                                 (the entry's comment keeps that path; without
//                                 one, every "_" of the folder part is read as "/")
//   "BD/LOJA0.bak", "BD/LOJA0.log" a database dump (gbak) and its log
// Names are read as the bytes stored (a Latin-1 name stays Latin-1).
#include "toolkit/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rz {

enum class TArchiveEntryKind {
    FolderContent, // a file or folder of a backed-up folder
    SingleFile,    // a single file of the backup
    Database,      // below "BD/": a database dump or gbak's log of it
};

struct TArchiveEntry {
    std::uint64_t index = 0; // in the archive's central directory
    std::string name;        // as stored, with a trailing "/" for a folder
    // The absolute path on this computer for folder content and single files
    // ("/home/ana/Docs/x.txt", a folder without its trailing "/"); for the
    // database group the entry name ("BD/LOJA0.bak"): a dump has no place of
    // its own to go back to.
    std::string path;
    TArchiveEntryKind kind = TArchiveEntryKind::FolderContent;
    bool folder = false;
    bool dump = false; // a database dump (.bak: Firebird 3 gbak, .fbk: 2.5)
    std::int64_t size = 0;
    std::int64_t compressedSize = 0;
    TDateTime modified{};
    unsigned mode = 0; // permission bits the archive records (0: none)
    // What may not be restored: a symbolic link, a device, a FIFO.
    bool special = false;
};

struct TArchiveContents {
    std::string error; // the archive could not be read (Portuguese); entries empty
    // Folder content first, then single files, then the database group; in
    // each, by path (bytes): a folder comes right before what it holds.
    std::vector<TArchiveEntry> entries;
    std::int64_t fileCount = 0, folderCount = 0;
    std::int64_t totalBytes = 0; // of the files
};

// Reads the central directory only (no entry data): fast for archives of
// tens of thousands of entries. Callable from any thread.
TArchiveContents ReadArchiveContents(const std::string &archive);

// The path a single file's entry name stands for when the archive keeps no
// comment for it: "Files/home_ana_Fiscal/n.xml" → "/home/ana/Fiscal/n.xml".
std::string SingleFilePathFromEntryName(const std::string &name);
// The staging name of a single file's path, as the backup run makes it:
// "/home/ana/Fiscal/n.xml" → "Files/home_ana_Fiscal/n.xml".
std::string SingleFileEntryName(const std::string &path);

// Whether a pattern selects the entry: its whole entry name or its path
// matches ("*" and "?" also cross "/"), or the pattern names a folder (by
// entry name or path, with or without a trailing "/") the entry lies in.
bool EntrySelectedBy(const TArchiveEntry &entry, const std::string &pattern);

// Where an entry goes below another folder: its path without the leading "/"
// ("home/ana/Docs/x.txt"; the database group keeps its entry name).
std::string RelativeRestorePath(const TArchiveEntry &entry);

// The group an entry belongs to, as the list and the window title it:
// "Pastas", "Arquivos avulsos", "Bancos de dados".
std::string EntryKindTitle(TArchiveEntryKind kind);

} // namespace rz
