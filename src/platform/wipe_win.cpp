/*
 * Clears memory through SecureZeroMemory, passing over a null pointer.
 */
#include "platform/wipe.h"

#include <windows.h>

void PLT_Wipe(void *data, std::size_t size) {
    if (data != nullptr) SecureZeroMemory(data, size);
}
