#pragma once
// The messages of a run as its history record keeps them (LOGS.INFO), read
// back line by line with the kind each line was shown with, so that a past
// run is shown as the live message view showed it.
//
// Two forms are recorded. The desktop program keeps the lines as its view
// showed them (a phase title as ">> TITLE" and an empty line, an error line
// marked with one leading "*"); the command line keeps the engine's texts as
// they were given ("/TITLE", "*error", ">file", "[title"). A record holding a
// ">> " line is of the first form. Detail lines are not told apart from
// ordinary ones: they show as ordinary lines.
#include "engine/Backup.h"

#include <string>
#include <vector>

namespace rz {

struct TRecordedLine {
    TTipoMensagem Kind = tmNormal;
    std::string Text; // as the view shows it (an error without its stars)
    friend bool operator==(const TRecordedLine &, const TRecordedLine &) = default;
};

// The line of a desktop record for one line of the view: an error keeps a
// leading "*" so that the record still tells it; every other line as shown.
std::string RecordedLineText(TTipoMensagem kind, const std::string &shown);

// The lines of a record ("\r\n" or "\n" between lines; a last empty line
// after the final line break is not a line).
std::vector<TRecordedLine> RecordedMessageLines(const std::string &info);

} // namespace rz
