#include "engine/zip/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace rz::zip {

namespace {

// ---------------------------------------------------------------- bits

// The bits of a complete buffer, least significant first. Past the end it
// reads zeros and counts them, so that a stream that needs more bytes than
// it has is found out by its end position.
class TBitReader {
public:
    TBitReader(const std::uint8_t *data, std::size_t size)
        : m_start(data), m_next(data), m_end(data + size) {}

    // At least 56 bits in the buffer afterwards.
    void Refill() {
        if (m_end - m_next >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_next, 8);
            // The bits above m_count are the true next bits: loading them again
            // at the next refill ORs the same values in.
            m_bits |= word << m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            if (m_next < m_end)
                m_bits |= std::uint64_t(*m_next++) << m_count;
            else
                ++m_past;
            m_count += 8;
        }
    }
    // Bytes read beyond the end of the buffer: past a few, the stream is not whole.
    bool Overrun() const { return m_past > 8; }
    std::uint64_t Peek() const { return m_bits; }
    unsigned Count() const { return m_count; }
    void Drop(unsigned n) {
        m_bits >>= n;
        m_count -= n;
    }
    unsigned Take(unsigned n) {
        if (m_count < n) Refill();
        const unsigned v = static_cast<unsigned>(m_bits & ((std::uint64_t(1) << n) - 1));
        Drop(n);
        return v;
    }
    // Bits consumed from the start of the buffer.
    std::uint64_t Position() const {
        return (static_cast<std::uint64_t>(m_next - m_start) + m_past) * 8 - m_count;
    }
    // Continues at a byte of the buffer (after a stored block's header).
    bool Seek(std::uint64_t byte) {
        if (byte > static_cast<std::uint64_t>(m_end - m_start)) return false;
        m_next = m_start + byte;
        m_bits = 0;
        m_count = 0;
        m_past = 0;
        return true;
    }

    // The walk of a block's symbols works on the state directly.
    const std::uint8_t *m_start, *m_next, *m_end;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
    std::uint64_t m_past = 0; // zero bytes read beyond the end
};

// ---------------------------------------------------------------- Huffman tables

// A decoding table entry: how many bits the symbol takes with its extra bits
// (their values do not matter to a walk that produces no output), and what
// kind of symbol it is; or where the subtable of longer codes lies.
enum TKind : std::uint32_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kInvalid = 3, kLink = 4 };

constexpr std::uint32_t Entry(TKind kind, unsigned bits) {
    return (static_cast<std::uint32_t>(kind) << 8) | bits;
}
constexpr std::uint32_t Link(std::uint32_t offset, unsigned subBits) {
    return (offset << 16) | (subBits << 11) | (static_cast<std::uint32_t>(kLink) << 8);
}
constexpr TKind KindOf(std::uint32_t e) {
    return static_cast<TKind>((e >> 8) & 7);
}
constexpr unsigned BitsOf(std::uint32_t e) {
    return e & 0xFF;
}

constexpr unsigned kLitLenPrimary = 11, kDistPrimary = 9, kCodeLenPrimary = 7;
constexpr unsigned kMaxCodeLength = 15;

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What a literal/length symbol decodes to.
std::uint32_t LitLenSymbol(unsigned symbol, unsigned codeLength) {
    if (symbol < 256) return Entry(kLiteral, codeLength);
    if (symbol == 256) return Entry(kEndOfBlock, codeLength);
    if (symbol <= 285) return Entry(kLength, codeLength + kLengthExtra[symbol - 257]);
    return Entry(kInvalid, 0);
}
std::uint32_t DistSymbol(unsigned symbol, unsigned codeLength) {
    if (symbol < 30) return Entry(kLength, codeLength + kDistExtra[symbol]);
    return Entry(kInvalid, 0);
}
std::uint32_t CodeLenSymbol(unsigned symbol, unsigned codeLength) {
    return (symbol << 16) | Entry(kLiteral, codeLength);
}

