#include "engine/ArchiveCheck.h"

#include "engine/zip/ArchiveIndex.h"
#include "engine/zip/Deflate.h"
#include "engine/zip/WinZipAes.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/MappedBuffer.h"
#include "toolkit/SystemInfo.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace rz {

namespace {

constexpr std::size_t kReadBuffer = 256 * 1024;
// Readers notify only when they end, so this timeout is what lets the calling thread poll for
// cancellation and move the progress bar during a long read.
constexpr auto kWakeInterval = std::chrono::milliseconds(50);

// Deflated entries up to this size are decompressed whole in memory by
// libdeflate (about twice as fast as a stream through zlib); larger ones are
// streamed. With the compressed copy, a reader holds at most about twice this.
constexpr std::uint64_t kWholeEntryLimit = 2u << 20;

struct TEntry {
    std::string name;    // UTF-8 (a name stored in another encoding converted)
    std::string rawName; // the bytes stored, as the builder had them for the information file
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = ZIP_CM_STORE;
    bool plain = false; // not encrypted, and size, compressed size and CRC-32 known
    bool encrypted = false;
};

const std::string kAuthenticationMismatch = zip::kAesAuthenticationMismatch;

// An entry name as a message shows it: control characters as "?".
std::string Shown(const std::string &name) {
    // A name holding a line break, such as a\nb, is shown as "a?b" and the message stays on one
    // line. The cast to unsigned matters: where char is signed, the UTF-8 bytes from 0x80 up would
    // be negative, pass the < 0x20 test and be replaced too.
    std::string text = name;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; },
        '?');
    return "\"" + text + "\"";
}

} // namespace

std::string ZipReadErrorText(int zipError, int systemError) {
    switch (zipError) {
    case ZIP_ER_CRC:
        return "CRC-32 não confere com o diretório central";
    case ZIP_ER_INCONS:
        return "tamanho ou cabeçalho não confere com o diretório central";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return "dados comprimidos inválidos";
    case ZIP_ER_EOF:
        return "dados truncados";
    case ZIP_ER_COMPNOTSUPP:
        return "método de compressão não suportado";
    case ZIP_ER_ENCRNOTSUPP:
        return "entrada criptografada de um modo não suportado";
    case ZIP_ER_NOPASSWD:
        return zip::kAesNoPassword;
    case ZIP_ER_WRONGPASSWD:
        return zip::kAesWrongPassword;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
        return "erro de leitura: " + ErrnoText(systemError);
    case ZIP_ER_MEMORY:
        return "memória insuficiente";
    default:
        return "erro " + std::to_string(zipError) + " da biblioteca zip";
    }
}

namespace {

// Some codes mean something else while opening: ZIP_ER_INCONS here concerns the structure of the
// whole archive, not one entry. Codes without a text of their own fall through to
// ZipReadErrorText.
std::string OpenErrorText(int zipError, int systemError) {
    switch (zipError) {
    case ZIP_ER_NOENT:
        return "o arquivo não existe";
    case ZIP_ER_NOZIP:
        return "o arquivo está truncado ou não é um arquivo zip (diretório central não encontrado)";
    case ZIP_ER_INCONS:
        return "a estrutura do arquivo zip é inconsistente (cabeçalhos locais não conferem com o "
               "diretório central)";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return "não foi possível ler o arquivo: " + ErrnoText(systemError);
    default:
        return ZipReadErrorText(zipError, systemError);
    }
}

class TZipHandle {
public:
    TZipHandle(const std::string &path, int flags, const std::string &password = {}) {
        int error = 0;
        m_za = zip_open(path.c_str(), flags | ZIP_RDONLY, &error);
        if (m_za && !password.empty()) zip_set_default_password(m_za, password.c_str());
        if (!m_za) {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            m_zipError = error;
            m_systemError = zip_error_code_system(&e);
            if (zip_error_system_type(&e) != ZIP_ET_SYS) m_systemError = 0;
            zip_error_fini(&e);
        }
    }
    ~TZipHandle() {
        if (m_za) zip_discard(m_za);
    }
    TZipHandle(const TZipHandle &) = delete;
    TZipHandle &operator=(const TZipHandle &) = delete;
    zip_t *get() const { return m_za; }
    std::string ErrorText() const { return OpenErrorText(m_zipError, m_systemError); }

private:
    zip_t *m_za = nullptr;
    int m_zipError = 0, m_systemError = 0;
};

// What the readers share with the calling thread.
struct TReadState {
    const std::vector<TEntry> *entries = nullptr;
    const std::function<void(std::int64_t)> *beforeEntry = nullptr;
    const std::string *password = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> bytes{0};
    std::mutex mx;
    std::condition_variable cv;
    unsigned running = 0;
    std::size_t firstDamaged = SIZE_MAX; // index of the first damaged entry found
    std::string damageReason;
    std::string openFailure; // a reader could not open the archive

    // Readers finish out of order, so the lowest index wins rather than the earliest report. If
    // entry 7 is reported and then entry 4, entry 4 replaces it; in the other order, 7 is ignored.
    void Damaged(std::size_t index, std::string reason) {
        std::lock_guard<std::mutex> lock(mx);
        if (index < firstDamaged) {
            firstDamaged = index;
            damageReason = std::move(reason);
        }
    }
    // Only entries after the known damage may be skipped. With entry 4 damaged, a reader that
    // draws 5 leaves, while one still busy with 3 finishes it, because damage there would have to
    // be named instead.
    bool PastDamage(std::size_t index) {
        std::lock_guard<std::mutex> lock(mx);
        return index > firstDamaged;
    }
};

const std::string kCrcMismatch = "CRC-32 não confere com o diretório central";

std::string SizeMismatch(std::uint64_t read, std::uint64_t expected) {
    return "tamanho lido (" + std::to_string(read) + " bytes) difere do diretório central (" +
           std::to_string(expected) + " bytes)";
}

// Reads entries of one archive handle to their end, each checked against the
// central directory.
class TEntryReader {
public:
    // The decompressor is null when memory runs out; Read then sends deflated entries through
    // libzip, and freeing null does nothing.
    TEntryReader(zip_t *za, TReadState &state)
        : m_za(za), m_state(state), m_buffer(new char[kReadBuffer]),
          m_decompressor(libdeflate_alloc_decompressor()) {}
    ~TEntryReader() { libdeflate_free_decompressor(m_decompressor); }
    TEntryReader(const TEntryReader &) = delete;
    TEntryReader &operator=(const TEntryReader &) = delete;

