// Loading a token driver (a shared object) and finding its entry points.
#pragma once

using PLT_MODULE = void *;

// Loads the file at path; null when it does not load.
PLT_MODULE PLT_LoadLibrary(const char *path);
// Address of an exported symbol, or null.
void *PLT_GetProcAddress(PLT_MODULE module, const char *name);
void PLT_FreeLibrary(PLT_MODULE module);
