/*
 * Checks the date and time helpers: fixed text formats, the replaceable clock, the parsing of
 * clock offsets and the limits of the span a moment can hold. Local times go in through FromLocal
 * and are compared as text or converted back with ToLocal, so the expected values hold in whatever
 * time zone the tests run. The larger tests walk a table of cases in which a missing value or a
 * null pointer marks the other outcome.
 */
#include "toolkit/DateTime.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

using namespace rz;

TEST(DateTime, FixedFormatsAndPortugueseNames) {
    TDateTime moment = FromLocal({2024, 3, 5, 14, 7, 9, 0});
    EXPECT_EQ(DateTimeText(moment), "05/03/2024 14:07:09");
    // mm is the month in the date part but the minutes after hh: the same code gives 03 first and
    // 07 later. The next format uses nn, which means minutes by itself.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss", moment), "05/03/2024 14:07:09");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh;nn;ss", moment), "2024-03-05 14;07;09");
    // The single quotes are expected to stay in the result; they do not act as delimiters that
    // vanish.
    EXPECT_EQ(FormatDateTime("dddd, dd 'de' mmmm", moment), "Terça-feira, 05 'de' Março");
    EXPECT_EQ(FormatDateTime("ddd mmm yy", moment), "Ter Mar 24");
    EXPECT_EQ(DateStamp(moment), "20240305");
    EXPECT_EQ(DateTimeStamp(moment), "20240305-140709");
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
    EXPECT_EQ(ElapsedText(std::chrono::seconds(3725)), "01:02:05");
    EXPECT_EQ(ElapsedText(std::chrono::seconds(0)), "00:00:00");
}

TEST(DateTime, ClockCanBeReplaced) {
    TDateTime fixed = FromLocal({2030, 1, 2, 3, 4, 5, 0});
    // The function refers to the local variable fixed, so the clock must be put back before the
    // test returns.
    SetClockForTesting([&] { return fixed; });
    EXPECT_EQ(Now(), fixed);
    SetClockForTesting(nullptr);
    EXPECT_NE(Now(), fixed);
}

// ROZORUZA_CLOCK_OFFSET: whole or fractional seconds, either way; anything
// else leaves the clock alone.
TEST(DateTime, ClockOffsetTextsAreSecondsOrNothing) {
    using std::chrono::nanoseconds;
    struct Case {
        const char *text;
        std::optional<nanoseconds> offset;
    };
    const Case cases[] = {
        {"0", nanoseconds{0}},
        {"3600", nanoseconds{3600'000'000'000}},
        {"-86400", nanoseconds{-86400'000'000'000}},
        {"12.25", nanoseconds{12'250'000'000}},
        {"-0.5", nanoseconds{-500'000'000}},
        {"3155760000", nanoseconds{3155760000'000'000'000}}, // a century
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+60", std::nullopt},
        {" 60", std::nullopt},
        {"60 ", std::nullopt},
        {"60s", std::nullopt},
        {"1e3", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"4000000000", std::nullopt}, // more than a century
        {"-4000000000", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto offset = ParseClockOffset(c.text);
        // ASSERT and not EXPECT: the loop body below reads c.offset, which must hold a value
        // whenever offset does.
        ASSERT_EQ(offset.has_value(), c.offset.has_value()) << '"' << c.text << '"';
        if (offset) {
            // EXPECT_NEAR compares as double, and near the century case (about 3.2e18 ns)
            // neighbouring doubles lie 512 apart, so a microsecond of slack is allowed.
            EXPECT_NEAR(offset->count(), c.offset->count(), 1000) << c.text;
        }
    }
}

// Moments are held from 1900 to 2190: dates outside (1601 and 9999 are what
// servers and damaged files send) are refused by TryFromLocal and clamped by
// the others, never wrapped; any two moments subtract without overflow.
TEST(DateTime, DatesOutsideTheHeldSpanAreRefusedOrClampedNeverWrapped) {
    // The span is chosen so that its full width fits a signed 64-bit count: about 9.18e18 ns from
    // end to end, against a maximum of about 9.22e18. A wider span could make the subtractions at
    // the end of this test overflow.
    const TDateTime earliest = FromUnixTime(-2208988800);         // 1900-01-01 00:00:00 UTC
    const TDateTime latest = FromUnixTime(6974121599, 999999999); // 2190-12-31 23:59:59.999999999 UTC
    struct Case {
        TLocalTime local;
        bool held;
        const TDateTime *clamped; // where FromLocal puts it when not held
    };
    // The held cases nearest the ends keep a day's distance from them, because these are local
    // times while the ends are in UTC: a zone's offset must not push them out.
    const Case cases[] = {
        {{1601, 1, 1, 0, 0, 0}, false, &earliest},     {{1, 1, 1, 0, 0, 0}, false, &earliest},
        {{1899, 12, 30, 12, 0, 0}, false, &earliest},  {{9999, 12, 31, 23, 59, 59}, false, &latest},
        {{2262, 4, 12, 0, 0, 0}, false, &latest}, // just past what nanoseconds since 1970 can count
        {{2147483647, 1, 1, 0, 0, 0}, false, &latest}, {{-2147483647, 1, 1, 0, 0, 0}, false, &earliest},
        {{1900, 1, 2, 0, 0, 0}, true, nullptr},        {{2190, 12, 30, 23, 59, 59}, true, nullptr},
        {{2026, 12, 15, 12, 0, 0}, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.local.year);
        // Starts from a known moment, so that a refused conversion can be seen to leave its output
        // argument untouched.
        TDateTime moment = FromLocal({2000, 1, 1, 0, 0, 0});
        const TDateTime before = moment;
        EXPECT_EQ(TryFromLocal(c.local, moment), c.held);
        if (c.held) {
            TLocalTime back = ToLocal(moment);
            EXPECT_EQ(back.year, c.local.year);
            EXPECT_EQ(back.month, c.local.month);
            EXPECT_EQ(back.day, c.local.day);
            EXPECT_EQ(back.second, c.local.second);
            EXPECT_EQ(FromLocal(c.local), moment);
        } else {
            EXPECT_EQ(moment, before) << "left as it was";
            // Compared in whole seconds, since latest carries a fraction of .999999999 that the
            // clamped result need not have.
            EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(FromLocal(c.local)),
                      std::chrono::floor<std::chrono::seconds>(*c.clamped));
        }
    }
    // File times: seconds since 1970 that no moment holds are clamped too.
    EXPECT_EQ(FromUnixTime(-11644473600), earliest);                                            // 1601
    // The 5 nanoseconds passed in do not survive the clamp: the result is the last whole second of
    // 2190.
    EXPECT_EQ(FromUnixTime(253402300799, 5), std::chrono::floor<std::chrono::seconds>(latest)); // 9999
    // Multiplying these extreme seconds by a thousand million would overflow 64 bits, so they only
    // pass if the range is checked before the conversion.
    EXPECT_EQ(FromUnixTime(INT64_MIN), earliest);
    EXPECT_EQ(FromUnixTime(INT64_MAX), std::chrono::floor<std::chrono::seconds>(latest));
    // The second argument counts nanoseconds: 1 second and 500 ns make 1000000500.
    EXPECT_EQ(FromUnixTime(1, 500), TDateTime(std::chrono::nanoseconds(1000000500)));
    // The two ends subtract without overflow, both ways.
    EXPECT_GT((latest - earliest).count(), 0);
    EXPECT_LT((earliest - latest).count(), 0);
    EXPECT_EQ(DateTimeText(FromUnixTime(0)), DateTimeText(TDateTime{}));
}
