/*
 * Searches the start folders in Path for names matching the masks and collects full paths in
 * Resultado. Procurar resets the state and calls ProcurarPasta for each start folder; that method
 * reads a folder once with ReadEntries, matches its entries, then calls itself for the subfolders.
 * All levels share m_parar, which the OnFind handler can set to end the whole search.
 */
#include "engine/KVFindFile.h"

#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <dirent.h>
#include <sys/stat.h>

namespace rz {
namespace {

// Kept apart from the listing so that one read of the folder serves every mask and the descent.
struct TEntry {
    std::string name;
    bool folder = false;
    bool hidden = false;
    bool system = false;
};

// One folder's entries in the order the file system returns them. Symbolic
// links are judged by what they point to; a link to a folder counts as a
// folder but is never descended (see ProcurarPasta).
std::vector<TEntry> ReadEntries(const std::string &folder, std::vector<bool> *isLink = nullptr) {
    std::vector<TEntry> entries;
    DIR *d = ::opendir(folder.c_str());
    // A folder that can't be opened looks empty; no error is raised.
    if (!d) return entries;
    while (dirent *e = ::readdir(d)) {
        TEntry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        std::string full = folder + entry.name;
        struct stat lst {
        }, st{};
        // An entry that vanished since readdir is skipped before either vector grows, which keeps
        // entries and isLink in step.
        if (::lstat(full.c_str(), &lst) != 0) continue;
        bool link = S_ISLNK(lst.st_mode);
        bool resolved = ::stat(full.c_str(), &st) == 0;
        // A broken link is judged by itself; being neither folder nor regular file, it counts as
        // system.
        const struct stat &s = resolved ? st : lst;
        entry.folder = S_ISDIR(s.st_mode);
        entry.system = !S_ISDIR(s.st_mode) && !S_ISREG(s.st_mode);
        entry.hidden = entry.name.front() == '.';
        entries.push_back(entry);
        if (isLink) isLink->push_back(link);
    }
    ::closedir(d);
    return entries;
}

} // namespace

void TKVFindFile::Procurar() {
    m_parar = false;
    Resultado.clear();
    for (const auto &piece : SplitText(Path, ";")) {
        if (IsBlank(piece)) continue;
        ProcurarPasta(Trim(piece));
        if (Pump) Pump();
        if (m_parar) break;
    }
}

void TKVFindFile::ProcurarPasta(const std::string &start) {
    if (m_parar) return;
    std::string folder = WithTrailingBackslash(start);
    if (folder == start && folder.back() != '/') folder += '/';

    bool excluded = false;
    for (const auto &x : SplitText(PathExc, ";")) {
        std::string ex = Trim(x);
        // This compares leading text, so everything below an excluded folder is excluded as well.
        if (!ex.empty() && StartsWithText(folder, ex)) excluded = true;
    }

    std::vector<bool> links;
    std::vector<TEntry> entries = ReadEntries(folder, &links);
    if (!excluded) {
        // Results are grouped by mask, and a name matching two masks is listed twice.
        for (const auto &maskPiece : SplitText(Mascara, ";")) {
            std::string mask = Trim(maskPiece);
            if (mask.empty()) continue;
            for (const auto &e : entries) {
                if (!MatchesMask(e.name, mask)) continue;
                if ((e.hidden && !IncOcultos) || (e.system && !IncSistema)) continue;
                if (e.folder && !IncDir) continue;
                std::string full = folder + e.name;
                Resultado.push_back(full);
                if (OnFind) OnFind(*this, full, m_parar);
                if (Pump) Pump();
                if (m_parar) break;
            }
            if (m_parar) break;
        }
    }
    if (!Subdir || m_parar) return;
    // The same index serves entries and links. Subfolders come after the folder's own matches, and
    // IncDir affects listing, not descent.
    for (std::size_t i = 0; i < entries.size() && !m_parar; ++i) {
        const auto &e = entries[i];
        // Hidden folders and links to folders are never entered.
        if (!e.folder || e.hidden || links[i]) continue;
        ProcurarPasta(folder + e.name);
    }
}

} // namespace rz
