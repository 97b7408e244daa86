#pragma once
// Ini files kept in memory: loaded whole when opened, written back whole.
//
// On disk the file is Windows-1252 with CR LF line ends; in memory texts are
// UTF-8. When written, sections come sorted by name (unless SortSections is
// off), each as "[name]", its lines "key=value" in stored order, then one
// empty line. Keys and section names are matched without regard to case.
// When read, blank lines, lines beginning with ";" and lines before the first
// section are dropped; a key runs up to the first "=", and key and value lose
// their outer spaces. The file is replaced through a temporary name (written,
// flushed to the disk, renamed, and the folder flushed), so a crash at any
// moment leaves either the old or the new file.
//
// A write-through file (the program's ROZoruza.ini) writes itself back after
// every change that alters it, so that nothing set is lost when the process
// dies; a TDeferredWrites makes several changes one write.
#include "toolkit/DateTime.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rz {

class TIniFile {
public:
    // A file name without a folder is placed in ProgramFolder(). A missing or
    // unreadable file gives an empty ini.
    explicit TIniFile(const std::string &fileName);

    const std::string &FileName() const { return m_fileName; }
    bool SortSections = true;

    // Every change that alters the file is written back at once, unless a
    // TDeferredWrites of this file is open. A write that fails is reported
    // on standard error (the changing call does not raise: a program folder
    // the user cannot write must not stop the program) and the change stays
    // pending for the next write.
    void SetWriteThrough(bool on);
    bool WriteThrough() const;
    // Changes not yet written back.
    bool HasUnsavedChanges() const;

    // Holds back the writes of a write-through file, and keeps other threads
    // out of it, while several changes are made: they reach the disk together
    // in one write, by Write() (which throws EInOutError, for a caller that
    // must tell the user) or, when Write() was not called, by the destructor
    // (which reports a failure on standard error).
    class TDeferredWrites {
    public:
        explicit TDeferredWrites(TIniFile &ini);
        ~TDeferredWrites();
        TDeferredWrites(const TDeferredWrites &) = delete;
        TDeferredWrites &operator=(const TDeferredWrites &) = delete;
        void Write();

    private:
        void End(bool raise);
        TIniFile &m_ini;
        bool m_open = true;
    };

    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &fallback = "") const;
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    // Integers in decimal; a missing or non-numeric value gives the fallback.
    std::int64_t ReadInteger(const std::string &section, const std::string &key, std::int64_t fallback) const;
    void WriteInteger(const std::string &section, const std::string &key, std::int64_t value);
    // Written as 1 or 0; any non-zero number reads as true.
    bool ReadBool(const std::string &section, const std::string &key, bool fallback) const;
    void WriteBool(const std::string &section, const std::string &key, bool value);
    // "dd/mm/yyyy hh:mm:ss" (the time may be missing); an unreadable value gives the fallback.
    TDateTime ReadDateTime(const std::string &section, const std::string &key, TDateTime fallback) const;
    void WriteDateTime(const std::string &section, const std::string &key, TDateTime value);

    bool SectionExists(const std::string &section) const;
    bool ValueExists(const std::string &section, const std::string &key) const;
    std::vector<std::string> ReadSections() const;                          // in stored order
    std::vector<std::string> ReadSection(const std::string &section) const; // key names
    void EraseSection(const std::string &section);
    void DeleteKey(const std::string &section, const std::string &key);
    void Clear();

    // The whole file as it would be written (UTF-8).
    std::string Text() const;
    // Writes the file back whole; throws EInOutError when it cannot.
    void UpdateFile() const;
    // Re-reads the file from disk, dropping unsaved changes.
    void Reload();

private:
    struct TLine {
        std::string key; // empty with isPair false: a line kept as it was
        std::string value;
        bool isPair = true;
    };
    struct TSection {
        std::string name;
        std::vector<TLine> lines;
    };
    TSection *FindSection(const std::string &name);
    const TSection *FindSection(const std::string &name) const;
    TSection &AddSection(const std::string &name);
    void RebuildSectionIndex();
    const TLine *FindLine(const std::string &section, const std::string &key) const;
    void Parse(const std::string &utf8);
    // After a change that altered the contents.
    void Changed();
    void WriteBackIfDue(bool raise);

    // The program's shared file is used by the window and by the run's
    // worker thread: every public operation holds this lock.
    mutable std::recursive_mutex m_mutex;
    std::string m_fileName;
    std::vector<TSection> m_sections; // in stored order
    // Position in m_sections of each section, by its name folded to lower
    // case, so that a lookup does not walk every section.
    std::unordered_map<std::string, std::size_t> m_sectionIndex;
    bool m_writeThrough = false;
    mutable bool m_unsaved = false;
    int m_deferred = 0; // open TDeferredWrites
};

// Reads the fixed date-time text of ini files; false when unreadable.
bool TryParseDateTimeText(const std::string &text, TDateTime &value);

// The program's shared ini file, ProgramFolder() + "ROZoruza.ini": opened on
// the first call, write-through (every change is on the disk when the call
// that made it returns).
TIniFile &ProgramIni();
// Writes back what ProgramIni still holds unwritten (a write that failed) and
// releases it; the next ProgramIni() opens it again (after a change of
// program folder, the new folder's file). Also run at normal process exit.
// Errors are written to standard error, never raised.
void ReleaseProgramIni();

} // namespace rz
