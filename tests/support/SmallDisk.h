#pragma once
// A folder that fills up after a few megabytes, for the disk-full cases: a
// tmpfs of that size mounted on it when the tests may mount (root), else a
// file size limit on this process, so that writes past it fail the same way.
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
    // Lifts the file size limit (other files of the test may be written
    // again); a mounted tmpfs stays, so its contents can still be checked.
    void LiftLimit();

private:
    std::string m_folder;
    bool m_mounted = false, m_limited = false;
    struct rlimit m_before {};
};

} // namespace rz::test
