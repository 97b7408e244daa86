/*
 * Tries a tmpfs of the given size first and falls back to the file size limit; the flag that was
 * set decides what the destructor undoes.
 */
#include "support/SmallDisk.h"

#include <sys/mount.h>

#include <csignal>

namespace rz::test {

TSmallDisk::TSmallDisk(const std::string &folder, std::size_t bytes) : m_folder(folder) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        m_mounted = true;
        return;
    }
    if (getrlimit(RLIMIT_FSIZE, &m_before) != 0) return;
    // Only the soft limit drops; the untouched hard limit lets LiftLimit raise it again without
    // privileges.
    struct rlimit limit = m_before;
    limit.rlim_cur = bytes;
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead of ending the test
    m_limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TSmallDisk::~TSmallDisk() {
    LiftLimit();
    if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
}

void TSmallDisk::LiftLimit() {
    if (m_limited) setrlimit(RLIMIT_FSIZE, &m_before);
    m_limited = false;
}

} // namespace rz::test
