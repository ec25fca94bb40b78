/*
 * Clears memory through explicit_bzero; a null pointer is passed over whatever the size.
 */
#include "platform/wipe.h"

#include <string.h>

void PLT_Wipe(void *data, std::size_t size) {
    if (data != nullptr) explicit_bzero(data, size);
}
