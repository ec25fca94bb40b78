// Per-encoding tables and the per-character codecs built on them. The tables
// are read out of glibc's iconv when the library is built (gen/make_tables.cpp)
// and compiled in as constant data: converting needs neither iconv nor any
// set-up at run time, and every build of the same sources converts alike.
#pragma once

#include <cstddef>
#include <cstdint>

// Decode entries are code points (every table-driven encoding stays inside
// U+0000..U+FFFD) or one of these two markers; encode entries use CS_NONE.
constexpr uint16_t CS_NONE = 0xFFFF;  // not a character / no encoding
constexpr uint16_t CS_MORE = 0xFFFE;  // the octets so far begin a longer character

// The entries of one row (one first octet, or one 256-code-point page) that
// are not CS_NONE lie between first and last; they sit at pool[offset...].
// An empty row has first 0xFF and last 0.
struct CS_ROW {
    uint16_t offset;
    uint8_t first, last;
};
static_assert(sizeof(CS_ROW) == 4);
static_assert(offsetof(CS_ROW, first) == 2 && offsetof(CS_ROW, last) == 3);

inline uint16_t CS_RowEntry(const CS_ROW &row, const uint16_t *pool, unsigned octet) {
    if (octet < row.first || octet > row.last) return CS_NONE;
    return pool[row.offset + octet - row.first];
}

struct CS_DECODE_TABLE {
    const char *source;    // glibc's name of the encoding the table was read from
    uint16_t single[256];  // by first octet
    CS_ROW pair[256];      // by first octet, then by second
    uint8_t tripleLead;    // the first octet of every three-octet character, or 0
    const CS_ROW *triple;  // after tripleLead: by second octet, then by third; or null
    const uint16_t *pool;
};

// Encode entries: below 0x100 one octet; with the top bit set two octets,
// first one high; else three octets: tripleLead, then the entry's two octets
// with the top bit of the first set again.
struct CS_ENCODE_TABLE {
    const char *source;
    uint8_t tripleLead;
    CS_ROW page[256];  // by code point >> 8, then by its low octet
    const uint16_t *pool;
};

// Room offered to the encoder for one character; 0 for an unknown code.
int CS_Room(int code);

// Tables of a table-driven code (all but UTF-8, UTF-16LE and the bare
// KS X 1001, which works on the EUC-KR tables); null for the others.
const CS_DECODE_TABLE *CS_DecodeTable(int code);
const CS_ENCODE_TABLE *CS_EncodeTable(int code);

// One character from src (avail octets, at least 1). Returns the octets used,
// -1 for a sequence that is not a character, -2 for one cut by the end.
inline int CS_DecodeUtf8(const unsigned char *src, size_t avail, uint32_t *cp) {
    uint32_t ch = src[0];
    if (ch < 0x80) {
        *cp = ch;
        return 1;
    }
    // glibc still reads the old five- and six-octet forms.
    size_t count;
    if (ch >= 0xC2 && ch < 0xE0) {
        count = 2;
        ch &= 0x1F;
    } else if ((ch & 0xF0) == 0xE0) {
        count = 3;
        ch &= 0x0F;
    } else if ((ch & 0xF8) == 0xF0) {
        count = 4;
        ch &= 0x07;
    } else if ((ch & 0xFC) == 0xF8) {
        count = 5;
        ch &= 0x03;
    } else if ((ch & 0xFE) == 0xFC) {
        count = 6;
        ch &= 0x01;
    } else {
        return -1;
    }
    if (avail < count) {
        for (size_t i = 1; i < avail; ++i)
            if ((src[i] & 0xC0) != 0x80) return -1;
        return -2;
    }
    for (size_t i = 1; i < count; ++i) {
        if ((src[i] & 0xC0) != 0x80) return -1;
        ch = (ch << 6) | (src[i] & 0x3F);
    }
    if (count > 2 && (ch >> (5 * count - 4)) == 0) return -1;  // overlong
    if (ch >= 0xD800 && ch <= 0xDFFF) return -1;               // surrogate
    *cp = ch;
    return static_cast<int>(count);
}

inline int CS_DecodeUtf16le(const unsigned char *src, size_t avail, uint32_t *cp) {
    if (avail < 2) return -2;
    uint32_t u = src[0] | (src[1] << 8);
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 2;
    }
    if (u >= 0xDC00) return -1;
    if (avail < 4) return -2;
    uint32_t low = src[2] | (src[3] << 8);
    if (low < 0xDC00 || low > 0xDFFF) return -1;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    return 4;
}

