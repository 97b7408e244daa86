#pragma once
// What a path given as a single file names when it is not a regular file.
#include <string>

namespace rz::cli {

// "um pipe nomeado (FIFO)", "um socket", "um dispositivo de caracteres" or
// "um dispositivo de blocos" when the path (links followed) is one of them:
// things a backup cannot copy as a file. Empty for a regular file, a folder
// or a path that does not exist.
std::string SpecialFileKind(const std::string &path);

} // namespace rz::cli