    // Empty when the entry is sound, else the reason.
    std::string Read(std::size_t index, const TEntry &entry) {
        if (entry.encrypted) {
            // libzip decrypts and checks the code at the end of the data (an
            // AE-2 entry has no CRC-32 to check).
            std::string reason = ReadThroughLibzip(index, entry);
            return reason == kCrcMismatch ? kAuthenticationMismatch : reason;
        }
        if (entry.plain && entry.method == ZIP_CM_STORE) return ReadStored(index, entry);
        if (entry.plain && entry.method == ZIP_CM_DEFLATE && entry.size <= kWholeEntryLimit &&
            entry.compressedSize <= kWholeEntryLimit + kWholeEntryLimit / 8 && m_decompressor)
            return InflateWhole(index, entry);
        return ReadThroughLibzip(index, entry);
    }

private:
    // Null on failure, with the reason set; otherwise reason is untouched and the caller must
    // close the file.
    zip_file_t *Open(std::size_t index, zip_flags_t flags, std::string &reason) {
        zip_file_t *file = zip_fopen_index(m_za, index, flags);
        if (!file) {
            zip_error_t *e = zip_get_error(m_za);
            reason = ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
        }
        return file;
    }
    std::string FileError(zip_file_t *file) {
        zip_error_t *e = zip_file_get_error(file);
        return ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
    }

    // Reads the entry (opened with flags) to its end, a buffer at a time,
    // counting the bytes into read and, when crc is given, their CRC-32.
    // Empty, or the reason it could not be read; stops early on a stop.
    std::string Stream(std::size_t index, zip_flags_t flags, std::uint64_t &read, std::uint32_t *crc) {
        std::string reason;
        zip_file_t *file = Open(index, flags, reason);
        if (!file) return reason;
        // A stop ends the loop with an empty reason and a short count, so callers must test
        // m_state.stop before they judge the size.
        while (!m_state.stop) {
            const zip_int64_t n = zip_fread(file, m_buffer.get(), kReadBuffer);
            // When libzip decompresses, its own CRC-32 and size failures also arrive here, as a
            // negative count at the end of the data.
            if (n < 0) {
                reason = FileError(file);
                break;
            }
            if (n == 0) break;
            // The previous value is passed back in, so the result over all buffers equals one
            // CRC-32 over the whole entry. The starting value must be 0.
            if (crc) *crc = libdeflate_crc32(*crc, m_buffer.get(), static_cast<std::size_t>(n));
            read += static_cast<std::uint64_t>(n);
            m_state.bytes += n;
        }
        zip_fclose(file);
        return reason;
    }

    // Stored data: the bytes as they are, with the CRC-32 computed here.
    std::string ReadStored(std::size_t index, const TEntry &entry) {
        std::uint64_t read = 0;
        std::uint32_t crc = 0;
        const std::string reason = Stream(index, ZIP_FL_COMPRESSED, read, &crc);
        // An empty reason after a stop does not mean the entry was verified; the caller sees the
        // stop and discards the run.
        if (!reason.empty() || m_state.stop) return reason;
        // Stored data has no compression, so both directory sizes must equal the bytes read.
        if (read != entry.size || read != entry.compressedSize) return SizeMismatch(read, entry.size);
        return crc == entry.crc ? std::string() : kCrcMismatch;
    }

    // A deflated entry small enough to hold: its compressed bytes, one call
    // of libdeflate that must give exactly the size the directory says.
    std::string InflateWhole(std::size_t index, const TEntry &entry) {
        std::string reason;
        zip_file_t *file = Open(index, ZIP_FL_COMPRESSED, reason);
        if (!file) return reason;
        // Read has already bounded both sizes, which is what keeps a false directory size from
        // causing a huge allocation here. The two vectors are kept between entries, so their
        // memory is reused.
        m_in.resize(static_cast<std::size_t>(entry.compressedSize));
        std::uint64_t read = 0;
        // zip_fread may deliver less than asked for, so it is repeated until the buffer is full,
        // the data ends or an error comes. This loop does not look at the stop flag; the entry is
        // small enough to finish.
        while (read < entry.compressedSize) {
            const zip_int64_t n =
                zip_fread(file, m_in.data() + read, static_cast<zip_uint64_t>(entry.compressedSize - read));
            if (n < 0) {
                reason = FileError(file);
                break;
            }
            if (n == 0) break;
            read += static_cast<std::uint64_t>(n);
        }
        zip_fclose(file);
        if (!reason.empty()) return reason;
        if (read != entry.compressedSize) return ZipReadErrorText(ZIP_ER_EOF, 0);
        m_out.resize(static_cast<std::size_t>(entry.size) + 1); // one more: data beyond the size is found
        std::size_t produced = 0;
        // Because produced is passed, libdeflate reports success for output shorter than the
        // buffer, and the size has to be compared afterwards.
        const libdeflate_result r = libdeflate_deflate_decompress(m_decompressor, m_in.data(), m_in.size(),
                                                                  m_out.data(), m_out.size(), &produced);
        if (r == LIBDEFLATE_BAD_DATA) return ZipReadErrorText(ZIP_ER_COMPRESSED_DATA, 0);
        // The data did not fit even with the spare byte, so the size shown is a lower bound. For a
        // directory size of 10 the buffer holds 11: output of 11 bytes succeeds and fails the
        // comparison below, while 12 or more ends here, also shown as 11.
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return SizeMismatch(entry.size + 1, entry.size);
        if (r != LIBDEFLATE_SUCCESS) return ZipReadErrorText(ZIP_ER_COMPRESSED_DATA, 0);
        m_state.bytes += static_cast<std::int64_t>(produced);
        if (produced != entry.size) return SizeMismatch(produced, entry.size);
        return libdeflate_crc32(0, m_out.data(), produced) == entry.crc ? std::string() : kCrcMismatch;
    }

