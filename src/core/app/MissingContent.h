#pragma once
// What the backup is set to read but no longer exists on this computer: a
// folder, a single file or a database file of the active content lists. The
// settings verdict (the dashboard's status line and "rozoruza-cli check")
// names it, so an office learns of a moved folder before the next run fails.
//
// A database is looked at only when its server is this computer (no server,
// "localhost", "127.0.0.1", "::1" or this computer's name) and its database
// is given as an absolute path: a file on another server, or an alias the
// server resolves, cannot be looked at from here.
#include "settings/Dm.h"

#include <string>
#include <vector>

namespace rz {

struct TContentPaths {
    std::vector<std::string> Folders;
    std::vector<std::string> Files;
    std::vector<std::string> DatabaseFiles;
};

// The active rows' paths that can be looked at on this computer.
TContentPaths LocalContentPaths(const std::vector<TItemRow> &folders, const std::vector<TItemRow> &files,
                                const std::vector<TBancoRow> &databases, const std::string &computerName);
TContentPaths LocalContentPaths(Tdm &dm);

// Whether a database row's server is this computer.
bool IsThisComputer(const std::string &server, const std::string &computerName);

// The verdict's text for what no longer exists, the first missing one named
// ("Pasta não encontrada: P", "Arquivo não encontrado: P", "Banco de dados
// não encontrado: P", folders first, then files, then databases) and how many
// more are missing (" (e mais N)"); empty when everything is there. Only a
// path that certainly is not there counts (no such entry, or a folder that
// is not a folder); one that cannot be looked at (no permission) does not.
std::string MissingContentText(const TContentPaths &paths);

} // namespace rz
