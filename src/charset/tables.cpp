// What the converters know of each code: its room, and its compiled tables.
#include "tables.h"

#include "charset.h"

constexpr int kCodeCount = CS_CP1252 - CS_UTF8 + 1;

// Made at build time from glibc's iconv; indexed by code - CS_UTF8.
extern const CS_DECODE_TABLE *const CS_DecodeTables[kCodeCount];
extern const CS_ENCODE_TABLE *const CS_EncodeTables[kCodeCount];

namespace {

constexpr int kRoom[kCodeCount] = {
    3,  // CS_UTF8
    2,  // CS_EUCKR
    3,  // CS_EUCJP
    1,  // CS_LATIN1
    2,  // CS_KSC5601
    3,  // CS_SJIS
    2,  // CS_CP949
    2,  // CS_UTF16LE
    1,  // CS_CP1252
};

bool known(int code) { return code >= CS_UTF8 && code <= CS_CP1252; }

}  // namespace

int CS_Room(int code) { return known(code) ? kRoom[code - CS_UTF8] : 0; }

const CS_DECODE_TABLE *CS_DecodeTable(int code) { return known(code) ? CS_DecodeTables[code - CS_UTF8] : nullptr; }

const CS_ENCODE_TABLE *CS_EncodeTable(int code) { return known(code) ? CS_EncodeTables[code - CS_UTF8] : nullptr; }