    // Anything else (large deflated entries, other methods): libzip
    // decompresses and checks the CRC-32 at the end of the data.
    std::string ReadThroughLibzip(std::size_t index, const TEntry &entry) {
        std::uint64_t read = 0;
        // No CRC-32 is gathered, since libzip compares it itself when it decompresses. An
        // encrypted entry comes this way too and fails on opening, as no password is set.
        const std::string reason = Stream(index, 0, read, nullptr);
        if (!reason.empty() || m_state.stop) return reason;
        return read == entry.size ? std::string() : SizeMismatch(read, entry.size);
    }

    zip_t *m_za;
    TReadState &m_state;
    std::unique_ptr<char[]> m_buffer;
    libdeflate_decompressor *m_decompressor;
    std::vector<std::uint8_t> m_in, m_out;
};

void ReadEntries(const std::string &archive, TReadState &state) {
    TZipHandle zip(archive, 0, *state.password);
    const std::vector<TEntry> &entries = *state.entries;
    if (!zip.get()) {
        std::lock_guard<std::mutex> lock(state.mx);
        state.openFailure = zip.ErrorText();
        state.stop = true;
    } else {
        TEntryReader reader(zip.get(), state);
        for (;;) {
            const std::size_t i = state.next++;
            if (i >= entries.size() || state.stop || state.PastDamage(i)) break;
            if (state.beforeEntry && *state.beforeEntry) (*state.beforeEntry)(static_cast<std::int64_t>(i));
            std::string reason = reader.Read(i, entries[i]);
            if (!reason.empty())
                state.Damaged(i, "a entrada " + Shown(entries[i].name) + " está danificada: " + reason);
        }
    }
    std::lock_guard<std::mutex> lock(state.mx);
    --state.running;
    state.cv.notify_all();
}

// The list in the central directory against the information file's list,
// in order. Empty when they agree, else the reason; damaged is the entry.
std::string CompareWithInfoFile(const std::vector<TEntry> &entries,
                                const std::vector<TArchiveInfoLine> &lines, std::string &damaged) {
    // Folder entries, whose names end in "/", are left out, as the information file is compared
    // with files only.
    std::vector<const TEntry *> files;
    for (const TEntry &e : entries)
        if (e.name.empty() || e.name.back() != '/') files.push_back(&e);
    // The sets tell a missing name from a misplaced one once two positions differ.
    std::unordered_set<std::string> inArchive, inInfo;
    for (const TEntry *e : files)
        inArchive.insert(InfoFileFormOfName(e->rawName));
    for (const TArchiveInfoLine &l : lines)
        inInfo.insert(l.name);
    // Both lists are walked by position, and the first difference is reported. With a, c archived
    // and a, b, c listed, b is missing from the backup. With a, b, c archived and a, c listed, c
    // exists in the archive, so the second test reports b as unlisted. With a, c, b archived and
    // a, b, c listed, both names are known and c is out of order.
    for (std::size_t i = 0; i < std::max(files.size(), lines.size()); ++i) {
        const std::string archived = i < files.size() ? InfoFileFormOfName(files[i]->rawName) : std::string();
        if (i < lines.size() && (i >= files.size() || archived != lines[i].name)) {
            if (!inArchive.count(lines[i].name)) {
                damaged = lines[i].name;
                return "a entrada " + Shown(lines[i].name) +
                       ", listada no arquivo de informações, não está no backup";
            }
        }
        if (i < files.size() && (i >= lines.size() || archived != lines[i].name)) {
            damaged = files[i]->name;
            if (!inInfo.count(archived))
                return "a entrada " + Shown(files[i]->name) + " não está listada no arquivo de informações";
            return "a entrada " + Shown(files[i]->name) + " está fora da ordem do arquivo de informações";
        }
        if (static_cast<std::uint64_t>(lines[i].size) != files[i]->size) {
            damaged = files[i]->name;
            return "o tamanho da entrada " + Shown(files[i]->name) + " no diretório central (" +
                   std::to_string(files[i]->size) + " bytes) difere do arquivo de informações (" +
                   std::to_string(lines[i].size) + " bytes)";
        }
    }
    return {};
}

} // namespace

std::string InfoFileFormOfName(const std::string &entryName) {
    // Printable ASCII is the same in both encodings (most names are).
    if (std::all_of(entryName.begin(), entryName.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80;
        }))
        return entryName;
    std::string name = Win1252ToUtf8(Utf8ToWin1252(entryName));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
    return name;
}

// Strict reader: a header, a count, then rows numbered from 1 without gaps. After a failure lines
// may hold the rows accepted so far, so use it only when true is returned.
bool ReadArchiveInfoFile(const std::string &path, std::vector<TArchiveInfoLine> &lines, std::string &reason) {
    lines.clear();
    std::string text;
    try {
        text = Win1252ToUtf8(ReadFileBytes(path));
    } catch (const std::exception &e) {
        reason = "o arquivo de informações " + path + " não pôde ser lido: " + e.what();
        return false;
    }
    const std::string bad = "o arquivo de informações " + path + " não está no formato esperado";
    std::vector<std::string> rows;
    std::size_t start = 0;
    // Splits at LF and drops one CR before it, so both line end styles are accepted. A line break
    // at the end of the text adds no empty row.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(start, end - start);
        if (!row.empty() && row.back() == '\r') row.pop_back();
        rows.push_back(std::move(row));
        start = end + 1;
    }
    if (rows.size() < 2 || rows[0] != "[files]" || rows[1].rfind("count=", 0) != 0) {
        reason = bad;
        return false;
    }
    char *end = nullptr;
    const long long count = std::strtoll(rows[1].c_str() + 6, &end, 10);
    // The number must reach the end of the row: "count=3" gives 3, while "count=3x" is refused.
    if (*end != '\0' || count < 0) {
        reason = bad;
        return false;
    }
    for (std::size_t i = 2; i < rows.size(); ++i) {
        // One blank row is tolerated at the very end; a blank row elsewhere fails the prefix test
        // below.
        if (rows[i].empty() && i + 1 == rows.size()) break;
        // Two header rows come first, so row index 2 must begin with "1=", index 3 with "2=", and
        // so on.
        const std::string prefix = std::to_string(i - 1) + "=";
        // The last bar separates the size, because a name may contain bars itself: "1=a|b|10"
        // gives the name "a|b" and the size 10.
        const std::size_t bar = rows[i].rfind('|');
        if (rows[i].rfind(prefix, 0) != 0 || bar == std::string::npos || bar < prefix.size()) {
            reason = bad + " (linha " + std::to_string(i + 1) + ")";
            return false;
        }
        TArchiveInfoLine line;
        line.name = rows[i].substr(prefix.size(), bar - prefix.size());
        line.size = std::strtoll(rows[i].c_str() + bar + 1, &end, 10);
        if (*end != '\0' || line.size < 0) {
            reason = bad + " (linha " + std::to_string(i + 1) + ")";
            return false;
        }
        lines.push_back(std::move(line));
    }
    // Catches a list cut off at a row boundary, where each remaining row is still well formed.
    if (static_cast<long long>(lines.size()) != count) {
        reason = "o arquivo de informações " + path + " declara " + std::to_string(count) +
                 " arquivo(s) e lista " + std::to_string(lines.size());
        return false;
    }
    return true;
}

