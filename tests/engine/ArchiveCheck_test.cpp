// Reading archives back: archives made by the real archive builder, then
// truncated, with bytes flipped inside an entry's data, with an entry removed
// or an information file that no longer agrees; and one ZIP64 archive.
#include "engine/ArchiveCheck.h"
#include "engine/Compactar.h"
#include "engine/zip/ArchiveIndex.h"
#include "support/TestDir.h"
#include "toolkit/Encoding.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rz;
using namespace rz::test;

namespace {

std::string Text(std::size_t size, unsigned seed) {
    static const char *words[] = {"nota ", "fiscal ", "cliente ", "<item>", "</item>", "valor=", "\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size)
        s += words[rng() % 7];
    s.resize(size);
    return s;
}

// Builds base/out.zip and base/out.inf from the folders below base.
void Build(const std::string &base, const std::vector<std::string> &folders) {
    TCompactar builder;
    builder.Arquivo = base + "/out.zip";
    builder.PastaBase = base + "/";
    builder.GerarInf = true;
    builder.Threads = 2;
    for (const std::string &f : folders)
        builder.Pastas.push_back(base + "/" + f);
    std::string errors;
    builder.OnMensagem = [&](TCompactar &, TTipoMensagemCompactar kind, const std::string &text) {
        if (kind == cmErro) errors += text + "\n";
    };
    ASSERT_TRUE(builder.Compactar()) << errors;
}

// An entry as its local header places it: where its data starts and ends.
struct TLocalEntry {
    std::string name;
    std::size_t data = 0, compressedSize = 0;
};

unsigned Le16(const std::string &b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::size_t Le32(const std::string &b, std::size_t at) {
    return Le16(b, at) | static_cast<std::size_t>(Le16(b, at + 2)) << 16;
}

std::vector<TLocalEntry> LocalEntries(const std::string &bytes) {
    std::vector<TLocalEntry> entries;
    std::size_t at = 0;
    while (at + 30 <= bytes.size() && bytes.compare(at, 4, "PK\x03\x04") == 0) {
        TLocalEntry e;
        const unsigned nameLength = Le16(bytes, at + 26), extraLength = Le16(bytes, at + 28);
        e.name = bytes.substr(at + 30, nameLength);
        e.data = at + 30 + nameLength + extraLength;
        e.compressedSize = Le32(bytes, at + 18);
        entries.push_back(e);
        at = e.data + e.compressedSize;
    }
    return entries;
}

class ArchiveCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "BD/dados.fbk", Text(300000, 1));
        WriteFile(dir / "BD/fotos.jpg", RandomBytes(200000)); // stored: it does not shrink
        WriteFile(dir / "Files/ação ☃.txt", Text(5000, 2));   // a name Windows-1252 cannot spell
        WriteFile(dir / "Files/vazio.txt", "");
        WriteFile(dir / "Files/grande.xml", Text(5u << 20, 3)); // several compression chunks
        Build(dir.Path(), {"BD", "Files"});
        archive = dir / "out.zip";
        info = dir / "out.inf";
    }

    TArchiveCheckResult Check(const std::string &infoFile, unsigned threads = 2) {
        TArchiveCheckOptions options;
        options.infoFile = infoFile;
        options.threads = threads;
        options.progress = &bar;
        return CheckZipArchive(archive, options);
    }

    TTestDir dir;
    std::string archive, info;
    TValueProgressBar bar;
};

TEST_F(ArchiveCheckTest, SoundArchiveIsReadInFullAndAgreesWithItsInformationFile) {
    for (unsigned threads : {1u, 2u, 4u}) {
        bar.SetPosition(0);
        TArchiveCheckResult r = Check(info, threads);
        EXPECT_TRUE(r.sound) << r.reason;
        EXPECT_EQ(r.reason, "");
        EXPECT_EQ(r.entries, 5);
        EXPECT_EQ(r.bytes, 300000 + 200000 + 5000 + 0 + (5 << 20));
        EXPECT_EQ(bar.Position(), 100);
        EXPECT_FALSE(r.throughLibzip) << "the builder's archives are read without libzip";
    }
    EXPECT_TRUE(Check("").sound);
}

TEST(ArchiveCheckNames, NamesThatAreNotUtf8AgreeWithTheInformationFile) {
    // Linux file names are bytes: the builder stores these as they are and
    // writes them so into the information file.
    TTestDir dir;
    WriteFile(dir / "Files/cora\xe7\xe3o.txt", "latin-1");
    WriteFile(dir / "Files/\xff\xfe.bin", "bytes");
    WriteFile(dir / "Files/linha\nquebrada.txt", "quebra");
    Build(dir.Path(), {"Files"});
    TArchiveCheckOptions options;
    options.infoFile = dir / "out.inf";
    TArchiveCheckResult r = CheckZipArchive(dir / "out.zip", options);
    EXPECT_TRUE(r.sound) << r.reason;
    EXPECT_EQ(r.entries, 3);
}