unsigned Reverse(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// A canonical Huffman code as a primary table indexed by the next `primary`
// bits of the stream and subtables for longer codes. Slots no code reaches
// decode as invalid.
template <std::size_t Capacity> class THuffman {
public:
    template <typename SymbolInfo>
    bool Build(const std::uint8_t *lengths, unsigned count, unsigned primary, SymbolInfo info) {
        m_primary = primary;
        unsigned perLength[kMaxCodeLength + 1] = {};
        for (unsigned s = 0; s < count; ++s)
            ++perLength[lengths[s]];
        perLength[0] = 0;
        // Over-subscribed codes cannot be decoded.
        int left = 1;
        for (unsigned l = 1; l <= kMaxCodeLength; ++l) {
            left = (left << 1) - static_cast<int>(perLength[l]);
            if (left < 0) return false;
        }
        unsigned next[kMaxCodeLength + 2] = {};
        for (unsigned l = 1; l <= kMaxCodeLength; ++l)
            next[l + 1] = (next[l] + perLength[l]) << 1;
        const std::size_t primarySize = std::size_t(1) << primary;
        std::fill(m_table.begin(), m_table.begin() + primarySize, Entry(kInvalid, 0));
        // The longest code below each primary slot sizes its subtable.
        unsigned codes[288];
        unsigned subLength[1u << 11] = {};
        for (unsigned s = 0; s < count; ++s) {
            const unsigned l = lengths[s];
            if (l == 0) continue;
            codes[s] = Reverse(next[l]++, l);
            if (l > primary) {
                unsigned &m = subLength[codes[s] & (primarySize - 1)];
                m = std::max(m, l - primary);
            }
        }
        std::size_t used = primarySize;
        for (std::size_t slot = 0; slot < primarySize; ++slot) {
            if (subLength[slot] == 0) continue;
            const std::size_t size = std::size_t(1) << subLength[slot];
            if (used + size > Capacity) return false;
            m_table[slot] = Link(static_cast<std::uint32_t>(used), subLength[slot]);
            std::fill(m_table.begin() + static_cast<std::ptrdiff_t>(used),
                      m_table.begin() + static_cast<std::ptrdiff_t>(used + size), Entry(kInvalid, 0));
            used += size;
        }
        for (unsigned s = 0; s < count; ++s) {
            const unsigned l = lengths[s];
            if (l == 0) continue;
            if (l <= primary) {
                const std::uint32_t e = info(s, l);
                for (std::size_t i = codes[s]; i < primarySize; i += std::size_t(1) << l)
                    m_table[i] = e;
            } else {
                const std::uint32_t link = m_table[codes[s] & (primarySize - 1)];
                const std::size_t base = link >> 16;
                const unsigned sub = (link >> 11) & 31, rest = l - primary;
                const std::uint32_t e = info(s, rest);
                for (std::size_t i = codes[s] >> primary; i < (std::size_t(1) << sub);
                     i += std::size_t(1) << rest)
                    m_table[base + i] = e;
            }
        }
        return true;
    }

    // The entry of the next symbol, its bits already dropped from the reader
    // (the reader holds at least 15 + the entry's extra bits).
    std::uint32_t Decode(TBitReader &in) const {
        std::uint32_t e = m_table[in.Peek() & ((std::uint64_t(1) << m_primary) - 1)];
        if (KindOf(e) == kLink) {
            in.Drop(m_primary);
            e = m_table[(e >> 16) + (in.Peek() & ((std::uint64_t(1) << ((e >> 11) & 31)) - 1))];
        }
        in.Drop(BitsOf(e));
        return e;
    }

    const std::uint32_t *Data() const { return m_table.data(); }

    // Literal/length tables: a primary entry whose literal leaves room for a
    // second whole literal code takes both at once (the walk needs no values).
    void PairLiterals() {
        const std::size_t size = std::size_t(1) << m_primary;
        std::array<std::uint32_t, std::size_t(1) << kLitLenPrimary> single;
        std::copy(m_table.begin(), m_table.begin() + static_cast<std::ptrdiff_t>(size), single.begin());
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t e = single[i];
            if (KindOf(e) != kLiteral || BitsOf(e) >= m_primary) continue;
            const unsigned rest = m_primary - BitsOf(e);
            const std::uint32_t next = single[i >> BitsOf(e)];
            if (KindOf(next) == kLiteral && BitsOf(next) <= rest)
                m_table[i] = Entry(kLiteral, BitsOf(e) + BitsOf(next));
        }
    }

private:
    std::array<std::uint32_t, Capacity> m_table{};
    unsigned m_primary = 0;
};

// Primary tables plus the subtables any code of these sizes can need.
using TLitLenTable = THuffman<(1u << kLitLenPrimary) + 288 * (1u << (kMaxCodeLength - kLitLenPrimary))>;
using TDistTable = THuffman<(1u << kDistPrimary) + 32 * (1u << (kMaxCodeLength - kDistPrimary))>;
using TCodeLenTable = THuffman<(1u << kCodeLenPrimary)>;