namespace {

// ---------------------------------------------------------------- the fast reading

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kStreamBuffer = 1u << 20;
// Deflated entries up to this size are inflated whole; larger ones that the
// index does not cut into pieces are streamed. A reader holds at most about
// twice this (plus the stream buffers).
constexpr std::uint64_t kWholePieceLimit = 2u << 20;
// The kernel is asked this far ahead of the readers for the archive's pages.
constexpr std::uint64_t kReadAhead = 64u << 20;
// A reader takes consecutive parts spanning about this many bytes of the
// archive and reads them in one read: many readers each asking for a few
// kilobytes of pages not yet in the cache wait on one another (and defeat the
// kernel's read-ahead) more than one reader would.
constexpr std::uint64_t kSpanBytes = 1u << 20;

std::uint16_t Le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const std::uint8_t *p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// A part of an entry's data a reader takes: the whole entry, or one piece.
struct TPart {
    std::size_t entry = 0;
    bool whole = true;
    std::uint64_t offset = 0, length = 0; // of a piece's bytes in the archive
    std::uint64_t rawLength = 0;
    bool first = false; // the piece starts the entry's data
    bool final = false; // the piece ends the deflate stream
    // Deflate data read back and decoded before: its bytes are proven by
    // their hash, and its CRC-32 is the one the index keeps.
    bool known = false;
    zip::THash128 hash;
    std::uint32_t knownCrc = 0;
    std::uint32_t indexPiece = 0; // in the index
    // Results.
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
};

// Consecutive parts a reader takes at once, and the bytes of the archive they
// lie in (read in one read when windowed).
struct TSpan {
    std::size_t firstPart = 0, endPart = 0;
    std::uint64_t begin = 0, end = 0;
    bool windowed = false;
};

struct TFastState {
    int fd = -1;
    const std::vector<zip::TZipDirectoryEntry> *entries = nullptr;
    std::vector<TPart> parts;
    std::vector<TSpan> spans;
    std::vector<std::uint64_t> dataOffset; // per entry, from its local header (0: not read yet)
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false}; // something this reading cannot prove: libzip decides
    // The central directory is the one the builder wrote (its index proves
    // it): a local header that does not repeat it is damage, whether or not
    // libzip compares that field.
    bool directoryProven = false;
    std::size_t firstBadHeader = SIZE_MAX; // under mx
    void BadHeader(std::size_t entry) {
        std::lock_guard<std::mutex> lock(mx);
        firstBadHeader = std::min(firstBadHeader, entry);
    }
    std::atomic<std::int64_t> bytes{0};
    const std::function<void(std::int64_t)> *beforeEntry = nullptr;
    std::atomic<std::uint64_t> reading{0}; // the furthest part a reader has taken
    std::uint64_t size = 0;                // of the archive
    // Encrypted entries are read here only (libzip does not read large ones
    // right): the first one found damaged, and why, is the verdict.
    const std::string *password = nullptr;
    const zip::TAesKeyTable *knownKeys = nullptr;
    std::size_t encryptedDamaged = SIZE_MAX;
    std::string encryptedReason;

    // One thread asks the kernel for the archive's pages a window ahead of
    // the readers, a step at a time: the page cache is filled from one place
    // (from every reader at once its locks would cost more than the reading).
    void Prefetch() {
        constexpr std::uint64_t kStep = 8u << 20;
        std::uint64_t advised = 0;
        while (!stop && advised < size) {
            const std::uint64_t target = std::min(size, reading.load() + kReadAhead);
            if (advised >= target) {
                std::unique_lock<std::mutex> lock(mx);
                cv.wait_for(lock, std::chrono::milliseconds(2));
                continue;
            }
            const std::uint64_t step = std::min(kStep, target - advised);
            posix_fadvise(fd, static_cast<off_t>(advised), static_cast<off_t>(step), POSIX_FADV_WILLNEED);
            advised += step;
        }
    }
    std::mutex mx;
    std::condition_variable cv;
    unsigned running = 0;
};

class TFastReader {
public:
    explicit TFastReader(TFastState &state)
        : m_state(state), m_decompressor(libdeflate_alloc_decompressor()) {}
    ~TFastReader() {
        if (m_decompressor) libdeflate_free_decompressor(m_decompressor);
    }
    TFastReader(const TFastReader &) = delete;
    TFastReader &operator=(const TFastReader &) = delete;

    void Run() {
        while (!m_state.stop) {
            const std::size_t s = m_state.next++;
            if (s >= m_state.spans.size()) break;
            const TSpan &span = m_state.spans[s];
            Advise(span.begin);
            bool ok = true;
            try {
                ok = !span.windowed || LoadWindow(span);
                for (std::size_t i = span.firstPart; ok && i < span.endPart && !m_state.stop; ++i) {
                    TPart &part = m_state.parts[i];
                    if ((part.whole || part.first) && m_state.beforeEntry && *m_state.beforeEntry)
                        (*m_state.beforeEntry)(static_cast<std::int64_t>(part.entry));
                    ok = part.whole ? ReadEntry(part) : ReadPiece(part);
                }
            } catch (const std::exception &) {
                ok = false; // no memory: libzip's reading decides
            }
            m_windowLength = 0;
            if (!ok) {
                m_state.failed = true;
                m_state.stop = true;
            }
        }
    }

private:
    // Where the readers are: the prefetching thread keeps the archive's pages
    // asked for ahead of it.
    void Advise(std::uint64_t at) {
        std::uint64_t seen = m_state.reading.load();
        while (seen < at && !m_state.reading.compare_exchange_weak(seen, at)) {
        }
    }

