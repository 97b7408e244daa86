#pragma once
// Writes a zip archive front to back: each entry's local header, then its
// data as it comes, then the central directory and the end records (the
// ZIP64 ones past 65,535 entries or 4 GiB). The archive is written under a
// temporary name beside the target ("NAME.zip.XXXXXX", mode 0600) in large
// writes and renamed over the target when it is finished; a writer discarded
// or destroyed before that removes its temporary file and never touches the
// target.
//
// An entry whose sizes and CRC-32 are known before its data gets them in its
// local header at once; otherwise the header is written with zeros and
// completed when the entry ends (in the buffer while it is still there, else
// in place on the disk). The current entry can be taken back whole, so that
// a file read again is written again from its header.
#include "engine/zip/ArchiveIndex.h"
#include "engine/zip/WinZipAes.h"
#include "toolkit/MappedBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rz::zip {

struct TZipEntryHeader {
    std::string name;          // as stored
    std::string comment;       // the entry's comment in the central directory, as stored
    bool utf8 = false;         // the name is UTF-8 (general purpose bit 11)
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint16_t dosTime = 0; // local time, two-second steps
    std::uint16_t dosDate = 0;
    std::uint32_t externalAttributes = 0; // the Unix mode in the high 16 bits
    // The sizes will not fit 32 bits, or may not (decided before the data):
    // the local header carries them in a ZIP64 extra field.
    bool zip64Sizes = false;
    bool known = false; // crc and sizes below are final
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0, size = 0; // of the data before any encryption
    // The data is encrypted with these keys (AE-2; read only by BeginEntry):
    // the writer puts the salt and verifier before it, encrypts what Write
    // gets, and ends it with the authentication code. The headers then name
    // method 99 and CRC-32 0, and the compressed size counts those bytes.
    const TAesKeys *aes = nullptr;
};

class TZipWriter {
public:
    TZipWriter();
    ~TZipWriter();
    TZipWriter(const TZipWriter &) = delete;
    TZipWriter &operator=(const TZipWriter &) = delete;

    // Creates the temporary file beside target. False with Error() set.
    bool Open(const std::string &target);
    // errno of the first failure (0: none).
    int Error() const { return m_error; }
    // Bytes of the archive written so far (what the next byte's offset is).
    std::uint64_t Position() const { return m_flushed + m_used; }

    bool BeginEntry(const TZipEntryHeader &header);
    // Offset of the current entry's data (of an encrypted entry, of its
    // encrypted bytes, after the salt and verifier).
    std::uint64_t DataOffset() const { return m_dataOffset; }
    bool Write(const void *data, std::size_t n);
    // Room for n bytes at the end of the data, written when they are filled
    // (n at most BufferSize()); null after a failure or inside an encrypted entry.
    std::uint8_t *Reserve(std::size_t n);
    static constexpr std::size_t BufferSize() { return kBuffer; }
    bool EndEntry(std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t size);
    // Drops the current entry, its header and data, as if it had never begun.
    bool RewindEntry();

    // Writes the central directory and end records and gives the archive its
    // name. tailOffset/tailHash: where the central directory starts and the
    // XXH3-128 of everything from there to the end.
    bool Finish(std::uint64_t &tailOffset, THash128 &tailHash);
    // Removes the temporary file (nothing is renamed).
    void Discard();

private:
    static constexpr std::size_t kBuffer = 1u << 20;
    struct TCentral {
        TZipEntryHeader header;
        std::uint64_t localOffset = 0;
        std::uint16_t versionNeeded = 20;
        bool encrypted = false;
    };
    bool Flush();
    bool WriteAll(const std::uint8_t *data, std::size_t n);
    bool WriteEncrypted(const std::uint8_t *data, std::size_t n);
    bool Fail(int error);
    std::vector<std::uint8_t> LocalHeader(const TCentral &c) const;
    void AppendCentral(std::vector<std::uint8_t> &out, const TCentral &c) const;

    int m_fd = -1;
    std::string m_target, m_temporary;
    TMappedBuffer m_buffer;
    std::size_t m_used = 0;
    std::uint64_t m_flushed = 0; // bytes already in the file
    int m_error = 0;
    bool m_inEntry = false;
    std::uint64_t m_dataOffset = 0;
    std::vector<TCentral> m_entries;
    bool m_encrypting = false; // the current entry's data is encrypted as it is written
    TAesStream m_aes;
};

} // namespace rz::zip
