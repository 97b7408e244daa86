#pragma once
// Editing the stored configuration outside the settings window (the command
// line): one CONFIG column at a time, with the window's normalisation, and
// the settings-protection check.
#include "settings/Dm.h"

#include "toolkit/GuessDelay.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rz {

// "true"/"false", "sim"/"não" (also without accent), "1"/"0", any case.
bool ParseBoolText(const std::string &text, bool &value);
// Leading and trailing spaces removed, every run of spaces inside made one.
std::string CollapseSpaces(const std::string &text);

// A typed text of a CONFIG text column as it is stored on leaving its field:
// spaces trimmed and every run of them made one, then capitals (NOME,
// BACK_NOME), lower case (EMAIL_PARA) or the letter case kept (LOCAL_PASTA,
// PASTAOUTROS). Other columns get their text back unchanged.
std::string TextAsStored(const std::string &column, const std::string &typed);
// The letter case the field of a CONFIG text column gives what is typed.
enum class TTypedCase { Keep, Upper, Lower };
TTypedCase TypedCaseOf(const std::string &column);
// How many characters a CONFIG text column holds; 0 for the other columns.
std::size_t ColumnSize(const std::string &column);
// The longest plain password whose protected form fits the 90 characters
// of SENHA_PROT and BACK_SENHA.
int PlainPasswordMaxLength();

// Sets the column (by its name, any case) from a text the way the settings
// window stores what is typed: names in capitals, the e-mail in lower case,
// spaces trimmed and collapsed, the CPF/CNPJ formatted, days 0 to 99999,
// times "hh:mm". A value that is wrong on its own is refused: a control
// character or one outside Windows-1252, a text longer than its column, a
// time, number or boolean that does not read as one, digits that form no
// valid CPF or CNPJ, an e-mail field that holds no address (the save checks'
// single-field rules, DocumentNumberError and NotifyAddressError). What
// depends on other columns (a name still missing, a switched-on option
// without its value) is left to the whole-record checks. Passwords and the
// columns the program keeps itself are refused too. False with a Portuguese
// reason in error; the row is then unchanged.
bool SetConfigColumn(TConfigRow &row, const std::string &column, const std::string &value,
                     std::string &error);
// True for the name (any case) of a CONFIG column.
bool IsConfigColumn(const std::string &column);

// True when every character of the text exists in Windows-1252, the
// character set of the configuration database's columns.
bool FitsWin1252(const std::string &text);

// Line breaks, tabs and the other control characters (below space, DEL and
// 128-159). A setting is one line: such a character would break the export
// file, the lists handed to a run and the names of the archives.
bool HasControlCharacters(std::string_view text);

// Empty when the value may go into the one-line field of that CONFIG column
// else the message that refuses it, naming the field
// by its caption in the settings window. SetConfigColumn applies it to every
// column it sets.
std::string OneLineFieldError(const std::string &column, const std::string &value);

// Empty when a path may enter PASTAS or ARQUIVOS (a line of at most 255
// characters of Windows-1252), else the message that refuses it.
std::string ListPathError(const std::string &path);

// Empty when the value may be stored in that CONFIG text column: one line
// (OneLineFieldError) of characters that exist in Windows-1252; else the
// message that refuses it, naming the field by its caption.
std::string StorableTextError(const std::string &column, const std::string &value);

// Column name and display text of every CONFIG column, in table order;
// passwords appear only as "(definida)" or "(vazia)".
std::vector<std::pair<std::string, std::string>> ConfigDisplay(const TConfigRow &row);

// Why a typed archive password cannot be stored (a control character, more
// than kArchivePasswordMaxBytes bytes of UTF-8), or an empty text.
inline constexpr std::size_t kArchivePasswordMaxBytes = 128;
std::string ArchivePasswordError(const std::string &password);

// Why the record's encryption cannot be on (msg::EncryptionNeedsPassword,
// msg::EncryptionWithoutRar), or an empty text.
std::string EncryptionError(const TConfigRow &row);

// The settings-protection check: passes when SENHA_PROT is blank, otherwise
// asks (ask() returns the typed text; the answer is taken in capitals) and
// passes only on the exact stored password.
bool ProtectionPasses(const TConfigRow &row, const std::function<std::string()> &ask);

// The same check for a question that cannot wait without blocking (the
// command line): first waits (sleep) what is left of the delay earned by
// earlier wrong guesses, then asks; a wrong answer (a blank one included)
// waits the delay it earns before false is returned, a right one resets it.
bool ProtectionPassesWithDelay(const TConfigRow &row, const std::function<std::string()> &ask,
                               WrongGuessDelay &delay,
                               const std::function<void(std::chrono::milliseconds)> &sleep);

} // namespace rz
