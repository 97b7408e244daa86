/*
 * Keeps a binary side file for each zip archive, listing its entries and their pieces with hashes,
 * and reads a zip's central directory straight from a file descriptor. Encoding and decoding must
 * follow the same field order, and a hash over all preceding bytes closes the file. Loading
 * decodes the index, then compares archive name, size and the hash of the archive's tail, so an
 * index is accepted only for the archive it describes. Writing goes through a temporary file and a
 * rename, after which older indexes are pruned.
 */
#include "engine/zip/ArchiveIndex.h"

#include "toolkit/Files.h"
#include "toolkit/Paths.h"

#include <xxhash.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

namespace rz::zip {

namespace {

// Eight characters with no terminating zero, so sizeof gives exactly the bytes written and
// compared.
constexpr char kMagic[8] = {'R', 'Z', 'I', 'N', 'D', 'E', 'X', '\n'};
// Version 2 added the hash of every piece's deflate data and where raw pieces lie.
constexpr std::uint32_t kVersion = 3;
// Used both to build index names and to choose the files that pruning may delete.
constexpr const char *kExtension = ".idx";
// A central directory larger than this is not read (no archive of ours has one).
constexpr std::uint64_t kMaxDirectory = 1ull << 30;

// Builds the index in memory, least significant byte first whatever the host's byte order: U32 of
// 0x01020304 appends 04 03 02 01.
class TWriter {
public:
    std::string out;
    void U8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void Hash(const THash128 &h) {
        U64(h.low);
        U64(h.high);
    }
    // The length in bytes goes first and no terminator follows, so a name may hold any byte.
    void Text(const std::string &s) {
        U32(static_cast<std::uint32_t>(s.size()));
        out += s;
    }
};

// Reads what TWriter wrote, without owning the bytes. The first read past the end makes ok() false
// for good, and from then on numbers come back as 0 and texts empty, so a caller can read several
// fields and check once.
class TReader {
public:
    TReader(const std::uint8_t *p, std::size_t n) : m_p(p), m_n(n) {}
    bool ok() const { return m_ok; }
    std::size_t left() const { return m_n - m_pos; }
    std::uint8_t U8() { return Take(1) ? m_p[m_pos - 1] : 0; }
    std::uint32_t U32() {
        if (!Take(4)) return 0;
        std::uint32_t v = 0;
        // Take has already moved m_pos past the field, so its first byte is at m_pos - 4. Going
        // from the last byte down rebuilds the little-endian value.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | m_p[m_pos - 4 + static_cast<std::size_t>(i)];
        return v;
    }
    std::uint64_t U64() {
        if (!Take(8)) return 0;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | m_p[m_pos - 8 + static_cast<std::size_t>(i)];
        return v;
    }
    THash128 Hash() {
        THash128 h;
        h.low = U64();
        h.high = U64();
        return h;
    }
    std::string Text() {
        // The length is checked against the bytes left before a string is made, so a damaged
        // length can't cause a huge allocation.
        const std::uint32_t n = U32();
        if (!Take(n)) return {};
        return std::string(reinterpret_cast<const char *>(m_p + m_pos - n), n);
    }

private:
    bool Take(std::size_t n) {
        // m_pos never exceeds m_n, so the subtraction can't wrap, whereas m_pos + n could
        // overflow.
        if (!m_ok || n > m_n - m_pos) {
            m_ok = false;
            return false;
        }
        m_pos += n;
        return true;
    }
    const std::uint8_t *m_p;
    std::size_t m_n, m_pos = 0;
    bool m_ok = true;
};

// The Le helpers assemble values byte by byte, so p needs no alignment. They check no bounds: the
// caller guarantees 2, 4 or 8 readable bytes.
std::uint16_t Le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const std::uint8_t *p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

} // namespace

// Repeats pread until n bytes are in, as one call may return fewer. End of file before that is a
// failure, and the buffer may then be partly filled. The descriptor's own position is not moved.
bool ReadFullyAt(int fd, void *buffer, std::size_t n, std::uint64_t offset) {
    auto *buf = static_cast<std::uint8_t *>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// Gives the same value as HashFileRange does for the same bytes, so the two can be compared.
THash128 Hash128(const void *data, std::size_t size) {
    const XXH128_hash_t h = XXH3_128bits(data, size);
    return THash128{h.low64, h.high64};
}

// The order and width of the fields are the file format. A change here needs the same change in
// DecodeArchiveIndex and a new kVersion, or older files would be misread.
std::string EncodeArchiveIndex(const TArchiveIndex &index) {
    TWriter w;
    w.out.reserve(64 + index.entries.size() * 96 + index.pieces.size() * 64);
    w.out.append(kMagic, sizeof kMagic);
    w.U32(kVersion);
    w.Text(index.archiveName);
    w.U64(index.archiveSize);
    w.U64(index.tailOffset);
    w.Hash(index.tailHash);
    w.U8(index.encrypted ? 1 : 0);
    w.U32(static_cast<std::uint32_t>(index.entries.size()));
    w.U32(static_cast<std::uint32_t>(index.pieces.size()));
    for (const TIndexEntry &e : index.entries) {
        w.Text(e.name);
        w.U64(static_cast<std::uint64_t>(e.size));
        w.U64(static_cast<std::uint64_t>(e.mtime));
        w.Hash(e.hash);
        w.U32(e.crc);
        w.U64(e.compSize);
        w.U64(e.dataOffset);
        w.U32(e.firstPiece);
        w.U32(e.pieceCount);
    }
    for (const TIndexPiece &p : index.pieces) {
        w.U64(p.rawOffset);
        w.U64(p.rawLength);
        w.Hash(p.hash);
        w.U32(p.crc);
        w.U8(static_cast<std::uint8_t>(p.kind));
        w.U8(p.last ? 1 : 0);
        w.U64(p.compOffset);
        w.U64(p.compLength);
        w.Hash(p.compHash);
        w.U8(p.verified ? 1 : 0);
    }
    // The hash is computed before it is appended, so it covers everything from the magic to the
    // last piece but not itself.
    w.Hash(Hash128(w.out.data(), w.out.size()));
    // out is a member of w, not a local variable, so without the move it would be copied.
    return std::move(w.out);
}

namespace {

// The version of sound index bytes (magic and the hash at the end right), or 0.
std::uint32_t SoundIndexVersion(const std::string &bytes) {
    // The shortest input considered has 28 bytes: 8 of magic, 4 of version and 16 of hash.
    if (bytes.size() < sizeof kMagic + 4 + 16 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return 0;
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const std::size_t corpo = bytes.size() - 16;
    TReader fim(p + corpo, 16);
    if (!(fim.Hash() == Hash128(p, corpo))) return 0;
    // Read only after the hash matched, so a damaged version field is not taken for another
    // version.
    TReader r(p + sizeof kMagic, 4);
    return r.U32();
}

} // namespace

// Version 0 stands for unsound bytes and gives false, which lets LoadArchiveIndex tell an index of
// another format from a damaged one.
bool IsIndexOfAnotherVersion(const std::string &bytes) {
    const std::uint32_t v = SoundIndexVersion(bytes);
    return v != 0 && v != kVersion;
}

// The result is cleared first and filled while reading, so after false it may be half filled and
// must not be used.
bool DecodeArchiveIndex(const std::string &bytes, TArchiveIndex &index) {
    index = TArchiveIndex{};
    if (SoundIndexVersion(bytes) != kVersion) return false;
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const std::size_t corpo = bytes.size() - 16;
    TReader r(p + sizeof kMagic, corpo - sizeof kMagic);
    r.U32(); // the version
    index.archiveName = r.Text();
    index.archiveSize = r.U64();
    index.tailOffset = r.U64();
    index.tailHash = r.Hash();
    const std::uint8_t encrypted = r.U8();
    if (encrypted > 1) return false;
    index.encrypted = encrypted == 1;
    // 64 bytes is an entry with an empty name and 71 a whole piece: 2 entries and 3 pieces need at
    // least 341 bytes. The test keeps both resizes in proportion to the file, and its 64-bit
    // products can't overflow.
    const std::uint32_t nEntries = r.U32(), nPieces = r.U32();
    // Every record takes bytes: counts beyond what the file holds are damage.
    if (!r.ok() || std::uint64_t(nEntries) * 64 + std::uint64_t(nPieces) * 71 > r.left()) return false;
    index.entries.resize(nEntries);
    for (TIndexEntry &e : index.entries) {
        e.name = r.Text();
        e.size = static_cast<std::int64_t>(r.U64());
        e.mtime = static_cast<std::int64_t>(r.U64());
        e.hash = r.Hash();
        e.crc = r.U32();
        e.compSize = r.U64();
        e.dataOffset = r.U64();
        e.firstPiece = r.U32();
        e.pieceCount = r.U32();
        // Keeps each entry's run of pieces inside the list without a sum that could wrap: with 10
        // pieces, first 8 and count 3 fails because 3 is more than 10 - 8.
        if (!r.ok() || e.firstPiece > nPieces || e.pieceCount > nPieces - e.firstPiece) return false;
    }
    index.pieces.resize(nPieces);
    for (TIndexPiece &x : index.pieces) {
        x.rawOffset = r.U64();
        x.rawLength = r.U64();
        x.hash = r.Hash();
        x.crc = r.U32();
        const std::uint8_t kind = r.U8();
        const std::uint8_t last = r.U8();
        x.compOffset = r.U64();
        x.compLength = r.U64();
        x.compHash = r.Hash();
        const std::uint8_t verified = r.U8();
        // The kind is checked before the cast, so no value outside the two known ones gets into
        // TPieceKind.
        if (!r.ok() || kind > 1 || last > 1 || verified > 1) return false;
        x.kind = static_cast<TPieceKind>(kind);
        x.last = last == 1;
        x.verified = verified == 1;
        // A deflate piece can't be empty, and the compressed range must lie inside the archive.
        // Testing the offset first keeps the subtraction below from wrapping.
        if ((x.kind == TPieceKind::deflate && x.compLength == 0) || x.compOffset > index.archiveSize ||
            x.compLength > index.archiveSize - x.compOffset)
            return false;
    }
    // Bytes left over after the last piece also count as damage.
    return r.ok() && r.left() == 0;
}

// "/idx" with "/bk/a.zip" gives "/idx/a.zip.idx". Only the file name is used, so archives of equal
// name from different folders share one index path.
std::string ArchiveIndexPath(const std::string &indexFolder, const std::string &archivePath) {
    std::string pasta = indexFolder;
    if (!pasta.empty() && pasta.back() != '/') pasta += '/';
    return pasta + ExtractFileName(archivePath) + kExtension;
}

// With entries null it only finds tailOffset, the start of the central directory. On false, reason
// holds the text and the list may be partly filled. localHeaders costs one more read per entry and
// is what sets dataOffset.
bool ReadZipDirectory(int fd, std::uint64_t size, std::uint64_t &tailOffset,
                      std::vector<TZipDirectoryEntry> *entries, std::string &reason, bool localHeaders) {
    const std::string naoZip = "não é um arquivo zip ou está truncado";
    // 22 bytes is the end record without a comment, the smallest zip there can be.
    if (size < 22) {
        reason = naoZip;
        return false;
    }
    // The end record: the last "PK\5\6" whose comment reaches the end of the file.
    const std::size_t cauda = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22 + 65535));
    std::vector<std::uint8_t> buf(cauda);
    if (!ReadFullyAt(fd, buf.data(), cauda, size - cauda)) {
        reason = "erro de leitura";
        return false;
    }
    std::size_t eocd = SIZE_MAX;
    // Searches backwards from the last place where a whole record fits. Requiring the comment to
    // end exactly at the end of the file rejects signature bytes that merely occur in other data.
    for (std::size_t i = cauda - 22 + 1; i-- > 0;) {
        if (Le32(&buf[i]) == 0x06054b50 && i + 22 + Le16(&buf[i + 20]) == cauda) {
            eocd = i;
            break;
        }
    }
    if (eocd == SIZE_MAX) {
        reason = naoZip;
        return false;
    }
    const std::uint8_t *e = &buf[eocd];
    std::uint64_t nEntries = Le16(e + 10), cdSize = Le32(e + 12), cdOffset = Le32(e + 16);
    const std::uint64_t eocdPos = size - cauda + eocd;
    // Any field at its maximum means the real values are in the ZIP64 end record. Its 20-byte
    // locator stands directly before the ordinary end record and holds that record's position.
    if (nEntries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        std::uint8_t loc[20], e64[56];
        if (eocdPos < 20 || !ReadFullyAt(fd, loc, 20, eocdPos - 20) || Le32(loc) != 0x07064b50) {
            reason = naoZip;
            return false;
        }
        const std::uint64_t pos64 = Le64(loc + 8);
        if (pos64 + 56 > size || !ReadFullyAt(fd, e64, 56, pos64) || Le32(e64) != 0x06064b50) {
            reason = naoZip;
            return false;
        }
        nEntries = Le64(e64 + 32);
        cdSize = Le64(e64 + 40);
        cdOffset = Le64(e64 + 48);
    }
    // The offset is tested before the subtraction, and the size limit before the buffer is
    // allocated.
    if (cdOffset > size || cdSize > size - cdOffset || cdSize > kMaxDirectory) {
        reason = naoZip;
        return false;
    }
    tailOffset = cdOffset;
    if (!entries) return true;

    std::vector<std::uint8_t> cd(static_cast<std::size_t>(cdSize));
    if (!ReadFullyAt(fd, cd.data(), cd.size(), cdOffset)) {
        reason = "erro de leitura";
        return false;
    }
    entries->clear();
    // The entry count comes from the file, so it is capped by how many 46-byte headers the
    // directory could hold.
    entries->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(nEntries, cdSize / 46)));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < nEntries; ++i) {
        // pos never passes cd.size(), because each header's full length is checked before pos
        // moves on, so the subtraction can't wrap.
        if (cd.size() - pos < 46 || Le32(&cd[pos]) != 0x02014b50) {
            reason = "diretório central danificado";
            return false;
        }
        const std::uint8_t *h = &cd[pos];
        std::uint64_t comp = Le32(h + 20), bruto = Le32(h + 24), local = Le32(h + 42);
        const std::size_t nNome = Le16(h + 28), nExtra = Le16(h + 30), nComent = Le16(h + 32);
        if (cd.size() - pos - 46 < nNome + nExtra + nComent) {
            reason = "diretório central danificado";
            return false;
        }
        TZipDirectoryEntry d;
        d.name.assign(reinterpret_cast<const char *>(h + 46), nNome);
        d.versionNeeded = Le16(h + 6);
        d.flags = Le16(h + 8);
        d.method = Le16(h + 10);
        d.dosTime = Le16(h + 12);
        d.dosDate = Le16(h + 14);
        d.crc = Le32(h + 16);
        // ZIP64 sizes and offset: in the extra field, only those marked as too large.
        for (std::size_t x = 0; x + 4 <= nExtra;) {
            const std::uint8_t *ex = h + 46 + nNome + x;
            const std::size_t n = Le16(ex + 2);
            if (x + 4 + n > nExtra) break;
            if (Le16(ex) == 0x0001) {
                // Starts after the 4-byte id and length of the extra field.
                std::size_t k = 4;
                // Takes the next 8-byte value only for a field at its 32-bit maximum, so the call
                // order below must be that of the format. If just the local offset is marked, it
                // gets the first value.
                const auto campo = [&](std::uint64_t &v) {
                    if (v != 0xFFFFFFFF) return;
                    if (k + 8 <= 4 + n) v = Le64(ex + k);
                    k += 8;
                };
                campo(bruto);
                campo(comp);
                campo(local);
            }
            // WinZip AES: vendor version, "AE", key strength, the real method.
            if (Le16(ex) == 0x9901 && n >= 7) {
                d.aesVersion = Le16(ex + 4);
                d.aesStrength = ex[8];
                d.aesMethod = Le16(ex + 9);
            }
            x += 4 + n;
        }
        d.compSize = comp;
        d.size = bruto;
        d.localOffset = local;
        // The fixed 30 bytes of a local header must end before the central directory begins.
        if (local + 30 > cdOffset) {
            reason = "cabeçalho local danificado";
            return false;
        }
        if (localHeaders) {
            std::uint8_t lh[30];
            if (!ReadFullyAt(fd, lh, 30, local) || Le32(lh) != 0x04034b50) {
                reason = "cabeçalho local danificado";
                return false;
            }
            // The name and extra lengths come from the local header, as its extra field may differ
            // in length from the directory's. With offset 100, a name of 5 and no extra field, the
            // data starts at 135.
            d.dataOffset = local + 30 + Le16(lh + 26) + Le16(lh + 28);
            if (d.dataOffset > cdOffset || comp > cdOffset - d.dataOffset) {
                reason = "cabeçalho local danificado";
                return false;
            }
        }
        entries->push_back(std::move(d));
        pos += 46 + nNome + nExtra + nComent;
    }
    return true;
}

