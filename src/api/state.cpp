/*
 * Defines the globals declared in api/state.h, which start with no driver loaded, no slot chosen
 * and an empty PIN buffer.
 */
#include "api/state.h"

PLT_MODULE g_hModule = nullptr;
CK_C_GetFunctionList g_pfnGetFunctionList = nullptr;
bool g_moduleInitialized = false;
HSM_DRIVER_INFO g_driverTable[20] = {};
int g_driverCount = 0;
char g_selectedPath[512] = {};
int g_bioSelected = 0;
char g_pinBuffer[128] = {};
HSM_TicketLock g_exportLock;
int g_openResult = 0;
int g_pinDialogResult = HSM_PIN_DIALOG_NONE;
CK_SLOT_ID g_sessionSlot = 0;
HSM_SLOT_CHOICE g_slotChoice = {};