TEST_F(ArchiveCheckTest, TruncatedArchiveIsDamaged) {
    const std::string bytes = ReadFile(archive);
    for (std::size_t keep : {bytes.size() / 2, bytes.size() - 10, std::size_t{100}, std::size_t{0}}) {
        WriteFile(archive, bytes.substr(0, keep));
        TArchiveCheckResult r = Check(info);
        EXPECT_FALSE(r.sound) << keep;
        EXPECT_NE(r.reason.find("truncado"), std::string::npos) << r.reason;
    }
    fs::remove(archive);
    TArchiveCheckResult missing = Check(info);
    EXPECT_FALSE(missing.sound);
    EXPECT_EQ(missing.reason, "o arquivo não existe");
}

TEST_F(ArchiveCheckTest, FlippedBitInsideEntryDataNamesThatEntry) {
    const std::string bytes = ReadFile(archive);
    const std::vector<TLocalEntry> entries = LocalEntries(bytes);
    ASSERT_EQ(entries.size(), 5u);
    std::vector<std::size_t> big; // entries with data enough to flip a bit in the middle
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].compressedSize > 50) big.push_back(i);
    ASSERT_EQ(big.size(), 4u);
    // Compressed and stored entries, the first and the last, and two at once
    // (the first in archive order is named, whichever reader finds it).
    const std::vector<std::vector<std::size_t>> cases{{big[0]}, {big[1]},         {big[2]},
                                                      {big[3]}, {big[1], big[3]}, {big[3], big[0]}};
    for (const std::vector<std::size_t> &flipped : cases) {
        std::string damaged = bytes;
        for (std::size_t i : flipped) {
            damaged[entries[i].data + entries[i].compressedSize / 2] ^= 0x10;
        }
        WriteFile(archive, damaged);
        std::size_t first = *std::min_element(flipped.begin(), flipped.end());
        for (unsigned threads : {1u, 2u}) {
            TArchiveCheckResult r = Check(info, threads);
            EXPECT_FALSE(r.sound);
            EXPECT_EQ(r.damagedEntry, entries[first].name);
            EXPECT_EQ(r.reason.rfind("a entrada \"" + entries[first].name + "\" está danificada: ", 0), 0u)
                << r.reason;
        }
    }
}

TEST_F(ArchiveCheckTest, EntryListMustAgreeWithTheInformationFile) {
    // An entry removed from a structurally sound archive.
    zip_t *za = zip_open(archive.c_str(), 0, nullptr);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(zip_delete(za, static_cast<zip_uint64_t>(zip_name_locate(za, "BD/fotos.jpg", 0))), 0);
    ASSERT_EQ(zip_close(za), 0);
    EXPECT_TRUE(Check("").sound);
    TArchiveCheckResult r = Check(info);
    EXPECT_FALSE(r.sound);
    EXPECT_EQ(r.damagedEntry, "BD/fotos.jpg");
    EXPECT_EQ(r.reason, "a entrada \"BD/fotos.jpg\", listada no arquivo de informações, não está no backup");

    // Information files that no longer agree with the (now smaller) archive.
    std::vector<TArchiveInfoLine> lines;
    std::string reason;
    ASSERT_TRUE(ReadArchiveInfoFile(info, lines, reason)) << reason;
    ASSERT_EQ(lines.size(), 5u);
    lines.erase(std::find_if(lines.begin(), lines.end(), [](auto &l) { return l.name == "BD/fotos.jpg"; }));
    auto infText = [](std::vector<TArchiveInfoLine> list, std::size_t count) {
        std::string text = "[files]\r\ncount=" + std::to_string(count);
        for (std::size_t i = 0; i < list.size(); ++i)
            text += "\r\n" + std::to_string(i + 1) + "=" + Utf8ToWin1252(list[i].name) + "|" +
                    std::to_string(list[i].size);
        return text;
    };
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](auto &l) { return l.name == "Files/ação ?.txt"; }),
              lines.end());
    WriteFile(info, infText(lines, 4));
    EXPECT_TRUE(Check(info).sound);

    std::vector<TArchiveInfoLine> shorter(lines.begin(), lines.end() - 1), larger = lines;
    larger[0].size += 1;
    struct Case {
        std::string inf, reason;
    } cases[] = {
        {infText(shorter, 3),
         "a entrada \"" + lines.back().name + "\" não está listada no arquivo de informações"},
        {infText(larger, 4), "o tamanho da entrada \"" + lines[0].name + "\" no diretório central (" +
                                 std::to_string(lines[0].size) +
                                 " bytes) difere do arquivo de informações (" +
                                 std::to_string(lines[0].size + 1) + " bytes)"},
        {infText(shorter, 4), "o arquivo de informações " + info + " declara 4 arquivo(s) e lista 3"},
        {"files\r\n", "o arquivo de informações " + info + " não está no formato esperado"},
    };
    for (const Case &c : cases) {
        WriteFile(info, c.inf);
        TArchiveCheckResult bad = Check(info);
        EXPECT_FALSE(bad.sound);
        EXPECT_EQ(bad.reason, c.reason) << c.inf;
    }
}

