#pragma once
// What the verbs that read or change the stored configuration share: opening
// ROZORUZA.FDB with its messages and exit codes, the hidden password prompt
// and the settings-protection check.
#include "Command.h"

#include "settings/Dm.h"

#include <memory>
#include <string>

namespace rz::cli {

// Opens the configuration database of the program folder. On failure prints
// the message and returns null with exitCode set (ExitDatabaseBusy when
// another process holds the file, ExitFailure otherwise); reportHeld false
// leaves the held database unsaid (the caller hands its request over).
std::unique_ptr<Tdm> OpenSettings(int &exitCode, bool reportHeld = true);

// Prints why ROZORUZA.FDB is held: the service of this program folder, the
// open desktop program when it answers on its socket, else another process
// of the program.
void PrintDatabaseHeld();

// Reads one line: with echo off from the terminal when standard input is
// one (the prompt goes to standard error), else from standard input.
std::string ReadSecret(const std::string &prompt);

// The settings-protection check of every command that changes settings:
// asks for the password when one is set; a wrong answer is refused with
// "Senha de proteção incorreta!" after the delay it earns (1 s for the first
// of a process; the caller ends with ExitWrongProtection).
bool AskProtection(const Tdm &dm);

// Prints a message whose "|" are line breaks.
void PrintMessage(std::ostream &out, const std::string &text);
// Prints the failures of the schema upgrades that opening ROZORUZA.FDB ran,
// each as an error message on standard error.
void PrintUpgradeErrors(const Tdm &dm);

// After a change: CONFIG posted (IFILES), committed, export file rewritten.
void SaveSettings(Tdm &dm);

} // namespace rz::cli
