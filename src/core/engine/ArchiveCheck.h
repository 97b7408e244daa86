#pragma once
// Reads a zip archive back to prove that it can be restored: the structure is
// checked (every local header against the central directory), every entry's
// data is decompressed with its CRC-32 and size checked against the central
// directory, and the entry list is compared with the archive's information
// file when one is given. It only reads: memory stays bounded (one buffer per
// reader) whatever the archive holds.
//
// Readers on every usable processor take the entries in order; a large entry
// of an archive this program made is cut into the pieces its index names
// (each an independent part of the deflate stream), read on several threads
// and joined by their CRCs. Whatever this reading cannot prove sound is read
// again through libzip, which gives the verdict and its reason.
#include "engine/zip/WinZipAes.h"
#include "toolkit/Sinks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rz {

struct TArchiveCheckOptions {
    // The information file written beside the archive ("[files]", "count=",
    // "N=name|size"); empty: the entry list is not compared.
    std::string infoFile;
    IProgressBar *progress = nullptr; // 0..100 over the uncompressed bytes; not owned
    EventPump pump;                   // called on the calling thread between waits
    const std::atomic<bool> *cancel = nullptr;
    unsigned threads = 0; // readers; 0: one per usable processor
    // The folder of the archive indexes (ArchiveIndexFolder()); empty: large
    // entries are read front to back by one reader each. With the index of
    // the archive, its pieces are read on their own.
    std::string indexFolder;
    // The archive whose index it is, when the archive read is a copy under
    // another name (only the file name counts); empty: the archive itself.
    std::string indexedAs;
    // Pieces the index marks as decoded (when they were made, or in the
    // archive they were reused from) are proven by the hash of their bytes
    // instead of being decoded again (a copy's read-back; a check that must
    // decode everything leaves this off).
    bool knownByHash = false;
    // The password of an encrypted archive (entries encrypted as WinZip
    // AES): every entry is decrypted and its authentication code checked.
    std::string password;
    // The keys the build of this archive made (the local copy's read-back):
    // an entry whose salt is there is decrypted without deriving its keys.
    std::shared_ptr<const zip::TAesKeyTable> knownKeys;
    // Test hook: called by a reader, on its own thread, before it reads the
    // entry of this index (0-based, central directory order), so that a test
    // can hold the reading at a known entry.
    std::function<void(std::int64_t index)> beforeEntry;
};

struct TArchiveCheckResult {
    bool sound = false;
    bool cancelled = false;
    // Why the archive is not sound, in Portuguese, naming the first damaged
    // entry when the damage lies in one.
    std::string reason;
    std::string damagedEntry;
    std::int64_t entries = 0; // entries in the central directory
    std::int64_t bytes = 0;   // uncompressed bytes read back
    // How it was read: parts of large entries read on their own (the pieces
    // the index names), and whether libzip gave the verdict.
    std::int64_t pieces = 0;
    std::int64_t piecesByHash = 0; // of them, those proven by the hash of their bytes
    bool throughLibzip = false;
};

// One line of an information file.
struct TArchiveInfoLine {
    std::string name; // UTF-8
    std::int64_t size = 0;
};

// Reads an information file; false with a reason when it cannot be read or
// is not in its format.
bool ReadArchiveInfoFile(const std::string &path, std::vector<TArchiveInfoLine> &lines, std::string &reason);

// How an entry name appears in the information file: the builder writes it in
// Windows-1252 with line breaks as "?".
std::string InfoFileFormOfName(const std::string &entryName);

// Why reading an entry failed, in Portuguese, from libzip's error codes.
std::string ZipReadErrorText(int zipError, int systemError);

TArchiveCheckResult CheckZipArchive(const std::string &archive, const TArchiveCheckOptions &options = {});

} // namespace rz
