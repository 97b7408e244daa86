/*
 * Gathers what the program needs from its user environment: start parameters, XDG folders, the
 * autostart entry, file digests, temporary-file cleanup and the desktop trash. Parameters are kept
 * as one lower-case text, set by SetProgramParams and searched by HasParam and ReadParametros, so
 * they must be set before either is asked. The folder functions build on ConfigHome and DataHome,
 * which also locate the autostart entry and the trash. Many failures come back as an empty text or
 * false rather than as an exception.
 */
#include "toolkit/Environment.h"

#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rz {

namespace {
std::mutex g_paramsMutex;
// Two spaces, the same text SetProgramParams builds for an empty list.
std::string g_paramsText = "  ";

std::string ConfigHome() {
    const char *v = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts; an unset, empty or relative value falls through to the default
    // below the home folder.
    if (v && *v == '/') return v;
    return HomeFolder() + "/.config";
}

std::string DataHome() {
    const char *v = std::getenv("XDG_DATA_HOME");
    if (v && *v == '/') return v;
    return HomeFolder() + "/.local/share";
}

// The Exec line of a desktop entry, as the data of the entry.
std::string ReadExec(const std::string &file) {
    if (!FileExists(file)) return "";
    std::string text;
    try {
        text = ReadFileBytes(file);
    } catch (const EInOutError &) {
        return "";
    }
    // Carriage returns are dropped first, so an entry saved with CR LF line ends still compares
    // equal in RunAtStartupEntry. The first matching line wins.
    for (const auto &line : SplitText(ReplaceAll(text, "\r", ""), "\n"))
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return "";
}

// Percent-encodes a path for a .trashinfo file.
std::string UriPath(const std::string &path) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char shifted right would index outside the digit
    // table. The two UTF-8 bytes of "ç" become %C3%A7, and slashes stay as they are.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

void SetProgramParams(const std::vector<std::string> &params) {
    // Every parameter ends up with a space on both sides: "-Auto" and "X" give " -auto x ". The
    // switch searches depend on that trailing space.
    std::string text = " ";
    for (const auto &p : params)
        text += LowerCase(p) + " ";
    if (params.empty()) text += " ";
    std::lock_guard lock(g_paramsMutex);
    g_paramsText = text;
}

const std::string &ProgramParamsText() {
    std::lock_guard lock(g_paramsMutex);
    return g_paramsText;
}

// A plain substring search: a text passed without spaces around it also matches inside a longer
// parameter.
bool HasParam(std::string_view text) {
    return ProgramParamsText().find(LowerCase(text)) != std::string::npos;
}

// Expects the lower-case, space-terminated form SetProgramParams produces; upper-case switches
// would not be found.
TInfoParametros ReadParametros(const std::string &paramsText) {
    TInfoParametros info;
    info.Texto = paramsText;
    auto any = [&](std::initializer_list<const char *> switches) {
        for (const char *s : switches)
            if (paramsText.find(s) != std::string::npos) return true;
        return false;
    };
    info.Programacao = any({"-p ", "/p ", "programacao "});
    // The space in "-d " keeps it from matching the start of a longer switch. "-debug " is still
    // recognised, through "debug ", because the start of a word is not checked.
    info.Debug = any({"-d ", "/d ", "debug "});
    info.Config = any({"-config ", "/config "});
    info.Auto = any({"-auto ", "/auto "});
    info.Execute = any({"-execute ", "/execute "});
    return info;
}

const TInfoParametros &InfoParametros() {
    // One object per thread: the reference stays valid, but the next call on the same thread
    // overwrites what it refers to.
    static thread_local TInfoParametros info;
    info = ReadParametros(ProgramParamsText());
    return info;
}

std::string XdgUserFolder(const std::string &key) {
    const std::string home = HomeFolder();
    const std::string dirs = ConfigHome() + "/user-dirs.dirs";
    if (!FileExists(dirs)) return "";
    std::string folder;
    try {
        const std::string prefix = key + "=";
        // The loop does not stop at a match, so the last usable line for the key decides. Comment
        // lines start with "#" and fail the prefix test.
        for (const auto &raw : SplitText(ReplaceAll(ReadFileBytes(dirs), "\r", ""), "\n")) {
            const std::string line = Trim(raw);
            if (line.rfind(prefix, 0) != 0) continue;
            std::string value = line.substr(prefix.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // The file writes folders relative to the home folder as "$HOME/..."; after the
            // replacement only absolute paths are accepted.
            value = ReplaceAll(value, "$HOME", home);
            // A folder set to the home folder itself means "not used".
            if (!value.empty() && value.front() == '/' && TrimRight(value) != TrimRight(home) &&
                TrimRight(value) != home + "/")
                folder = value;
        }
    } catch (const EInOutError &) {
        return "";
    }
    return folder.empty() ? "" : WithTrailingBackslash(folder);
}

std::string UserDocumentsFolder() {
    std::string folder = XdgUserFolder("XDG_DOCUMENTS_DIR");
    if (!folder.empty()) return folder;
    const std::string home = HomeFolder();
    if (IsBlank(home)) return "";
    return WithTrailingBackslash(home + "/Documents");
}

// Returns the command found before the call, also when it writes a new one; after smDelete it
// returns an empty text. Any mode other than smRead and smDelete writes.
std::string RunAtStartupEntry(const std::string &name, const std::string &exePath,
                              const std::string &parameters, int mode) {
    const std::string file = ConfigHome() + "/autostart/" + name + ".desktop";
    const std::string current = ReadExec(file);
    if (mode == smRead) return current;
    if (mode == smDelete) {
        DeleteFileIfExists(file);
        return "";
    }
    std::string wanted = QuotePath(exePath);
    if (!parameters.empty()) wanted += " " + parameters;
    wanted = Trim(wanted);
    // An entry whose command is already right is left alone, so the file is not rewritten at every
    // call.
    if (wanted != current) {
        const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + wanted +
                                 "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
        WriteFileAtomic(file, text, 0644);
    }
    return current;
}

namespace {

// Bytes as lower-case hexadecimal digits, two per byte.
std::string HexText(const unsigned char *bytes, unsigned length) {
    static const char *hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

} // namespace

// Gives 32 hexadecimal digits. Empty input has a digest too, so an empty result means that hashing
// failed.
std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
        return "";
    return HexText(digest, length);
}

std::string Sha256FileHex(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return "";
    // Frees the context on every return; if it could not be allocated, ok is false, the loop is
    // skipped and the final check returns before using it.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n > 0) ok = EVP_DigestUpdate(context.get(), buffer.data(), n) == 1;
        // A short read means the end of the file or an error, and ferror tells which. A file whose
        // size is an exact multiple of the buffer takes one more read of 0 bytes.
        if (n < buffer.size()) {
            ok = ok && !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) return "";
    return HexText(digest, length);
}

bool IsUserAdmin() {
    if (::geteuid() == 0) return true;
    return ::access(ProgramFolder().c_str(), W_OK) != 0;
}

TClearedFiles ClearTempInternetFiles(bool report) {
    TClearedFiles counts;
    std::vector<std::string> list;
    ListFiles(TempFolder(), "UpdateApp*.ini", list, false, true);
    for (const auto &file : list) {
        ++counts.found;
        // A file that cannot be removed is skipped without an error and shows only as a gap
        // between found and deleted.
        if (::unlink(file.c_str()) == 0) ++counts.deleted;
    }
    if (report)
        counts.report = "APAGAR ARQUIVOS DE INTERNET TEMPORÁRIOS:\r\n\r\nArquivos encontrados: " +
                        std::to_string(counts.found) + "\r\n" +
                        "Arquivos apagados: " + std::to_string(counts.deleted);
    return counts;
}

// Empty depends on the type held: no value or null, zero, false, a blank text, or the default
// moment, which is the Unix epoch.
bool IsEmptyValue(const TVariant &value) {
    return std::visit(
        [](const auto &v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TNullValue>)
                return true;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return v == 0;
            else if constexpr (std::is_same_v<T, bool>)
                return !v;
            else if constexpr (std::is_same_v<T, std::string>)
                return IsBlank(v);
            else
                return v == TDateTime{};
        },
        value);
}

// Follows the desktop trash layout: the item goes to files and a record of its origin and deletion
// time to info, both under the same name. False means the move did not complete.
bool MoveToRecycleBin(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path source = fs::absolute(path, ec);
    // symlink_status looks at the link itself, so a link whose target is gone can still be moved.
    if (ec || !fs::exists(fs::symlink_status(source, ec))) return false;
    const fs::path trash = fs::path(DataHome()) / "Trash";
    // Errors are not examined here: without the info folder the fopen below fails and the function
    // returns false.
    fs::create_directories(trash / "files", ec);
    fs::create_directories(trash / "info", ec);
    ::chmod(trash.c_str(), 0700);
    const std::string base = source.filename().string();
    for (int n = 1; n < 10000; ++n) {
        // A second "a.txt" is stored as "a.txt.2", a third as "a.txt.3", up to 9999 tries.
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        FILE *f = std::fopen(info.c_str(), "wx"); // claims the name
        if (!f) {
            if (errno == EEXIST) continue;
            return false;
        }
        const std::string text = "[Trash Info]\nPath=" + UriPath(source.string()) +
                                 "\nDeletionDate=" + FormatDateTime("yyyy-mm-ddThh:nn:ss", Now()) + "\n";
        const bool written = std::fputs(text.c_str(), f) >= 0;
        std::fclose(f);
        const fs::path target = trash / "files" / name;
        // rename would silently replace an existing file, so an item already stored under this
        // name without an info record ends the attempt.
        if (written && !fs::exists(fs::symlink_status(target, ec))) {
            fs::rename(source, target, ec);
            if (ec == std::errc::cross_device_link) { // another file system: copy, then delete
                ec.clear();
                fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
                // The source goes only after the whole copy succeeded, so a failed copy leaves it
                // in place.
                if (!ec) fs::remove_all(source, ec);
            }
            if (!ec) return true;
        }
        // A failed attempt withdraws its info file, which would otherwise list an item that was
        // not moved.
        fs::remove(info, ec);
        return false;
    }
    return false;
}

void DeleteFiles(const std::string &folder, const std::string &mask, bool askEach, bool toRecycleBin,
                 bool includeHidden, const std::function<bool(const std::string &)> &ask) {
    // The list is complete before the first file goes, so deleting cannot disturb the search.
    std::vector<std::string> files;
    ListFiles(folder, mask, files, true, includeHidden);
    for (const auto &file : files) {
        // With askEach set but no ask function, nothing is deleted.
        if (askEach && !(ask && ask("Excluir o arquivo \"" + file + "\"?"))) continue;
        ::chmod(file.c_str(), 0644);
        // A file that cannot be moved to the trash is not unlinked instead; it stays, and the loop
        // goes on.
        if (toRecycleBin)
            MoveToRecycleBin(file);
        else
            ::unlink(file.c_str());
    }
}

} // namespace rz
