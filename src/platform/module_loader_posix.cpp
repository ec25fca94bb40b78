#include "platform/module_loader.h"

#include <dlfcn.h>

namespace {
std::string g_lastLoadError;
}  // namespace

PLT_MODULE PLT_LoadLibrary(const char *path) {
    if (path == nullptr || *path == '\0') {
        g_lastLoadError = "no path";
        return nullptr;
    }
    // RTLD_LOCAL keeps one driver's symbols from resolving another's.
    PLT_MODULE module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *reason = dlerror();
        g_lastLoadError = reason ? reason : "the file does not load";
    }
    return module;
}

std::string PLT_LastLoadError() { return g_lastLoadError; }

void *PLT_GetProcAddress(PLT_MODULE module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

void PLT_FreeLibrary(PLT_MODULE module) {
    if (module != nullptr) dlclose(module);
}
