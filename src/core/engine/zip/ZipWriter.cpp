/*
 * Writes a ZIP archive front to back into a temporary file beside the target, which takes the
 * target's name when Finish succeeds. The calls go Open, then per entry BeginEntry, its data
 * through Write or Reserve, and EndEntry (or RewindEntry to drop the entry and begin it again),
 * then Finish. m_flushed counts the bytes in the file and m_used those waiting in the buffer after
 * them, so an offset at or past m_flushed can still be changed in memory. The headers kept in
 * m_entries become the central directory. The first error sticks and stops further writing.
 */
#include "engine/zip/ZipWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rz::zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50, kCentralSignature = 0x02014b50,
                        kEndSignature = 0x06054b50, kEnd64Signature = 0x06064b50,
                        kLocator64Signature = 0x07064b50;
// The high byte, 3, makes readers take the external attributes as Unix ones; the value is 0x033F.
constexpr std::uint16_t kMadeBy = (3 << 8) | 63; // Unix, 6.3
constexpr std::uint16_t kUtf8Flag = 1 << 11;
// Also the marker for "see the ZIP64 field", so a value equal to it needs ZIP64 too: the tests use
// >=, not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

void Put16(std::vector<std::uint8_t> &out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Lowest byte first, whatever the machine's order: 0x04034b50 comes out as 50 4B 03 04, the "PK"
// that opens an entry.
void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t> &out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint16_t Flags(const TZipEntryHeader &h, bool encrypted) {
    return static_cast<std::uint16_t>((h.utf8 ? kUtf8Flag : 0) | (encrypted ? 1 : 0));
}

// The data's size in the archive: with an encrypted entry's salt, verifier and code.
std::uint64_t StoredCompressedSize(const TZipEntryHeader &h, bool encrypted) {
    return h.compressedSize + (encrypted ? kAesOverhead : 0);
}

// The header's own method field says kAesMethod, so the real compression method travels in here.
// The 11 bytes must match the 11 that the headers add to their extra length.
void AppendAes(std::vector<std::uint8_t> &out, std::uint16_t method) {
    std::uint8_t field[11];
    AppendAesExtraField(field, method);
    out.insert(out.end(), field, field + sizeof(field));
}
} // namespace

TZipWriter::TZipWriter() = default;

TZipWriter::~TZipWriter() {
    Discard();
}

// Keeps the first error, since later ones tend to follow from it. Returns false so that callers
// can return it directly.
bool TZipWriter::Fail(int error) {
    if (m_error == 0) m_error = error ? error : EIO;
    return false;
}

bool TZipWriter::Open(const std::string &target) {
    m_target = target;
    // In the target's own directory, so that the final rename stays within one file system and
    // replaces the target in one step.
    std::string pattern = target + ".XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) return Fail(errno);
    // Set only once the file exists; from here on Discard removes it, also when the buffer cannot
    // be had.
    m_temporary = pattern;
    if (!m_buffer.Reserve(kBuffer)) return Fail(ENOMEM);
    return true;
}

bool TZipWriter::WriteAll(const std::uint8_t *data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(m_fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Fail(errno);
        // No progress and no errno: reported as a full disk rather than retried forever.
        if (w == 0) return Fail(ENOSPC);
        data += w;
        n -= static_cast<std::size_t>(w);
        m_flushed += static_cast<std::uint64_t>(w);
    }
    return true;
}

bool TZipWriter::Flush() {
    if (m_error) return false;
    const std::size_t n = m_used;
    m_used = 0;
    return WriteAll(m_buffer.Data(), n);
}

// Through the buffer, encrypted there.
bool TZipWriter::WriteEncrypted(const std::uint8_t *p, std::size_t n) {
    while (n > 0) {
        if (m_used == kBuffer && !Flush()) return false;
        // The caller's bytes are const, so they are copied first and encrypted in place in the
        // buffer. Large pieces take this way too, in runs of at most what is left of the buffer.
        const std::size_t k = std::min(n, kBuffer - m_used);
        std::uint8_t *at = m_buffer.Data() + m_used;
        std::memcpy(at, p, k);
        if (!m_aes.Encrypt(at, k)) return Fail(EIO);
        m_used += k;
        p += k;
        n -= k;
    }
    return true;
}

