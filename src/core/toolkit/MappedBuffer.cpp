/*
 * Keeps one anonymous private mapping and grows it in whole pages; m_data and m_capacity change
 * together, since munmap and mremap need the mapping's length.
 */
#include "toolkit/MappedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace rz {

namespace {

std::size_t PageRounded(std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 1 and 4096 give 4096, and 4097 gives 8192.
    return (size + page - 1) / page * page;
}

} // namespace

TMappedBuffer::~TMappedBuffer() {
    if (m_data) ::munmap(m_data, m_capacity);
}

TMappedBuffer::TMappedBuffer(TMappedBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_capacity(std::exchange(other.m_capacity, 0)) {}

TMappedBuffer &TMappedBuffer::operator=(TMappedBuffer &&other) noexcept {
    if (this != &other) {
        if (m_data) ::munmap(m_data, m_capacity);
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

std::uint8_t *TMappedBuffer::Reserve(std::size_t size) {
    if (size <= m_capacity && m_data) return m_data;
    // mmap refuses a length of zero, so size 0 still maps one page.
    const std::size_t capacity = PageRounded(size == 0 ? 1 : size);
    // mremap may move the pages, so pointers from an earlier call no longer hold; when it fails,
    // the old mapping and both fields stay as they were.
    void *p = m_data ? ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                     : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    m_data = static_cast<std::uint8_t *>(p);
    m_capacity = capacity;
    return m_data;
}

} // namespace rz
