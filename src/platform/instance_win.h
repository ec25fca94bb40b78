// The instance handle of this library: where its dialogs and images live.
#pragma once

#include <windows.h>

// Kept by the DLL's entry point; never set when the code is linked into a program.
void PLT_SetInstance(HINSTANCE instance);

// The module holding the resources: the library, or the program it is linked into.
HINSTANCE PLT_ResourceInstance();
