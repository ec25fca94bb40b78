// Conversion of text between the nine encodings the library meets in names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rudoz.h"

enum {
    CS_UTF8 = 100,
    CS_EUCKR = 101,
    CS_EUCJP = 102,
    CS_LATIN1 = 103,
    CS_KSC5601 = 104,
    CS_SJIS = 105,
    CS_CP949 = 106,
    CS_UTF16LE = 107,
    CS_CP1252 = 108,
};

// The codes above are one range: a new code takes the next number and becomes
// the last here.
enum { CS_FIRST_CODE = CS_UTF8, CS_LAST_CODE = CS_CP1252, CS_CODE_COUNT = CS_LAST_CODE - CS_FIRST_CODE + 1 };
constexpr bool CS_KnownCode(int code) { return code >= CS_FIRST_CODE && code <= CS_LAST_CODE; }

enum {
    CS_ERR_ARGUMENT = 11001,  // a required argument is missing
    CS_ERR_MEMORY = 11002,    // no memory for the result
    CS_ERR_SPACE = 11003,     // the result does not fit the caller's buffer
};

// Converts in (source code) to a new block in out (target code), followed by a
// terminator (two zero octets for UTF-16LE, counted in the length). Returns 0,
// 11001, 11002, -1 (not a character / not representable) or -2 (cut character,
// or one that does not fit the per-character room). On error out is empty.
int CS_Convert(PX_BIN *out, const PX_BIN *in, int from, int to);
// As CS_Convert into a caller's buffer of destSize octets, followed by one zero
// octet. A result that would not fit (length + 1 > destSize) gives
// CS_ERR_SPACE before anything is written. Unknown codes give -1.
int CS_ConvertToBuf(unsigned char *dest, size_t destSize, const PX_BIN *in, int from, int to);
// NUL-terminated text in code `from` to UTF-8 in out (length without terminator).
int CS_ToUTF8(PX_BIN *out, const char *text, int from);
// UTF-8 in `in` to a new NUL-terminated string in code `to`; release with PX_free.
int CS_FromUTF8(char **out, const PX_BIN *in, int to);
// BMPString code units (host order) to a new NUL-terminated EUC-KR string:
// ASCII and Hangul syllables kept, any other character '?'. -1 for a syllable
// KS X 1001 lacks or a count over 0xFFFF.
int CS_BmpToKsc(char **out, const uint16_t *units, int count);
