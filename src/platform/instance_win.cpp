#include "platform/instance_win.h"

HINSTANCE g_hInstance = nullptr;

// Nothing else happens here: the driver and session are the caller's to end.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    g_hInstance = instance;
    return TRUE;
}

HINSTANCE PLT_ResourceInstance() { return g_hInstance != nullptr ? g_hInstance : GetModuleHandleA(nullptr); }
