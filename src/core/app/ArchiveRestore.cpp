/*
 * Unpacks zip archives into a folder and tests database dumps by really restoring them.
 * RestoreArchive selects entries by pattern, checks each name, opens the folder chain through
 * descriptors, writes to a temporary file and renames it. TestDatabaseDumps copies each dump to a
 * private folder, lets gbak build a database from it and counts the tables. Both read through
 * TZipReader, whose Copy returns an empty string on success and a reason otherwise, a convention
 * most helpers here share.
 */
#include "app/ArchiveRestore.h"

#include "engine/ArchiveCheck.h"
#include "settings/KVIConnection.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace rz {

namespace {

constexpr std::size_t kBuffer = 256 * 1024;

// Closes a descriptor when it goes.
class TFd {
public:
    explicit TFd(int fd = -1) : m_fd(fd) {}
    ~TFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    // The source is left with -1, so just one object closes the descriptor.
    TFd(TFd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    // Swapping hands the old descriptor to the temporary on the right, which closes it at the end
    // of the statement. "out = TFd()" relies on this to close a file early.
    TFd &operator=(TFd &&other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Owns the open archive. When opening failed, get() is null and Error() has the reason; the other
// methods need an open archive, so callers test get() first.
class TZipReader {
public:
    explicit TZipReader(const std::string &path) {
        int error = 0;
        m_za = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!m_za) {
            zip_error_t e;
            // For codes that come with a system error this call picks up errno, so it has to
            // follow zip_open without another system call in between.
            zip_error_init_with_code(&e, error);
            m_error = error == ZIP_ER_NOENT ? std::string("o arquivo não existe")
                      : error == ZIP_ER_NOZIP
                          ? std::string("o arquivo está truncado ou não é um arquivo zip")
                          : ZipReadErrorText(error, zip_error_system_type(&e) == ZIP_ET_SYS
                                                        ? zip_error_code_system(&e)
                                                        : 0);
            zip_error_fini(&e);
        }
    }
    ~TZipReader() {
        // Discard closes the archive without writing anything back to it.
        if (m_za) zip_discard(m_za);
    }
    TZipReader(const TZipReader &) = delete;
    TZipReader &operator=(const TZipReader &) = delete;
    zip_t *get() const { return m_za; }
    const std::string &Error() const { return m_error; }

    bool IsSymbolicLink(zip_uint64_t index) const { return FileType(index) == S_IFLNK; }
    // The Unix file type an entry records (0 when it records none).
    unsigned FileType(zip_uint64_t index) const {
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(m_za, index, 0, &opsys, &attributes) != 0) return 0;
        // Only entries made on Unix keep a file mode in the upper half of the attributes; for
        // others those bits would be misread as a type.
        if (opsys != ZIP_OPSYS_UNIX) return 0;
        // Attributes 0xA1FF0000 give 0xA1FF after the shift and 0xA000 after the mask, which is a
        // symbolic link.
        return (attributes >> 16) & S_IFMT;
    }

    // Streams an entry's data into fd; empty when the data was whole (CRC-32
    // and size as the central directory says), else the reason.
    std::string Copy(zip_uint64_t index, int fd, const std::function<bool(std::size_t)> &onBytes) {
        zip_file_t *file = zip_fopen_index(m_za, index, 0);
        if (!file) {
            zip_error_t *e = zip_get_error(m_za);
            return ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
        }
        std::unique_ptr<char[]> buffer(new char[kBuffer]);
        std::string reason;
        for (;;) {
            // The loop has to read until zero even when all bytes have arrived: libzip compares
            // the CRC-32 at the end of the data and reports a mismatch as a failed read.
            const zip_int64_t n = zip_fread(file, buffer.get(), kBuffer);
            if (n < 0) {
                // The error belongs to the open entry, so its text is made before zip_fclose
                // releases it.
                zip_error_t *e = zip_file_get_error(file);
                reason = ZipReadErrorText(zip_error_code_zip(e), zip_error_code_system(e));
                break;
            }
            if (n == 0) break;
            const char *p = buffer.get();
            std::size_t left = static_cast<std::size_t>(n);
            // One write may take only part of the data: of 262144 bytes it may accept 100000, and
            // the next turn continues with the other 162144. An interrupted call is simply
            // repeated.
            while (left > 0 && reason.empty()) {
                const ssize_t w = ::write(fd, p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) reason = "erro ao gravar: " + ErrnoText(errno);
                if (w > 0) p += w, left -= static_cast<std::size_t>(w);
            }
            if (!reason.empty()) break;
            // Called after the block is written, so the caller counts only bytes that reached the
            // file. Returning false stops the copy with the word "cancelado", which RestoreArchive
            // compares literally.
            if (onBytes && !onBytes(static_cast<std::size_t>(n))) {
                reason = "cancelado";
                break;
            }
        }
        zip_fclose(file);
        return reason;
    }

private:
    zip_t *m_za = nullptr;
    std::string m_error;
};

// Empty steps and "." are dropped, so "a//b/./c/" gives a, b, c. A ".." is kept, because
// UnsafeEntryReason has to find it here.
std::vector<std::string> Steps(const std::string &name) {
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string step = name.substr(start, end - start);
        if (!step.empty() && step != ".") steps.push_back(step);
        start = end + 1;
    }
    return steps;
}

// Opens (creating when missing) the folder chain below root, never through
// a link. Gives the descriptor of the last folder, or -1 with the reason.
TFd OpenFolderChain(int root, const std::vector<std::string> &steps, std::size_t count, std::string &reason) {
    // A duplicate, so that the caller keeps root while this function closes each level as it moves
    // down. A count of zero gives back root's own folder.
    TFd current(::dup(root));
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += (path.empty() ? "" : "/") + steps[i];
        // One step at a time from the parent's descriptor: the no-follow flag covers only the last
        // part of a path, so a link in the middle of a longer path would be followed.
        int fd = ::openat(current.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // Another process may create the folder between the two calls. That is accepted, and
            // the second open then finds out whether it is really a folder.
            if (::mkdirat(current.get(), steps[i].c_str(), 0700) != 0 && errno != EEXIST) {
                reason = "não foi possível criar a pasta " + path + ": " + ErrnoText(errno);
                return TFd();
            }
            fd = ::openat(current.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            reason = errno == ELOOP || errno == ENOTDIR
                         ? "\"" + path + "\" já existe no destino e não é uma pasta (um link não é seguido)"
                         : "não foi possível abrir a pasta " + path + ": " + ErrnoText(errno);
            return TFd();
        }
        // The child is open by now, so the parent's descriptor can be closed by this assignment.
        current = TFd(fd);
    }
    return current;
}

// Makes a name fit for one line of output: "a\nb" becomes "a?b". The cast keeps the bytes of UTF-8
// letters, which would be negative, and so below 0x20, where char is signed.
std::string Shown(const std::string &name) {
    std::string text = name;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

} // namespace

// An empty result means the name is accepted. RestoreArchive depends on the refusal of empty names
// when it looks at the last character.
std::string UnsafeEntryReason(const std::string &name, bool symbolicLink) {
    if (symbolicLink) return "é um link simbólico";
    if (name.empty()) return "nome vazio";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "o nome contém um caractere de controle (quebra de linha, tabulação ou outro)";
    if (name.front() == '/') return "nome absoluto";
    // Whole steps are compared, so "a..b" passes while "a/../b" is refused.
    for (const std::string &step : Steps(name))
        if (step == "..") return "o nome contém um passo \"..\", que sairia da pasta de destino";
    return {};
}

bool EntryMatchesPattern(const std::string &pattern, const std::string &name) {
    if (pattern.empty()) return true;
    // Without flags a star also matches a slash, so "*.txt" selects "docs/a.txt".
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    // A plain folder name selects everything below it: "docs" and "docs/" both take "docs/a.txt",
    // but not "docs2/a.txt", because the character after the prefix has to be a slash. A pattern
    // of slashes alone ends up empty here and selects nothing.
    std::string folder = pattern;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return !folder.empty() && name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
           name[folder.size()] == '/';
}

// The error field is set only when the restore cannot start at all. Trouble with a single entry is
// counted and told through onEntry, and the next entries still run.
TRestoreResult RestoreArchive(const std::string &archive, const std::string &folder,
                              const TRestoreOptions &options) {
    TRestoreResult result;
    TZipReader zip(archive);
    if (!zip.get()) {
        result.error = "O backup " + archive + " não pode ser lido: " + zip.Error();
        return result;
    }
    std::string reason;
    if (!ForceDirectories(folder, &reason)) {
        result.error = "A pasta de destino " + folder + " não pode ser criada: " + reason;
        return result;
    }
    // Every entry is opened relative to this descriptor, so all of them land in the same folder
    // even if its path is renamed meanwhile. A link given as the destination itself is followed,
    // unlike links below it.
    TFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        result.error = "A pasta de destino " + folder + " não pode ser aberta: " + ErrnoText(errno);
        return result;
    }

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::vector<zip_uint64_t> selected;
    // The first pass adds up the sizes so that progress can be measured in bytes. An entry that
    // records no size adds nothing to the total.
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name || !EntryMatchesPattern(options.only, name)) continue;
        selected.push_back(static_cast<zip_uint64_t>(i));
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE))
            total += st.size;
    }
    if (options.progress) {
        options.progress->SetMax(100);
        options.progress->SetPosition(0);
    }
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    std::uint64_t done = 0;
    // Copy calls this after each block. With 400 bytes in total, 100 done shows 25 percent; a
    // total of zero leaves the bar alone instead of dividing by it. The result tells Copy whether
    // to go on.
    auto onBytes = [&](std::size_t n) {
        done += n;
        result.bytes += static_cast<std::int64_t>(n);
        if (options.progress && total > 0)
            options.progress->SetPosition(static_cast<int>(done * 100 / total));
        if (options.pump) options.pump();
        return !cancelled();
    };
    // Together with the process number it gives each temporary file of this run its own name.
    unsigned serial = 0;

    for (zip_uint64_t index : selected) {
        if (cancelled()) {
            result.cancelled = true;
            break;
        }
        zip_stat_t st;
        TRestoredEntry entry;
        const bool described = zip_stat_index(zip.get(), index, ZIP_FL_ENC_GUESS, &st) == 0;
        const char *name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
        entry.name = described ? st.name : name ? name : "";
        // Outcome, counter and callback are handled in one place so that they agree. Each branch
        // that calls it leaves the current turn, so an entry is counted once.
        auto finish = [&](TRestoreOutcome outcome, std::string why) {
            entry.outcome = outcome;
            entry.reason = std::move(why);
            switch (outcome) {
            case TRestoreOutcome::Restored:
                ++result.restored;
                break;
            case TRestoreOutcome::Kept:
                ++result.kept;
                break;
            case TRestoreOutcome::Refused:
                ++result.refused;
                break;
            case TRestoreOutcome::Failed:
                ++result.failed;
                break;
            }
            if (options.onEntry) options.onEntry(entry);
        };

        // Comes before any use of st, which is filled only when the entry could be read.
        if (!described) {
            finish(TRestoreOutcome::Failed, "a entrada do diretório central é ilegível");
            continue;
        }
        const unsigned type = zip.FileType(index);
        std::string unsafe = UnsafeEntryReason(entry.name, type == S_IFLNK);
        // A type of zero means that none was recorded and is taken as an ordinary file; devices,
        // pipes and sockets are refused.
        if (unsafe.empty() && type != 0 && type != S_IFREG && type != S_IFDIR)
            unsafe = "não é um arquivo comum";
        if (!unsafe.empty()) {
            finish(TRestoreOutcome::Refused, unsafe);
            continue;
        }
        const bool isFolder = entry.name.back() == '/';
        const std::vector<std::string> steps = Steps(entry.name);
        if (steps.empty()) continue; // "./": the folder itself
        // "a/b/c.txt" opens two folders and leaves c.txt as the file name; "a/b/" opens both of
        // its steps. The check for an empty list above keeps the subtraction from wrapping around.
        TFd parent = OpenFolderChain(root.get(), steps, isFolder ? steps.size() : steps.size() - 1, reason);
        if (parent.get() < 0) {
            finish(TRestoreOutcome::Failed, reason);
            continue;
        }
        // Opening the chain has already created the folder, so nothing is left to write.
        if (isFolder) {
            finish(TRestoreOutcome::Restored, "");
            continue;
        }
        const std::string &leaf = steps.back();
        struct stat existing {};
        // A link at this place is examined itself, not its target, so even a dangling link counts
        // as existing.
        const bool exists = ::fstatat(parent.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && !options.overwrite) {
            finish(TRestoreOutcome::Kept, "já existe no destino (use --overwrite para substituir)");
            continue;
        }
        // Looked at before unpacking, because a file cannot be renamed over a folder and the
        // copied data would be thrown away.
        if (exists && S_ISDIR(existing.st_mode)) {
            finish(TRestoreOutcome::Failed, "existe uma pasta com esse nome no destino");
            continue;
        }

        // Written whole under a temporary name, then named.
        const std::string temp =
            ".rz-restauro-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        // Created in the destination folder itself, so the rename stays within one file system and
        // replaces the name in one step. The exclusive flag refuses a name that is already taken.
        TFd out(
            ::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            finish(TRestoreOutcome::Failed, "não foi possível criar o arquivo: " + ErrnoText(errno));
            continue;
        }
        std::string why = zip.Copy(index, out.get(), onBytes);
        // Set after the last write, which would otherwise move the time forward again. A failure
        // to set it does not fail the entry.
        if (why.empty() && (st.valid & ZIP_STAT_MTIME)) {
            const struct timespec times[2] = {{st.mtime, 0}, {st.mtime, 0}};
            ::futimens(out.get(), times);
        }
        // The data goes to disk before the file gets its name, so a power cut should not leave a
        // half-written file under the final name.
        if (why.empty() && ::fsync(out.get()) != 0) why = "erro ao gravar: " + ErrnoText(errno);
        out = TFd();
        if (why.empty()) {
            // The earlier existence check can be outdated by now. This flag makes the rename
            // itself fail with EEXIST if a file appeared in between, and that file is kept.
            const unsigned flags = options.overwrite ? 0 : RENAME_NOREPLACE;
            if (::renameat2(parent.get(), temp.c_str(), parent.get(), leaf.c_str(), flags) != 0)
                why = errno == EEXIST ? "já existe no destino (use --overwrite para substituir)"
                                      : "não foi possível dar o nome ao arquivo: " + ErrnoText(errno);
        }
        // Every failure after the temporary file was created passes through here, so no partial
        // file stays behind.
        if (!why.empty()) {
            ::unlinkat(parent.get(), temp.c_str(), 0);
            // The interrupted entry is neither counted nor reported; entries finished before it
            // stay in place.
            if (why == "cancelado") {
                result.cancelled = true;
                break;
            }
            // The outcome is read from the beginning of the text, so the message for EEXIST above
            // must keep starting with these words.
            finish(why.rfind("já existe", 0) == 0 ? TRestoreOutcome::Kept : TRestoreOutcome::Failed, why);
            continue;
        }
        finish(TRestoreOutcome::Restored, "");
    }
    // Needed when the bytes never reached the total, for example with empty or skipped entries. A
    // cancelled run keeps the position it had.
    if (options.progress && !result.cancelled) options.progress->SetPosition(100);
    return result;
}

