#pragma once
// The archive a command names: a path, or the bare name of one of the
// archives the restore list shows (the local folder, the cached copy, the
// cloud). A cloud archive is downloaded into a private temporary folder with
// a progress line, its size checked against the listing and read back before
// the command goes on; the folder goes with the object.
#include "app/RestorableArchives.h"

#include <atomic>
#include <string>

namespace rz::cli {

// Ctrl+C asks the long work of these commands to stop (a second one ends the
// program at once).
const std::atomic<bool> &InterruptFlag();
void CancelOnInterrupt();

struct TArchiveArgument {
    std::string path; // the archive to read
    std::string shown;
    TDownloadedArchive download; // a cloud archive's private copy
};

// Finds the archive; false with the message printed and exitCode set.
bool ResolveArchiveArgument(const std::string &argument, TArchiveArgument &archive, int &exitCode);

// The password that opens an encrypted archive: the stored one
// (CONFIG.SENHA_ARQUIVO) when it opens it, else asked without echo (or read
// from standard input). Empty for an archive in the clear. False with the
// message printed and exitCode set when none opens it.
bool ArchivePassword(const std::string &archive, std::string &password, int &exitCode);

} // namespace rz::cli
