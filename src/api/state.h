// The library's process-wide state: one token driver, one session.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "platform/module_loader.h"

enum { HSM_DN_TABLE_SIZE = 20, HSM_KEY_ID_LENGTH = 20 };

// One certificate name of the directory and the key pairs it stands for.
struct HSM_DN_ENTRY {
    char name[301];
    unsigned char signKeyId[21];  // the lookup uses the first 20 bytes
    unsigned char kmKeyId[21];
};

struct HSM_DN_TABLE {
    int32_t count;
    HSM_DN_ENTRY entries[HSM_DN_TABLE_SIZE];
};

struct HSM_DRIVER_INFO {
    char path[256];
    char description[2304];
    int32_t installed;
};
static_assert(offsetof(HSM_DRIVER_INFO, description) == 256);
static_assert(offsetof(HSM_DRIVER_INFO, installed) == 2560);
static_assert(sizeof(HSM_DRIVER_INFO) == 2564);

extern PLT_MODULE g_hModule;                  // the loaded token driver, or null
extern CK_C_GetFunctionList g_pfnGetFunctionList;
extern CK_FUNCTION_LIST_PTR p_CKFunctionList;  // every token call goes through it
extern bool g_moduleInitialized;               // C_Initialize succeeded and no C_Finalize since
extern CK_SESSION_HANDLE g_hSession;           // 0: no session
extern CK_OBJECT_HANDLE g_hGenPriKey;          // last signing pair generated
extern CK_OBJECT_HANDLE g_hGenPubKey;
extern unsigned char g_lastKeyId[HSM_KEY_ID_LENGTH];
extern HSM_DN_TABLE g_dnTable;
extern HSM_DRIVER_INFO g_driverTable[20];
extern int g_driverCount;
extern char g_selectedPath[512];
extern int g_bioSelected;
extern char g_pinBuffer[128];

// One diagnostic line on the standard error stream.
void HSM_Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