    // The span's bytes in one read.
    bool LoadWindow(const TSpan &span) {
        const std::size_t n = static_cast<std::size_t>(span.end - span.begin);
        m_window.resize(n);
        if (!zip::ReadFullyAt(m_state.fd, m_window.data(), n, span.begin)) return false;
        m_windowOffset = span.begin;
        m_windowLength = n;
        return true;
    }
    // The bytes at offset in the window, when all n of them are there.
    const std::uint8_t *InWindow(std::size_t n, std::uint64_t offset) const {
        if (offset < m_windowOffset || offset - m_windowOffset > m_windowLength ||
            n > m_windowLength - (offset - m_windowOffset))
            return nullptr;
        return m_window.data() + (offset - m_windowOffset);
    }

    bool Read(void *buffer, std::size_t n, std::uint64_t offset) {
        if (const std::uint8_t *p = InWindow(n, offset)) {
            std::memcpy(buffer, p, n);
            return true;
        }
        return zip::ReadFullyAt(m_state.fd, buffer, n, offset);
    }
    // Up to n bytes at offset (fewer where the file ends).
    std::size_t ReadSome(std::uint8_t *buffer, std::size_t n, std::uint64_t offset) {
        if (offset >= m_windowOffset && offset - m_windowOffset < m_windowLength) {
            const std::size_t k = std::min<std::size_t>(n, m_windowLength - (offset - m_windowOffset));
            std::memcpy(buffer, m_window.data() + (offset - m_windowOffset), k);
            if (k == n) return n;
            return k + ReadSome(buffer + k, n - k, offset + k);
        }
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(m_state.fd, buffer + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    }

    // The local header against the central directory; where the data starts.
    bool LocalHeader(std::size_t index, std::uint64_t &dataOffset) {
        const zip::TZipDirectoryEntry &e = (*m_state.entries)[index];
        // The header, its name and (most often) its extra field in one read.
        m_header.resize(30 + e.name.size() + 96);
        const std::size_t got = ReadSome(m_header.data(), m_header.size(), e.localOffset);
        if (got < 30 || Le32(m_header.data()) != kLocalSignature) return false;
        const std::uint16_t flags = Le16(m_header.data() + 6), method = Le16(m_header.data() + 8);
        const std::size_t nameLength = Le16(m_header.data() + 26), extraLength = Le16(m_header.data() + 28);
        // Every field the central directory repeats agrees with it (the
        // directory itself is proven by the index, or read by libzip): with
        // the name, sizes and CRC-32 below, no byte of the header is unread.
        // Encrypted entries are those of WinZip AES (method 99).
        const bool encrypted = (e.flags & 1) && e.method == zip::kAesMethod;
        if (method != e.method || (flags & 1) != (e.flags & 1) || ((e.flags & 1) && !encrypted) ||
            nameLength != e.name.size())
            return false;
        if (flags != e.flags || Le16(m_header.data() + 4) > e.versionNeeded ||
            Le16(m_header.data() + 10) != e.dosTime || Le16(m_header.data() + 12) != e.dosDate) {
            if (m_state.directoryProven) m_state.BadHeader(index);
            return false;
        }
        const std::size_t need = 30 + nameLength + extraLength;
        if (need > got) {
            m_header.resize(need);
            if (!Read(m_header.data() + got, need - got, e.localOffset + got)) return false;
        }
        const std::uint8_t *h = m_header.data();
        if (std::memcmp(h + 30, e.name.data(), nameLength) != 0) return false;
        if (!(flags & 8)) {
            std::uint64_t comp = Le32(h + 18), size = Le32(h + 22);
            if (comp == 0xFFFFFFFF || size == 0xFFFFFFFF) {
                for (std::size_t x = 30 + nameLength; x + 4 <= need;) {
                    const std::uint8_t *ex = h + x;
                    const std::size_t n = Le16(ex + 2);
                    if (x + 4 + n > need) break;
                    if (Le16(ex) == 0x0001 && n >= 16) {
                        size = Le64(ex + 4);
                        comp = Le64(ex + 12);
                    }
                    x += 4 + n;
                }
            }
            if (Le32(h + 14) != e.crc || comp != e.compSize || size != e.size) return false;
        }
        dataOffset = e.localOffset + need;
        return true;
    }

    // CRC-32 of raw bytes read from the archive a buffer at a time.
    bool CrcOf(std::uint64_t offset, std::uint64_t length, std::uint32_t &crc) {
        m_in.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kStreamBuffer)));
        while (length > 0 && !m_state.stop) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_in.size()));
            if (!Read(m_in.data(), n, offset)) return false;
            crc = libdeflate_crc32(crc, m_in.data(), n);
            m_state.bytes += static_cast<std::int64_t>(n);
            offset += n;
            length -= n;
        }
        return true;
    }

    // A raw deflate stream inflated whole into m_out.
    bool Inflate(std::uint64_t offset, std::uint64_t length, bool final, std::uint64_t rawLength,
                 std::uint32_t &crc) {
        if (!m_decompressor) return false;
        m_in.resize(static_cast<std::size_t>(length) + 5);
        if (!Read(m_in.data(), static_cast<std::size_t>(length), offset)) return false;
        std::size_t inSize = static_cast<std::size_t>(length);
        if (!final) {
            std::memcpy(m_in.data() + inSize, zip::kFinalEmptyBlock, 5);
            inSize += 5;
        }
        m_out.resize(static_cast<std::size_t>(rawLength) + 1); // one more: data beyond the size is found
        std::size_t consumed = 0, produced = 0;
        const libdeflate_result r = libdeflate_deflate_decompress_ex(
            m_decompressor, m_in.data(), inSize, m_out.data(), m_out.size(), &consumed, &produced);
        if (r != LIBDEFLATE_SUCCESS || consumed != inSize || produced != rawLength) return false;
        crc = libdeflate_crc32(0, m_out.data(), produced);
        m_state.bytes += static_cast<std::int64_t>(produced);
        return true;
    }

    // A deflated entry too large to hold, streamed through zlib.
    bool Stream(std::uint64_t offset, std::uint64_t length, std::uint64_t &produced, std::uint32_t &crc) {
        z_stream s{};
        if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
        m_in.resize(kStreamBuffer);
        m_out.resize(kStreamBuffer);
        int r = Z_OK;
        while (r != Z_STREAM_END && !m_state.stop) {
            if (s.avail_in == 0) {
                if (length == 0) break;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_in.size()));
                if (!Read(m_in.data(), n, offset)) break;
                offset += n;
                length -= n;
                s.next_in = m_in.data();
                s.avail_in = static_cast<uInt>(n);
            }
            s.next_out = m_out.data();
            s.avail_out = static_cast<uInt>(m_out.size());
            r = inflate(&s, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) break;
            const std::size_t n = m_out.size() - s.avail_out;
            crc = libdeflate_crc32(crc, m_out.data(), n);
            produced += n;
            m_state.bytes += static_cast<std::int64_t>(n);
        }
        const bool ok = r == Z_STREAM_END && s.avail_in == 0 && length == 0;
        inflateEnd(&s);
        return ok || m_state.stop;
    }

    bool ReadEntry(TPart &part) {
        const zip::TZipDirectoryEntry &e = (*m_state.entries)[part.entry];
        std::uint64_t data = 0;
        if (!LocalHeader(part.entry, data)) return false;
        m_state.dataOffset[part.entry] = data;
        if (e.method == zip::kAesMethod) return ReadEncrypted(part, data);
        if (e.method == ZIP_CM_STORE) {
            if (e.compSize != e.size) return false;
            part.produced = e.size;
            return CrcOf(data, e.size, part.crc);
        }
        if (e.method != ZIP_CM_DEFLATE) return false;
        if (e.size <= kWholePieceLimit && e.compSize <= kWholePieceLimit + kWholePieceLimit / 8) {
            part.produced = e.size;
            return Inflate(data, e.compSize, true, e.size, part.crc);
        }
        return Stream(data, e.compSize, part.produced, part.crc);
    }

    // An encrypted entry, decrypted and inflated, its authentication code
    // checked; AE-2 records no CRC-32 (the directory's 0 is taken).
    bool ReadEncrypted(TPart &part, std::uint64_t data) {
        zip::TZipDirectoryEntry e = (*m_state.entries)[part.entry];
        e.dataOffset = data;
        const std::string reason = zip::ReadAesEntry(
            m_state.fd, e, *m_state.password,
            [this](const std::uint8_t *, std::size_t n) {
                m_state.bytes += static_cast<std::int64_t>(n);
                return !m_state.stop.load();
            },
            m_state.knownKeys);
        part.produced = e.size;
        part.crc = e.crc;
        if (reason.empty() || m_state.stop) return true;
        std::lock_guard<std::mutex> lock(m_state.mx);
        if (part.entry < m_state.encryptedDamaged) {
            m_state.encryptedDamaged = part.entry;
            m_state.encryptedReason = reason;
        }
        return false;
    }

    // A piece the index names: its place is checked against the entry's local
    // header by the piece that starts the entry, and every piece must decode
    // alone to exactly its bytes.
    bool ReadPiece(TPart &part) {
        const zip::TZipDirectoryEntry &e = (*m_state.entries)[part.entry];
        std::uint64_t data = 0;
        if (part.first) {
            if (!LocalHeader(part.entry, data) || data != part.offset) return false;
        }
        part.produced = part.rawLength;
        if (part.known) {
            const std::size_t n = static_cast<std::size_t>(part.length);
            const std::uint8_t *bytes = InWindow(n, part.offset);
            if (!bytes) {
                m_in.resize(n);
                if (!Read(m_in.data(), n, part.offset)) return false;
                bytes = m_in.data();
            }
            if (!(zip::Hash128(bytes, n) == part.hash)) return false;
            part.crc = part.knownCrc;
            m_state.bytes += static_cast<std::int64_t>(part.rawLength);
            return true;
        }
        if (e.method == ZIP_CM_STORE)
            return part.length == part.rawLength && CrcOf(part.offset, part.length, part.crc);
        return Inflate(part.offset, part.length, part.final, part.rawLength, part.crc);
    }

    // A reader's buffers, of pages given back when it ends.
    struct TScratch {
        TMappedBuffer buffer;
        std::size_t used = 0;
        void resize(std::size_t n) {
            if (!buffer.Reserve(n)) throw std::bad_alloc();
            used = n;
        }
        std::uint8_t *data() const { return buffer.Data(); }
        std::size_t size() const { return used; }
    };

    TFastState &m_state;
    libdeflate_decompressor *m_decompressor;
    std::vector<std::uint8_t> m_header;
    TScratch m_in, m_out;
    TScratch m_window; // the bytes of the span being read
    std::uint64_t m_windowOffset = 0;
    std::size_t m_windowLength = 0;
};

