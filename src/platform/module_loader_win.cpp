#include "platform/module_loader.h"

#include <windows.h>

PLT_MODULE PLT_LoadLibrary(const char *path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // A file that is not a usable DLL fails quietly: no system message box
    // stops a caller that only probes for drivers.
    DWORD previous = 0;
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = LoadLibraryA(path);
    if (quiet) SetThreadErrorMode(previous, nullptr);
    return module;
}

void *PLT_GetProcAddress(PLT_MODULE module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void PLT_FreeLibrary(PLT_MODULE module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
