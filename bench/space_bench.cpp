// What the local folder keeps after days of routine runs under the retention
// rules. The runs are simulated by name: one archive per run, dated by a
// clock that moves a day (or a few hours) at a time, every run without
// errors, and after each one the retention plan the local copy applies
// (engine/Retention.h PlanRetention) with what it deletes removed. Each
// archive has the size of a real one, measured by bench/run-space.sh.
//
//   space_bench --archive-bytes N [--days 30] [--runs-per-day 1]
//
// Prints one line per rule: the rule, the archives kept, their bytes.
#include "engine/ArchiveName.h"
#include "engine/Retention.h"
#include "toolkit/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace rz;

namespace {

struct TRule {
    const char *name;
    int days, keepMinimum;
    TCalendarVersions calendar;
};

struct TKept {
    std::size_t archives = 0;
    std::int64_t bytes = 0;
};

TKept Simulate(const TRule &rule, std::int64_t archiveBytes, int days, int runsPerDay) {
    using namespace std::chrono;
    std::vector<TFolderFile> files, good;
    const sys_days first{2026y / December / 1};
    for (int day = 0; day < days; ++day) {
        const year_month_day date{first + std::chrono::days{day}};
        for (int run = 0; run < runsPerDay; ++run) {
            const TLocalTime at{static_cast<int>(date.year()),
                                static_cast<int>(static_cast<unsigned>(date.month())),
                                static_cast<int>(static_cast<unsigned>(date.day())),
                                8 + 3 * run,
                                0,
                                0};
            const TDateTime now = FromLocal(at);
            const std::string name = MakeArchiveFileName(now, "Loja", "PC", false);
            files.push_back({name, archiveBytes});
            good.push_back({name, archiveBytes});
            TRetentionRule retention;
            retention.computerPart = "PC";
            retention.now = now;
            retention.days = rule.days;
            retention.keepMinimum = rule.keepMinimum;
            retention.calendar = rule.calendar;
            std::set<std::string> deleted;
            for (const auto &archive : PlanRetention(files, good, retention).deleted)
                deleted.insert(archive.begin(), archive.end());
            auto gone = [&deleted](const TFolderFile &f) { return deleted.count(f.name) != 0; };
            files.erase(std::remove_if(files.begin(), files.end(), gone), files.end());
            good.erase(std::remove_if(good.begin(), good.end(), gone), good.end());
        }
    }
    TKept kept;
    for (const TFolderFile &f : files) {
        ++kept.archives;
        kept.bytes += f.size;
    }
    return kept;
}

} // namespace

int main(int argc, char **argv) {
    std::int64_t archiveBytes = 0;
    int days = 30, runsPerDay = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--archive-bytes") == 0) archiveBytes = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--days") == 0) days = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs-per-day") == 0) runsPerDay = std::atoi(argv[i + 1]);
    }
    if (archiveBytes <= 0 || days <= 0 || runsPerDay <= 0 || runsPerDay > 5) {
        std::fprintf(stderr, "usage: space_bench --archive-bytes N [--days 30] [--runs-per-day 1..5]\n");
        return 2;
    }
    const TRule rules[] = {
        {"default: deleted at 30 days, 3 newest good kept", 30, 3, {}},
        {"calendar: 7 daily, 4 weekly, 6 monthly (no age rule), 3 newest good", 0, 3, {7, 4, 6}},
        {"calendar beside 7 days: 7 daily, 4 weekly, 6 monthly", 7, 3, {7, 4, 6}},
    };
    std::printf("%d days, %d run(s) a day, archives of %lld bytes\n", days, runsPerDay,
                static_cast<long long>(archiveBytes));
    for (const TRule &rule : rules) {
        const TKept kept = Simulate(rule, archiveBytes, days, runsPerDay);
        std::printf("%-70s %4zu archives %16lld bytes\n", rule.name, kept.archives,
                    static_cast<long long>(kept.bytes));
    }
    return 0;
}
