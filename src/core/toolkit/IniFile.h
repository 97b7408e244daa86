#pragma once
// Ini files kept in memory: loaded whole when opened, written back whole.
//
// On disk the file is Windows-1252 with CR LF line ends; in memory texts are
// UTF-8. When written, sections come sorted by name (unless SortSections is
// off), each as "[name]", its lines "key=value" in stored order, then one
// empty line. Keys and section names are matched without regard to case.
// When read, blank lines, lines beginning with ";" and lines before the first
// section are dropped; a key runs up to the first "=", and key and value lose
// their outer spaces. The file is replaced through a temporary name, so a
// crash never leaves half a file.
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

    // The program's shared file is used by the window and by the run's
    // worker thread: every public operation holds this lock.
    mutable std::recursive_mutex m_mutex;
    std::string m_fileName;
    std::vector<TSection> m_sections; // in stored order
    // Position in m_sections of each section, by its name folded to lower
    // case, so that a lookup does not walk every section.
    std::unordered_map<std::string, std::size_t> m_sectionIndex;
};

// Reads the fixed date-time text of ini files; false when unreadable.
bool TryParseDateTimeText(const std::string &text, TDateTime &value);

// The program's shared ini file, ProgramFolder() + "ROZoruza.ini": opened on
// the first call, written back by ReleaseProgramIni() (also run at normal
// process exit). Changes made since start are lost when the process dies.
TIniFile &ProgramIni();
// Writes ProgramIni back and releases it; the next ProgramIni() opens it
// again (after a change of program folder, the new folder's file). Errors
// are written to standard error, never raised.
void ReleaseProgramIni();

} // namespace rz
