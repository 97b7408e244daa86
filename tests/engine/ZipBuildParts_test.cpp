// Parts of the zip builder on their own: pieces compressed apart that join
// into one deflate stream (checked with zlib, another inflater than the one
// the program uses), and the workers and budget a build takes from the machine.
#include "engine/zip/Deflate.h"
#include "engine/zip/ZipBuild.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

using namespace rz;

namespace {

std::vector<std::uint8_t> Bytes(const std::string &s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A whole raw deflate stream of the bytes at the level.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t> &in, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()) + 5);
    const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size() - 5);
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// zlib's reading of a raw deflate stream: the bytes, or nothing when it is
// not one whole stream that ends where the buffer does.
bool Inflate(const std::vector<std::uint8_t> &in, std::string &out) {
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
    s.next_in = const_cast<std::uint8_t *>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    out.clear();
    int r = Z_OK;
    char buf[65536];
    while (r == Z_OK) {
        s.next_out = reinterpret_cast<Bytef *>(buf);
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
        if (r == Z_BUF_ERROR && s.avail_in == 0) break;
    }
    const bool ok = r == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return ok;
}

} // namespace

// Every kind of content libdeflate makes different blocks of: text (dynamic
// Huffman blocks), noise (stored blocks), a few bytes (a fixed Huffman
// block), long runs, and mixtures, at level 9 and the fastest level.
TEST(JoinablePieces, PiecesOfEveryKindJoinIntoOneStreamOfTheirBytes) {
    const std::vector<std::pair<const char *, std::string>> pecas = {
        {"text", test::OfficeText(300000, 1)},
        {"noise", test::RandomBytes(200000, 2)},
        {"a few bytes", "abc"},
        {"one byte", "x"},
        {"runs", std::string(150000, 'a') + std::string(70000, '\0')},
        {"text then noise", test::OfficeText(90000, 3) + test::RandomBytes(90000, 4)},
        {"noise then text", test::RandomBytes(70001, 5) + test::OfficeText(123457, 6)},
    };
    for (const int level : {9, 1}) {
        SCOPED_TRACE(level);
        std::vector<std::uint8_t> juntos;
        std::string esperado;
        for (std::size_t i = 0; i < pecas.size(); ++i) {
            SCOPED_TRACE(pecas[i].first);
            std::vector<std::uint8_t> d = Deflate(Bytes(pecas[i].second), level);
            ASSERT_FALSE(d.empty());
            const bool ultima = i + 1 == pecas.size();
            if (!ultima) {
                const std::size_t tamanho = d.size();
                d.resize(tamanho + 5);
                const std::size_t n = zip::MakeJoinable(d.data(), tamanho, d.size());
                ASSERT_GT(n, tamanho) << "a valid stream is made joinable";
                d.resize(n);
                // Alone, with the final empty block after it, the piece is a whole stream.
                std::vector<std::uint8_t> sozinha = d;
                sozinha.insert(sozinha.end(), zip::kFinalEmptyBlock, zip::kFinalEmptyBlock + 5);
                std::string bytes;
                ASSERT_TRUE(Inflate(sozinha, bytes));
                EXPECT_TRUE(bytes == pecas[i].second);
                // And the program's own reading of it agrees.
                std::vector<std::uint8_t> raw(pecas[i].second.size()), scratch;
                EXPECT_TRUE(zip::InflatePiece(d.data(), d.size(), false, raw.data(), raw.size(), scratch));
                EXPECT_FALSE(zip::InflatePiece(d.data(), d.size(), true, raw.data(), raw.size(), scratch))
                    << "a joinable piece does not end the stream";
            }
            juntos.insert(juntos.end(), d.begin(), d.end());
            esperado += pecas[i].second;
        }
        std::string bytes;
        ASSERT_TRUE(Inflate(juntos, bytes));
        EXPECT_TRUE(bytes == esperado);
    }
}

// Raw bytes framed as stored blocks join like compressed pieces.
TEST(JoinablePieces, StoredBlocksFrameRawBytesOfAnySize) {
    for (const std::size_t tamanho :
         {std::size_t(0), std::size_t(1), std::size_t(65535), std::size_t(65536), std::size_t(200000)}) {
        SCOPED_TRACE(tamanho);
        const std::string bruto = test::RandomBytes(tamanho, 9);
        std::vector<std::uint8_t> juntos;
        zip::AppendStoredBlocks(juntos, Bytes(bruto).data(), tamanho, false);
        EXPECT_EQ(juntos.size(), zip::StoredBlocksSize(tamanho, false));
        std::vector<std::uint8_t> fim = Deflate(Bytes("fim"), 9);
        const std::size_t framed = juntos.size();
        juntos.insert(juntos.end(), fim.begin(), fim.end());
        std::string bytes;
        ASSERT_TRUE(Inflate(juntos, bytes));
        EXPECT_TRUE(bytes == bruto + "fim");
        std::vector<std::uint8_t> final;
        zip::AppendStoredBlocks(final, Bytes(bruto).data(), tamanho, true);
        EXPECT_EQ(final.size(), zip::StoredBlocksSize(tamanho, true));
        ASSERT_TRUE(Inflate(final, bytes));
        EXPECT_TRUE(bytes == bruto);
        EXPECT_EQ(framed, zip::StoredBlocksSize(tamanho, false));
    }
}

