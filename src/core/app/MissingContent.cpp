/*
 * Turns the active rows of the content lists into local paths, asks the file system about each one
 * and words the result as a single line of text. The Tdm overload of LocalContentPaths passes the
 * current lists and this computer's name to the other overload, which does the filtering;
 * MissingContentText then looks at the paths it gathered. Nothing is kept between calls.
 */
#include "app/MissingContent.h"

#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <cerrno>
#include <sys/stat.h>

namespace rz {

namespace {

enum class TEntry { Folder, File };

// True only when the path certainly is not there as that kind of entry.
bool IsMissing(const std::string &path, TEntry kind) {
    // stat follows symbolic links, so a link whose target is gone fails with ENOENT and counts as
    // missing. ENOTDIR means that a parent in the path is not a folder. Any other error, such as
    // EACCES, answers false.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    const bool folder = S_ISDIR(info.st_mode);
    return kind == TEntry::Folder ? !folder : folder;
}

void AddActive(std::vector<std::string> &to, const std::vector<TItemRow> &rows) {
    for (const TItemRow &row : rows)
        if (row.Ativo && !IsBlank(row.Nome)) to.push_back(Trim(row.Nome));
}

} // namespace

bool IsThisComputer(const std::string &server, const std::string &computerName) {
    const std::string name = LowerCase(Trim(server));
    return name.empty() || name == "localhost" || name == "127.0.0.1" || name == "::1" ||
           (!IsBlank(computerName) && name == LowerCase(Trim(computerName)));
}

TContentPaths LocalContentPaths(const std::vector<TItemRow> &folders, const std::vector<TItemRow> &files,
                                const std::vector<TBancoRow> &databases, const std::string &computerName) {
    TContentPaths paths;
    AddActive(paths.Folders, folders);
    AddActive(paths.Files, files);
    for (const TBancoRow &row : databases) {
        const std::string file = Trim(row.Banco);
        if (row.Ativo && !file.empty() && file[0] == '/' && IsThisComputer(row.Servidor, computerName))
            paths.DatabaseFiles.push_back(file);
    }
    return paths;
}

TContentPaths LocalContentPaths(Tdm &dm) {
    return LocalContentPaths(dm.Pastas(), dm.Arquivos(), dm.Bancos(), ComputerName());
}

std::string MissingContentText(const TContentPaths &paths) {
    std::string first;
    int missing = 0;
    const auto look = [&](const std::vector<std::string> &list, TEntry kind, const char *caption) {
        for (const std::string &path : list) {
            if (!IsMissing(path, kind)) continue;
            if (++missing == 1) first = std::string(caption) + path;
        }
    };
    look(paths.Folders, TEntry::Folder, "Pasta não encontrada: ");
    look(paths.Files, TEntry::File, "Arquivo não encontrado: ");
    look(paths.DatabaseFiles, TEntry::File, "Banco de dados não encontrado: ");
    // With two folders and one file gone, missing is 3 and the text names the first folder
    // followed by " (e mais 2)".
    if (missing > 1) first += " (e mais " + std::to_string(missing - 1) + ")";
    return first;
}

} // namespace rz
