/*
 * Uses stat to tell whether a path is a FIFO, socket or device; everything else, a failed stat
 * included, gives an empty text.
 */
#include "FileKind.h"

#include <sys/stat.h>

namespace rz::cli {

std::string SpecialFileKind(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISFIFO(st.st_mode)) return "um pipe nomeado (FIFO)";
    if (S_ISSOCK(st.st_mode)) return "um socket";
    if (S_ISCHR(st.st_mode)) return "um dispositivo de caracteres";
    if (S_ISBLK(st.st_mode)) return "um dispositivo de blocos";
    return {};
}

} // namespace rz::cli