bool TZipWriter::Write(const void *data, std::size_t n) {
    if (m_error || m_fd < 0) return false;
    const auto *p = static_cast<const std::uint8_t *>(data);
    if (m_encrypting) return WriteEncrypted(p, n);
    if (n >= kBuffer / 2) {
        // Large pieces go to the file as they are, after what is buffered.
        return Flush() && WriteAll(p, n);
    }
    // n is below half the buffer here, so it fits after a flush.
    if (m_used + n > kBuffer && !Flush()) return false;
    std::memcpy(m_buffer.Data() + m_used, p, n);
    m_used += n;
    return true;
}

// Hands out n bytes of the buffer to fill in place. They count as written at once, so the caller
// must fill them all before the next call that may flush. Null does not always mean an error: too
// large an n or an encrypted entry gives it too, and Write still takes those.
std::uint8_t *TZipWriter::Reserve(std::size_t n) {
    if (m_error || m_fd < 0 || n > kBuffer || m_encrypting) return nullptr;
    if (m_used + n > kBuffer && !Flush()) return nullptr;
    std::uint8_t *p = m_buffer.Data() + m_used;
    m_used += n;
    return p;
}

// Built twice for an entry whose values change: by BeginEntry, and by EndEntry to patch it. Its
// length depends only on the name, zip64Sizes and encryption, which stay the same in between, so
// the offsets hold.
std::vector<std::uint8_t> TZipWriter::LocalHeader(const TCentral &c) const {
    const TZipEntryHeader &h = c.header;
    std::vector<std::uint8_t> out;
    out.reserve(30 + h.name.size() + 20);
    Put32(out, kLocalSignature);
    Put16(out, c.versionNeeded);
    Put16(out, Flags(h, c.encrypted));
    Put16(out, c.encrypted ? kAesMethod : h.method);
    Put16(out, h.dosTime);
    Put16(out, h.dosDate);
    Put32(out, c.encrypted ? 0 : h.crc);
    const std::uint64_t compressed = StoredCompressedSize(h, c.encrypted);
    Put32(out, h.zip64Sizes ? kMax32 : static_cast<std::uint32_t>(compressed));
    Put32(out, h.zip64Sizes ? kMax32 : static_cast<std::uint32_t>(h.size));
    Put16(out, static_cast<std::uint16_t>(h.name.size()));
    // 20 is the ZIP64 field: 4 bytes of id and length, then two 8-byte sizes. With encryption the
    // total is 31.
    Put16(out, static_cast<std::uint16_t>((h.zip64Sizes ? 20 : 0) + (c.encrypted ? 11 : 0)));
    out.insert(out.end(), h.name.begin(), h.name.end());
    if (h.zip64Sizes) {
        Put16(out, 0x0001);
        Put16(out, 16);
        // The raw size comes first here, the reverse of the 32-bit fields above.
        Put64(out, h.size);
        Put64(out, compressed);
    }
    if (c.encrypted) AppendAes(out, h.method);
    return out;
}

bool TZipWriter::BeginEntry(const TZipEntryHeader &header) {
    if (m_error || m_fd < 0 || m_inEntry) return Fail(m_error ? m_error : EINVAL);
    if (header.name.size() > 0xFFFF || header.comment.size() > 0xFFFF) return Fail(ENAMETOOLONG);
    TCentral c;
    c.header = header;
    // Placeholders until EndEntry brings the real values.
    if (!header.known) {
        c.header.crc = 0;
        c.header.compressedSize = c.header.size = 0;
    }
    // The keys belong to the caller and are needed only during this call; the kept copy remembers
    // just that the entry is encrypted.
    c.header.aes = nullptr;
    c.encrypted = header.aes != nullptr;
    c.localOffset = Position();
    // An offset past 32 bits needs ZIP64 in the central directory even when the sizes are small.
    const bool zip64 = header.zip64Sizes || c.localOffset >= kMax32;
    c.versionNeeded = c.encrypted ? 51 : zip64 ? 45 : header.method == 0 ? 10 : 20;
    const std::vector<std::uint8_t> local = LocalHeader(c);
    m_entries.push_back(std::move(c));
    m_inEntry = true;
    // The header, salt and verifier must go out in plain; encryption starts after them.
    m_encrypting = false;
    if (!Write(local.data(), local.size())) return false;
    if (header.aes) {
        if (!Write(header.aes->salt, kAesSaltSize) || !Write(header.aes->verifier, kAesVerifierSize))
            return false;
        if (!m_aes.Start(*header.aes)) return Fail(EIO);
        m_encrypting = true;
    }
    m_dataOffset = Position();
    return true;
}