struct TFixedTables {
    TLitLenTable litLen;
    TDistTable dist;
    bool ok = false;
    TFixedTables() {
        std::uint8_t l[288], d[32];
        std::fill(l, l + 144, 8);
        std::fill(l + 144, l + 256, 9);
        std::fill(l + 256, l + 280, 7);
        std::fill(l + 280, l + 288, 8);
        std::fill(d, d + 32, 5);
        ok =
            litLen.Build(l, 288, kLitLenPrimary, LitLenSymbol) && dist.Build(d, 32, kDistPrimary, DistSymbol);
        litLen.PairLiterals();
    }
};

const TFixedTables &FixedTables() {
    static const TFixedTables tables;
    return tables;
}

// The symbols of a Huffman block up to its end-of-block code.
bool WalkSymbols(TBitReader &in, const TLitLenTable &litLen, const TDistTable &dist) {
    // The reader's state in locals, so that it stays in registers; a literal's
    // entry is its bit count alone (kind 0), the commonest case one compare.
    TBitReader r = in;
    const std::uint32_t *lit = litLen.Data(), *dst = dist.Data();
    constexpr std::uint64_t kLitMask = (1u << kLitLenPrimary) - 1, kDistMask = (1u << kDistPrimary) - 1;
    const auto sub = [&r](const std::uint32_t *table, std::uint32_t e, unsigned primary) {
        r.m_bits >>= primary;
        r.m_count -= primary;
        return table[(e >> 16) + (r.m_bits & ((std::uint64_t(1) << ((e >> 11) & 31)) - 1))];
    };
    bool ok = false;
    for (;;) {
        // A length symbol (20 bits at most) and its distance (28) in the buffer.
        if (r.m_count < 48) {
            r.Refill();
            if (r.Overrun()) break;
        }
        std::uint32_t e = lit[r.m_bits & kLitMask];
        if (e < 0x100) {
            r.m_bits >>= e;
            r.m_count -= e;
            continue;
        }
        if (KindOf(e) == kLink) e = sub(lit, e, kLitLenPrimary);
        r.m_bits >>= BitsOf(e);
        r.m_count -= BitsOf(e);
        const TKind kind = KindOf(e);
        if (kind == kLiteral) continue;
        if (kind == kEndOfBlock) {
            ok = true;
            break;
        }
        if (kind != kLength) break;
        std::uint32_t d = dst[r.m_bits & kDistMask];
        if (KindOf(d) == kLink) d = sub(dst, d, kDistPrimary);
        if (KindOf(d) != kLength) break;
        r.m_bits >>= BitsOf(d);
        r.m_count -= BitsOf(d);
    }
    in = r;
    return ok;
}

constexpr std::uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool WalkDynamicBlock(TBitReader &in, TLitLenTable &litLen, TDistTable &dist) {
    in.Refill();
    const unsigned nLitLen = in.Take(5) + 257, nDist = in.Take(5) + 1, nCodeLen = in.Take(4) + 4;
    if (nLitLen > 286 || nDist > 30) return false;
    std::uint8_t codeLen[19] = {};
    in.Refill();
    for (unsigned i = 0; i < nCodeLen; ++i)
        codeLen[kCodeLenOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
    TCodeLenTable codeLenTable;
    if (!codeLenTable.Build(codeLen, 19, kCodeLenPrimary, CodeLenSymbol)) return false;
    std::uint8_t lengths[286 + 30];
    const unsigned total = nLitLen + nDist;
    for (unsigned i = 0; i < total;) {
        in.Refill();
        if (in.Overrun()) return false;
        const std::uint32_t e = codeLenTable.Decode(in);
        if (KindOf(e) != kLiteral) return false;
        const unsigned symbol = e >> 16;
        unsigned repeat = 1;
        std::uint8_t value = static_cast<std::uint8_t>(symbol);
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.Take(2);
        } else if (symbol == 17) {
            value = 0;
            repeat = 3 + in.Take(3);
        } else if (symbol == 18) {
            value = 0;
            repeat = 11 + in.Take(7);
        }
        if (repeat > total - i) return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false; // no end-of-block code
    if (!litLen.Build(lengths, nLitLen, kLitLenPrimary, LitLenSymbol) ||
        !dist.Build(lengths + nLitLen, nDist, kDistPrimary, DistSymbol))
        return false;
    litLen.PairLiterals();
    return WalkSymbols(in, litLen, dist);
}

// Walks a complete raw deflate stream block by block. On success gives where
// the final block's header starts and where its data ends, in bits.
bool WalkStream(const std::uint8_t *data, std::size_t size, std::uint64_t &finalHeader, std::uint64_t &end) {
    const TFixedTables &fixed = FixedTables();
    if (!fixed.ok) return false;
    auto litLen = std::make_unique<TLitLenTable>();
    auto dist = std::make_unique<TDistTable>();
    TBitReader in(data, size);
    for (;;) {
        const std::uint64_t header = in.Position();
        if (header >= std::uint64_t(size) * 8) return false;
        const unsigned final = in.Take(1), type = in.Take(2);
        bool ok = false;
        if (type == 0) {
            const std::uint64_t byte = (in.Position() + 7) / 8;
            if (byte + 4 > size) return false;
            const unsigned len = data[byte] | (data[byte + 1] << 8);
            const unsigned nlen = data[byte + 2] | (data[byte + 3] << 8);
            ok = (len ^ 0xFFFF) == nlen && in.Seek(byte + 4 + len);
        } else if (type == 1) {
            ok = WalkSymbols(in, fixed.litLen, fixed.dist);
        } else if (type == 2) {
            ok = WalkDynamicBlock(in, *litLen, *dist);
        }
        if (!ok) return false;
        if (final) {
            finalHeader = header;
            end = in.Position();
            // Padding only: the stream ends in its last byte.
            return end <= std::uint64_t(size) * 8 && (end + 7) / 8 == size;
        }
    }
}

} // namespace

