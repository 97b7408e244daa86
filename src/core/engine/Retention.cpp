/*
 * Works out which archives of one computer may leave a backup folder and keeps the record of those
 * made without errors. The limits come from the ini file, clamped on reading and on writing.
 * FolderFiles and ReadGoodArchives give the two lists that PlanRetention weighs; it works on names
 * and sizes alone and touches no file. RecordGoodArchive rebuilds the record from the same two
 * lists while it holds a lock on the folder. The file name is the key throughout: it gives the
 * computer, the moment and, up to the extension, the group a file belongs to.
 */
#include "engine/Retention.h"

#include "engine/ArchiveName.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace rz {

namespace {

constexpr std::string_view RecordHeader = "# RO-Zoruza: backups deste computador feitos sem erros";

// Serialises the record's updates between the runs of this computer (two
// users may share a destination); the lock goes with the descriptor.
class TFolderLock {
public:
    explicit TFolderLock(const std::string &folder) {
        // Locking the folder's own descriptor needs no lock file in the destination. If the folder
        // cannot be opened, m_fd stays negative and the caller goes on without a lock.
        m_fd = ::open(WithoutTrailingSlash(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) return;
        // Another run holds it only while it rewrites a few lines; a file
        // system without locks is used without.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Trying without blocking bounds the wait to about two seconds (100 tries, 20 ms
            // apart). The constructor then returns either way, so holding the lock is not
            // guaranteed to the caller.
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TFolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    TFolderLock(const TFolderLock &) = delete;
    TFolderLock &operator=(const TFolderLock &) = delete;

private:
    int m_fd = -1;
};

// The other names that ParseArchiveFileName accepts are treated by PlanRetention as information
// files.
bool IsArchive(const TArchiveName &name) {
    return name.extension == "zip" || name.extension == "rar";
}

// Cuts at the last dot, so "a.b.zip" gives "a.b"; a name without a dot comes back whole.
std::string Stem(const std::string &fileName) {
    return fileName.substr(0, fileName.rfind('.'));
}

// Whole periods of 24 hours from the moment to now (negative in the future).
std::int64_t AgeInDays(TDateTime moment, TDateTime now) {
    using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
    // floor, not a plain cast: 47 hours give 1, and a moment one hour ahead gives -1, where
    // truncation would give 0.
    return std::chrono::floor<Days>(now - moment).count();
}

} // namespace

int KeepMinimum(const TIniFile &ini) {
    const std::int64_t count = ini.ReadInteger("Config", KeepMinimumIniKey, DefaultKeepMinimum);
    // Clamped while still 64 bits wide, so a huge value becomes MaxKeepMinimum instead of wrapping
    // in the cast to int.
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, MaxKeepMinimum));
}

void SetKeepMinimum(TIniFile &ini, int count) {
    ini.WriteInteger("Config", KeepMinimumIniKey, std::clamp(count, 0, MaxKeepMinimum));
}

TCalendarVersions CalendarVersions(const TIniFile &ini) {
    auto count = [&ini](const char *key) {
        return static_cast<int>(
            std::clamp<std::int64_t>(ini.ReadInteger("Config", key, 0), 0, MaxCalendarVersions));
    };
    // The order must follow the fields of TCalendarVersions: daily, weekly, monthly.
    return {count(DailyVersionsIniKey), count(WeeklyVersionsIniKey), count(MonthlyVersionsIniKey)};
}

void SetCalendarVersions(TIniFile &ini, const TCalendarVersions &versions) {
    TIniFile::TDeferredWrites together(ini); // the three counts in one write
    ini.WriteInteger("Config", DailyVersionsIniKey, std::clamp(versions.daily, 0, MaxCalendarVersions));
    ini.WriteInteger("Config", WeeklyVersionsIniKey, std::clamp(versions.weekly, 0, MaxCalendarVersions));
    ini.WriteInteger("Config", MonthlyVersionsIniKey, std::clamp(versions.monthly, 0, MaxCalendarVersions));
}

// Moves to the Thursday of the date's week, since that day decides the ISO year, and counts whole
// weeks from 1 January of that year. For 2021-01-01, a Friday (5), the Thursday is 2020-12-31; it
// lies 365 days after 2020-01-01, 365 / 7 + 1 is 53, and the key is 202053.
int IsoWeekKey(int year, int month, int day) {
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / static_cast<unsigned>(month) / static_cast<unsigned>(day)};
    const unsigned isoWeekday = weekday{date}.iso_encoding(); // Monday 1 .. Sunday 7
    const sys_days thursday = date + days{4 - static_cast<int>(isoWeekday)};
    const std::chrono::year weekYear = year_month_day{thursday}.year();
    const int week = static_cast<int>((thursday - sys_days{weekYear / January / 1}).count() / 7 + 1);
    return static_cast<int>(weekYear) * 100 + week;
}

// The leading dot makes FolderFiles skip the record, so it never reaches PlanRetention as a file
// of the folder.
std::string GoodArchivesRecordName(std::string_view computerPart) {
    return ".rozoruza-backups-sem-erros (" + std::string(computerPart) + ")";
}