// With the index of the archive, an entry is read in its pieces on several
// readers and joined by their CRCs: a deflated entry, a stored one, and one
// whose raw pieces are framed inside deflate data. Deflate pieces the build
// decoded are proven by their hash when asked. A bit flipped in one piece is
// found either way and the entry named; an index that belongs to another
// archive of the same name is not used.
TEST(ArchiveCheckPieces, LargeEntriesAreReadInTheirPiecesAndADamagedPieceIsFound) {
    TTestDir dir;
    WriteFile(dir / "Files/grande.xml", Text(3u << 20, 5));
    WriteFile(dir / "Files/video.mp4", RandomBytes(5u << 19));
    WriteFile(dir / "Files/misto.dat", Text(1u << 20, 6) + RandomBytes(1u << 20) + Text(1u << 20, 7));
    WriteFile(dir / "Files/pequeno.txt", Text(7000, 8));
    const std::string indices = dir / "indices";
    const auto build = [&](const std::string &archive) {
        TCompactar builder;
        builder.Arquivo = archive;
        builder.PastaBase = dir.Path() + "/";
        builder.GerarInf = true;
        builder.Threads = 2;
        builder.ChunkSize = 256 * 1024;
        builder.PastaIndices = indices;
        builder.Pastas = {dir / "Files"};
        ASSERT_TRUE(builder.Compactar());
    };
    const std::string archive = dir / "out.zip";
    build(archive);
    TArchiveCheckOptions options;
    options.infoFile = dir / "out.inf";
    options.indexFolder = indices;
    // 12 pieces of text, 10 stored, 12 mixed of which the 4 of noise are raw; the small file's one.
    const int pieces = 12 + 10 + 12 + 1, deflated = 12 + 8 + 1;
    for (unsigned threads : {1u, 3u}) {
        options.threads = threads;
        const TArchiveCheckResult r = CheckZipArchive(archive, options);
        EXPECT_TRUE(r.sound) << r.reason;
        EXPECT_FALSE(r.throughLibzip);
        EXPECT_EQ(r.pieces, pieces);
        EXPECT_EQ(r.piecesByHash, 0);
        EXPECT_EQ(r.bytes, (3 << 20) + (5 << 19) + (3 << 20) + 7000);
    }
    // The builder decoded every deflate piece as it made it: a read-back of a
    // copy proves them by their hash; an index without those marks has them
    // decoded.
    options.knownByHash = true;
    zip::TArchiveIndex marked;
    ASSERT_TRUE(zip::DecodeArchiveIndex(ReadFile(zip::ArchiveIndexPath(indices, archive)), marked));
    zip::TArchiveIndex unmarked = marked;
    for (zip::TIndexPiece &p : unmarked.pieces)
        p.verified = false;
    std::string reason;
    for (const auto &[index, byHash] :
         {std::pair{&marked, deflated}, std::pair{&unmarked, 0}, std::pair{&marked, deflated}}) {
        ASSERT_TRUE(zip::RewriteArchiveIndex(indices, *index, reason)) << reason;
        const TArchiveCheckResult r = CheckZipArchive(archive, options);
        EXPECT_TRUE(r.sound) << r.reason;
        EXPECT_EQ(r.pieces, pieces);
        EXPECT_EQ(r.piecesByHash, byHash);
        EXPECT_EQ(r.bytes, (3 << 20) + (5 << 19) + (3 << 20) + 7000);
    }

    // A bit flipped in the middle of the second piece of each large entry
    // (those of text proven by their hash, the others decoded).
    zip::TArchiveIndex index;
    ASSERT_TRUE(zip::DecodeArchiveIndex(ReadFile(zip::ArchiveIndexPath(indices, archive)), index));
    const std::string bytes = ReadFile(archive);
    for (const zip::TIndexEntry &e : index.entries) {
        if (e.pieceCount < 2) continue;
        SCOPED_TRACE(e.name);
        const zip::TIndexPiece &p = index.pieces[e.firstPiece + 1];
        std::string damaged = bytes;
        damaged[p.compOffset + p.compLength / 2] ^= 0x08;
        WriteFile(archive, damaged);
        const TArchiveCheckResult r = CheckZipArchive(archive, options);
        EXPECT_FALSE(r.sound);
        EXPECT_EQ(r.damagedEntry, e.name);
        EXPECT_EQ(r.reason.rfind("a entrada \"" + e.name + "\" está danificada: ", 0), 0u) << r.reason;
    }
    WriteFile(archive, bytes);

    // With every piece proven by its hash, a byte of a local header that
    // only the central directory repeats (version needed, flags, time, date)
    // is still read: a copy with any of them changed is not sound.
    {
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<zip::TZipDirectoryEntry> entries;
        std::uint64_t tail = 0;
        const bool read = zip::ReadZipDirectory(fd, bytes.size(), tail, &entries, reason, false);
        ::close(fd);
        ASSERT_TRUE(read) << reason;
        ASSERT_FALSE(entries.empty());
        for (const zip::TZipDirectoryEntry &e : entries) {
            const struct {
                const char *field;
                std::size_t at;
                char bit;
            } fields[] = {
                {"version needed", 4, 0x01}, {"flags", 7, 0x02}, {"time", 10, 0x01}, {"date", 13, 0x01}};
            for (const auto &f : fields) {
                SCOPED_TRACE(e.name + " " + f.field);
                std::string damaged = bytes;
                damaged[e.localOffset + f.at] ^= f.bit;
                WriteFile(archive, damaged);
                const TArchiveCheckResult r = CheckZipArchive(archive, options);
                EXPECT_FALSE(r.sound);
                EXPECT_FALSE(r.reason.empty());
            }
        }
    }
    WriteFile(archive, bytes);
    EXPECT_TRUE(CheckZipArchive(archive, options).sound);

    // Another archive under this name, with the index of the first one.
    fs::copy_file(zip::ArchiveIndexPath(indices, archive), dir / "out.idx");
    WriteFile(dir / "Files/pequeno.txt", Text(7001, 8));
    const std::string other = dir / "outro/out.zip";
    fs::create_directories(dir / "outro");
    build(other);
    fs::rename(other, archive);
    options.infoFile.clear();
    const std::string saved = zip::ArchiveIndexPath(indices, archive);
    fs::copy_file(dir / "out.idx", saved, fs::copy_options::overwrite_existing);
    const TArchiveCheckResult r = CheckZipArchive(archive, options);
    EXPECT_TRUE(r.sound) << r.reason;
    EXPECT_EQ(r.pieces, 0);
}

