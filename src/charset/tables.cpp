// What the converters know of each code: its room, and its compiled tables.
#include "tables.h"

#include "charset.h"

// Made at build time from glibc's iconv; indexed by code - CS_FIRST_CODE.
extern const CS_DECODE_TABLE *const CS_DecodeTables[CS_CODE_COUNT];
extern const CS_ENCODE_TABLE *const CS_EncodeTables[CS_CODE_COUNT];

namespace {

constexpr int kRoom[CS_CODE_COUNT] = {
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

}  // namespace

int CS_Room(int code) { return CS_KnownCode(code) ? kRoom[code - CS_FIRST_CODE] : 0; }

const CS_DECODE_TABLE *CS_DecodeTable(int code) {
    return CS_KnownCode(code) ? CS_DecodeTables[code - CS_FIRST_CODE] : nullptr;
}

const CS_ENCODE_TABLE *CS_EncodeTable(int code) {
    return CS_KnownCode(code) ? CS_EncodeTables[code - CS_FIRST_CODE] : nullptr;
}
