// The driver exports: choosing a driver with the user, loading and unloading it.
#include "api/driver_select.h"
#include "api/guard.h"
#include "api/session.h"
#include "api/state.h"
#include "reviv.h"

extern "C" {

// 0 with the chosen path in path (256 bytes); -1 for no path and a cancelled choice.
int PXAPI_CALL PXAPI_HSM_Check(char *path, void *) {
    HSM_GUARD(path != nullptr, -1);
    return HSM_CheckDriver(path);
}

// 0 when a driver is loaded or the chosen one loads; -1 for a cancelled choice or a driver that does not load.
int PXAPI_CALL PXAPI_HSM_Init(void) {
    HSM_GUARD(g_hModule == nullptr, 0);
    char path[1024] = {};
    if (PXAPI_HSM_Check(path, nullptr) != 0) return -1;
    return PXAPI_HSM_LoadHSM(path);
}

// Whether the driver chosen last is a biometric one: 1 or 0.
int PXAPI_CALL PXAPI_HSM_IsSelectedBioHSM(void) { return g_bioSelected; }

// Always 0: forgets that a biometric driver was chosen.
int PXAPI_CALL PXAPI_HSM_InitBioHSM(void) {
    g_bioSelected = 0;
    return 0;
}

// 0 when loaded or already loaded; -1 for no path and for a file that does not load.
int PXAPI_CALL PXAPI_HSM_LoadHSM(const char *path) {
    HSM_GUARD(g_hModule == nullptr, 0);
    HSM_GUARD(path != nullptr, -1);
    PLT_MODULE module = nullptr;
    const int rc = PXCK_HSM_LoadDLL(path, &module);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_LoadDLL fail(%x:%d)\n", static_cast<unsigned>(rc), rc);
        return -1;
    }
    g_hModule = module;
    return 0;
}

// Always 0: a session left open ends first, since it would outlive its driver.
int PXAPI_CALL PXAPI_HSM_UnloadHSM(void) {
    HSM_UnloadDriver();
    return 0;
}

}  // extern "C"
