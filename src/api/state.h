// The state of the C boundary: the loaded driver, the drivers the probe found,
// the user's choice and the PIN the password dialog took. The token state it
// sets lives in token/state.h.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

#include "api/ticket_lock.h"
#include "platform/module_loader.h"
#include "platform/trace.h"
#include "token/state.h"

struct HSM_DRIVER_INFO {
    char path[256];
    char description[2304];
    int32_t installed;
};
static_assert(offsetof(HSM_DRIVER_INFO, description) == 256);
static_assert(offsetof(HSM_DRIVER_INFO, installed) == 2560);
static_assert(sizeof(HSM_DRIVER_INFO) == 2564);

extern PLT_MODULE g_hModule;  // the loaded token driver, or null
extern CK_C_GetFunctionList g_pfnGetFunctionList;
extern bool g_moduleInitialized;  // C_Initialize succeeded and no C_Finalize since
extern HSM_DRIVER_INFO g_driverTable[20];
extern int g_driverCount;
extern char g_selectedPath[512];
extern int g_bioSelected;
// Where the password dialog leaves the typed PIN; the login wipes it.
extern char g_pinBuffer[128];
// What PXCK_HSM_Open gave in the current call (0, HSM_ERR_NO_TOKEN, a CK_RV),
// for the tool's words on a failed Open (api/call_answer.h).
extern int g_openResult;
// What the password dialog of the current call's Login gave
// (HSM_PIN_DIALOG_*), for the tool's words on a refused login.
enum { HSM_PIN_DIALOG_NONE = 0, HSM_PIN_DIALOG_OK = 1, HSM_PIN_DIALOG_CANCELLED = 2, HSM_PIN_DIALOG_NOT_SHOWN = -1 };
extern int g_pinDialogResult;
// The slot of the open session, where a replacement session is opened.
extern CK_SLOT_ID g_sessionSlot;
// A slot the tool chose for Open and GetSpaceInfo instead of the library's own
// rule; forgotten with the driver.
struct HSM_SLOT_CHOICE {
    bool set;
    CK_SLOT_ID slot;
};
extern HSM_SLOT_CHOICE g_slotChoice;

// Whether a driver is loaded that gives a function list.
inline bool HSM_DriverLoaded() { return g_hModule != nullptr && g_pfnGetFunctionList != nullptr; }

// Held by every export for its whole call, so that calls from several threads
// are served one at a time, in the order they came. No export calls another.
extern HSM_TicketLock g_exportLock;
