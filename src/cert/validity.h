// The validity times of a certificate: decoded, and as local time texts.
#pragma once

// A decoded time: a UTCTime keeps its two-digit year.
struct ASN_TIME {
    int year, month, day, hour, minute, second;
    int offsetMinutes;  // local offset written in the time; 0 for "Z"
    bool generalized;
};

// UTCTime or GeneralizedTime text as libtasn1 gives it to its fields; 0 or -1.
int ASN_ParseTime(const char *text, bool generalized, ASN_TIME *time);
// Room for one validity text: at most 20 characters and the NUL, the longest
// being a year past 9999 in local time, "10000-01-01 08:59:00".
enum { ASN_VALIDITY_TEXT_SIZE = 21 };

// The validity times as local time texts, ASN_VALIDITY_TEXT_SIZE bytes each
// (a null one is not written): the UTC instant cut to the minute, notAfter at
// second 59; empty when the C library cannot represent the instant.
int ASN_FormatValidity(const ASN_TIME *notBefore, const ASN_TIME *notAfter, char *notBeforeText, char *notAfterText);
