#include "platform/module_loader.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/trace.h"

namespace {
std::string g_lastLoadError;

// The system's words for error; "%1" in them (ERROR_BAD_EXE_FORMAT's "%1 is
// not a valid Win32 application.") names the file. Other inserts stay as
// they are: no argument is read that was not given.
std::string SystemMessage(DWORD error, const char *path) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    for (size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + std::strlen(path)))
        message.replace(at, 2, path);
    return message.empty() ? "error " + std::to_string(error) : message;
}

// Whether the file starts as a program or DLL does ("MZ"): a text file given
// as a driver fails with the same error as a DLL of the other processor.
bool LooksLikePe(const char *path) {
    char magic[2] = {};
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    const bool pe = std::fread(magic, 1, sizeof magic, file) == sizeof magic && magic[0] == 'M' && magic[1] == 'Z';
    std::fclose(file);
    return pe;
}
}  // namespace

PLT_MODULE PLT_LoadLibrary(const char *path) {
    if (path == nullptr || *path == '\0') {
        g_lastLoadError = "no path";
        return nullptr;
    }
    // A file that is not a usable DLL fails quietly: no system message box
    // stops a caller that only probes for drivers.
    DWORD previous = 0;
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = LoadLibraryA(path);
    const DWORD error = module == nullptr ? GetLastError() : ERROR_SUCCESS;
    if (quiet) SetThreadErrorMode(previous, nullptr);
    if (module == nullptr) g_lastLoadError = SystemMessage(error, path);
    // A 32-bit driver in a 64-bit process's system directory (or the other way round).
    if (error == ERROR_BAD_EXE_FORMAT && LooksLikePe(path)) HSM_Trace("%s: a DLL for another processor\n", path);
    return module;
}

std::string PLT_LastLoadError() { return g_lastLoadError; }

void *PLT_GetProcAddress(PLT_MODULE module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void PLT_FreeLibrary(PLT_MODULE module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
