#include "engine/zip/Deflate.h"

#include <zlib.h>

#include <algorithm>

namespace rz::zip {

namespace {

struct TInflater {
    z_stream s{};
    bool ok = false;
    TInflater() { ok = inflateInit2(&s, -MAX_WBITS) == Z_OK; }
    ~TInflater() {
        if (ok) inflateEnd(&s);
    }
};

} // namespace

std::size_t MakeJoinable(std::uint8_t *data, std::size_t size, std::size_t capacity) {
    if (size == 0 || capacity < size + 5) return 0;
    TInflater inf;
    if (!inf.ok) return 0;
    z_stream &s = inf.s;
    s.next_in = data;
    s.avail_in = static_cast<uInt>(size);
    // Where the header of the block being decoded starts: byte and bit mask.
    std::uint8_t *header = data;
    unsigned mask = 1;
    std::uint8_t scratch[32768];
    int idle = 0;
    int finalUnused = -1;
    for (;;) {
        const uInt inBefore = s.avail_in;
        s.next_out = scratch;
        s.avail_out = sizeof scratch;
        const int r = inflate(&s, Z_BLOCK);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) return 0;
        const bool progress = s.avail_in != inBefore || s.avail_out != sizeof scratch;
        idle = progress ? 0 : idle + 1;
        if (idle > 2) return 0; // truncated stream
        if (!(s.data_type & 128)) continue;
        const int unused = s.data_type & 7;
        if (s.data_type & 64) {
            // The end of the final block, before inflate drops its padding bits.
            finalUnused = unused;
        } else if (unused != 0) {
            // At a block boundary the next block's header follows the bits consumed so far.
            header = s.next_in - 1;
            mask = 0x100u >> unused;
        } else {
            header = s.next_in;
            mask = 1;
        }
    }
    if (s.avail_in != 0 || finalUnused < 0) return 0; // bytes after the end, or no final block seen
    const int unused = finalUnused;
    *header &= static_cast<std::uint8_t>(~mask);
    std::size_t n = size;
    // An empty stored block: three header bits, padding to the byte, LEN 0, NLEN 0xFFFF.
    if (unused < 3) data[n++] = 0;
    data[n++] = 0x00;
    data[n++] = 0x00;
    data[n++] = 0xFF;
    data[n++] = 0xFF;
    return n;
}

void AppendStoredBlocks(std::vector<std::uint8_t> &out, const std::uint8_t *data, std::size_t size,
                        bool final) {
    if (size == 0) {
        if (final) out.insert(out.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
        return;
    }
    out.reserve(out.size() + size + (size / 65535 + 1) * 5);
    for (std::size_t pos = 0; pos < size;) {
        const std::size_t n = std::min<std::size_t>(65535, size - pos);
        const bool last = pos + n == size;
        out.push_back(last && final ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
        out.insert(out.end(), data + pos, data + pos + n);
        pos += n;
    }
}

bool InflatePiece(const std::uint8_t *data, std::size_t size, std::uint8_t *out, std::size_t rawSize) {
    TInflater inf;
    if (!inf.ok) return false;
    z_stream &s = inf.s;
    s.next_in = const_cast<std::uint8_t *>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(rawSize);
    std::uint8_t extra[16];
    bool inExtra = false;
    for (;;) {
        if (s.avail_out == 0 && !inExtra) {
            // Anything decoded past rawSize lands here and makes the piece invalid.
            inExtra = true;
            s.next_out = extra;
            s.avail_out = sizeof extra;
        }
        const uInt inBefore = s.avail_in, outBefore = s.avail_out;
        const int r = inflate(&s, Z_NO_FLUSH);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        if (s.avail_in == inBefore && s.avail_out == outBefore) break;
    }
    return s.total_out == rawSize && s.avail_in == 0;
}

std::uint32_t CombineCrc(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t length2) {
    return static_cast<std::uint32_t>(crc32_combine64(crc1, crc2, static_cast<z_off64_t>(length2)));
}

} // namespace rz::zip