// Parts in the order of their bytes in the archive, grouped so that each
// group's bytes (from the first part's local header or piece to where the
// next group begins) are about kSpanBytes; a part larger than that, or parts
// out of order, are read on their own.
void GroupIntoSpans(TFastState &state, std::uint64_t tailOffset) {
    const auto beginOf = [&](const TPart &p) {
        return p.whole || p.first ? (*state.entries)[p.entry].localOffset : p.offset;
    };
    std::vector<std::uint64_t> begins(state.parts.size());
    bool ordered = true;
    for (std::size_t i = 0; i < state.parts.size(); ++i) {
        begins[i] = beginOf(state.parts[i]);
        if (i > 0 && begins[i] <= begins[i - 1]) ordered = false;
    }
    if (!state.parts.empty() && begins.back() >= tailOffset) ordered = false;
    state.spans.clear();
    for (std::size_t i = 0; i < state.parts.size();) {
        TSpan span;
        span.firstPart = i;
        span.begin = begins[i];
        std::size_t j = i + 1;
        if (ordered) {
            while (j < state.parts.size() && begins[j] - span.begin <= kSpanBytes)
                ++j;
            span.end = j < state.parts.size() ? begins[j] : tailOffset;
            // Several parts, or one small enough: read in one read.
            span.windowed = span.end - span.begin <= kSpanBytes + kWholePieceLimit + kWholePieceLimit / 4;
            if (!span.windowed && j > i + 1) {
                --j; // the last part alone, the others together
                span.end = begins[j];
                span.windowed = true;
            }
        }
        span.endPart = j;
        state.spans.push_back(span);
        i = j;
    }
}

