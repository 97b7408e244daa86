/*
 * Gives tests a disk that runs full and a drive that can be swapped. TSmallDisk tries a tmpfs
 * first and falls back to a file size limit; its two flags record which one has to be undone.
 * TLoopDisk builds an image once and may mount it repeatedly, keeping the first failure in
 * m_error.
 */
#include "support/SmallDisk.h"

#include "support/TestDir.h"

#include <sys/mount.h>

#include <csignal>

namespace rz::test {

namespace {

// Makes text one single-quoted shell word. A quote inside closes the word, adds an escaped quote
// and reopens it: a'b becomes 'a'\''b'.
std::string Quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

TSmallDisk::TSmallDisk(const std::string &folder, std::size_t bytes) : m_folder(folder) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        m_mounted = true;
        return;
    }
    if (getrlimit(RLIMIT_FSIZE, &m_before) != 0) return;
    struct rlimit limit = m_before;
    // Only the soft limit drops; the hard one stays as it was, so LiftLimit can raise the soft one
    // again without privileges. The limit holds for each file the process writes, not for the
    // folder's total.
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

TLoopDisk::TLoopDisk(const std::string &imagePath, const std::string &uuid, std::size_t megabytes)
    : m_image(imagePath), m_uuid(uuid) {
    std::string output;
    const std::string command = "truncate -s " + std::to_string(megabytes) + "M " + Quoted(m_image) +
                                " && mkfs.ext4 -q -F -m 0 -U " + Quoted(uuid) + " " + Quoted(m_image) +
                                " 2>&1";
    if (RunShell(command, &output) != 0) m_error = "mkfs.ext4: " + output;
}

TLoopDisk::~TLoopDisk() {
    Unmount();
}

bool TLoopDisk::Mount(const std::string &folder) {
    // m_error is not cleared again, so after a failed mkfs or mount every later Mount returns
    // false at once.
    if (!m_error.empty()) return false;
    Unmount();
    std::string output;
    if (RunShell("mount -o loop " + Quoted(m_image) + " " + Quoted(folder) + " 2>&1", &output) != 0) {
        m_error = "mount -o loop: " + output;
        return false;
    }
    m_mountedOn = folder;
    return true;
}

void TLoopDisk::Unmount() {
    if (m_mountedOn.empty()) return;
    // The loop device goes with the mount (mount -o loop sets autoclear).
    if (umount2(m_mountedOn.c_str(), 0) != 0) umount2(m_mountedOn.c_str(), MNT_DETACH);
    m_mountedOn.clear();
}

} // namespace rz::test
