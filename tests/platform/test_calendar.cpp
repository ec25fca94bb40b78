#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "platform/calendar.h"

namespace {

struct UtcCase {
    int year, month, day, hour, minute, second;
    int64_t instant;
};

// Instants on both sides of 2038, where a 32-bit time_t ends.
const UtcCase kUtcCases[] = {
    {1970, 1, 1, 0, 0, 0, 0},
    {2000, 2, 29, 12, 30, 15, 951827415},
    {2038, 1, 19, 3, 14, 7, 2147483647},
    {2038, 1, 19, 3, 14, 8, 2147483648},
    {2050, 1, 1, 0, 0, 0, 2524608000},
    {2099, 12, 31, 23, 59, 59, 4102444799},
    {2024, 13, 1, 0, 0, 0, 1735689600},  // month 13 is January of the next year
};

struct tm Utc(const UtcCase &c) {
    struct tm t = {};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    return t;
}

TEST(Calendar, UtcTimesBecomeInstants) {
    for (const auto &c : kUtcCases) {
        struct tm t = Utc(c);
        EXPECT_EQ(PLT_TimeGm(&t), c.instant) << c.year << "-" << c.month << "-" << c.day;
    }
}

// Whatever the zone, local time is UTC moved by whole quarter hours, at most 14 hours.
TEST(Calendar, LocalTimesExistPast2038) {
    for (const auto &c : kUtcCases) {
        struct tm local = {};
        ASSERT_NE(PLT_LocalTime(&c.instant, &local), nullptr) << c.instant;
        const int64_t shifted = PLT_TimeGm(&local);
        const int64_t offset = shifted - c.instant;
        EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600) << c.instant;
        EXPECT_EQ(offset % 900, 0) << c.instant;
    }
}

TEST(Calendar, NullArgumentsFail) {
    const int64_t instant = 0;
    struct tm local = {};
    EXPECT_EQ(PLT_TimeGm(nullptr), -1);
    EXPECT_EQ(PLT_LocalTime(nullptr, &local), nullptr);
    EXPECT_EQ(PLT_LocalTime(&instant, nullptr), nullptr);
}

}  // namespace
