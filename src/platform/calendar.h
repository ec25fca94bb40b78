// Calendar time in UTC and in the local zone. Instants are 64-bit seconds
// since 1970 on every platform: 32-bit Windows keeps a 32-bit time_t, which
// ends in 2038, well inside the validity of many certificates.
#pragma once

#include <cstdint>
#include <ctime>

// The instant of a broken-down UTC time, whose fields may be out of range
// (timegm). -1 with errno set when there is none.
int64_t PLT_TimeGm(struct tm *utc);
// The broken-down local time of an instant, with the daylight-saving rule of
// that date (localtime_r); null when there is none.
struct tm *PLT_LocalTime(const int64_t *instant, struct tm *local);
