/*
 * Keeps an INI file in memory as sections of lines, with an index from folded section name to
 * position, and writes it back whole. Loading converts Windows-1252 to UTF-8 and parses it; saving
 * renders the text, converts it back and replaces the file atomically. A change marks the object
 * unsaved and, with write-through on and no deferral open, saves it at once; a failed save stays
 * pending. The mutex must be recursive, because locked methods call one another. One process-wide
 * instance is made on first use and released at exit.
 */
#include "toolkit/IniFile.h"

#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace rz {

namespace {

// Section order when sorted: as the eye reads a list, ignoring case and
// accents, punctuation before digits and digits before letters.
int SortRank(unsigned char c) {
    // Raw codes would put "_" (95) after "A" (65); adding 1000 ranks "A" at 1065, after all ASCII
    // punctuation, while digits still precede letters.
    return std::isalnum(c) ? 1000 + c : c;
}

std::string SortKey(const std::string &name) {
    return RemoveAccents(UpperCase(name));
}

bool SortKeyLess(const std::string &ka, const std::string &kb) {
    return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end(), [](char x, char y) {
        return SortRank(static_cast<unsigned char>(x)) < SortRank(static_cast<unsigned char>(y));
    });
}

// A name folded to lower case: names that SameName matches fold to the same text.
std::string NameKey(const std::string &name) {
    std::string key = name;
    for (char &c : key) {
        const auto u = static_cast<unsigned char>(c);
        // A UTF-8 letter beyond ASCII spans several bytes, so folding byte by byte would not work;
        // the whole original name goes to LowerCase instead.
        if (u >= 0x80) return LowerCase(name);
        c = static_cast<char>(std::tolower(u));
    }
    return key;
}

// Names compared without regard to case; plain ASCII names without building copies.
bool SameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80 || y >= 0x80) return SameText(a, b);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// A bare name is placed in the program's folder; a name with a slash is used as given.
std::string ResolveFileName(const std::string &fileName) {
    if (fileName.find('/') != std::string::npos) return fileName;
    return ProgramFolder() + fileName;
}

} // namespace

TIniFile::TIniFile(const std::string &fileName) : m_fileName(ResolveFileName(fileName)) {
    Reload();
}

// Switching this on saves nothing by itself; pending changes go out with the next change or the
// end of a deferral.
void TIniFile::SetWriteThrough(bool on) {
    std::lock_guard lock(m_mutex);
    m_writeThrough = on;
}

bool TIniFile::WriteThrough() const {
    std::lock_guard lock(m_mutex);
    return m_writeThrough;
}

bool TIniFile::HasUnsavedChanges() const {
    std::lock_guard lock(m_mutex);
    return m_unsaved;
}

// Called with the mutex held, after the edit is complete. A failed save is printed, not thrown, so
// changing a setting does not fail because of the disk.
void TIniFile::Changed() {
    m_unsaved = true;
    WriteBackIfDue(false);
}

void TIniFile::WriteBackIfDue(bool raise) {
    if (!m_writeThrough || !m_unsaved || m_deferred > 0) return;
    try {
        UpdateFile();
    } catch (const std::exception &e) {
        if (raise) throw;
        // The change stays pending: the next write, or the release, tries again.
        std::fprintf(stderr, "%s\n", e.what());
    }
}

TIniFile::TDeferredWrites::TDeferredWrites(TIniFile &ini) : m_ini(ini) {
    // The mutex stays locked until End, so other threads wait for the whole batch and the same
    // thread must finish it. The counter allows nesting: only the outermost end writes.
    m_ini.m_mutex.lock();
    ++m_ini.m_deferred;
}

TIniFile::TDeferredWrites::~TDeferredWrites() {
    // After Write() m_open is false, so lock and counter are not given back twice. Errors are not
    // raised here, since an exception leaving a destructor ends the program.
    if (m_open) End(false);
}

void TIniFile::TDeferredWrites::Write() {
    if (m_open) End(true);
}

void TIniFile::TDeferredWrites::End(bool raise) {
    m_open = false;
    // Lowered before the write-back, which would otherwise still see a deferral and do nothing.
    --m_ini.m_deferred;
    // The lock goes however the write ends.
    std::unique_lock lock(m_ini.m_mutex, std::adopt_lock);
    m_ini.WriteBackIfDue(raise);
}

void TIniFile::Reload() {
    std::lock_guard lock(m_mutex);
    // Changes not yet saved are dropped: the memory is to equal the file again.
    m_unsaved = false;
    m_sections.clear();
    m_sectionIndex.clear();
    if (!FileExists(m_fileName)) return;
    try {
        Parse(Win1252ToUtf8(ReadFileBytes(m_fileName)));
    } catch (const EInOutError &) {
        m_sections.clear(); // an unreadable file counts as an empty one
        m_sectionIndex.clear();
    }
}

