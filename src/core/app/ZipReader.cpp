/*
 * Opens a zip archive with libzip to answer questions about its entries, and reads WinZip AES data
 * itself over a second descriptor. The constructor leaves either a handle or an error text, and
 * the metadata methods pass the handle on untested, so callers look at Error() or get() first.
 * Encrypted reading needs SetPassword beforehand; PrepareKeys may then fill the key table that
 * ReadEncrypted hands to the AES reader. Both take libzip's entry index as the position in the
 * directory LoadDirectory reads.
 */
#include "app/ZipReader.h"

#include "engine/ArchiveCheck.h"

#include "engine/zip/WinZipAes.h"
#include "toolkit/SystemInfo.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <algorithm>

namespace rz {

TZipReader::TZipReader(const std::string &path) : m_path(path) {
    int error = 0;
    m_za = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!m_za) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const bool rar = path.size() > 4 && path.compare(path.size() - 4, 4, ".rar") == 0;
        // The rar wording depends on the name's ending alone, and only once libzip has found no
        // zip structure: a zip misnamed .rar still opens. The system code is passed on only for
        // errors of the system type, else 0.
        m_error = error == ZIP_ER_NOENT ? std::string("o arquivo não existe")
                  : error == ZIP_ER_NOZIP && rar
                      ? std::string("é um arquivo rar: não há leitor de arquivos rar neste sistema")
                  : error == ZIP_ER_NOZIP
                      ? std::string("o arquivo está truncado ou não é um arquivo zip")
                      : ZipReadErrorText(
                            error, zip_error_system_type(&e) == ZIP_ET_SYS ? zip_error_code_system(&e) : 0);
        zip_error_fini(&e);
    }
}

TZipReader::~TZipReader() {
    if (m_za) zip_discard(m_za);
    if (m_fd >= 0) ::close(m_fd);
}

// False also when the entry cannot be examined or its encryption method is not known.
bool TZipReader::IsEncrypted(zip_uint64_t index) const {
    zip_stat_t st;
    return zip_stat_index(m_za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           st.encryption_method != ZIP_EM_NONE;
}

// Empty once the directory with the start of every entry's data is read.
std::string TZipReader::LoadDirectory() {
    if (m_fd >= 0) return {};
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    std::uint64_t tail = 0;
    std::string reason;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 ||
        !zip::ReadZipDirectory(m_fd, static_cast<std::uint64_t>(st.st_size), tail, &m_directory, reason,
                               true)) {
        m_directory.clear();
        // The reason is still empty when open or fstat failed, since the directory reader did not
        // run then.
        return reason.empty() ? std::string("não foi possível ler o arquivo") : reason;
    }
    return {};
}

std::string TZipReader::ReadEncrypted(zip_uint64_t index,
                                      const std::function<bool(const std::uint8_t *, std::size_t)> &sink) {
    if (std::string reason = LoadDirectory(); !reason.empty()) return reason;
    if (index >= m_directory.size()) return "a entrada do diretório central é ilegível";
    return zip::ReadAesEntry(m_fd, m_directory[index], m_password, sink, &m_keys);
}

void TZipReader::PrepareKeys(const std::vector<zip_uint64_t> &indices) {
    if (m_password.empty() || !LoadDirectory().empty()) return;
    // The salts and verifiers first, then the derivations split over the processors.
    struct TSalt {
        std::uint8_t head[zip::kAesSaltSize + zip::kAesVerifierSize];
    };
    std::vector<TSalt> salts;
    for (const zip_uint64_t i : indices) {
        if (i >= m_directory.size()) continue;
        const zip::TZipDirectoryEntry &e = m_directory[i];
        TSalt s;
        // Entries that are not encrypted, use another method or are too short for the AES overhead
        // are passed over without a report.
        if ((e.flags & 1) && e.method == zip::kAesMethod && e.compSize >= zip::kAesOverhead &&
            zip::ReadFullyAt(m_fd, s.head, sizeof(s.head), e.dataOffset))
            salts.push_back(s);
    }
    if (salts.empty()) return;
    // One thread per 64 salts begun, up to the processor count: 64 salts give 1, 65 give 2, 1000
    // give at most 16. The return above for no salts keeps the upper bound at 1 or more, which
    // std::clamp requires.
    const unsigned threads =
        static_cast<unsigned>(std::clamp<std::size_t>(UsableProcessorCount(), 1, (salts.size() + 63) / 64));
    // Each worker appends only to its own list, so no lock is needed.
    std::vector<std::vector<zip::TAesKeys>> made(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Workers stride through the salts: with 3 threads, worker 1 takes 1, 4, 7 and so on.
            for (std::size_t k = t; k < salts.size(); k += threads) {
                zip::TAesKeys keys;
                // A verifier that does not match: the entry is told as such when it is read.
                if (zip::DeriveAesKeys(m_password, salts[k].head, keys) &&
                    std::memcmp(keys.verifier, salts[k].head + zip::kAesSaltSize, zip::kAesVerifierSize) == 0)
                    made[t].push_back(keys);
            }
        });
    // The workers hold references to these locals, and m_keys is filled by this thread alone once
    // they have ended.
    for (std::thread &w : workers)
        w.join();
    for (const auto &list : made)
        for (const zip::TAesKeys &k : list)
            m_keys.Add(k);
}

std::string TZipReader::Name(zip_uint64_t index) const {
    const char *name = zip_get_name(m_za, index, ZIP_FL_ENC_RAW);
    return name ? std::string(name) : std::string();
}

std::string TZipReader::Comment(zip_uint64_t index) const {
    zip_uint32_t length = 0;
    const char *comment = zip_file_get_comment(m_za, index, &length, ZIP_FL_ENC_RAW);
    // Built from the length, so a zero byte inside the comment does not cut it.
    return comment ? std::string(comment, length) : std::string();
}

// The Unix mode is the upper half of the external attributes: 0x81A40000 gives 0x81A4, octal
// 100644, which FileType reduces to S_IFREG and Mode to 0644. Entries recorded by other systems
// return false and leave attributes untouched.
bool TZipReader::UnixAttributes(zip_uint64_t index, unsigned &attributes) const {
    zip_uint8_t opsys = 0;
    zip_uint32_t external = 0;
    if (zip_file_get_external_attributes(m_za, index, 0, &opsys, &external) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return false;
    attributes = external >> 16;
    return true;
}

unsigned TZipReader::FileType(zip_uint64_t index) const {
    unsigned attributes = 0;
    return UnixAttributes(index, attributes) ? (attributes & S_IFMT) : 0;
}

unsigned TZipReader::Mode(zip_uint64_t index) const {
    unsigned attributes = 0;
    // The mask keeps the setuid, setgid and sticky bits along with the permissions.
    return UnixAttributes(index, attributes) ? (attributes & 07777) : 0;
}

bool TZipReader::IsSymbolicLink(zip_uint64_t index) const {
    return FileType(index) == S_IFLNK;
}

// Covers errors kept on the archive handle; libzip keeps those of zip_fread on the opened entry
// instead.
std::string TZipReader::LastErrorText() const {
    zip_error_t *e = zip_get_error(m_za);
    return ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
}

} // namespace rz
