// The instance handle of this library: where its dialogs and images live.
#pragma once

#include <windows.h>

// Set by DllMain; null when the code is linked into a program.
extern HINSTANCE g_hInstance;

// The module holding the resources: the library, or the program it is linked into.
HINSTANCE PLT_ResourceInstance();