// fd must be open for reading on the archive and size be its present size. index may be changed on
// results other than loaded, so use it only after that one.
TIndexLoad LoadArchiveIndex(const std::string &indexFolder, const std::string &archivePath, int fd,
                            std::uint64_t size, TArchiveIndex &index) {
    const std::string path = ArchiveIndexPath(indexFolder, archivePath);
    if (!FileExists(path)) return TIndexLoad::missing;
    std::string bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::exception &) {
        return TIndexLoad::damaged;
    }
    if (!DecodeArchiveIndex(bytes, index))
        return IsIndexOfAnotherVersion(bytes) ? TIndexLoad::otherVersion : TIndexLoad::damaged;
    if (index.archiveName != ExtractFileName(archivePath)) return TIndexLoad::otherArchive;
    // The index belongs to these bytes: same size, same central directory and end records.
    THash128 tail;
    // The cheap size test comes first, so an archive of another length is turned down without
    // being read.
    if (size != index.archiveSize || index.tailOffset > index.archiveSize ||
        !HashFileRange(fd, index.tailOffset, index.archiveSize, tail) || !(tail == index.tailHash))
        return TIndexLoad::mismatch;
    return TIndexLoad::loaded;
}

// size is the end position, not a length: offset 100 and size 300 hash 200 bytes. Reading in
// blocks of 1 MiB keeps memory use fixed. hash is set only on success.
bool HashFileRange(int fd, std::uint64_t offset, std::uint64_t size, THash128 &hash) {
    XXH3_state_t *st = XXH3_createState();
    if (!st) return false;
    // Frees the hash state on every way out, the read failure included.
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> dono(st, &XXH3_freeState);
    XXH3_128bits_reset(st);
    std::vector<std::uint8_t> buf(1u << 20);
    while (offset < size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - offset));
        if (!ReadFullyAt(fd, buf.data(), n, offset)) return false;
        XXH3_128bits_update(st, buf.data(), n);
        offset += n;
    }
    const XXH128_hash_t h = XXH3_128bits_digest(st);
    hash = THash128{h.low64, h.high64};
    return true;
}

