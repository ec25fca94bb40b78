// The two encoding rules: one element out, one header in.
#include <climits>
#include <cstdint>
#include <cstring>

#include "der.h"
#include "header.h"

namespace {
constexpr int kInteger = 0x02, kBitString = 0x03;
}

DER_ITEM *DER_SetItem(DER_ITEM *item, const unsigned char *data, uint32_t length) {
    if (item == nullptr) return nullptr;
    item->data = const_cast<unsigned char *>(data);
    item->length = length;
    return item;
}

int DER_EncodeTLV(unsigned char *dest, uint32_t room, const unsigned char *src, uint32_t srcLength, int tag) {
    if (dest == nullptr || src == nullptr) return 0;
    static const unsigned char kZero = 0;
    // Leading zeros go only while the next octet has its top bit clear: 00 00 05 becomes 05, but
    // 00 80 keeps its zero and so needs no padding below.
    if (tag == kInteger) {
        // An unsigned magnitude: its shortest form, and an empty one is zero.
        while (srcLength > 1 && src[0] == 0 && src[1] < 0x80) {
            ++src;
            --srcLength;
        }
        if (srcLength == 0) {
            src = &kZero;
            srcLength = 1;
        }
    }
    // The extra octet is zero in both cases: the unused-bits count of a BIT STRING, or the sign
    // octet that keeps an INTEGER such as 80 from reading as negative.
    bool pad = tag == kBitString || (tag == kInteger && src[0] >= 0x80);
    uint64_t contents = uint64_t(srcLength) + (pad ? 1 : 0);
    // Counts the length octets after the first: 127 needs none, 128 needs one (81 80) and 300
    // needs two (82 01 2C).
    int lengthOctets = contents < 0x80        ? 0
                       : contents < 0x100     ? 1
                       : contents < 0x10000   ? 2
                       : contents < 0x1000000 ? 3
                                              : 4;
    uint64_t total = 2 + lengthOctets + contents;
    if (total > INT_MAX) return 0;
    if (room != 0 && total > room) return 0;

    unsigned char *p = dest;
    *p++ = static_cast<unsigned char>(tag);
    if (lengthOctets == 0) {
        *p++ = static_cast<unsigned char>(contents);
    } else {
        *p++ = static_cast<unsigned char>(0x80 | lengthOctets);
        for (int i = lengthOctets - 1; i >= 0; --i) *p++ = static_cast<unsigned char>(contents >> (8 * i));
    }
    if (pad) *p++ = 0;
    std::memmove(p, src, srcLength);
    return static_cast<int>(total);
}

int DER_ParseHeader(const unsigned char *data, uint32_t available, const unsigned char **contents,
                    uint32_t *contentLength, int tag) {
    // A bound of 0 is no bound: the caller vouches for the element.
    DER_HEADER header;
    if (!DER_ReadHeader(data, available == 0 ? SIZE_MAX : available, DER_HEADER_EMPTY_ON_0X80 | DER_HEADER_ANY_TAG,
                        &header))
        return 0;
    // The whole identifier octet is compared, class and constructed bits included, so 0x10 does
    // not match a SEQUENCE written as 0x30.
    if (tag != 0 && header.tag != static_cast<unsigned>(tag)) return 0;
    uint64_t length = header.contentLength;
    // Taken before the trimming below, so the caller's position also passes a skipped sign or
    // unused-bits octet.
    const uint64_t total = header.headerLength + length;
    if (total > INT_MAX) return 0;

    const unsigned char *start = data + header.headerLength;
    // Undoes the encoder's sign octet: 00 80 yields 80. A lone 00 is the value zero and stays, as
    // does 00 05, whose zero is not a sign octet.
    if (header.tag == kInteger && length >= 2 && start[0] == 0 && start[1] >= 0x80) {
        ++start;
        --length;
    } else if (header.tag == kBitString) {
        if (length == 0) return 0;  // the unused-bits octet is required
        ++start;
        --length;
    }
    if (contents) *contents = start;
    if (contentLength) *contentLength = static_cast<uint32_t>(length);
    return static_cast<int>(total);
}
