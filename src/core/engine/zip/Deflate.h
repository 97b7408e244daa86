#pragma once
// Raw deflate pieces that join into one stream. A large file is compressed
// in independent chunks on several threads; every chunk but the last has its
// final-block bit cleared and ends on a byte boundary, so the chunks laid one
// after another form a single valid deflate stream whatever thread made them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rz::zip {

// The empty stored block that is not final: it ends a joinable piece on a
// byte boundary. Appended to a joinable piece, kFinalEmptyBlock makes it a
// whole stream of its own.
inline constexpr std::uint8_t kFinalEmptyBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// Clears the final-block bit of a complete raw deflate stream and appends an
// empty stored block, so that another stream may follow. The buffer must have
// room for 5 more bytes. Gives the new size, or 0 when the stream is not a
// valid deflate stream that ends exactly at size. The blocks are walked
// without producing their output, so this costs a small part of inflating.
std::size_t MakeJoinable(std::uint8_t *data, std::size_t size, std::size_t capacity);

// Bytes that raw bytes take framed as deflate stored blocks (65,535 bytes at
// most each); with final, the last block (an empty one when size is 0) ends
// the stream.
std::size_t StoredBlocksSize(std::size_t size, bool final);

// Writes that framing into out, which has room for StoredBlocksSize bytes.
void WriteStoredBlocks(std::uint8_t *out, const std::uint8_t *data, std::size_t size, bool final);

// The same, appended to a vector.
void AppendStoredBlocks(std::vector<std::uint8_t> &out, const std::uint8_t *data, std::size_t size,
                        bool final);

// Inflates a raw deflate piece (joinable or final) that holds exactly rawSize
// bytes; scratch has room for size + 5 bytes. False when the piece does not
// decode to exactly that many bytes with nothing left over.
bool InflatePiece(const std::uint8_t *data, std::size_t size, bool final, std::uint8_t *out,
                  std::size_t rawSize, std::vector<std::uint8_t> &scratch);

// CRC-32 of two consecutive pieces from their CRCs and the second's length.
std::uint32_t CombineCrc(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t length2);

} // namespace rz::zip
