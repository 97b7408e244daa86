#include "engine/RunLeftovers.h"

#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/RunLock.h"
#include "engine/StagingFolder.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <string_view>
#include <unistd.h>
#include <vector>

namespace rz {

void RemovePartialCopiesLeftBehind(const std::string &folder,
                                   const std::function<void(const std::string &path)> &removed) {
    if (folder.empty() || !DirectoryExists(folder)) return;
    const std::string computer = ArchiveComputerPart(ComputerName());
    std::vector<std::string> found;
    ListFiles(WithTrailingBackslash(folder), std::string(".") + ArchivePrefix + "*.part", found, false, true);
    for (const std::string &path : found) {
        const std::string fileName = ExtractFileName(path); // "." + the final name + ".part"
        const std::string_view part = ".part";
        const auto parsed =
            ParseArchiveFileName(std::string_view(fileName).substr(1, fileName.size() - 1 - part.size()));
        if (!parsed || parsed->computer != computer || IsBeingWritten(path)) continue;
        if (::unlink(path.c_str()) == 0 && removed) removed(path);
    }
}

bool RemoveLeftoversOfUnfinishedRun(const std::string &stagingRoot, const std::string &localFolder) {
    TRunLock lock;
    // Without the lock nobody can tell whether a run is using the folder.
    if (lock.TryTake(stagingRoot) != TRunLock::Taken) return false;
    EmptyStagingRoot(stagingRoot, false);
    RemovePartialCopiesLeftBehind(localFolder);
    return true;
}

} // namespace rz