bool TZipWriter::EndEntry(std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t size) {
    if (m_error || !m_inEntry) return Fail(m_error ? m_error : EINVAL);
    m_inEntry = false;
    TCentral &c = m_entries.back();
    TZipEntryHeader &h = c.header;
    if (m_encrypting) {
        // Switched off first, because the authentication code itself is written unencrypted.
        m_encrypting = false;
        std::uint8_t code[kAesCodeSize];
        if (!m_aes.Code(code)) return Fail(EIO);
        if (!Write(code, sizeof(code))) return false;
    }
    const std::uint64_t stored = compressedSize + (c.encrypted ? kAesOverhead : 0);
    // Without the ZIP64 field the header has no room for such sizes, and none can be added once
    // data follows it.
    if (!h.zip64Sizes && (stored >= kMax32 || size >= kMax32)) return Fail(EFBIG);
    const bool same = h.crc == crc && h.compressedSize == compressedSize && h.size == size;
    h.crc = crc;
    h.compressedSize = compressedSize;
    h.size = size;
    h.known = true;
    // Values known beforehand and confirmed leave nothing to patch.
    if (same) return true;
    // The header's fields from the CRC on, with the ZIP64 sizes when it has them.
    const std::vector<std::uint8_t> local = LocalHeader(c);
    // A header goes into the buffer or the file in one piece and a flush empties the whole buffer,
    // so it is never split between the two. pwrite leaves the file position at the end, where the
    // next write continues.
    const auto patch = [&](std::uint64_t at, const std::uint8_t *bytes, std::size_t n) {
        if (at >= m_flushed) {
            std::memcpy(m_buffer.Data() + (at - m_flushed), bytes, n);
            return true;
        }
        while (n > 0) {
            const ssize_t w = ::pwrite(m_fd, bytes, n, static_cast<off_t>(at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return Fail(w < 0 ? errno : EIO);
            at += static_cast<std::uint64_t>(w);
            bytes += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    // 14 bytes precede the CRC; the 12 patched are CRC, compressed size and size.
    if (!patch(c.localOffset + 14, local.data() + 14, 12)) return false;
    if (h.zip64Sizes) {
        const std::size_t extra = 30 + h.name.size() + 4;
        if (!patch(c.localOffset + extra, local.data() + extra, 16)) return false;
    }
    return true;
}

bool TZipWriter::RewindEntry() {
    if (m_error || !m_inEntry) return Fail(m_error ? m_error : EINVAL);
    const std::uint64_t at = m_entries.back().localOffset;
    m_entries.pop_back();
    m_inEntry = false;
    m_encrypting = false;
    // The entry is still wholly in the buffer: with m_flushed 1000 and the entry at 1200, m_used
    // goes back to 200.
    if (at >= m_flushed) {
        m_used = static_cast<std::size_t>(at - m_flushed);
        return true;
    }
    // Everything buffered comes after the entry's start, so it goes too. The file is cut, or a
    // shorter second attempt could leave old bytes behind the archive's end.
    m_used = 0;
    if (::ftruncate(m_fd, static_cast<off_t>(at)) != 0 || ::lseek(m_fd, static_cast<off_t>(at), SEEK_SET) < 0)
        return Fail(errno);
    m_flushed = at;
    return true;
}

void TZipWriter::AppendCentral(std::vector<std::uint8_t> &out, const TCentral &c) const {
    const TZipEntryHeader &h = c.header;
    const std::uint64_t compressed = StoredCompressedSize(h, c.encrypted);
    std::vector<std::uint8_t> extra;
    // Only the values that overflow are listed, in this fixed order; the matching 32-bit fields
    // below then hold the marker. A small entry at 5 GiB carries just its offset: 8 bytes, 12 with
    // id and length.
    if (h.size >= kMax32) Put64(extra, h.size);
    if (compressed >= kMax32) Put64(extra, compressed);
    if (c.localOffset >= kMax32) Put64(extra, c.localOffset);
    Put32(out, kCentralSignature);
    Put16(out, kMadeBy);
    Put16(out, c.versionNeeded);
    Put16(out, Flags(h, c.encrypted));
    Put16(out, c.encrypted ? kAesMethod : h.method);
    Put16(out, h.dosTime);
    Put16(out, h.dosDate);
    Put32(out, c.encrypted ? 0 : h.crc);
    Put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(compressed, kMax32)));
    Put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(h.size, kMax32)));
    Put16(out, static_cast<std::uint16_t>(h.name.size()));
    Put16(out, static_cast<std::uint16_t>((extra.empty() ? 0 : extra.size() + 4) + (c.encrypted ? 11 : 0)));
    Put16(out, static_cast<std::uint16_t>(h.comment.size()));
    Put16(out, 0); // disk
    Put16(out, 0); // internal attributes
    Put32(out, h.externalAttributes);
    Put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(c.localOffset, kMax32)));
    out.insert(out.end(), h.name.begin(), h.name.end());
    if (!extra.empty()) {
        Put16(out, 0x0001);
        Put16(out, static_cast<std::uint16_t>(extra.size()));
        out.insert(out.end(), extra.begin(), extra.end());
    }
    if (c.encrypted) AppendAes(out, h.method);
    out.insert(out.end(), h.comment.begin(), h.comment.end());
}