bool RewriteArchiveIndex(const std::string &indexFolder, const TArchiveIndex &index, std::string &reason) {
    // Under a temporary name, then renamed; not synced: an index lost or cut
    // short by a crash is found damaged by its hash and only means no reuse.
    const std::string caminho = ArchiveIndexPath(indexFolder, index.archiveName);
    // Being in the same folder lets rename replace an older index in one step. The name no longer
    // ends in .idx, so pruning passes over such a file.
    std::string temporario = caminho + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporario.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    const std::string bytes = EncodeArchiveIndex(index);
    std::size_t feito = 0;
    int erro = 0;
    while (feito < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it; otherwise the loop
            // might never end.
            erro = n < 0 ? errno : EIO;
            break;
        }
        feito += static_cast<std::size_t>(n);
    }
    // The file is closed after a failed write too, but the first error is the one kept. A close
    // error also prevents the rename.
    if (::close(fd) != 0 && erro == 0) erro = errno;
    if (erro == 0 && ::rename(temporario.c_str(), caminho.c_str()) != 0) erro = errno;
    if (erro != 0) {
        ::unlink(temporario.c_str());
        reason = ErrnoText(erro);
        return false;
    }
    return true;
}

// Creates the folder when needed, writes the index, then prunes. Only the first two can make it
// return false: a failed listing or deletion is ignored.
bool WriteArchiveIndex(const std::string &indexFolder, const TArchiveIndex &index, std::size_t keep,
                       std::string &reason) {
    const std::string pasta = WithoutTrailingSlash(indexFolder);
    // Every folder made on the way is private: the indexes name the office's files.
    for (std::size_t fim = pasta.find('/', 1); !DirectoryExists(pasta); fim = pasta.find('/', fim + 1)) {
        // For "/a/b" this tries "/a" and then "/a/b", where fim is npos and substr gives the whole
        // path. EEXIST is accepted because another process may have just made the folder.
        const std::string parte = pasta.substr(0, fim);
        if (!DirectoryExists(parte) && ::mkdir(parte.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = "não foi possível criar a pasta " + parte + " (" + ErrnoText(errno) + ")";
            return false;
        }
        // Needed because npos + 1 wraps to 0 and the search would start over.
        if (fim == std::string::npos) break;
    }
    // Catches a plain file standing where the folder should be, which the EEXIST case above lets
    // through.
    if (!DirectoryExists(pasta)) {
        reason = "não foi possível criar a pasta " + pasta + " (" + ErrnoText(ENOTDIR) + ")";
        return false;
    }
    const std::string caminho = ArchiveIndexPath(pasta, index.archiveName);
    if (!RewriteArchiveIndex(pasta, index, reason)) return false;

    // Only the newest indexes stay; the one just written always does.
    struct TVisto {
        std::string caminho;
        struct timespec quando;
    };
    std::vector<TVisto> vistos;
    if (DIR *d = opendir(pasta.c_str())) {
        const std::string ext = kExtension;
        while (dirent *de = readdir(d)) {
            const std::string nome = de->d_name;
            if (nome.size() <= ext.size() || nome.compare(nome.size() - ext.size(), ext.size(), ext) != 0)
                continue;
            const std::string c = pasta + "/" + nome;
            struct stat st;
            // lstat doesn't follow symbolic links, so they are skipped like anything else that
            // isn't a regular file. The new index is left out of the list and so can't be deleted.
            if (lstat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || c == caminho) continue;
            vistos.push_back({c, st.st_mtim});
        }
        closedir(d);
    }
    // Newest first, to the nanosecond; the path settles equal times so that the order is always
    // definite.
    std::sort(vistos.begin(), vistos.end(), [](const TVisto &a, const TVisto &b) {
        if (a.quando.tv_sec != b.quando.tv_sec) return a.quando.tv_sec > b.quando.tv_sec;
        if (a.quando.tv_nsec != b.quando.tv_nsec) return a.quando.tv_nsec > b.quando.tv_nsec;
        return a.caminho > b.caminho;
    });
    // The new index takes one of the keep places: with keep at 3, the two newest others stay and
    // deletion starts at position 2. Both 0 and 1 leave only the new one.
    for (std::size_t i = keep > 0 ? keep - 1 : 0; i < vistos.size(); ++i)
        ::unlink(vistos[i].caminho.c_str());
    return true;
}

} // namespace rz::zip
