// Per-encoding tables taken from glibc's iconv, and the per-character codecs
// built on them. Converting through iconv one character at a time costs many
// times a bulk call, so each encoding's mapping is read out of iconv once per
// process, when its code is first used, and every later character is a lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Decode table entries: a code point, or one of these two markers.
constexpr uint32_t CS_NONE = 0xFFFFFFFFu;  // not a character of the encoding
constexpr uint32_t CS_MORE = 0xFFFFFFFEu;  // the octets so far begin a longer character

struct CS_DECODE_TABLE {
    uint32_t single[256];                        // by first octet
    std::unique_ptr<uint32_t[]> pair;            // by first << 8 | second, 65536 entries
    std::unique_ptr<uint32_t[]> triple[256];     // per first octet: by second << 8 | third
};

// Encode table entry: 0 when the code point has no encoding, else the octet
// count in the top byte and the octets, first one highest, in the low three.
struct CS_ENCODE_TABLE {
    std::unique_ptr<uint32_t[]> bmp;  // 65536 entries, U+0000 .. U+FFFF
};

// Room offered to the encoder for one character; 0 for an unknown code.
int CS_Room(int code);
// glibc's name for the encoding of a code, or nullptr (no converter of its own).
const char *CS_IconvName(int code);

// Tables of a table-driven code (all but UTF-8 and UTF-16LE), built on first
// use. Null when the code is not table-driven or the tables cannot be built.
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
    if (ch >= 0xD800 && ch <= 0xDFFF) return -1;                 // surrogate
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
    uint32_t v = t.single[src[0]];
    if (v < CS_MORE) {
        *cp = v;
        return 1;
    }
    if (v == CS_NONE) return -1;
    if (avail < 2) return -2;
    unsigned index = (src[0] << 8) | src[1];
    v = t.pair[index];
    if (v < CS_MORE) {
        *cp = v;
        return 2;
    }
    if (v == CS_NONE) return -1;
    if (avail < 3) return -2;
    v = t.triple[src[0]][(src[1] << 8) | src[2]];
    if (v >= CS_MORE) return -1;
    *cp = v;
    return 3;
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
    uint32_t v = t.bmp[cp];
    if (v == 0) return -1;
    size_t n = v >> 24;
    if (n > room) return -2;
    for (size_t i = 0; i < n; ++i) dest[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    return static_cast<int>(n);
}
