// The header rule of every DER element this library reads.
#include "header.h"

bool DER_ReadHeader(const unsigned char *data, size_t available, int flags, DER_HEADER *header) {
    if (data == nullptr || available < 2) return false;
    if ((flags & DER_HEADER_ANY_TAG) == 0 && (data[0] & 0x1F) == 0x1F) return false;

    uint64_t length = data[1];
    size_t size = 2;
    if (length >= 0x80) {
        const size_t count = data[1] & 0x7F;
        if (count == 0 && (flags & DER_HEADER_EMPTY_ON_0X80) == 0) return false;
        if (count > 4) return false;  // lengths of more than four octets are not read
        if (count > available - size) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | data[size + i];
        size += count;
    }
    if (length > available - size) return false;
    *header = {data[0], size, length};
    return true;
}
