#include "toolkit/DateTime.h"

#include <gtest/gtest.h>

using namespace rz;

TEST(DateTime, FixedFormatsAndPortugueseNames) {
    TDateTime moment = FromLocal({2024, 3, 5, 14, 7, 9, 0});
    EXPECT_EQ(DateTimeText(moment), "05/03/2024 14:07:09");
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss", moment), "05/03/2024 14:07:09");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh;nn;ss", moment), "2024-03-05 14;07;09");
    EXPECT_EQ(FormatDateTime("dddd, dd 'de' mmmm", moment), "Terça-feira, 05 'de' Março");
    EXPECT_EQ(FormatDateTime("ddd mmm yy", moment), "Ter Mar 24");
    EXPECT_EQ(DateStamp(moment), "20240305");
    EXPECT_EQ(DateTimeStamp(moment), "20240305-140709");
    EXPECT_EQ(ElapsedText(std::chrono::seconds(3725)), "01:02:05");
    EXPECT_EQ(ElapsedText(std::chrono::seconds(0)), "00:00:00");
}

TEST(DateTime, ClockCanBeReplaced) {
    TDateTime fixed = FromLocal({2030, 1, 2, 3, 4, 5, 0});
    SetClockForTesting([&] { return fixed; });
    EXPECT_EQ(Now(), fixed);
    SetClockForTesting(nullptr);
    EXPECT_NE(Now(), fixed);
}
