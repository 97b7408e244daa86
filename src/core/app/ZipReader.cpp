#include "app/ZipReader.h"

#include "engine/ArchiveCheck.h"

#include "engine/zip/WinZipAes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rz {

TZipReader::TZipReader(const std::string &path) : m_path(path) {
    int error = 0;
    m_za = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!m_za) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const bool rar = path.size() > 4 && path.compare(path.size() - 4, 4, ".rar") == 0;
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

bool TZipReader::IsEncrypted(zip_uint64_t index) const {
    zip_stat_t st;
    return zip_stat_index(m_za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           st.encryption_method != ZIP_EM_NONE;
}

std::string TZipReader::ReadEncrypted(zip_uint64_t index,
                                      const std::function<bool(const std::uint8_t *, std::size_t)> &sink) {
    if (m_fd < 0) {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        std::uint64_t tail = 0;
        std::string reason;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 ||
            !zip::ReadZipDirectory(m_fd, static_cast<std::uint64_t>(st.st_size), tail, &m_directory, reason,
                                   true))
            return reason.empty() ? std::string("não foi possível ler o arquivo") : reason;
    }
    if (index >= m_directory.size()) return "a entrada do diretório central é ilegível";
    return zip::ReadAesEntry(m_fd, m_directory[index], m_password, sink);
}

std::string TZipReader::Name(zip_uint64_t index) const {
    const char *name = zip_get_name(m_za, index, ZIP_FL_ENC_RAW);
    return name ? std::string(name) : std::string();
}

std::string TZipReader::Comment(zip_uint64_t index) const {
    zip_uint32_t length = 0;
    const char *comment = zip_file_get_comment(m_za, index, &length, ZIP_FL_ENC_RAW);
    return comment ? std::string(comment, length) : std::string();
}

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
    return UnixAttributes(index, attributes) ? (attributes & 07777) : 0;
}

bool TZipReader::IsSymbolicLink(zip_uint64_t index) const {
    return FileType(index) == S_IFLNK;
}

std::string TZipReader::LastErrorText() const {
    zip_error_t *e = zip_get_error(m_za);
    return ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
}

} // namespace rz
