// Loading a token driver (a shared object) and finding its entry points.
#pragma once

#include <string>

using PLT_MODULE = void *;

// Loads the file at path; null when it does not load.
PLT_MODULE PLT_LoadLibrary(const char *path);
// The system's reason for the last load of the process that failed (dlerror's
// text, or the Windows message); empty when none failed.
std::string PLT_LastLoadError();
// Address of an exported symbol, or null.
void *PLT_GetProcAddress(PLT_MODULE module, const char *name);
void PLT_FreeLibrary(PLT_MODULE module);
