#include "platform/system_dir.h"

#include <cstring>

namespace {
std::string g_overrideDir;
bool g_overridden = false;
}  // namespace

unsigned PLT_GetSystemDirectory(char *buf, unsigned size) {
    const std::string dir = g_overridden ? g_overrideDir : PLT_NativeSystemDirectory();
    if (dir.empty()) return 0;
    if (buf == nullptr || dir.size() + 1 > size) return static_cast<unsigned>(dir.size() + 1);
    std::memcpy(buf, dir.c_str(), dir.size() + 1);
    return static_cast<unsigned>(dir.size());
}

void PLT_SetSystemDirectory(const char *dir) {
    g_overridden = dir != nullptr;
    g_overrideDir = dir ? dir : "";
}
