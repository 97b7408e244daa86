#pragma once
// A zip archive opened for reading with libzip, as the restore and the
// contents listing read it: names as the bytes stored, the Unix file type and
// permission bits an entry records, and errors in Portuguese.
#include "app/ArchiveContents.h"

#include <zip.h>

#include <string>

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

private:
    bool UnixAttributes(zip_uint64_t index, unsigned &attributes) const;
    zip_t *m_za = nullptr;
    std::string m_error;
};

// ReadArchiveContents on an archive already open.
TArchiveContents ReadArchiveContents(const TZipReader &zip, const std::string &archive);

} // namespace rz