void TIniFile::Parse(const std::string &utf8) {
    TSection *current = nullptr;
    std::size_t start = 0;
    // At the last line end becomes the text's size and start passes it, which ends the loop; a
    // final newline only yields one empty line, skipped below.
    while (start <= utf8.size()) {
        std::size_t end = utf8.find('\n', start);
        if (end == std::string::npos) end = utf8.size();
        const std::string line = Trim(std::string_view(utf8).substr(start, end - start));
        start = end + 1;
        // Blank and ";" lines are not stored, so the next save leaves them out.
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
            // A repeated header continues the first section of that name, so the index needs one
            // position per name.
            current = FindSection(name);
            if (!current) current = &AddSection(name);
            continue;
        }
        // Lines before the first header belong to no section and are dropped.
        if (!current) continue;
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". A line without one is
        // kept as a non-pair, which lookups pass over and Text() writes back.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            current->lines.push_back({line, "", false});
        else
            current->lines.push_back({Trim(std::string_view(line).substr(0, eq)),
                                      Trim(std::string_view(line).substr(eq + 1)), true});
    }
}

TIniFile::TSection *TIniFile::FindSection(const std::string &name) {
    const auto it = m_sectionIndex.find(NameKey(name));
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

// The caller must first make sure the name is absent, as emplace would keep an old position. The
// position is taken before push_back, so it is that of the new section. Adding may move the
// sections, so section pointers obtained earlier must not be used afterwards.
TIniFile::TSection &TIniFile::AddSection(const std::string &name) {
    m_sectionIndex.emplace(NameKey(name), m_sections.size());
    m_sections.push_back({name, {}});
    return m_sections.back();
}

// Needed after an erase, because the positions of later sections shift down.
void TIniFile::RebuildSectionIndex() {
    m_sectionIndex.clear();
    for (std::size_t i = 0; i < m_sections.size(); ++i)
        m_sectionIndex.emplace(NameKey(m_sections[i].name), i);
}

const TIniFile::TSection *TIniFile::FindSection(const std::string &name) const {
    return const_cast<TIniFile *>(this)->FindSection(name);
}

// The first matching pair wins when a key is repeated. The pointer leads into m_sections, so it is
// good only while the caller holds the mutex and changes nothing.
const TIniFile::TLine *TIniFile::FindLine(const std::string &section, const std::string &key) const {
    const TSection *s = FindSection(section);
    if (!s) return nullptr;
    for (const auto &l : s->lines)
        if (l.isPair && SameName(l.key, key)) return &l;
    return nullptr;
}

std::string TIniFile::ReadString(const std::string &section, const std::string &key,
                                 const std::string &fallback) const {
    std::lock_guard lock(m_mutex);
    const TLine *l = FindLine(section, key);
    return l ? l->value : fallback;
}

void TIniFile::WriteString(const std::string &section, const std::string &key, const std::string &value) {
    std::lock_guard lock(m_mutex);
    TSection *s = FindSection(section);
    if (!s) s = &AddSection(section);
    for (auto &l : s->lines)
        if (l.isPair && SameName(l.key, key)) {
            // An equal value returns before Changed(), so rewriting the same setting does not
            // touch the disk.
            if (l.value == value) return;
            l.value = value;
            return Changed();
        }
    s->lines.push_back({key, value, true});
    Changed();
}

std::int64_t TIniFile::ReadInteger(const std::string &section, const std::string &key,
                                   std::int64_t fallback) const {
    std::lock_guard lock(m_mutex);
    std::int64_t value = 0;
    const TLine *l = FindLine(section, key);
    // A missing key and a value that does not parse both give the fallback.
    return l && TryParseInt(Trim(l->value), value) ? value : fallback;
}

void TIniFile::WriteInteger(const std::string &section, const std::string &key, std::int64_t value) {
    std::lock_guard lock(m_mutex);
    WriteString(section, key, std::to_string(value));
}

bool TIniFile::ReadBool(const std::string &section, const std::string &key, bool fallback) const {
    std::lock_guard lock(m_mutex);
    // The fallback travels as 1 or 0, and any integer other than 0 reads as true.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string &section, const std::string &key, bool value) {
    std::lock_guard lock(m_mutex);
    WriteString(section, key, value ? "1" : "0");
}

TDateTime TIniFile::ReadDateTime(const std::string &section, const std::string &key,
                                 TDateTime fallback) const {
    std::lock_guard lock(m_mutex);
    TDateTime value{};
    const TLine *l = FindLine(section, key);
    return l && TryParseDateTimeText(l->value, value) ? value : fallback;
}

void TIniFile::WriteDateTime(const std::string &section, const std::string &key, TDateTime value) {
    std::lock_guard lock(m_mutex);
    WriteString(section, key, DateTimeText(value));
}

bool TIniFile::SectionExists(const std::string &section) const {
    std::lock_guard lock(m_mutex);
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string &section, const std::string &key) const {
    std::lock_guard lock(m_mutex);
    return FindLine(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto &s : m_sections)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string &section) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> keys;
    if (const TSection *s = FindSection(section))
        for (const auto &l : s->lines)
            if (l.isPair) keys.push_back(l.key);
    return keys;
}

