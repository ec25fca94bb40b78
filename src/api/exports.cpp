// The driver and session exports: each guards the state, calls one routine
// and maps its result.
#include "reviv.h"

#include <cstring>

#include "api/session.h"
#include "api/state.h"

extern "C" {

// A driver already loaded wins: the call answers 0 without looking at path, so switching drivers
// takes an unload first.
int PXAPI_CALL PXAPI_HSM_LoadHSM(const char *path) {
    if (g_hModule != nullptr) return 0;
    if (path == nullptr) return -1;
    PLT_MODULE module = nullptr;
    const int rc = PXCK_HSM_LoadDLL(path, &module);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_LoadDLL fail(%x:%d)\n", static_cast<unsigned>(rc), rc);
        return -1;
    }
    g_hModule = module;
    return 0;
}

int PXAPI_CALL PXAPI_HSM_UnloadHSM(void) {
    // A session left open would outlive its driver: end it first.
    HSM_UnloadDriver();
    return 0;
}

int PXAPI_CALL PXAPI_HSM_Open(void) {
    // Cleared before the test for an open session, so even a repeated Open that answers 0 forgets
    // the last generated pair.
    g_hGenPriKey = 0;
    g_hGenPubKey = 0;
    if (g_hSession != 0) return 0;
    if (g_hModule == nullptr || g_pfnGetFunctionList == nullptr) return -1;
    CK_SESSION_HANDLE session = 0;
    const int rc = PXCK_HSM_Open(&session);
    if (rc != 0) {
        // The failure may come after C_Initialize, at the slot or session step, so the module is
        // finalised as well.
        PXCK_HSM_Finalize();
        g_hSession = 0;
        return -1;
    }
    g_hSession = session;
    return 0;
}

int PXAPI_CALL PXAPI_HSM_Close(void) {
    if (g_hSession == 0 || g_hModule == nullptr) return 0;
    const int rc = PXCK_HSM_Close(g_hSession);
    // The handle is forgotten whatever rc says, since the module has been finalised by then.
    g_hSession = 0;
    return rc;
}

int PXAPI_CALL PXAPI_HSM_Login(const char *pin) {
    if (g_hSession == 0) return -1;
    // A null or empty PIN has length 0, which sends the login to the token's own entry or the
    // password dialog.
    const int rc = PXCK_HSM_Login(g_hSession, pin, pin != nullptr ? std::strlen(pin) : 0);
    if (rc != 0) {
        // A refused PIN or a cancelled dialog costs the session too: Open must run again before
        // another Login.
        PXCK_HSM_Finalize();
        g_hSession = 0;
        return -1;
    }
    return 0;
}

int PXAPI_CALL PXAPI_HSM_Logout(void) {
    if (g_hSession == 0 || g_hModule == nullptr) return 0;
    const int rc = PXCK_HSM_Logout(g_hSession);
    g_hSession = 0;
    return rc;
}

int PXAPI_CALL PXAPI_HSM_GetSpaceInfo(unsigned long *totalPrivate, unsigned long *freePrivate,
                                      unsigned long *totalPublic, unsigned long *freePublic) {
    static_assert(sizeof(unsigned long) == sizeof(CK_ULONG));
    if (!totalPrivate || !freePrivate || !totalPublic || !freePublic) return -1;
    // No session is needed: the routine initialises the module itself and leaves it initialised.
    if (g_hModule == nullptr || g_pfnGetFunctionList == nullptr) return -1;
    const int rc = PXCK_HSM_GetTokenSpace(totalPrivate, freePrivate, totalPublic, freePublic);
    if (rc != 0) {
        PXCK_HSM_Finalize();
        g_hSession = 0;
        return -1;
    }
    return 0;
}

}  // extern "C"
