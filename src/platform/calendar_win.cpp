#include "platform/calendar.h"

#include <cerrno>

namespace {

// The C library's 64-bit calendar runs from 1970 to the end of the year 3000;
// outside it the counting is done here.
constexpr int64_t kCrtLast = 32535215999;  // 3000-12-31 23:59:59 UTC
constexpr int64_t kDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// Days from 1970-01-01 to the 1st of January of year (proleptic Gregorian).
int64_t DaysToNewYear(int64_t year) {
    const int64_t y = year - 1;
    return 365 * (year - 1970) + (FloorDiv(y, 4) - 1969 / 4) - (FloorDiv(y, 100) - 1969 / 100) +
           (FloorDiv(y, 400) - 1969 / 400);
}

// The broken-down form of seconds since 1970 counted on a wall clock.
void BreakDown(int64_t seconds, struct tm *out) {
    const int64_t days = FloorDiv(seconds, kDay);
    seconds -= days * kDay;
    int64_t year = 1970 + days / 366;
    while (DaysToNewYear(year) > days) --year;
    while (DaysToNewYear(year + 1) <= days) ++year;
    int dayOfYear = static_cast<int>(days - DaysToNewYear(year));
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_yday = dayOfYear;
    out->tm_mon = 0;
    while (dayOfYear >= monthDays[out->tm_mon]) dayOfYear -= monthDays[out->tm_mon++];
    out->tm_mday = dayOfYear + 1;
    out->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    out->tm_hour = static_cast<int>(seconds / 3600);
    out->tm_min = static_cast<int>(seconds % 3600 / 60);
    out->tm_sec = static_cast<int>(seconds % 60);
}

}  // namespace

// The 64-bit forms: the plain names follow the 32-bit time_t of this target.
int64_t PLT_TimeGm(struct tm *utc) {
    if (utc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    errno = 0;
    int64_t year = 1900 + static_cast<int64_t>(utc->tm_year) + FloorDiv(utc->tm_mon, 12);
    const int month = static_cast<int>(utc->tm_mon - FloorDiv(utc->tm_mon, 12) * 12);
    if (year < 1970 || year > 3000) {
        static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int64_t days = DaysToNewYear(year) + kDaysBefore[month] + (leap && month > 1 ? 1 : 0) + utc->tm_mday - 1;
        const int64_t t = days * kDay + utc->tm_hour * int64_t{3600} + utc->tm_min * int64_t{60} + utc->tm_sec;
        if (t < 0 || t > kCrtLast) {
            BreakDown(t, utc);
            utc->tm_isdst = 0;
            return t;
        }
    }
    const __time64_t t = _mkgmtime64(utc);
    // The C library counts from 1970: -1 is always a failure here.
    if (t == -1 && errno == 0) errno = EOVERFLOW;
    return t;
}

// Outside the C library's years, the zone's offset of the nearest day it
// knows holds on.
struct tm *PLT_LocalTime(const int64_t *instant, struct tm *local) {
    if (instant == nullptr || local == nullptr) return nullptr;
    const __time64_t t = *instant;
    if (t >= kDay && t <= kCrtLast) return _localtime64_s(local, &t) == 0 ? local : nullptr;
    const __time64_t inside = t < kDay ? kDay : kCrtLast - kDay;  // inside in any zone
    struct tm reference = {};
    if (_localtime64_s(&reference, &inside) != 0) return nullptr;
    const int isDst = reference.tm_isdst;
    const __time64_t wall = _mkgmtime64(&reference);
    if (wall == -1) return nullptr;
    BreakDown(*instant + (wall - inside), local);
    local->tm_isdst = isDst;
    return local;
}