inline int CS_DecodeTableChar(const CS_DECODE_TABLE &t, const unsigned char *src, size_t avail, uint32_t *cp) {
    uint16_t v = t.single[src[0]];
    if (v < CS_MORE) {
        *cp = v;
        return 1;
    }
    if (v == CS_NONE) return -1;
    if (avail < 2) return -2;
    v = CS_RowEntry(t.pair[src[0]], t.pool, src[1]);
    if (v < CS_MORE) {
        *cp = v;
        return 2;
    }
    // Only pairs after tripleLead begin longer characters.
    if (v == CS_NONE) return -1;
    if (avail < 3) return -2;
    v = CS_RowEntry(t.triple[src[1]], t.pool, src[2]);
    if (v >= CS_MORE) return -1;
    *cp = v;
    return 3;
}

// KS X 1001 as bare row/column octets 0x21-0x7E: EUC-KR's double-octet part
// with the high bit of each octet cleared. ASCII has no place in it.
inline int CS_DecodeKsc(const CS_DECODE_TABLE &euckr, const unsigned char *src, size_t avail, uint32_t *cp) {
    auto inRange = [](unsigned char c) { return c >= 0x21 && c <= 0x7E; };
    if (!inRange(src[0])) return -1;
    if (avail < 2) return -2;
    if (!inRange(src[1])) return -1;
    const unsigned char high[2] = {static_cast<unsigned char>(src[0] | 0x80),
                                   static_cast<unsigned char>(src[1] | 0x80)};
    return CS_DecodeTableChar(euckr, high, 2, cp) == 2 ? 2 : -1;
}

// One code point into dest, which has at least `room` octets. Returns the
// octets written, -1 when the encoding lacks the character, -2 when it needs
// more than the room.
inline int CS_EncodeUtf8(uint32_t cp, unsigned char *dest, size_t room) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
    if (cp < 0x80) {
        if (room < 1) return -2;
        dest[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    // glibc writes up to six octets; the rooms in use stop at three.
    int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
    if (static_cast<size_t>(n) > room) return -2;
    for (int i = n - 1; i > 0; --i) {
        dest[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    dest[0] = static_cast<unsigned char>((0xFF00u >> n) | cp);
    return n;
}

inline int CS_EncodeUtf16le(uint32_t cp, unsigned char *dest, size_t room) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
    if (cp >= 0x10000) {
        if (room < 4) return -2;
        uint32_t v = cp - 0x10000;
        uint32_t high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
        dest[0] = static_cast<unsigned char>(high);
        dest[1] = static_cast<unsigned char>(high >> 8);
        dest[2] = static_cast<unsigned char>(low);
        dest[3] = static_cast<unsigned char>(low >> 8);
        return 4;
    }
    if (room < 2) return -2;
    dest[0] = static_cast<unsigned char>(cp);
    dest[1] = static_cast<unsigned char>(cp >> 8);
    return 2;
}

inline int CS_EncodeTableChar(const CS_ENCODE_TABLE &t, uint32_t cp, unsigned char *dest, size_t room) {
    if (cp > 0xFFFF) return -1;  // none of the table-driven encodings reaches beyond the BMP
    uint16_t v = CS_RowEntry(t.page[cp >> 8], t.pool, cp & 0xFF);
    if (v == CS_NONE) return -1;
    if (v < 0x100) {
        if (room < 1) return -2;
        dest[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v & 0x8000) {
        if (room < 2) return -2;
        dest[0] = static_cast<unsigned char>(v >> 8);
        dest[1] = static_cast<unsigned char>(v);
        return 2;
    }
    if (room < 3) return -2;
    dest[0] = t.tripleLead;
    dest[1] = static_cast<unsigned char>((v >> 8) | 0x80);
    dest[2] = static_cast<unsigned char>(v);
    return 3;
}

inline int CS_EncodeKsc(const CS_ENCODE_TABLE &euckr, uint32_t cp, unsigned char *dest, size_t room) {
    unsigned char octets[2];
    if (CS_EncodeTableChar(euckr, cp, octets, 2) != 2) return -1;
    if (room < 2) return -2;
    dest[0] = octets[0] & 0x7F;
    dest[1] = octets[1] & 0x7F;
    return 2;
}
