#pragma once
// A folder that fills up after a few megabytes, for the disk-full cases: a
// tmpfs of that size mounted on it when the tests may mount (root), else a
// file size limit on this process, so that writes past it fail the same way.
//
// And a drive of its own: a file-system image with a UUID of the test's
// choice, mounted on a folder through a loop device, for the cases where one
// drive is swapped for another at the same place.
#include <sys/resource.h>

#include <cstddef>
#include <string>

namespace rz::test {

class TSmallDisk {
public:
    explicit TSmallDisk(const std::string &folder, std::size_t bytes = 2 * 1024 * 1024);
    ~TSmallDisk(); // unmounts and lifts the limit
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;

    bool Ready() const { return m_mounted || m_limited; }
    // A tmpfs of that size is mounted: its free space is what statvfs tells.
    bool Mounted() const { return m_mounted; }
    // Lifts the file size limit (other files of the test may be written
    // again); a mounted tmpfs stays, so its contents can still be checked.
    void LiftLimit();

private:
    std::string m_folder;
    bool m_mounted = false, m_limited = false;
    struct rlimit m_before {};
};

class TLoopDisk {
public:
    // Makes an ext4 image of that size and UUID at imagePath (no reserved
    // blocks); Error() tells why when it could not.
    TLoopDisk(const std::string &imagePath, const std::string &uuid, std::size_t megabytes = 40);
    ~TLoopDisk(); // unmounts
    TLoopDisk(const TLoopDisk &) = delete;
    TLoopDisk &operator=(const TLoopDisk &) = delete;

    const std::string &Uuid() const { return m_uuid; }
    const std::string &Error() const { return m_error; }
    // Mounts the image on folder through a free loop device; false (Error()
    // says why: no root, no loop device, the kernel refused) when it cannot.
    bool Mount(const std::string &folder);
    void Unmount();

private:
    std::string m_image, m_uuid, m_mountedOn, m_error;
};

} // namespace rz::test
