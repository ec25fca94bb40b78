// Validity times as local time texts: the UTC instant cut to the minute, in
// the local zone with that date's daylight-saving rule; notAfter at second 59.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cert/validity.h"
#include "platform/calendar.h"

namespace {

// Succeeds only when exactly `count` digits stand at p, which then points just past them. A
// terminator is not a digit, so text that is too short fails there instead of being read past its
// end.
bool Digits(const char *&p, int count, int &out) {
    out = 0;
    for (int i = 0; i < count; i++, p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        out = out * 10 + (*p - '0');
    }
    return true;
}

enum { kTextSize = 30 };

void LocalText(const ASN_TIME &t, int extraSeconds, char (&out)[kTextSize]) {
    out[0] = '\0';
    struct tm utc = {};
    int year = t.year;
    if (!t.generalized) year += t.year <= 50 ? 2000 : 1900;
    utc.tm_year = year - 1900;
    utc.tm_mon = t.month - 1;
    utc.tm_mday = t.day;
    utc.tm_hour = t.hour;
    utc.tm_min = t.minute;
    utc.tm_sec = 0;
    errno = 0;
    int64_t instant = PLT_TimeGm(&utc);
    // Failure needs both -1 and a set errno, hence the clearing before the call. The text then
    // stays empty, as it does when the local conversion fails.
    if (instant == -1 && errno != 0) return;
    // The written time is ahead of UTC by its offset, so the offset is taken away: 12:00 with
    // +0900 has offsetMinutes 540, and subtracting 32400 seconds gives 03:00 UTC.
    instant += extraSeconds - int64_t(t.offsetMinutes) * 60;
    struct tm local = {};
    if (PLT_LocalTime(&instant, &local) == nullptr) return;
    // Not strftime: Windows' refuses years past 9999.
    const int n = std::snprintf(out, sizeof out, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // A text cut short by the buffer is dropped whole, so no partial date is handed out.
    if (n < 0 || static_cast<size_t>(n) >= sizeof out) out[0] = '\0';
}

// The text into the caller's ASN_VALIDITY_TEXT_SIZE bytes, or an empty text
// when it does not fit (no date cut short). A copy by length, not snprintf
// "%s": GCC 12 at -Os cannot see that LocalText writes at most 20 characters
// and warns of a truncation (-Wformat-truncation).
void CopyWhole(const char (&text)[kTextSize], char *out) {
    const size_t length = std::strlen(text);
    if (length >= ASN_VALIDITY_TEXT_SIZE) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, text, length + 1);
}

}  // namespace

int ASN_ParseTime(const char *text, bool generalized, ASN_TIME *time) {
    *time = ASN_TIME{};
    time->generalized = generalized;
    if (text == nullptr) return -1;
    const char *p = text;
    if (!Digits(p, generalized ? 4 : 2, time->year) || !Digits(p, 2, time->month) || !Digits(p, 2, time->day) ||
        !Digits(p, 2, time->hour) || !Digits(p, 2, time->minute))
        return -1;
    // Seconds may be absent, but one digit here commits to two: "2401310905Z" passes and
    // "24013109055Z" fails.
    if (std::isdigit(static_cast<unsigned char>(*p)) && !Digits(p, 2, time->second)) return -1;
    if (generalized && (*p == '.' || *p == ',')) {
        p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) p++;
    }
    if (*p == 'Z') return p[1] == '\0' ? 0 : -1;
    if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1, hh = 0, mm = 0;
        // Four digits must end the text. "-0130" gives -1 * (1 * 60 + 30) = -90 minutes.
        if (!Digits(p, 2, hh) || !Digits(p, 2, mm) || *p != '\0') return -1;
        time->offsetMinutes = sign * (hh * 60 + mm);
        return 0;
    }
    // A time without a zone is accepted and keeps offset 0, so it is read as UTC.
    return *p == '\0' ? 0 : -1;
}

int ASN_FormatValidity(const ASN_TIME *notBefore, const ASN_TIME *notAfter, char *notBeforeText, char *notAfterText) {
    char before[kTextSize] = "", after[kTextSize] = "";
    if (notBefore) LocalText(*notBefore, 0, before);
    if (notAfter) LocalText(*notAfter, 59, after);
    if (notBeforeText) CopyWhole(before, notBeforeText);
    if (notAfterText) CopyWhole(after, notAfterText);
    return 0;
}
