#include "api/state.h"

#include <cstdarg>
#include <cstdio>

PLT_MODULE g_hModule = nullptr;
CK_C_GetFunctionList g_pfnGetFunctionList = nullptr;
CK_FUNCTION_LIST_PTR p_CKFunctionList = nullptr;
bool g_moduleInitialized = false;
CK_SESSION_HANDLE g_hSession = 0;
CK_OBJECT_HANDLE g_hGenPriKey = 0;
CK_OBJECT_HANDLE g_hGenPubKey = 0;
unsigned char g_lastKeyId[HSM_KEY_ID_LENGTH] = {};
HSM_DN_TABLE g_dnTable = {};
HSM_DRIVER_INFO g_driverTable[20] = {};
int g_driverCount = 0;
char g_selectedPath[512] = {};
int g_bioSelected = 0;
char g_pinBuffer[128] = {};

void HSM_Trace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
