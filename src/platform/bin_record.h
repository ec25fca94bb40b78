// What PXAPI_BIN_Set and PXAPI_BIN_Reset do, given the allocator: the buffer
// services use their own; a test that counts blocks gives its counting one.
#pragma once

#include <cstring>

#include "rudoz.h"

inline int RUDOZ_BinSet(PX_BIN *bin, const void *data, int length, void *(RUDOZ_CALL *allocate)(size_t)) {
    if (bin == nullptr) return -1;
    bin->data = nullptr;
    bin->length = 0;
    if (length <= 0) return 0;
    if (data == nullptr) return -1;
    auto *copy = static_cast<unsigned char *>(allocate(static_cast<size_t>(length)));
    if (copy == nullptr) return -1;
    std::memcpy(copy, data, static_cast<size_t>(length));
    bin->data = copy;
    bin->length = length;
    return 0;
}

inline int RUDOZ_BinReset(PX_BIN *bin, void(RUDOZ_CALL *release)(void *)) {
    if (bin == nullptr) return 0;
    release(bin->data);
    bin->data = nullptr;
    bin->length = 0;
    return 0;
}
