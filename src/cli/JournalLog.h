#pragma once
// The headless service's log for the journal: one line per message on
// standard error, each beginning with the priority prefix of sd-daemon(3)
// ("<3>" error, "<4>" warning, "<5>" notice, "<6>" information, "<7>"
// debug), which journald takes as the line's level (SyslogLevelPrefix=, on
// by default). Each line goes out in one write(2), so lines of two threads
// never mix. Nothing secret is written: the run's messages carry none.
#include "engine/Backup.h"

#include <string>

namespace rz::cli {

enum class TJournalLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// A text with line breaks gives one line per line; empty lines are left out.
void JournalLine(TJournalLevel level, const std::string &text);
// The level of a run message: errors as errors, phase titles as notices,
// detail lines as debug, the rest as information.
TJournalLevel JournalLevelOf(TTipoMensagem kind);

} // namespace rz::cli