void TIniFile::EraseSection(const std::string &section) {
    std::lock_guard lock(m_mutex);
    if (std::erase_if(m_sections, [&](const TSection &s) { return SameName(s.name, section); }) > 0) {
        RebuildSectionIndex();
        Changed();
    }
}

void TIniFile::DeleteKey(const std::string &section, const std::string &key) {
    std::lock_guard lock(m_mutex);
    if (TSection *s = FindSection(section))
        if (std::erase_if(s->lines, [&](const TLine &l) { return l.isPair && SameName(l.key, key); }) > 0)
            Changed();
}

void TIniFile::Clear() {
    std::lock_guard lock(m_mutex);
    // Clearing an already empty object is no change and causes no write.
    const bool hadSections = !m_sections.empty();
    m_sections.clear();
    m_sectionIndex.clear();
    if (hadSections) Changed();
}

std::string TIniFile::Text() const {
    std::lock_guard lock(m_mutex);
    // Each section's sort key is made once, not at every comparison.
    std::vector<std::pair<std::string, const TSection *>> order;
    order.reserve(m_sections.size());
    for (const auto &s : m_sections)
        order.emplace_back(SortSections ? SortKey(s.name) : std::string(), &s);
    if (SortSections)
        std::stable_sort(order.begin(), order.end(),
                         [](const auto &a, const auto &b) { return SortKeyLess(a.first, b.first); });
    std::string text;
    for (const auto &[key, s] : order) {
        text += "[" + s->name + "]\r\n";
        for (const auto &l : s->lines)
            text += (l.isPair ? l.key + "=" + l.value : l.key) + "\r\n";
        text += "\r\n";
    }
    return text;
}

void TIniFile::UpdateFile() const {
    std::lock_guard lock(m_mutex);
    // Mode 0600 lets only the owner read the file. If the write throws, the next line is not
    // reached and the changes still count as unsaved.
    WriteFileAtomic(m_fileName, Utf8ToWin1252(Text()), 0600);
    m_unsaved = false;
}

bool TryParseDateTimeText(const std::string &text, TDateTime &value) {
    const std::string t = Trim(text);
    TLocalTime lt;
    int consumed = 0;
    // %n stores how many characters were read and is not counted in the result, so 3 means day,
    // month and year were all found.
    if (std::sscanf(t.c_str(), "%d/%d/%d%n", &lt.day, &lt.month, &lt.year, &consumed) != 3) return false;
    std::string rest = Trim(std::string_view(t).substr(static_cast<std::size_t>(consumed)));
    if (!rest.empty()) {
        int used = 0;
        // The second %n overwrites the first only when seconds were read: "10:30" gives n = 2 and
        // used = 5, "10:30:15" gives 3 and 8. For "10:30x" used is 5 but the size is 6, so
        // trailing text is refused.
        const int n =
            std::sscanf(rest.c_str(), "%d:%d%n:%d%n", &lt.hour, &lt.minute, &used, &lt.second, &used);
        if (n < 2 || static_cast<std::size_t>(used) != rest.size()) return false;
    }
    static const int daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes daysIn. February passes with 29 here; the leap-year
    // test below refuses 29/02/1900 but accepts 29/02/2000.
    if (lt.year < 1 || lt.month < 1 || lt.month > 12 || lt.day < 1 || lt.day > daysIn[lt.month - 1] ||
        lt.hour < 0 || lt.hour > 23 || lt.minute < 0 || lt.minute > 59 || lt.second < 0 || lt.second > 59)
        return false;
    if (lt.month == 2 && lt.day == 29 && !((lt.year % 4 == 0 && lt.year % 100 != 0) || lt.year % 400 == 0))
        return false;
    return TryFromLocal(lt, value); // a year such as 9999 cannot be held: unreadable
}

namespace {
std::mutex g_programIniMutex;
std::unique_ptr<TIniFile> g_programIni;
} // namespace

TIniFile &ProgramIni() {
    std::lock_guard lock(g_programIniMutex);
    if (!g_programIni) {
        // Kept apart from the instance, so one made again after a release does not register a
        // second exit handler. The mutex guards the flag.
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { ReleaseProgramIni(); });
        }
        g_programIni = std::make_unique<TIniFile>(ProgramFolder() + "ROZoruza.ini");
        g_programIni->SetWriteThrough(true);
    }
    // The reference is good only until ReleaseProgramIni() destroys the instance; a later call
    // builds a new one from the file.
    return *g_programIni;
}

void ReleaseProgramIni() {
    std::unique_ptr<TIniFile> ini;
    {
        std::lock_guard lock(g_programIniMutex);
        // Moved out under the lock and saved outside it, so a slow disk does not hold up
        // ProgramIni(). The object is destroyed on return.
        ini = std::move(g_programIni);
    }
    if (!ini || !ini->HasUnsavedChanges()) return;
    // This also runs as an exit handler, where an escaping exception would terminate the program,
    // so the error is only printed.
    try {
        ini->UpdateFile();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

} // namespace rz
