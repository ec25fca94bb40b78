/*
 * Leaves the calendar arithmetic to timegm and localtime_r, once null pointers are refused.
 */
#include "platform/calendar.h"

#include <cerrno>
#include <limits>

int64_t PLT_TimeGm(struct tm *utc) {
    if (utc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int64_t>(timegm(utc));
}

struct tm *PLT_LocalTime(const int64_t *instant, struct tm *local) {
    if (instant == nullptr || local == nullptr) return nullptr;
    // Where time_t has 32 bits, the cast below would turn 2147483648 into a date in 1901.
    if (*instant < std::numeric_limits<time_t>::min() || *instant > std::numeric_limits<time_t>::max()) return nullptr;
    const time_t t = static_cast<time_t>(*instant);
    return localtime_r(&t, local);
}
