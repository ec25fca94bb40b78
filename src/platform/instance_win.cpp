/*
 * Keeps the library's instance handle and falls back to the process's executable while none is
 * set.
 */
#include "platform/instance_win.h"

namespace {
HINSTANCE g_hInstance = nullptr;
}  // namespace

void PLT_SetInstance(HINSTANCE instance) { g_hInstance = instance; }

HINSTANCE PLT_ResourceInstance() { return g_hInstance != nullptr ? g_hInstance : GetModuleHandleA(nullptr); }