// The pieces of an entry as the archive's index names them, when they lie one
// after another over exactly the entry's data, each of a kind its entry can
// hold (raw bytes of a stored entry are the piece's own).
bool PiecesOf(const zip::TZipDirectoryEntry &e, const zip::TIndexEntry &ie, const zip::TArchiveIndex &index,
              std::size_t entry, bool knownByHash, std::vector<TPart> &parts) {
    if (ie.compSize != e.compSize || ie.crc != e.crc || ie.pieceCount < 1 ||
        (e.method != ZIP_CM_DEFLATE && e.method != ZIP_CM_STORE))
        return false;
    std::uint64_t at = ie.dataOffset, raw = 0;
    const std::size_t first = parts.size();
    for (std::uint32_t k = 0; k < ie.pieceCount; ++k) {
        const zip::TIndexPiece &p = index.pieces[ie.firstPiece + k];
        const bool final = k + 1 == ie.pieceCount;
        const bool fits = e.method == ZIP_CM_STORE
                              ? p.kind == zip::TPieceKind::raw && p.compLength == p.rawLength
                              : p.kind == zip::TPieceKind::deflate ||
                                    p.compLength == zip::StoredBlocksSize(p.rawLength, final);
        if (!fits || p.compOffset != at || p.rawOffset != raw || p.rawLength > kWholePieceLimit ||
            p.compLength > kWholePieceLimit + 64 || p.last != final) {
            parts.resize(first);
            return false;
        }
        TPart part;
        part.entry = entry;
        part.whole = false;
        part.offset = p.compOffset;
        part.length = p.compLength;
        part.rawLength = p.rawLength;
        part.first = k == 0;
        part.final = final;
        part.known = knownByHash && p.kind == zip::TPieceKind::deflate && p.verified;
        part.hash = p.compHash;
        part.knownCrc = p.crc;
        part.indexPiece = ie.firstPiece + k;
        parts.push_back(part);
        at += p.compLength;
        raw += p.rawLength;
    }
    if (at != ie.dataOffset + e.compSize || raw != e.size) {
        parts.resize(first);
        return false;
    }
    return true;
}

// Reads the archive without libzip. Sound or cancelled: decided; anything
// else (damage, a form this reading does not take) is left to libzip.
// badHeader: the entry (else SIZE_MAX) whose local header disagrees with
// the central directory that the index proves.
bool FastCheck(const std::string &archive, const TArchiveCheckOptions &options, TArchiveCheckResult &result,
               std::size_t &badHeader, std::string &badHeaderName) {
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<zip::TZipDirectoryEntry> entries;
    std::uint64_t tailOffset = 0;
    std::string reason;
    if (!zip::ReadZipDirectory(fd, size, tailOffset, &entries, reason, false)) return false;

    if (!options.infoFile.empty()) {
        std::vector<TArchiveInfoLine> lines;
        if (!ReadArchiveInfoFile(options.infoFile, lines, reason)) return false;
        std::size_t line = 0;
        for (const zip::TZipDirectoryEntry &e : entries) {
            if (!e.name.empty() && e.name.back() == '/') continue;
            if (line >= lines.size() || InfoFileFormOfName(e.name) != lines[line].name ||
                static_cast<std::uint64_t>(lines[line].size) != e.size)
                return false;
            ++line;
        }
        if (line != lines.size()) return false;
    }

    // A copy under a passing name (the local copy before it is named) has the
    // index of the archive it copies.
    const std::string &indexedAs = options.indexedAs.empty() ? archive : options.indexedAs;
    TFastState state;
    state.fd = fd;
    state.size = size;
    state.beforeEntry = &options.beforeEntry;
    state.entries = &entries;
    state.password = &options.password;
    state.knownKeys = options.knownKeys.get();
    state.dataOffset.assign(entries.size(), 0);
    zip::TArchiveIndex index;
    std::unordered_map<std::string, std::size_t> indexed;
    if (!options.indexFolder.empty() &&
        zip::LoadArchiveIndex(options.indexFolder, indexedAs, fd, size, index) == zip::TIndexLoad::loaded) {
        state.directoryProven = true;
        indexed.reserve(index.entries.size());
        for (std::size_t i = 0; i < index.entries.size(); ++i)
            indexed.emplace(index.entries[i].name, i);
    }
    state.parts.reserve(entries.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        total += entries[i].size;
        const auto it = indexed.find(entries[i].name);
        if (it != indexed.end() &&
            PiecesOf(entries[i], index.entries[it->second], index, i, options.knownByHash, state.parts))
            continue;
        TPart part;
        part.entry = i;
        state.parts.push_back(part);
    }

    GroupIntoSpans(state, tailOffset);
    unsigned threads = options.threads ? options.threads : UsableProcessorCount();
    threads = static_cast<unsigned>(
        std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(state.spans.size(), 1)));
    state.running = threads;
    // The caller's events run once before the reading starts (a cancel asked
    // for there is seen before any entry is read), then between waits.
    if (options.pump) options.pump();
    if (cancelled()) state.stop = true;
    std::vector<std::thread> readers;
    readers.emplace_back([&state] { state.Prefetch(); });
    for (unsigned t = 0; t < threads; ++t)
        readers.emplace_back([&state] {
            TFastReader reader(state);
            reader.Run();
            std::lock_guard<std::mutex> lock(state.mx);
            --state.running;
            state.cv.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(state.mx);
        while (state.running > 0) {
            state.cv.wait_for(lock, kWakeInterval);
            lock.unlock();
            if (cancelled()) {
                state.stop = true;
                result.cancelled = true;
            }
            if (options.progress && total > 0)
                options.progress->SetPosition(
                    static_cast<int>(static_cast<std::uint64_t>(state.bytes) * 100 / total));
            if (options.pump) options.pump();
            lock.lock();
        }
    }
    state.stop = true; // the prefetching ends with the readers
    for (std::thread &t : readers)
        t.join();
    result.entries = static_cast<std::int64_t>(entries.size());
    result.bytes = state.bytes;
    for (const TPart &p : state.parts) {
        result.pieces += p.whole ? 0 : 1;
        result.piecesByHash += p.known ? 1 : 0;
    }
    if (result.cancelled) {
        result.reason = "verificação cancelada";
        return true;
    }
    if (state.failed) {
        badHeader = state.firstBadHeader;
        if (badHeader != SIZE_MAX) badHeaderName = entries[badHeader].name;
        // libzip does not read large encrypted entries right: damage found in
        // one is the verdict (unless a header before it is already wrong).
        if (state.encryptedDamaged != SIZE_MAX && state.encryptedDamaged < badHeader) {
            const std::string &name = entries[state.encryptedDamaged].name;
            result.reason = "a entrada " + Shown(name) + " está danificada: " + state.encryptedReason;
            result.damagedEntry = name;
            return true;
        }
        return false;
    }
    // Every entry: its parts' CRCs joined in order, its size, against the central directory.
    for (std::size_t p = 0; p < state.parts.size();) {
        const std::size_t entry = state.parts[p].entry;
        std::uint32_t crc = 0;
        std::uint64_t produced = 0;
        for (const std::size_t first = p; p < state.parts.size() && state.parts[p].entry == entry; ++p) {
            const TPart &part = state.parts[p];
            crc = p == first ? part.crc : zip::CombineCrc(crc, part.crc, part.produced);
            produced += part.produced;
        }
        if (crc != entries[entry].crc || produced != entries[entry].size) return false;
    }
    if (options.progress) options.progress->SetPosition(100);
    result.sound = true;
    return true;
}

} // namespace

