#include "platform/system_dir.h"

#include <cstring>
#include <string>

#ifndef REVIV_P11_MODULE_PATH
#define REVIV_P11_MODULE_PATH "/usr/lib/pkcs11"
#endif

namespace {
std::string g_overrideDir;
bool g_overridden = false;
}  // namespace

unsigned PLT_GetSystemDirectory(char *buf, unsigned size) {
    const char *dir = g_overridden ? g_overrideDir.c_str() : REVIV_P11_MODULE_PATH;
    const size_t len = std::strlen(dir);
    if (buf == nullptr || len + 1 > size) return static_cast<unsigned>(len + 1);
    std::memcpy(buf, dir, len + 1);
    return static_cast<unsigned>(len);
}

void PLT_SetSystemDirectory(const char *dir) {
    g_overridden = dir != nullptr;
    g_overrideDir = dir ? dir : "";
}
