#pragma once
// A zip archive opened for reading with libzip, as the restore and the
// contents listing read it: names as the bytes stored, the Unix file type and
// permission bits an entry records, and errors in Portuguese.
#include "app/ArchiveContents.h"

#include "engine/zip/ArchiveIndex.h"
#include "engine/zip/WinZipAes.h"

#include <zip.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rz {

class TZipReader {
public:
    explicit TZipReader(const std::string &path);
    ~TZipReader();
    TZipReader(const TZipReader &) = delete;
    TZipReader &operator=(const TZipReader &) = delete;

    zip_t *get() const { return m_za; }
    // Why the archive could not be opened ("o arquivo não existe"…).
    const std::string &Error() const { return m_error; }

    // The entry's name as stored: UTF-8 when the entry says so, else the raw
    // bytes (never read as CP437); empty when unreadable.
    std::string Name(zip_uint64_t index) const;
    // The entry's comment as stored (raw bytes).
    std::string Comment(zip_uint64_t index) const;
    // The Unix file type an entry records (S_IFREG, S_IFDIR, S_IFLNK…; 0 when none).
    unsigned FileType(zip_uint64_t index) const;
    // Its permission bits (0 when it records none).
    unsigned Mode(zip_uint64_t index) const;
    bool IsSymbolicLink(zip_uint64_t index) const;

    // Why libzip's last failure on this archive happened, in Portuguese.
    std::string LastErrorText() const;

    // The password of the archive's encrypted entries (empty: none given).
    void SetPassword(const std::string &password) { m_password = password; }
    bool IsEncrypted(zip_uint64_t index) const;
    // Reads an encrypted entry (WinZip AES) here, not through libzip: its
    // bytes to sink, its authentication code checked. Empty, or why not.
    std::string ReadEncrypted(zip_uint64_t index,
                              const std::function<bool(const std::uint8_t *, std::size_t)> &sink);
    // Derives the keys of these encrypted entries with the password on every
    // processor, so that reading them one after another does not wait for
    // each derivation (the format's costs about 0.3 ms per entry).
    void PrepareKeys(const std::vector<zip_uint64_t> &indices);

private:
    bool UnixAttributes(zip_uint64_t index, unsigned &attributes) const;
    zip_t *m_za = nullptr;
    std::string m_error;
    std::string m_path, m_password;
    int m_fd = -1;
    std::vector<zip::TZipDirectoryEntry> m_directory; // read at the first encrypted entry
    zip::TAesKeyTable m_keys;                         // prepared keys, by salt
    std::string LoadDirectory();
};

// ReadArchiveContents on an archive already open.
TArchiveContents ReadArchiveContents(const TZipReader &zip, const std::string &archive);

} // namespace rz
