#include "platform/calendar.h"

#include <cerrno>

// The 64-bit forms: the plain names follow the 32-bit time_t of this target.
int64_t PLT_TimeGm(struct tm *utc) {
    if (utc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    errno = 0;
    const __time64_t t = _mkgmtime64(utc);
    // The C library counts from 1970: -1 is always a failure here.
    if (t == -1 && errno == 0) errno = EOVERFLOW;
    return t;
}

struct tm *PLT_LocalTime(const int64_t *instant, struct tm *local) {
    if (instant == nullptr || local == nullptr) return nullptr;
    const __time64_t t = *instant;
    return _localtime64_s(local, &t) == 0 ? local : nullptr;
}
