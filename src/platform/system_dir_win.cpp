/*
 * Asks Windows for its system directory.
 */
#include "platform/system_dir.h"

#include <windows.h>

std::string PLT_NativeSystemDirectory() {
    char dir[MAX_PATH];
    const UINT length = GetSystemDirectoryA(dir, sizeof dir);
    // A length beyond the buffer is the room needed, not a copied path.
    if (length == 0 || length >= sizeof dir) return {};
    return std::string(dir, length);
}
