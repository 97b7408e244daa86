/*
 * Converts between moments, local calendar fields and fixed-format texts, and supplies a wall
 * clock and a steady clock that tests can replace. Local fields pass through LocalToSeconds, a
 * layer over mktime, and are then checked against or clamped to the 1900 to 2190 span before
 * FromSeconds builds the moment. Texts go the other way: ToLocal breaks a moment down and
 * FormatDateTime writes it, and DateTimeText and the two stamps only choose a format. Both
 * replacement clocks are guarded by one mutex that is held while they run, so a replacement must
 * not call Now or a setter itself.
 */
#include "toolkit/DateTime.h"

#include "toolkit/Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

namespace rz {
namespace {
std::mutex g_clockMutex;
std::function<TDateTime()> g_clock;
// Lets SteadyNow skip the mutex while no replacement is set; written only by
// SetSteadyClockForTesting, under the mutex.
std::atomic<bool> g_steadyReplaced{false};
std::function<TSteadyTime()> g_steadyClock; // under g_clockMutex

// The span of moments, in seconds since the Unix epoch: [1900-01-01, 2191-01-01) UTC.
constexpr std::int64_t kEarliestSecond = -2208988800;
// Exclusive: the last second held is kEndSecond - 1. The whole span is 9183110400 seconds, about
// 9.18e18 nanoseconds, which just fits a signed 64-bit count (about 9.22e18), so widening either
// end breaks subtraction on a nanosecond clock.
constexpr std::int64_t kEndSecond = 6974121600;
constexpr int kEarliestYear = 1900, kLatestYear = 2190;

// Does no range check: seconds far outside the span would overflow when scaled to nanoseconds, so
// callers check or clamp first.
TDateTime FromSeconds(std::int64_t seconds, std::int64_t nanoseconds) {
    return TDateTime(std::chrono::duration_cast<TDateTime::duration>(std::chrono::seconds(seconds) +
                                                                     std::chrono::nanoseconds(nanoseconds)));
}

// mktime for a date near the span: false when the C library cannot place it.
bool LocalToSeconds(const TLocalTime &local, std::int64_t &seconds) {
    // A year far outside would overflow tm_year; one year of slack on each
    // side lets a local time near an end fall inside the span in UTC.
    if (local.year < kEarliestYear - 1 || local.year > kLatestYear + 1) return false;
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // A negative value makes mktime work out from the time zone whether daylight saving applied at
    // that date.
    tm.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    // -1 is also the valid result for one second before the epoch, so only errno, cleared just
    // before the call, tells it from a failure.
    if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
    seconds = static_cast<std::int64_t>(t);
    return true;
}

// The offset of the real clock, read from the environment at its first use.
std::chrono::nanoseconds RealClockOffset() {
    // A static local is initialised once, even with several threads arriving together, so later
    // changes to the variable have no effect and the warning appears at most once.
    static const std::chrono::nanoseconds offset = [] {
        const char *text = std::getenv(ClockOffsetVariable);
        if (!text || !*text) return std::chrono::nanoseconds{0};
        if (auto parsed = ParseClockOffset(text)) return *parsed;
        std::cerr << ClockOffsetVariable << " ignorado: \"" << text << "\" não é um número de segundos."
                  << std::endl;
        return std::chrono::nanoseconds{0};
    }();
    return offset;
}

std::string Two(int v) {
    return ZeroPad(v, 2);
}
} // namespace

const char *const LongMonthNames[12] = {"Janeiro",  "Fevereiro", "Março",    "Abril",
                                        "Maio",     "Junho",     "Julho",    "Agosto",
                                        "Setembro", "Outubro",   "Novembro", "Dezembro"};
const char *const ShortMonthNames[12] = {"Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                                         "Jul", "Ago", "Set", "Out", "Nov", "Dez"};
// Sunday comes first to match tm_wday, so TLocalTime::weekday is the index with no adjustment;
// months, counted from 1, need month - 1.
const char *const LongDayNames[7] = {"Domingo",      "Segunda-feira", "Terça-feira", "Quarta-feira",
                                     "Quinta-feira", "Sexta-feira",   "Sábado"};
const char *const ShortDayNames[7] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"};

TDateTime Now() {
    std::lock_guard lock(g_clockMutex);
    if (g_clock) return g_clock();
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(RealClockOffset());
}

std::optional<std::chrono::nanoseconds> ParseClockOffset(std::string_view text) {
    // Only [-]digits[.digits]: no sign "+", exponent, spaces, "inf" or "nan".
    std::string_view digits = text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
    const auto point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? "" : digits.substr(point + 1);
    auto allDigits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    // The shape is checked before from_chars because that function would also take exponents,
    // "inf" and "nan". "12.5" splits into "12" and "5"; ".5", "12." and a lone "-" are refused.
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    constexpr double kCentury = 100 * 366 * 86400.0;
    // The century limit also protects the conversion below: 3162240000 seconds become about
    // 3.16e18 nanoseconds, which fits 64 bits.
    if (error != std::errc{} || end != text.data() + text.size() || seconds > kCentury || seconds < -kCentury)
        return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

void SetClockForTesting(std::function<TDateTime()> clock) {
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(clock);
}

TSteadyTime SteadyNow() {
    // Asked for at every progress report of a run: the real clock takes no lock.
    if (g_steadyReplaced.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_clockMutex);
        // Looked at again under the lock, because the replacement may have been removed after the
        // flag was read; the real clock then answers.
        if (g_steadyClock) return g_steadyClock();
    }
    return std::chrono::steady_clock::now();
}

void SetSteadyClockForTesting(std::function<TSteadyTime()> clock) {
    std::lock_guard lock(g_clockMutex);
    g_steadyClock = std::move(clock);
    // Stored after the function is in place; the release pairs with the acquire in SteadyNow.
    g_steadyReplaced.store(static_cast<bool>(g_steadyClock), std::memory_order_release);
}

TLocalTime ToLocal(TDateTime moment) {
    std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

// Leaves moment untouched when it returns false. The weekday field is not used, and mktime
// normalises the others, so 31 April is taken as 1 May.
bool TryFromLocal(const TLocalTime &local, TDateTime &moment) {
    std::int64_t seconds = 0;
    if (!LocalToSeconds(local, seconds) || seconds < kEarliestSecond || seconds >= kEndSecond) return false;
    moment = FromSeconds(seconds, 0);
    return true;
}

TDateTime FromLocal(const TLocalTime &local) {
    std::int64_t seconds = 0;
    // When no second count can be had, the year picks the end of the span: 1601 gives its first
    // second, 9999 its last. Dates that do convert but fall just outside are clamped by
    // FromUnixTime.
    if (!LocalToSeconds(local, seconds)) seconds = local.year < 1970 ? kEarliestSecond : kEndSecond - 1;
    return FromUnixTime(seconds);
}

TDateTime FromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < kEarliestSecond) return FromSeconds(kEarliestSecond, 0);
    if (seconds >= kEndSecond) return FromSeconds(kEndSecond - 1, 0);
    return FromSeconds(seconds, std::clamp<std::int64_t>(nanoseconds, 0, 999999999));
}

// Scans left to right and tries longer tokens before their prefixes; with "mm" tested first,
// "mmmm" would come out as two month numbers.
std::string FormatDateTime(std::string_view format, TDateTime moment) {
    TLocalTime t = ToLocal(moment);
    std::string out;
    // Set by "hh" and cleared by the next numeric token, but not by copied characters. In
    // "dd/mm/yyyy hh:mm:ss" the first "mm" is therefore the month and the second, past the colon,
    // the minutes. "nn" means minutes anywhere.
    bool afterHour = false;
    std::size_t i = 0;
    auto starts = [&](std::string_view token) {
        if (format.size() - i < token.size()) return false;
        // Setting bit 0x20 lower-cases ASCII letters, so "DD/MM/YYYY" works as well.
        for (std::size_t k = 0; k < token.size(); ++k)
            if ((format[i + k] | 0x20) != token[k]) return false;
        return true;
    };
    while (i < format.size()) {
        if (starts("yyyy")) {
            out += ZeroPad(t.year, 4), i += 4, afterHour = false;
        } else if (starts("yy")) {
            out += Two(t.year % 100), i += 2, afterHour = false;
        } else if (starts("mmmm")) {
            out += LongMonthNames[t.month - 1], i += 4;
        } else if (starts("mmm")) {
            out += ShortMonthNames[t.month - 1], i += 3;
        } else if (starts("mm")) {
            out += afterHour ? Two(t.minute) : Two(t.month), i += 2, afterHour = false;
        } else if (starts("nn")) {
            out += Two(t.minute), i += 2, afterHour = false;
        } else if (starts("dddd")) {
            out += LongDayNames[t.weekday], i += 4;
        } else if (starts("ddd")) {
            out += ShortDayNames[t.weekday], i += 3;
        } else if (starts("dd")) {
            out += Two(t.day), i += 2, afterHour = false;
        } else if (starts("hh")) {
            out += Two(t.hour), i += 2, afterHour = true;
        } else if (starts("ss")) {
            out += Two(t.second), i += 2, afterHour = false;
        } else {
            out += format[i++];
        }
    }
    return out;
}

std::string DateTimeText(TDateTime moment) {
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", moment);
}

std::string ElapsedText(std::chrono::seconds span) {
    // A negative span shows as 00:00:00. Hours are not wrapped into days: 90061 seconds give
    // 25:01:01.
    long long s = span.count() < 0 ? 0 : span.count();
    return (s / 3600 < 10 ? "0" : "") + std::to_string(s / 3600) + ":" + Two(static_cast<int>(s / 60 % 60)) +
           ":" + Two(static_cast<int>(s % 60));
}

// Fields run from the year down at fixed width, so sorting these stamps as text sorts them by
// local date.
std::string DateStamp(TDateTime moment) {
    return FormatDateTime("yyyymmdd", moment);
}
std::string DateTimeStamp(TDateTime moment) {
    return FormatDateTime("yyyymmdd-hhnnss", moment);
}

} // namespace rz
