// The buffer services. Blocks cross the library boundary, so every
// allocation and release of such a block goes through this one library.
#include "rudoz.h"

#include <cstdlib>
#include <cstring>

extern "C" {

void *RUDOZ_CALL PX_malloc(size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void *RUDOZ_CALL PX_calloc(size_t count, size_t size) {
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(count, size);  // calloc checks the product for overflow
}

void RUDOZ_CALL PX_free(void *block) {
    std::free(block);
}

int RUDOZ_CALL PXAPI_BIN_Set(PX_BIN *bin, const void *data, int length) {
    if (bin == nullptr) return -1;
    bin->data = nullptr;
    bin->length = 0;
    if (length <= 0) return 0;
    if (data == nullptr) return -1;
    auto *copy = static_cast<unsigned char *>(PX_malloc(static_cast<size_t>(length)));
    if (copy == nullptr) return -1;
    std::memcpy(copy, data, static_cast<size_t>(length));
    bin->data = copy;
    bin->length = length;
    return 0;
}

int RUDOZ_CALL PXAPI_BIN_Reset(PX_BIN *bin) {
    if (bin == nullptr) return 0;
    PX_free(bin->data);
    bin->data = nullptr;
    bin->length = 0;
    return 0;
}

}  // extern "C"
