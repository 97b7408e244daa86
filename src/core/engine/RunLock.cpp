#include "engine/RunLock.h"

#include "toolkit/Files.h"
#include "toolkit/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rz {

std::string RunLockPath(const std::string &stagingRoot) {
    const std::string root = WithoutTrailingSlash(stagingRoot);
    std::string folder = ExtractFileDir(root);
    if (folder.empty()) folder = "/";
    // The same folder reached through a link is the same folder.
    if (char *real = ::realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    }
    return CacheHome() + "/rozoruza/execucao/" +
           Md5Hex(WithTrailingBackslash(folder) + ExtractFileName(root)) + ".lock";
}

TRunLock::TResult TRunLock::TryTake(const std::string &stagingRoot, std::string *errorText) {
    Release();
    auto fail = [&](const std::string &reason) {
        if (errorText) *errorText = reason;
        return Failed;
    };
    const std::string path = RunLockPath(stagingRoot);
    std::string reason;
    if (!MakePrivateFolder(ExtractFileDir(path), &reason)) return fail(reason);
    // Never through a link planted under its name, and private to the user.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path + ": " + ErrnoText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return fail(path + ": " + ErrnoText(EACCES));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return HeldElsewhere;
        return fail(path + ": " + ErrnoText(error));
    }
    // Who holds it and for which folder, for a person who looks.
    const std::string owner = std::to_string(::getpid()) + "\n" + stagingRoot + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, owner.data(), owner.size(), 0);
    }
    m_fd = fd;
    m_path = path;
    return Taken;
}

bool TRunLock::HoldsFor(const std::string &stagingRoot) const {
    return m_fd >= 0 && m_path == RunLockPath(stagingRoot);
}

void TRunLock::Release() {
    if (m_fd < 0) return;
    ::close(m_fd); // the lock goes with the file's last descriptor
    m_fd = -1;
    m_path.clear();
}

} // namespace rz