TEST(ArchiveCheckZip64, MoreThan65535EntriesAreReadAndCancelStopsTheReading) {
    TTestDir dir;
    const int count = 65600;
    for (int folder = 0; folder < 41; ++folder) {
        const std::string path = dir / ("Files/p" + std::to_string(folder));
        fs::create_directories(path);
        for (int i = folder * 1600; i < std::min(count, (folder + 1) * 1600); ++i)
            WriteFile(path + "/n" + std::to_string(i) + ".xml", "<nota>" + std::to_string(i) + "</nota>");
    }
    Build(dir.Path(), {"Files"});
    const std::string archive = dir / "out.zip";
    // The ZIP64 end of central directory record is there.
    EXPECT_NE(ReadFile(archive).find(std::string("PK\x06\x06", 4)), std::string::npos);

    TArchiveCheckOptions options;
    options.infoFile = dir / "out.inf";
    TArchiveCheckResult r = CheckZipArchive(archive, options);
    EXPECT_TRUE(r.sound) << r.reason;
    EXPECT_EQ(r.entries, count);

    // The reader holds at entry 1000 until the calling thread's pump has
    // cancelled: the cancel lands in the middle of the reading however fast
    // the machine reads.
    std::atomic<bool> cancel{false};
    std::atomic<int> pumps{0};
    options.cancel = &cancel;
    options.threads = 1;
    options.pump = [&] {
        ++pumps;
        cancel = true;
    };
    options.beforeEntry = [&](std::int64_t index) {
        for (int i = 0; index == 1000 && !cancel && i < 60000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    TArchiveCheckResult cancelled = CheckZipArchive(archive, options);
    EXPECT_GE(pumps, 1);
    EXPECT_FALSE(cancelled.sound);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.reason, "verificação cancelada");
    EXPECT_LT(cancelled.bytes, r.bytes);
}

} // namespace
