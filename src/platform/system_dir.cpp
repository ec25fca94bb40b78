/*
 * Hands out the module directory, a set override taking precedence over the native one.
 */
#include "platform/system_dir.h"

#include <cstring>

#include "platform/path_override.h"

PLT_PATH_OVERRIDE g_systemDirOverride;

unsigned PLT_GetSystemDirectory(char *buf, unsigned size) {
    const std::string dir = g_systemDirOverride.set ? g_systemDirOverride.path : PLT_NativeSystemDirectory();
    if (dir.empty()) return 0;
    // For "/usr/lib/pkcs11" (15 characters) a size of 15 returns 16 and copies nothing.
    if (buf == nullptr || dir.size() + 1 > size) return static_cast<unsigned>(dir.size() + 1);
    std::memcpy(buf, dir.c_str(), dir.size() + 1);
    return static_cast<unsigned>(dir.size());
}