bool TZipWriter::Finish(std::uint64_t &tailOffset, THash128 &tailHash) {
    if (m_error || m_fd < 0 || m_inEntry) return Fail(m_error ? m_error : EINVAL);
    const std::uint64_t start = Position();
    std::vector<std::uint8_t> tail;
    std::size_t names = 0;
    for (const TCentral &c : m_entries)
        names += c.header.name.size() + c.header.comment.size();
    // Per entry 46 fixed bytes and up to 28 of ZIP64 field; the end records take at most 98.
    tail.reserve(m_entries.size() * 74 + names + 128);
    for (const TCentral &c : m_entries)
        AppendCentral(tail, c);
    const std::uint64_t size = tail.size(), count = m_entries.size();
    const bool zip64 = count >= kMax16 || size >= kMax32 || start >= kMax32;
    if (zip64) {
        const std::uint64_t end64 = start + size;
        Put32(tail, kEnd64Signature);
        // The record's size after this field: 56 bytes less the 12 of signature and size.
        Put64(tail, 44);
        Put16(tail, kMadeBy);
        Put16(tail, 45);
        Put32(tail, 0);
        Put32(tail, 0);
        Put64(tail, count);
        Put64(tail, count);
        Put64(tail, size);
        Put64(tail, start);
        Put32(tail, kLocator64Signature);
        Put32(tail, 0);
        Put64(tail, end64);
        Put32(tail, 1);
    }
    Put32(tail, kEndSignature);
    Put16(tail, 0);
    Put16(tail, 0);
    // With ZIP64 all these fields hold markers, even those whose value would fit.
    Put16(tail, static_cast<std::uint16_t>(zip64 ? kMax16 : count));
    Put16(tail, static_cast<std::uint16_t>(zip64 ? kMax16 : count));
    Put32(tail, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
    Put32(tail, zip64 ? kMax32 : static_cast<std::uint32_t>(start));
    Put16(tail, 0); // comment
    if (!Flush() || !WriteAll(tail.data(), tail.size())) return false;
    const int fd = m_fd;
    // Cleared before closing, so that Discard cannot close the descriptor again. A failed close
    // can be a late write error, so the archive is given up.
    m_fd = -1;
    if (::close(fd) != 0) {
        Fail(errno);
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return false;
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        Fail(errno);
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return false;
    }
    m_temporary.clear();
    // Set only on success. The hash covers the central directory and the end records, from
    // tailOffset to the end of the file.
    tailOffset = start;
    tailHash = Hash128(tail.data(), tail.size());
    return true;
}

// Removes the temporary file and leaves the target alone; after a successful Finish there is
// nothing left to do.
void TZipWriter::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

} // namespace rz::zip
