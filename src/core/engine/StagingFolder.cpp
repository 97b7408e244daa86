#include "engine/StagingFolder.h"

#include "engine/KVFindFile.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rz {
namespace {

// The path with every link resolved (the missing tail taken as written).
fs::path Resolved(const std::string &path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(WithoutTrailingSlash(path)), ec);
    // When resolving fails, the path is only tidied as text: /a/../b becomes /b without asking the
    // disk.
    if (ec) p = fs::path(WithoutTrailingSlash(path)).lexically_normal();
    return p;
}

// The staging root as the run uses it: its parents resolved, but a link in
// its own place is not followed (the cleaning removes such a link, never
// what it points to).
fs::path ResolvedRoot(const std::string &root) {
    fs::path p(WithoutTrailingSlash(root));
    // A bare name or the root folder has no separate parent to resolve, so here the whole path is.
    if (!p.has_parent_path() || p == p.root_path()) return Resolved(root);
    return Resolved(p.parent_path().string()) / p.filename();
}

std::vector<std::string> Components(const fs::path &path) {
    std::vector<std::string> parts;
    for (const fs::path &part : path)
        if (!part.empty()) parts.push_back(part.string()); // a trailing separator gives an empty one
    return parts;
}

// Whether inner is outer itself or lies below it, by whole path components.
bool IsSameOrInside(const fs::path &inner, const fs::path &outer) {
    const auto in = Components(inner), out = Components(outer);
    // Comparing components keeps /data/ab from counting as inside /data/a, which a plain text
    // prefix would allow.
    return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

bool IsEmptyFolder(const std::string &folder) {
    DIR *d = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as not empty, so it is never claimed.
    if (!d) return false;
    bool empty = true;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

} // namespace

bool HasStagingMarker(const std::string &stagingRoot) {
    const std::string root = WithoutTrailingSlash(stagingRoot);
    struct stat st {};
    // lstat does not follow links, so neither a link to a marked folder nor a link named like the
    // marker is accepted.
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::lstat((root + "/" + StagingMarkerName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string StagingRootRefusal(const std::string &stagingRoot, const TStagingNeighbours &neighbours) {
    const std::string shown = WithoutTrailingSlash(stagingRoot);
    const fs::path root = ResolvedRoot(stagingRoot);

    if (!IsBlank(neighbours.HomeFolder) && Components(root) == Components(Resolved(neighbours.HomeFolder)))
        return shown + " é a pasta pessoal do usuário";
    if (!IsBlank(neighbours.LocalDestination)) {
        const fs::path destination = Resolved(neighbours.LocalDestination);
        // Equality is tested first because IsSameOrInside is also true for equal paths and would
        // give the wrong phrase. A root below the destination passes.
        if (Components(destination) == Components(root)) return shown + " é a pasta de destino local";
        if (IsSameOrInside(destination, root))
            return shown + " contém a pasta de destino local " +
                   WithoutTrailingSlash(neighbours.LocalDestination);
    }
    // Containment counts both ways here: a root inside a source would be backed up with it, and a
    // source inside the root would be emptied with it.
    for (const std::string &folder : neighbours.Folders) {
        if (IsBlank(folder)) continue;
        const fs::path resolved = Resolved(folder);
        if (Components(resolved) == Components(root)) return shown + " é uma pasta incluída no backup";
        if (IsSameOrInside(root, resolved))
            return shown + " fica dentro da pasta incluída no backup " + WithoutTrailingSlash(folder);
        if (IsSameOrInside(resolved, root))
            return shown + " contém a pasta incluída no backup " + WithoutTrailingSlash(folder);
    }
    for (const std::string &file : neighbours.Files) {
        if (!IsBlank(file) && IsSameOrInside(Resolved(file), root))
            return shown + " contém o arquivo incluído no backup " + file;
    }

    struct stat st {};
    // This comes after the conflict tests, so even a root that does not exist yet is refused for
    // its position.
    if (::lstat(shown.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {}; // made afresh by the run
    if (!S_ISDIR(st.st_mode)) return shown + " não é uma pasta";
    if (!HasStagingMarker(shown) && !IsEmptyFolder(shown))
        return shown + " já contém arquivos que não foram criados pelo programa";
    return {};
}

bool ClaimStagingRoot(const std::string &stagingRoot, std::string *errorText) {
    auto fail = [&](const std::string &reason) {
        if (errorText) *errorText = reason;
        return false;
    };
    const std::string root = WithoutTrailingSlash(stagingRoot);
    struct stat st {};
    // unlink removes the link itself and leaves its target alone.
    if (::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(root.c_str()) != 0)
        return fail(ErrnoText(errno));
    std::string reason;
    if (!ForceDirectories(root, &reason)) return fail(reason);
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ErrnoText(ENOTDIR));
    ::chmod(root.c_str(), 0700); // staged copies are private to the user
    if (HasStagingMarker(root)) return true;
    // Must precede the marker, which would itself make the folder non-empty.
    if (!IsEmptyFolder(root)) return fail("a pasta já contém arquivos que não foram criados pelo programa");
    const std::string marker = root + "/" + StagingMarkerName;
    // O_EXCL makes the call fail if the name already exists, even as a link, so nothing is
    // overwritten.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(ErrnoText(errno));
    static constexpr char text[] = "Pasta de trabalho do RO-Zoruza: esvaziada a cada backup. "
                                   "Não guarde arquivos aqui.\n";
    bool written = ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    // Saved at once, since close may change errno.
    int error = errno;
    if (::close(fd) != 0 && written) written = false, error = errno;
    // A half-written marker must go: HasStagingMarker looks at its presence, not its text, and
    // would accept the folder next time.
    if (!written) {
        ::unlink(marker.c_str());
        return fail(ErrnoText(error));
    }
    return true;
}

void EmptyStagingRoot(const std::string &stagingRoot, bool keepRoot,
                      const std::function<void(const std::string &path)> &removed, const EventPump &pump) {
    auto tell = [&removed](const std::string &path) {
        if (removed) removed(path);
    };
    const std::string root = WithoutTrailingSlash(stagingRoot);
    struct stat rootSt {};
    if (root.empty() || ::lstat(root.c_str(), &rootSt) != 0) return;
    if (S_ISLNK(rootSt.st_mode)) { // never follow a link put in place of the staging folder
        tell(root);
        ::unlink(root.c_str());
        return;
    }
    if (!HasStagingMarker(root)) return; // not the program's own: nothing in it is touched
    TKVFindFile find;
    find.Mascara = "*.*";
    find.Path = stagingRoot;
    find.Subdir = true;
    find.IncDir = true;
    // Staged copies of hidden files and anything planted there go too: the
    // staging folder must not keep copies of the user's files.
    find.IncOcultos = true;
    find.IncSistema = true;
    find.Pump = pump;
    find.Procurar();
    const std::string marker = WithTrailingBackslash(root) + StagingMarkerName;
    bool everythingGone = true;
    for (auto it = find.Resultado.rbegin(); it != find.Resultado.rend(); ++it) {
        if (*it == marker) continue;
        struct stat st {};
        if (::lstat(it->c_str(), &st) != 0) continue;
        // Files, links (never their targets), FIFOs and sockets are unlinked.
        if (S_ISDIR(st.st_mode) ? ::rmdir(it->c_str()) != 0 : ::unlink(it->c_str()) != 0)
            everythingGone = false;
        tell(*it);
    }
    // The marker goes last and only from an otherwise empty root, so that a
    // root with anything left in it is still known as the program's own.
    if (keepRoot || !everythingGone) return;
    ::unlink(marker.c_str());
    ::rmdir(root.c_str());
    tell(stagingRoot);
}

} // namespace rz
