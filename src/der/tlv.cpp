// The two encoding rules: one element out, one header in.
#include <climits>
#include <cstring>

#include "der.h"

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
    bool pad = tag == kBitString || (tag == kInteger && src[0] >= 0x80);
    uint64_t contents = uint64_t(srcLength) + (pad ? 1 : 0);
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
    if (data == nullptr) return 0;
    if (available != 0 && available < 2) return 0;
    if (tag != 0 && data[0] != tag) return 0;

    uint64_t length = data[1];
    uint32_t header = 2;
    if (length >= 0x80) {
        uint32_t count = data[1] & 0x7F;
        if (count > 4) return 0;  // longer lengths than four octets are not read
        if (available != 0 && header + count > available) return 0;
        length = 0;
        for (uint32_t i = 0; i < count; ++i) length = (length << 8) | data[header + i];
        header += count;
    }
    uint64_t total = header + length;
    if (total > INT_MAX) return 0;
    if (available != 0 && total > available) return 0;

    const unsigned char *start = data + header;
    if (data[0] == kInteger && length >= 2 && start[0] == 0 && start[1] >= 0x80) {
        ++start;
        --length;
    } else if (data[0] == kBitString) {
        if (length == 0) return 0;  // the unused-bits octet is required
        ++start;
        --length;
    }
    if (contents) *contents = start;
    if (contentLength) *contentLength = static_cast<uint32_t>(length);
    return static_cast<int>(total);
}