namespace {

// Removes a private temporary folder and everything in it when it goes.
class TPrivateFolder {
public:
    TPrivateFolder() {
        std::string pattern = TempFolder() + "rz-teste-restauro-XXXXXX";
        // mkdtemp puts the real name into the string itself, so the path is taken only after it
        // succeeds. An empty path tells the caller that no folder was made, and the destructor
        // then removes nothing.
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TPrivateFolder() {
        // With an error code remove_all reports trouble here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TPrivateFolder(const TPrivateFolder &) = delete;
    TPrivateFolder &operator=(const TPrivateFolder &) = delete;
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

// An output file that does not exist or cannot be read counts as empty; the exit code and the
// database file are still checked.
std::string ReadIfExists(const std::string &path) {
    try {
        return FileExists(path) ? ReadFileBytes(path) : std::string();
    } catch (const EInOutError &) {
        return {};
    }
}

// The lines gbak marks as errors, joined; empty when there are none.
std::string GbakErrors(const std::string &text) {
    std::string errors;
    // Line ends are made uniform first so that one split serves both kinds. Two marked lines come
    // out as one text with " / " between them.
    for (const std::string &line : SplitText(ReplaceAll(text, "\r\n", "\n"), "\n")) {
        const std::string t = Trim(line);
        if (ContainsText(t, "ERROR:") || ContainsText(t, "Exiting before completion due to errors"))
            errors += (errors.empty() ? "" : " / ") + t;
    }
    return errors;
}

// Runs in fixed stages: find the tool, unpack the dump, restore it, open the result. Each failure
// writes a reason and returns; restorable is set only after the last stage.
void TestOneDump(TZipReader &zip, zip_uint64_t index, TDumpTest &test, const std::string &programFolder,
                 const EventPump &pump) {
    // The extension picks the gbak program: ".bak" uses the one in fire, and ".fbk", the other
    // kind the caller lets through, the one in fire25.
    const bool v3 = FileExtLower(test.entry) == ".bak";
    const std::string tool = WithTrailingBackslash(programFolder) + (v3 ? "fire/gbak" : "fire25/gbak");
    if (!FileExists(tool)) {
        test.reason = "programa gbak não encontrado: " + tool;
        return;
    }
    // Declared before the files are made, so every return from here on also removes the dump, the
    // database and the logs.
    TPrivateFolder work;
    if (work.Path().empty()) {
        test.reason =
            "não foi possível criar uma pasta temporária em " + TempFolder() + ": " + ErrnoText(errno);
        return;
    }
    const std::string dump = work.Path() + (v3 ? "/copia.bak" : "/copia.fbk");
    const std::string database = work.Path() + "/TESTE.FDB";
    const std::string log = work.Path() + "/gbak.log";
    {
        // The block closes the dump before gbak opens it. Copy also compares the checksum, so
        // damage in the archive is told apart from a dump that gbak rejects.
        TFd out(::open(dump.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // The callback keeps the caller's events running and returns true throughout, so this copy
        // cannot be cancelled.
        std::string why = out.get() < 0 ? ErrnoText(errno) : zip.Copy(index, out.get(), [&](std::size_t) {
            if (pump) pump();
            return true;
        });
        if (!why.empty()) {
            test.reason = "a cópia do banco está danificada no backup: " + why;
            return;
        }
    }
    // The embedded engine restores into a file of this folder: no server
    // and no password are involved.
    EnsurePrivateFirebirdLock();
    // A truncated dump makes gbak ask for the next volume: its input is
    // empty, so it gives up ("Backup incomplete") with a non-zero exit code.
    TRunOptions run;
    run.stdoutFile = work.Path() + "/gbak.out";
    run.stderrFile = work.Path() + "/gbak.err";
    run.pump = pump;
    const bool ok = RunAndWait({tool, "-c", "-v", "-user", "SYSDBA", dump, database, "-y", log}, &run) &&
                    run.exitCode == 0;
    // The log and both output streams are searched together, as an error line may turn up in any
    // one of them.
    const std::string errors = GbakErrors(ReadIfExists(log) + "\n" + ReadIfExists(run.stdoutFile) + "\n" +
                                          ReadIfExists(run.stderrFile));
    // Each test covers a case the others can miss: an exit code of zero with error lines in the
    // text, or a quiet run that left no database. The text of the errors is preferred over the
    // bare code.
    if (!ok || !errors.empty() || !FileExists(database)) {
        test.reason = errors.empty()
                          ? "o gbak terminou com erro (código " + std::to_string(run.exitCode) + ")"
                          : errors;
        return;
    }
    try {
        TKVIConnection connection;
        connection.Database = database;
        connection.Connect();
        // Counts the user's tables: a null system flag is read as 0, and relations with view code
        // are left out. A database with 5 tables and 2 views gives 5.
        test.tables =
            AsInt(connection.QueryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                        "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"));
        connection.Disconnect();
        // Stands last, so an exception while connecting, counting or disconnecting leaves a reason
        // and no success.
        test.restorable = true;
    } catch (const std::exception &e) {
        test.reason = std::string("o banco restaurado não abre: ") + e.what();
    }
}

} // namespace

// An empty list with no error text means that the archive was readable but held no dump. A dump
// that fails its test is still in the list, with its reason.
std::vector<TDumpTest> TestDatabaseDumps(const std::string &archive, const std::string &programFolder,
                                         std::string &error, const EventPump &pump,
                                         const std::function<void(const std::string &entry)> &onStart,
                                         const std::function<void(const TDumpTest &)> &onTested) {
    std::vector<TDumpTest> tests;
    TZipReader zip(archive);
    if (!zip.get()) {
        error = "O backup " + archive + " não pode ser lido: " + zip.Error();
        return tests;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        // Here a star does not match a slash, unlike in EntryMatchesPattern: "BD/x.bak" is tested
        // and "BD/old/x.bak" is not.
        if (!name || (::fnmatch("BD/*.bak", name, FNM_PATHNAME) != 0 &&
                      ::fnmatch("BD/*.fbk", name, FNM_PATHNAME) != 0))
            continue;
        TDumpTest test;
        // The cleaned name is for display and for the extension; the data is read by index, so
        // replaced characters cannot lead to another entry.
        test.entry = Shown(name);
        if (onStart) onStart(test.entry);
        if (zip.IsSymbolicLink(static_cast<zip_uint64_t>(i)))
            test.reason = "é um link simbólico";
        else
            TestOneDump(zip, static_cast<zip_uint64_t>(i), test, programFolder, pump);
        // Reported before the move below, which may empty the object.
        if (onTested) onTested(test);
        tests.push_back(std::move(test));
    }
    return tests;
}

} // namespace rz