namespace {

// Reads the archive through libzip: its verdict on an archive, and the reason
// of the damage, in the words of its errors.
TArchiveCheckResult CheckThroughLibzip(const std::string &archive, const TArchiveCheckOptions &options) {
    TArchiveCheckResult result;
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };

    // The structure first: the central directory, and every local header
    // against it.
    std::vector<TEntry> entries;
    {
        TZipHandle zip(archive, ZIP_CHECKCONS);
        if (!zip.get()) {
            result.reason = zip.ErrorText();
            return result;
        }
        const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
        entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 ||
                !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
                result.reason = "a entrada " + std::to_string(i + 1) + " do diretório central é ilegível";
                return result;
            }
            TEntry entry;
            entry.name = st.name;
            const char *raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            entry.rawName = raw ? raw : st.name;
            entry.size = st.size;
            entry.compressedSize = st.comp_size;
            entry.crc = st.crc;
            entry.method = st.comp_method;
            entry.plain = (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) &&
                          (st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                          st.encryption_method == ZIP_EM_NONE;
            entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            entries.push_back(std::move(entry));
        }
    }
    result.entries = static_cast<std::int64_t>(entries.size());

    if (!options.infoFile.empty()) {
        std::vector<TArchiveInfoLine> lines;
        if (!ReadArchiveInfoFile(options.infoFile, lines, result.reason)) return result;
        result.reason = CompareWithInfoFile(entries, lines, result.damagedEntry);
        if (!result.reason.empty()) return result;
    }

    // The data: readers take entries in order, each with its own handle.
    std::uint64_t total = 0;
    for (const TEntry &e : entries)
        total += e.size;
    TReadState state;
    state.entries = &entries;
    state.beforeEntry = &options.beforeEntry;
    state.password = &options.password;
    unsigned threads = options.threads ? options.threads : UsableProcessorCount();
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(entries.size(), 1)));
    state.running = threads;
    if (options.progress) {
        options.progress->SetMax(100);
        options.progress->SetPosition(0);
    }
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t)
        readers.emplace_back([&archive, &state] { ReadEntries(archive, state); });
    {
        std::unique_lock<std::mutex> lock(state.mx);
        while (state.running > 0) {
            state.cv.wait_for(lock, kWakeInterval);
            lock.unlock();
            if (cancelled()) {
                state.stop = true;
                result.cancelled = true;
            }
            if (options.progress && total > 0)
                options.progress->SetPosition(
                    static_cast<int>(static_cast<std::uint64_t>(state.bytes) * 100 / total));
            if (options.pump) options.pump();
            lock.lock();
        }
    }
    for (std::thread &t : readers)
        t.join();
    result.bytes = state.bytes;
    if (result.cancelled) {
        result.reason = "verificação cancelada";
        return result;
    }
    if (state.firstDamaged != SIZE_MAX) {
        result.reason = state.damageReason;
        result.damagedEntry = entries[state.firstDamaged].name;
        return result;
    }
    if (!state.openFailure.empty()) {
        result.reason = state.openFailure;
        return result;
    }
    if (options.progress) options.progress->SetPosition(100);
    result.sound = true;
    return result;
}

} // namespace

TArchiveCheckResult CheckZipArchive(const std::string &archive, const TArchiveCheckOptions &options) {
    TArchiveCheckResult result;
    if (options.cancel && options.cancel->load()) {
        result.cancelled = true;
        result.reason = "verificação cancelada";
        return result;
    }
    std::size_t badHeader = SIZE_MAX;
    std::string badHeaderName;
    if (FastCheck(archive, options, result, badHeader, badHeaderName)) return result;
    result = CheckThroughLibzip(archive, options);
    result.throughLibzip = true;
    if (result.sound && badHeader != SIZE_MAX) {
        result.sound = false;
        result.damagedEntry = badHeaderName;
        result.reason = "a entrada " + Shown(badHeaderName) +
                        " está danificada: cabeçalho local não confere com o diretório central";
    }
    return result;
}

} // namespace rz
