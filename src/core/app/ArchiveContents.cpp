/*
 * Turns the central directory of a zip archive into a sorted list of entries with the paths they
 * had on the computer. ReadArchiveContents opens the archive, normalises each entry's name, type
 * and sizes, lets Describe derive kind and path, and sorts at the end. Describe relies on that
 * normalisation: a folder's name must already end in "/". EntrySelectedBy and RelativeRestorePath
 * then work on finished entries alone, without the archive.
 */
#include "app/ArchiveContents.h"

#include "app/ArchiveRestore.h"
#include "app/ZipReader.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <sys/stat.h>

#include <algorithm>

namespace rz {

namespace {

constexpr std::string_view DatabasePrefix = "BD/";
constexpr std::string_view SingleFilesPrefix = "Files/";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Stops at one character, so the root "/" stays "/" and does not become an empty pattern.
std::string WithoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

int KindOrder(TArchiveEntryKind kind) {
    return kind == TArchiveEntryKind::FolderContent ? 0 : kind == TArchiveEntryKind::SingleFile ? 1 : 2;
}

// The path an entry stands for, and its kind.
void Describe(const TZipReader &zip, TArchiveEntry &entry) {
    // Cutting the last character is right only because the caller has made sure that every folder
    // name ends in "/".
    const std::string bare = entry.folder ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
    if (StartsWith(entry.name, DatabasePrefix)) {
        entry.kind = TArchiveEntryKind::Database;
        entry.path = bare;
        const std::string ext = FileExtLower(bare);
        // Other files below "BD/", such as "BD/LOJA0.log", stay in the database group but are not
        // marked as dumps.
        entry.dump = !entry.folder && (ext == ".bak" || ext == ".fbk");
        return;
    }
    if (StartsWith(entry.name, SingleFilesPrefix) && !entry.folder) {
        entry.kind = TArchiveEntryKind::SingleFile;
        // The comment is only taken when it is a path the run would have
        // staged under this very name: it resolves the "_", nothing more.
        const std::string comment = zip.Comment(entry.index);
        // For "Files/home_a_b/x.txt" the comment "/home/a_b/x.txt" is accepted, since it maps back
        // to that same name; without it the path would be read as "/home/a/b/x.txt". A comment
        // that maps to another name is ignored and the path is rebuilt from the entry name.
        entry.path = !comment.empty() && comment.front() == '/' && SingleFileEntryName(comment) == entry.name
                         ? comment
                         : SingleFilePathFromEntryName(entry.name);
        return;
    }
    entry.kind = TArchiveEntryKind::FolderContent;
    entry.path = "/" + bare;
}

} // namespace

std::string SingleFilePathFromEntryName(const std::string &name) {
    std::string rest = StartsWith(name, SingleFilesPrefix) ? name.substr(SingleFilesPrefix.size()) : name;
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return "/" + rest; // a file of the root folder
    // Only the part before the first "/" has its "_" replaced, so a file name keeps its own:
    // "Files/home_ana_Fiscal/nota_1.xml" becomes "/home/ana/Fiscal/nota_1.xml".
    return "/" + ReplaceAll(rest.substr(0, slash), "_", "/") + rest.substr(slash);
}

// The mapping loses information: "/home/a_b/x" and "/home/a/b/x" both give "Files/home_a_b/x". A
// file in the root folder has no folder part and becomes "Files/x".
std::string SingleFileEntryName(const std::string &path) {
    const std::string folder = ExtractFileDir(path);
    const std::string staged = ReplaceAll(folder.size() > 1 ? folder.substr(1) : std::string(), "/", "_");
    return std::string(SingleFilesPrefix) + (staged.empty() ? "" : staged + "/") + ExtractFileName(path);
}

std::string EntryKindTitle(TArchiveEntryKind kind) {
    switch (kind) {
    case TArchiveEntryKind::FolderContent:
        return "Pastas";
    case TArchiveEntryKind::SingleFile:
        return "Arquivos avulsos";
    case TArchiveEntryKind::Database:
        return "Bancos de dados";
    }
    return {};
}

// Opens the archive for the length of one call; the result holds its own copies of the names, so
// it stays valid after the reader is closed.
TArchiveContents ReadArchiveContents(const std::string &archive) {
    TZipReader zip(archive);
    if (!zip.get()) {
        TArchiveContents contents;
        contents.error = "O backup " + archive + " não pode ser lido: " + zip.Error();
        return contents;
    }
    return ReadArchiveContents(zip, archive);
}

TArchiveContents ReadArchiveContents(const TZipReader &zip, const std::string &archive) {
    TArchiveContents contents;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // libzip reports a missing archive as -1; converted directly, that would ask for an enormous
    // reserve. The loop below does not run for a negative count.
    contents.entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        // ZIP_FL_ENC_RAW returns the name bytes as stored, without conversion to UTF-8. One
        // unreadable entry fails the whole reading, and the entries gathered so far are dropped so
        // that no partial list passes for a complete one.
        if (zip_stat_index(zip.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            contents.error = "O backup " + archive + " não pode ser lido: a entrada " +
                             std::to_string(i + 1) + " do diretório central é ilegível";
            contents.entries.clear();
            return contents;
        }
        TArchiveEntry entry;
        entry.index = index;
        entry.name = st.name;
        // Has to come before the back() calls below, which are undefined on an empty string.
        if (entry.name.empty()) continue;
        const unsigned type = zip.FileType(index);
        // A folder is recognised by its trailing "/" or by its recorded file type; the next step
        // adds a missing "/", so both forms look the same from here on.
        entry.folder = entry.name.back() == '/' || type == S_IFDIR;
        if (entry.folder && entry.name.back() != '/') entry.name += '/';
        // Type 0 means that no file type is recorded; such an entry counts as ordinary, not
        // special.
        entry.special = type != 0 && type != S_IFREG && type != S_IFDIR;
        entry.size = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(st.comp_size) : 0;
        if (st.valid & ZIP_STAT_MTIME) entry.modified = FromUnixTime(static_cast<std::int64_t>(st.mtime));
        // Keeps the nine read, write and execute bits; setuid, setgid and sticky are dropped.
        entry.mode = zip.Mode(index) & 0777;
        // These names stand for the root itself. The test follows the added "/", so a folder
        // stored as "." is caught too, and it precedes the counting, so neither is included in
        // folderCount.
        if (entry.name == "./" || entry.name == "/") continue;
        Describe(zip, entry);
        if (entry.folder) {
            ++contents.folderCount;
        } else {
            ++contents.fileCount;
            contents.totalBytes += entry.size;
        }
        contents.entries.push_back(std::move(entry));
    }
    std::sort(contents.entries.begin(), contents.entries.end(),
              [](const TArchiveEntry &a, const TArchiveEntry &b) {
                  const int ka = KindOrder(a.kind), kb = KindOrder(b.kind);
                  if (ka != kb) return ka < kb;
                  if (a.path != b.path) return a.path < b.path;
                  // An archive can hold the same path twice. The index decides between the two,
                  // because std::sort does not keep the order of equal elements.
                  return a.index < b.index;
              });
    return contents;
}

bool EntrySelectedBy(const TArchiveEntry &entry, const std::string &pattern) {
    if (pattern.empty()) return true;
    if (EntryMatchesPattern(pattern, entry.name)) return true;
    // Folder paths are kept without a trailing "/", so "/home/ana/Docs/" is also tried as
    // "/home/ana/Docs"; otherwise the pattern could miss the folder's own entry.
    const std::string folder = WithoutTrailingSlashes(pattern);
    return EntryMatchesPattern(pattern, entry.path) || EntryMatchesPattern(folder, entry.path);
}

std::string RelativeRestorePath(const TArchiveEntry &entry) {
    // The path of a database entry has no leading "/" to remove, so it is returned whole.
    if (entry.kind == TArchiveEntryKind::Database) return entry.path;
    return entry.path.size() > 1 ? entry.path.substr(1) : std::string();
}

} // namespace rz
