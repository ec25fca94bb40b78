/*
 * Wraps dlopen, dlsym and dlclose, answering null arguments before the system call.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>

PLT_MODULE PLT_LoadLibrary(const char *path) {
    // For a null path dlopen gives the main program, which would pass for a loaded driver.
    if (path == nullptr || *path == '\0') return nullptr;
    // RTLD_LOCAL keeps one driver's symbols from resolving another's.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *PLT_GetProcAddress(PLT_MODULE module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

void PLT_FreeLibrary(PLT_MODULE module) {
    if (module != nullptr) dlclose(module);
}