// What is not one whole stream ending at the buffer's end is refused, and
// the buffer is left as it was.
TEST(JoinablePieces, WhatIsNotOneWholeStreamIsRefused) {
    const std::vector<std::uint8_t> bom = Deflate(Bytes(test::OfficeText(100000, 7)), 9);
    struct TCaso {
        const char *nome;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<TCaso> casos = {
        {"cut short by one byte", std::vector<std::uint8_t>(bom.begin(), bom.end() - 1)},
        {"cut in half", std::vector<std::uint8_t>(bom.begin(), bom.begin() + bom.size() / 2)},
        {"a byte after the end", bom},
        {"a reserved block type", bom},
        {"nothing", {}},
    };
    casos[2].bytes.push_back(0);
    casos[3].bytes[0] |= 0x06; // BTYPE 11
    for (TCaso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        std::vector<std::uint8_t> b = caso.bytes;
        b.resize(b.size() + 5);
        EXPECT_EQ(zip::MakeJoinable(b.data(), caso.bytes.size(), b.size()), 0u);
        EXPECT_TRUE(std::equal(caso.bytes.begin(), caso.bytes.end(), b.begin()));
    }
    std::vector<std::uint8_t> semEspaco = bom;
    EXPECT_EQ(zip::MakeJoinable(semEspaco.data(), semEspaco.size(), semEspaco.size() + 4), 0u)
        << "no room for the joining block";
}

// Workers: one per usable processor unless asked, fewer when the memory left
// does not hold them, never more than the pieces or 64; the budget: what each
// worker's share leaves beside its own buffers, and never under two chunks per
// worker, unless a budget is asked for.
TEST(ZipResources, WorkersAndBudgetFromProcessorsAndMemory) {
    constexpr std::size_t MiB = 1u << 20;
    const std::size_t chunk = 2 * MiB;
    const std::size_t porTrabalhador = kZipBytesPerWorker - ZipWorkerFixedBytes(chunk);
    ASSERT_GE(porTrabalhador, 2 * chunk);
    struct TCaso {
        const char *nome;
        unsigned threads;
        std::size_t budget, chunk, pieces;
        unsigned processors;
        std::int64_t memory;
        unsigned workers;
        std::size_t expectedBudget;
    };
    const std::int64_t GiB = 1ll << 30;
    const unsigned cabem = static_cast<unsigned>((128 * MiB - kZipBaseBytes) / kZipBytesPerWorker);
    ASSERT_GT(cabem, 1u);
    ASSERT_LT(cabem, 15u);
    const TCaso casos[] = {
        {"2 processors", 0, 0, chunk, 1000, 2, 16 * GiB, 2, 2 * porTrabalhador},
        {"15 processors", 0, 0, chunk, 1000, 15, 16 * GiB, 15, 15 * porTrabalhador},
        {"memory unknown", 0, 0, chunk, 1000, 15, 0, 15, 15 * porTrabalhador},
        {"half of 256 MiB holds what is left beside the rest of the program", 0, 0, chunk, 1000, 15,
         256 * std::int64_t(MiB), cabem, cabem * porTrabalhador},
        {"almost no memory still one", 0, 0, chunk, 1000, 15, 64 * std::int64_t(MiB), 1, porTrabalhador},
        {"fewer pieces than processors", 0, 0, chunk, 3, 15, 16 * GiB, 3, 3 * porTrabalhador},
        {"at most 64", 0, 0, chunk, 100000, 200, 64 * GiB, 64, 64 * porTrabalhador},
        {"threads asked are kept", 3, 0, chunk, 1000, 15, 64 * std::int64_t(MiB), 3, 3 * porTrabalhador},
        {"a budget asked is kept", 2, 1, chunk, 1000, 15, 16 * GiB, 2, 1},
        {"large chunks: two per worker", 0, 0, 8 * MiB, 1000, 4, 16 * GiB, 4, 4 * 2 * 8 * MiB},
    };
    for (const TCaso &c : casos) {
        SCOPED_TRACE(c.nome);
        const TZipResources r =
            PlanZipResources(c.threads, c.budget, c.chunk, c.pieces, c.processors, c.memory);
        EXPECT_EQ(r.workers, c.workers);
        EXPECT_EQ(r.budget, c.expectedBudget);
    }
}
