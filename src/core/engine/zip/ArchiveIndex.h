#pragma once
// The index of a zip archive the builder made: for every entry and every
// piece (chunk of a large file, or a whole small file) what its source bytes
// were (length, XXH3-128, CRC-32) and where their compressed data lies in the
// archive. The next build looks its pieces up by content and copies the
// compressed data of the unchanged ones instead of compressing them again:
// the hash of the bytes read now equals the piece's, and the hash of the
// compressed bytes read from the previous archive equals the one recorded
// when they were written, so nothing is inflated to prove it. The read-back
// of a copy of the archive reads its pieces on several threads, and proves
// by their hash those the build decoded when it made them.
//
// The index is found by the archive's file name and proves that it belongs to
// the archive's bytes by the archive's size and a hash of everything from the
// central directory to the end of the file. The file is binary, little-endian,
// with a version in its header and an XXH3-128 of its contents at its end.
#include <cstdint>
#include <string>
#include <vector>

namespace rz::zip {

struct THash128 {
    std::uint64_t low = 0, high = 0;
    bool operator==(const THash128 &o) const { return low == o.low && high == o.high; }
};

THash128 Hash128(const void *data, std::size_t size);

// Reads exactly n bytes of fd at offset (pread, safe from several threads on
// one fd). False on a read error or when the file ends first.
bool ReadFullyAt(int fd, void *buffer, std::size_t n, std::uint64_t offset);

enum class TPieceKind : std::uint8_t {
    deflate = 0, // raw deflate data in the archive (joinable unless it ends its file)
    raw = 1,     // the bytes did not shrink: they are kept as they are (framed as
                 // stored blocks inside a deflated entry), nothing to copy
};

struct TIndexPiece {
    std::uint64_t rawOffset = 0; // in the source file
    std::uint64_t rawLength = 0;
    THash128 hash; // of the raw bytes
    std::uint32_t crc = 0;
    TPieceKind kind = TPieceKind::deflate;
    bool last = false; // the piece ends its file
    // Where the piece's bytes lie in the archive: its deflate data, or its raw
    // bytes (with their stored-block framing inside a deflated entry).
    std::uint64_t compOffset = 0;
    std::uint64_t compLength = 0;
    THash128 compHash; // of the deflate data (deflate pieces only)
    // The deflate data was decoded to exactly the raw bytes when it was made
    // (here, or in the archive it was reused from): a read-back that finds the
    // same bytes (compHash) need not decode them again.
    bool verified = false;
};

struct TIndexEntry {
    std::string name;
    std::int64_t size = 0;  // of the source file
    std::int64_t mtime = 0; // of the source file, as stored
    // XXH3-128 of the file's bytes for a file of one piece; of the pieces'
    // hashes in order for a file of several.
    THash128 hash;
    std::uint32_t crc = 0;
    std::uint64_t compSize = 0;
    std::uint64_t dataOffset = 0;
    std::uint32_t firstPiece = 0, pieceCount = 0;
};

struct TArchiveIndex {
    std::string archiveName;       // file name of the archive, without its folder
    std::uint64_t archiveSize = 0; // bytes
    std::uint64_t tailOffset = 0;  // where the central directory starts
    THash128 tailHash;             // of the bytes from tailOffset to the end
    // Every entry is encrypted (AE-2): an entry's dataOffset and its pieces'
    // compOffset are those of its encrypted bytes, after its salt and
    // verifier, and compHash is the hash of the deflate data before it was
    // encrypted.
    bool encrypted = false;
    std::vector<TIndexEntry> entries;
    std::vector<TIndexPiece> pieces;
};

std::string EncodeArchiveIndex(const TArchiveIndex &index);
// False when the bytes are not an index of this version or are damaged.
bool DecodeArchiveIndex(const std::string &bytes, TArchiveIndex &index);
// Sound bytes of an index that an earlier version of the program wrote (its
// pieces lack what this version needs): the index is not used.
bool IsIndexOfAnotherVersion(const std::string &bytes);

// Reads the index of the archive at path from the index folder and checks
// that it belongs to the archive open on fd (size bytes): its name, its size
// and the hash of its central directory and end records. False with a reason
// (a detail line's start: "sem índice", "danificado"...) when it does not.
enum class TIndexLoad { loaded, missing, damaged, otherVersion, otherArchive, mismatch };
TIndexLoad LoadArchiveIndex(const std::string &indexFolder, const std::string &archivePath, int fd,
                            std::uint64_t size, TArchiveIndex &index);

// Where the index of an archive lives in the index folder.
std::string ArchiveIndexPath(const std::string &indexFolder, const std::string &archivePath);

// One entry of a zip archive's central directory, with where its data starts
// (read from its local header, when asked for).
struct TZipDirectoryEntry {
    std::string name; // as stored
    std::uint16_t versionNeeded = 0, flags = 0, method = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compSize = 0, size = 0;
    std::uint64_t localOffset = 0; // of its local header
    std::uint64_t dataOffset = 0;
    // An entry encrypted as WinZip AES (method 99): its extra field 0x9901.
    std::uint16_t aesVersion = 0, aesMethod = 0;
    std::uint8_t aesStrength = 0;
};

// Reads the end records and the central directory of the zip archive open on
// fd (size bytes): where the directory starts and, with entries, every entry
// and (with localHeaders) the start of its data. False with a reason
// (Portuguese) when the file is not a zip archive this reader understands.
bool ReadZipDirectory(int fd, std::uint64_t size, std::uint64_t &tailOffset,
                      std::vector<TZipDirectoryEntry> *entries, std::string &reason,
                      bool localHeaders = true);

// XXH3-128 of the bytes of fd from offset to size. False on a read error.
bool HashFileRange(int fd, std::uint64_t offset, std::uint64_t size, THash128 &hash);

// Writes the index (0600, the folder made 0700 when missing) under a
// temporary name and renames it; then keeps only the newest `keep` indexes of
// the folder. False with a reason when the index could not be written.
bool WriteArchiveIndex(const std::string &indexFolder, const TArchiveIndex &index, std::size_t keep,
                       std::string &reason);
// Writes the index over the one of its archive in an existing folder (mode
// 0600, a temporary name renamed). False with a reason.
bool RewriteArchiveIndex(const std::string &indexFolder, const TArchiveIndex &index, std::string &reason);

} // namespace rz::zip
