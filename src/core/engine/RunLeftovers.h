#pragma once
// What a run that never reached its end (killed, a crash, a power cut) leaves
// behind: its staging folder, which may hold the whole archive, and partial
// copies (".NAME.part") of the archive and its information file in the local
// folder. A run clears both before it starts its work; the desktop program
// also clears them when it starts, if no run holds the staging folder then.
#include <functional>
#include <string>

namespace rz {

// Removes this computer's partial copies in folder (".bak … (COMPUTER).zip.part",
// ".rar.part", ".inf.part") that no process is writing; other computers'
// copies into a shared folder and names this program does not make stay.
// Each path removed is handed to removed.
void RemovePartialCopiesLeftBehind(const std::string &folder,
                                   const std::function<void(const std::string &path)> &removed = {});

// When no run holds the staging root's lock: empties the staging root of a
// run that did not end (EmptyStagingRoot, root and marker included) and
// removes the partial copies in localFolder (empty, or a folder that is not
// there: none). False, with nothing touched, while a run holds the lock (or
// the lock cannot be had).
bool RemoveLeftoversOfUnfinishedRun(const std::string &stagingRoot, const std::string &localFolder);

} // namespace rz
