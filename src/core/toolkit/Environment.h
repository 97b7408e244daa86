#pragma once
// The program's environment: command-line switches, the user's documents
// folder, the start-at-login entry, digests, empty-value tests, file
// deletion and the trash.
#include "toolkit/DateTime.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace rz {

// An error whose text is meant for the user as it is: shown as a plain
// message, never logged as a failure of the program.
class EKVError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line's parameters, each lower-cased, joined by single spaces,
// with one space before and after. Set once by main().
void SetProgramParams(const std::vector<std::string> &params);
const std::string &ProgramParamsText();
// True when the lower-cased text occurs anywhere in the parameter text.
bool HasParam(std::string_view text);

// The switch record: each switch text ends with one space, so it matches a
// parameter equal to the switch or ending with it.
struct TInfoParametros {
    std::string Texto;
    bool Programacao = false; // "-p ", "/p ", "programacao "
    bool Debug = false;       // "-d ", "/d ", "debug "
    bool Config = false;      // "-config ", "/config "
    bool Auto = false;        // "-auto ", "/auto "
    bool Execute = false;     // "-execute ", "/execute "
};
TInfoParametros ReadParametros(const std::string &paramsText);
// The record of this process's parameters (filled from ProgramParamsText()).
const TInfoParametros &InfoParametros();

// The folder an XDG user-folder key (XDG_MUSIC_DIR, XDG_DOWNLOAD_DIR, …)
// names in $XDG_CONFIG_HOME/user-dirs.dirs, $HOME expanded, with a trailing
// "/". Empty when the key is missing, not absolute or the home folder itself.
std::string XdgUserFolder(const std::string &key);
// XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs ($HOME expanded), else
// ~/Documents; with a trailing "/". Empty when no home folder is known.
std::string UserDocumentsFolder();

// The start-at-login entry: an XDG autostart file
// $XDG_CONFIG_HOME/autostart/<name>.desktop whose Exec value is the data
// (QuotePath(exePath), then " " + parameters when given). Mode 0 sets it
// (written only when different) and returns the value read before; mode 1
// deletes it and returns ""; mode 2 returns the current value.
enum TStartupMode { smSet = 0, smDelete = 1, smRead = 2 };
std::string RunAtStartupEntry(const std::string &name, const std::string &exePath,
                              const std::string &parameters, int mode);

// MD5 of the text's bytes as 32 lower-case hexadecimal digits; "" on failure.
std::string Md5Hex(std::string_view text);
// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits; "" when the
// file cannot be read.
std::string Sha256FileHex(const std::string &path);

// Whether this user cannot replace the program's own files: root, or a
// program folder (ProgramFolder()) the user may not write to. Such a user
// updates through the vendor's installer, any other through the update script.
bool IsUserAdmin();

// Files found and files deleted by ClearTempInternetFiles, and the text that
// tells both counts when a report was asked for.
struct TClearedFiles {
    int found = 0;
    int deleted = 0;
    std::string report;
};
// The program keeps no browser cache of its own on Linux; what an update
// check leaves behind when it is interrupted is its control-file copies,
// TempFolder() + "UpdateApp*.ini". Deletes them and counts them; with report,
// the result's report reads "APAGAR ARQUIVOS DE INTERNET TEMPORÁRIOS:" with
// both counts, for the caller to show.
TClearedFiles ClearTempInternetFiles(bool report);

// A dynamically typed value: unassigned, null, integer, floating point,
// boolean, text or date-time.
struct TNullValue {};
using TVariant = std::variant<std::monostate, TNullValue, std::int64_t, double, bool, std::string, TDateTime>;
// True for unassigned and null, zero numbers and dates, false, blank texts.
bool IsEmptyValue(const TVariant &value);

// Moves a file to the freedesktop.org trash of the user; true on success.
bool MoveToRecycleBin(const std::string &path);
// Deletes (or moves to the trash) every file matching mask below folder.
// With askEach, ask(question) decides per file ("Excluir o arquivo \"…\"?");
// without an ask function no file is deleted then. Failures are not reported.
void DeleteFiles(const std::string &folder, const std::string &mask, bool askEach, bool toRecycleBin,
                 bool includeHidden, const std::function<bool(const std::string &)> &ask = {});

} // namespace rz
