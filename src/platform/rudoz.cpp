// The buffer services. Blocks cross the library boundary, so every
// allocation and release of such a block goes through this one library.
#include "rudoz.h"

#include <cstdlib>

#include "platform/bin_record.h"

extern "C" {

void *RUDOZ_CALL PX_malloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void *RUDOZ_CALL PX_calloc(size_t count, size_t size) {
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(count, size);  // calloc checks the product for overflow
}

void RUDOZ_CALL PX_free(void *block) { std::free(block); }

int RUDOZ_CALL PXAPI_BIN_Set(PX_BIN *bin, const void *data, int length) {
    return RUDOZ_BinSet(bin, data, length, PX_malloc);
}

int RUDOZ_CALL PXAPI_BIN_Reset(PX_BIN *bin) { return RUDOZ_BinReset(bin, PX_free); }

}  // extern "C"
