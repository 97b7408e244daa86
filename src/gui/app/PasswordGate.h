#pragma once
// The protection password asked before the settings window opens and before
// the program is ended or removed from the start-up from the tray.
#include <string>

class QWidget;

namespace rz {

// True when protectedPassword (the stored, protected form) is blank, or when
// the user types the password it protects. The question comes in the input
// dialog with the password hidden and letters turned into capitals; a wrong
// or cancelled answer returns false without any message. Wrong answers are
// refused ever more slowly (ProtectionGuessDelay: 1, 2, 4 … at most 30 s),
// the field and OK disabled while a delay runs, the window never blocked.
// parent is the window the question is asked for (the dialog centres on the
// main window).
bool PassesPasswordGate(const std::string &protectedPassword, QWidget *parent = nullptr);

} // namespace rz
