// The driver exports: choosing a driver with the user, loading and unloading it.
#include "api/driver_select.h"
#include "api/guard.h"
#include "api/session.h"
#include "api/state.h"
#include "reviv.h"

extern "C" {

// Passes on the choice's 0 or -1 (cancelled); -1 without path (256 bytes).
int PXAPI_CALL PXAPI_HSM_Check(char *path, void *) {
    return HSM_Export("PXAPI_HSM_Check", -1, [&] {
        HSM_GUARD(path != nullptr, -1);
        return HSM_CheckDriver(path);
    });
}

// Passes on LoadHSM's result; -1 for a cancelled choice; 0 when a driver is loaded already.
int PXAPI_CALL PXAPI_HSM_Init(void) {
    return HSM_Export("PXAPI_HSM_Init", -1, [&] {
        HSM_GUARD(g_hModule == nullptr, 0);
        char path[1024] = {};
        if (HSM_CheckDriver(path) != 0) return -1;
        return HSM_LoadDriver(path);
    });
}

// Passes on whether the driver chosen last is a biometric one (1 or 0); nothing fails.
int PXAPI_CALL PXAPI_HSM_IsSelectedBioHSM(void) {
    return HSM_Export("PXAPI_HSM_IsSelectedBioHSM", 0, [&] { return g_bioSelected; });
}

// Always 0: forgets that a biometric driver was chosen.
int PXAPI_CALL PXAPI_HSM_InitBioHSM(void) {
    return HSM_Export("PXAPI_HSM_InitBioHSM", 0, [&] {
        g_bioSelected = 0;
        return 0;
    });
}

// Turns a load failure into -1 (after its trace line); -1 without a path, 0 when already loaded.
int PXAPI_CALL PXAPI_HSM_LoadHSM(const char *path) {
    return HSM_Export("PXAPI_HSM_LoadHSM", -1, [&] { return HSM_LoadDriver(path); });
}

// Always 0; a session left open ends first, since it would outlive its driver.
int PXAPI_CALL PXAPI_HSM_UnloadHSM(void) {
    return HSM_Export("PXAPI_HSM_UnloadHSM", 0, [&] {
        HSM_UnloadDriver();
        return 0;
    });
}

}  // extern "C"