// A folder that cannot be opened gives the same empty list as an empty one. The order is whatever
// readdir returns, so callers must not rely on it.
std::vector<TFolderFile> FolderFiles(const std::string &folder) {
    std::vector<TFolderFile> files;
    DIR *dir = ::opendir(WithoutTrailingSlash(folder).c_str());
    if (!dir) return files;
    const std::string base = WithTrailingBackslash(folder);
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        // A file that vanishes between readdir and lstat is simply left out.
        if (::lstat((base + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back({name, static_cast<std::int64_t>(st.st_size)});
    }
    ::closedir(dir);
    return files;
}

std::vector<TFolderFile> ReadGoodArchives(const std::string &folder, std::string_view computerPart) {
    std::vector<TFolderFile> good;
    const std::string path = WithTrailingBackslash(folder) + GoodArchivesRecordName(computerPart);
    struct stat st {};
    // lstat also turns down a link or a pipe under the record's name; reading a pipe could block
    // the run.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return good;
    std::string text;
    try {
        text = ReadFileBytes(path);
    } catch (const EInOutError &) {
        return good;
    }
    // "SIZE<tab>NAME" lines; anything else (the header, a damaged line) is skipped.
    for (const std::string &line : SplitText(text, "\n")) {
        // The first tab ends the size, so a further tab would stay part of the name.
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        std::int64_t size = 0;
        const std::string name = TrimRight(line.substr(tab + 1));
        if (!TryParseInt(line.substr(0, tab), size) || size < 0) continue;
        const auto parsed = ParseArchiveFileName(name);
        // The record is plain text that can be edited, so its names are checked again: a line
        // naming an information file or another computer's archive does not count.
        if (!parsed || !IsArchive(*parsed) || parsed->computer != computerPart) continue;
        good.push_back({name, size});
    }
    return good;
}

// Rewrites the whole record instead of appending to it. The archive must already be in the folder
// under its final name, because its size is taken from there.
bool RecordGoodArchive(const std::string &folder, const std::string &archiveName,
                       std::string_view computerPart, std::string *errorText) {
    const std::string base = WithTrailingBackslash(folder);
    // Taken before the folder and the old record are read. Otherwise two runs could start from the
    // same old record, and the later write would lose the entry of the earlier one.
    TFolderLock lock(folder);
    std::map<std::string, std::int64_t> present;
    for (const TFolderFile &file : FolderFiles(folder))
        present[file.name] = file.size;
    const auto archive = present.find(archiveName);
    if (archive == present.end()) {
        // No system call has failed here, so the error code is given by hand.
        if (errorText) *errorText = ErrnoText(ENOENT);
        return false;
    }
    std::string text = std::string(RecordHeader) + "\n";
    for (const TFolderFile &entry : ReadGoodArchives(folder, computerPart)) {
        const auto now = present.find(entry.name);
        // The archive's own earlier entry is left out because it is added below with its present
        // size. An entry recorded with 500 bytes whose file now has 700 is dropped.
        if (entry.name == archiveName || now == present.end() || now->second != entry.size) continue;
        text += std::to_string(entry.size) + "\t" + entry.name + "\n";
    }
    text += std::to_string(archive->second) + "\t" + archiveName + "\n";
    // What a write killed halfway left (under the lock no one else writes now).
    const std::string record = GoodArchivesRecordName(computerPart);
    std::vector<std::string> leftovers;
    ListFiles(base, record + ".tmp-*", leftovers, false, true);
    for (const std::string &path : leftovers)
        ::unlink(path.c_str());
    try {
        WriteFileAtomic(base + record, text, 0600);
    } catch (const EInOutError &e) {
        if (errorText) *errorText = e.what();
        return false;
    }
    // The rename lives in the folder, so the folder is flushed too. A failure here returns false
    // although the new record is already in place.
    return SyncToDisk(folder, errorText);
}

namespace {

// The files that share one stem. archives is empty when an information file stands alone, and good
// is set once one of the archives matches the record.
struct TArchiveGroup {
    TDateTime moment{};
    // Kept beside moment because periods follow the date written in the name, while order and age
    // follow moment.
    TLocalTime local; // as written in the name
    std::vector<std::string> archives;
    std::string info;
    bool good = false;
};

// The groups that stand for the most recent periods of one kind: per
// period its newest good archive (else its newest one), the `count` most
// recent periods that have one.
std::vector<std::string> CalendarRepresentatives(const std::map<std::string, TArchiveGroup> &groups,
                                                 TDateTime now, int count,
                                                 int (*periodOf)(const TLocalTime &)) {
    if (count <= 0) return {};
    struct TChoice {
        const std::string *stem = nullptr;
        TDateTime moment{};
        bool good = false;
    };
    // Descending keys put the most recent period first, so the loop below can stop at count. This
    // needs period keys that grow with time.
    std::map<int, TChoice, std::greater<>> periods;
    for (const auto &[stem, group] : groups) {
        if (group.archives.empty() || group.moment > now) continue;
        TChoice &choice = periods[periodOf(group.local)];
        // A good archive beats one that is not, whatever their times; between equals the later
        // moment wins. With a good one at 08:00 and a failed one at 20:00 on the same day, the
        // 08:00 one represents the day.
        const bool better = !choice.stem || (group.good && !choice.good) ||
                            (group.good == choice.good && group.moment > choice.moment);
        // Points at the map's own key, which stays put because groups is not changed here.
        if (better) choice = {&stem, group.moment, group.good};
    }
    std::vector<std::string> stems;
    for (const auto &[period, choice] : periods) {
        if (static_cast<int>(stems.size()) == count) break;
        stems.push_back(*choice.stem);
    }
    return stems;
}

// Year first, so keys sort by date: 9 March 2024 gives 20240309.
int DayOf(const TLocalTime &t) {
    return t.year * 10000 + t.month * 100 + t.day;
}
int WeekOf(const TLocalTime &t) {
    return IsoWeekKey(t.year, t.month, t.day);
}
int MonthOf(const TLocalTime &t) {
    return t.year * 100 + t.month;
}

} // namespace

// Tests each group in a fixed order: future date, age, calendar, newest good ones, and what is
// left is deleted. A group ends up in at most one list; one that is still too young is in none.
TRetentionPlan PlanRetention(const std::vector<TFolderFile> &files, const std::vector<TFolderFile> &good,
                             const TRetentionRule &rule) {
    std::map<std::string, std::int64_t> recorded;
    for (const TFolderFile &entry : good)
        recorded[entry.name] = entry.size;

    // An archive and its information file share the name up to the extension.
    std::map<std::string, TArchiveGroup> groups;
    for (const TFolderFile &file : files) {
        const auto parsed = ParseArchiveFileName(file.name);
        // Names that do not parse or belong to another computer stop here, so they can never reach
        // the deleted list.
        if (!parsed || parsed->computer != rule.computerPart) continue;
        TArchiveGroup &group = groups[Stem(file.name)];
        group.moment = FromLocal(parsed->moment);
        group.local = parsed->moment;
        if (!IsArchive(*parsed)) {
            group.info = file.name;
            continue;
        }
        group.archives.push_back(file.name);
        const auto entry = recorded.find(file.name);
        // An earlier match is kept when a second archive of the same stem does not match. The size
        // must agree too, so an archive replaced after it was recorded no longer counts as good.
        group.good = group.good || (entry != recorded.end() && entry->second == file.size);
    }

    // The newest good ones that are not dated in the future.
    std::vector<std::pair<TDateTime, std::string>> newestGood;
    for (const auto &[stem, group] : groups)
        if (group.good && group.moment <= rule.now) newestGood.emplace_back(group.moment, stem);
    // Reverse iterators sort newest first, so the resize cuts the oldest. Recent archives take
    // places as well: with keepMinimum 3 and five good ones from this week, no older one is kept
    // by this rule.
    std::sort(newestGood.rbegin(), newestGood.rend());
    if (newestGood.size() > static_cast<std::size_t>(std::max(rule.keepMinimum, 0)))
        newestGood.resize(static_cast<std::size_t>(std::max(rule.keepMinimum, 0)));

    // The versions by calendar, with the periods each one stands for.
    std::map<std::string, std::string> calendar;
    const struct {
        int count;
        int (*periodOf)(const TLocalTime &);
        const char *word;
    } kinds[] = {{rule.calendar.daily, DayOf, "diária"},
                 {rule.calendar.weekly, WeekOf, "semanal"},
                 {rule.calendar.monthly, MonthOf, "mensal"}};
    for (const auto &kind : kinds)
        for (const std::string &stem : CalendarRepresentatives(groups, rule.now, kind.count, kind.periodOf)) {
            // One archive can stand for several periods; the words then join in the order of
            // kinds, as in "diária, semanal".
            std::string &words = calendar[stem];
            words += (words.empty() ? "" : ", ") + std::string(kind.word);
        }

    TRetentionPlan plan;
    for (const auto &[stem, group] : groups) {
        // A group exists only once a file has been put in it, so info is set whenever archives is
        // empty.
        const std::string &shown = group.archives.empty() ? group.info : group.archives.front();
        if (group.moment > rule.now) {
            plan.keptDatedInTheFuture.push_back(shown);
            continue;
        }
        // With days at 7, an archive of 6 days and 23 hours has age 6 and stays, unlisted; from 7
        // full days on the rules below decide.
        if (AgeInDays(group.moment, rule.now) < rule.days) continue;
        // Comes before the newest good ones, so an archive kept for both reasons is reported under
        // the calendar alone.
        if (const auto version = calendar.find(stem); version != calendar.end()) {
            plan.keptByCalendar.emplace_back(shown, version->second);
            continue;
        }
        const bool protectedGood = std::any_of(newestGood.begin(), newestGood.end(),
                                               [&stem](const auto &kept) { return kept.second == stem; });
        if (protectedGood) {
            plan.keptAsNewestGood.push_back(shown);
            continue;
        }
        std::vector<std::string> names = group.archives;
        if (!group.info.empty()) names.push_back(group.info);
        plan.deleted.push_back(std::move(names));
    }
    return plan;
}

} // namespace rz
