#pragma once
// A buffer of pages of its own, mapped from the system and given back to it
// when freed or moved away from. The archive builder and reader keep their
// large buffers in these: memory from malloc stays with the process after a
// run (on the free lists of the threads' arenas) and the desktop program
// would keep a run's peak for its whole life.
#include <cstddef>
#include <cstdint>

namespace rz {

class TMappedBuffer {
public:
    TMappedBuffer() = default;
    explicit TMappedBuffer(std::size_t size) { Reserve(size); }
    ~TMappedBuffer();
    TMappedBuffer(TMappedBuffer &&other) noexcept;
    TMappedBuffer &operator=(TMappedBuffer &&other) noexcept;
    TMappedBuffer(const TMappedBuffer &) = delete;
    TMappedBuffer &operator=(const TMappedBuffer &) = delete;

    // Room for at least size bytes (what it held is kept); null when the
    // system has no memory for it.
    std::uint8_t *Reserve(std::size_t size);
    std::uint8_t *Data() const { return m_data; }
    std::size_t Capacity() const { return m_capacity; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_capacity = 0;
};

} // namespace rz
