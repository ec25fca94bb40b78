// REVIV.dll's entry point: it keeps the instance handle, where the dialogs
// and images live, and nothing else; the driver and session are the
// caller's to end.
#include <windows.h>

#include "platform/instance_win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) PLT_SetInstance(instance);
    return TRUE;
}