std::size_t MakeJoinable(std::uint8_t *data, std::size_t size, std::size_t capacity) {
    if (size == 0 || capacity < size + 5) return 0;
    std::uint64_t header = 0, end = 0;
    if (!WalkStream(data, size, header, end)) return 0;
    data[header / 8] &= static_cast<std::uint8_t>(~(1u << (header % 8)));
    // An empty stored block: three header bits (not final, type 0), padding
    // to the byte, LEN 0, NLEN 0xFFFF. The bits after the final block are
    // cleared so that the result depends on nothing but the stream.
    std::size_t n = size;
    const unsigned used = static_cast<unsigned>(end % 8);
    if (used != 0) data[n - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
    if (used == 0 || used > 5) data[n++] = 0;
    data[n++] = 0x00;
    data[n++] = 0x00;
    data[n++] = 0xFF;
    data[n++] = 0xFF;
    return n;
}

std::size_t StoredBlocksSize(std::size_t size, bool final) {
    if (size == 0) return final ? 5 : 0;
    return size + (size + 65534) / 65535 * 5;
}

void WriteStoredBlocks(std::uint8_t *out, const std::uint8_t *data, std::size_t size, bool final) {
    if (size == 0) {
        if (final) std::memcpy(out, kFinalEmptyBlock, 5);
        return;
    }
    for (std::size_t pos = 0; pos < size;) {
        const std::size_t n = std::min<std::size_t>(65535, size - pos);
        const bool last = pos + n == size;
        *out++ = last && final ? 1 : 0;
        *out++ = static_cast<std::uint8_t>(n & 0xFF);
        *out++ = static_cast<std::uint8_t>(n >> 8);
        *out++ = static_cast<std::uint8_t>(~n & 0xFF);
        *out++ = static_cast<std::uint8_t>((~n >> 8) & 0xFF);
        std::memcpy(out, data + pos, n);
        out += n;
        pos += n;
    }
}

void AppendStoredBlocks(std::vector<std::uint8_t> &out, const std::uint8_t *data, std::size_t size,
                        bool final) {
    const std::size_t at = out.size();
    out.resize(at + StoredBlocksSize(size, final));
    WriteStoredBlocks(out.data() + at, data, size, final);
}

bool InflatePiece(const std::uint8_t *data, std::size_t size, bool final, std::uint8_t *out,
                  std::size_t rawSize, std::vector<std::uint8_t> &scratch) {
    struct TDecompressor {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        ~TDecompressor() {
            if (d) libdeflate_free_decompressor(d);
        }
    };
    thread_local TDecompressor decompressor;
    if (!decompressor.d) return false;
    const std::uint8_t *in = data;
    std::size_t inSize = size;
    if (!final) {
        // A joinable piece ends with a block that is not final: a final empty
        // block after it makes it a whole stream.
        scratch.resize(size + 5);
        std::memcpy(scratch.data(), data, size);
        std::memcpy(scratch.data() + size, kFinalEmptyBlock, 5);
        in = scratch.data();
        inSize = size + 5;
    }
    std::size_t consumed = 0, produced = 0;
    std::uint8_t none = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(
        decompressor.d, in, inSize, rawSize ? out : &none, rawSize, &consumed, &produced);
    return r == LIBDEFLATE_SUCCESS && consumed == inSize && produced == rawSize;
}

std::uint32_t CombineCrc(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t length2) {
    return static_cast<std::uint32_t>(crc32_combine64(crc1, crc2, static_cast<z_off64_t>(length2)));
}

} // namespace rz::zip
