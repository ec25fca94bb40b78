// The session exports: opening, closing, logging in and out, the token's space.
#include <cstring>

#include "api/guard.h"
#include "api/session.h"
#include "api/state.h"
#include "reviv.h"

extern "C" {

// Turns every failure into -1 (the session dropped) and no driver into -1; 0 when a session is open.
int PXAPI_CALL PXAPI_HSM_Open(void) { return HSM_Export("PXAPI_HSM_Open", -1, HSM_OpenSession, HSM_DropSession); }

// Passes on the CK_RV of closing or finalising; 0 without a session.
int PXAPI_CALL PXAPI_HSM_Close(void) { return HSM_Export("PXAPI_HSM_Close", -1, HSM_CloseSession); }

// Turns every failure into -1 (the session dropped); -1 without a session.
int PXAPI_CALL PXAPI_HSM_Login(const char *pin) {
    return HSM_Export(
        "PXAPI_HSM_Login", -1,
        [&] {
            HSM_GUARD(HSM_HaveSession(), -1);
            if (PXCK_HSM_Login(g_hSession, pin, pin != nullptr ? std::strlen(pin) : 0) != 0) {
                HSM_DropSession();
                return -1;
            }
            return 0;
        },
        HSM_ForgetLogin);
}

// Passes on the CK_RV of logging out, closing or finalising; 0 without a session.
int PXAPI_CALL PXAPI_HSM_Logout(void) {
    return HSM_Export("PXAPI_HSM_Logout", -1, [&] {
        HSM_GUARD(HSM_HaveSession() && g_hModule != nullptr, 0);
        const int rc = PXCK_HSM_Logout(g_hSession);
        g_hSession = 0;
        return rc;
    });
}

// Turns every failure into -1 (the session dropped); -1 without an output or a driver.
int PXAPI_CALL PXAPI_HSM_GetSpaceInfo(unsigned long *totalPrivate, unsigned long *freePrivate,
                                      unsigned long *totalPublic, unsigned long *freePublic) {
    return HSM_Export(
        "PXAPI_HSM_GetSpaceInfo", -1,
        [&] {
            static_assert(sizeof(unsigned long) == sizeof(CK_ULONG));
            HSM_GUARD(totalPrivate && freePrivate && totalPublic && freePublic, -1);
            HSM_GUARD(HSM_DriverLoaded(), -1);
            if (PXCK_HSM_GetTokenSpace(totalPrivate, freePrivate, totalPublic, freePublic) != 0) {
                HSM_DropSession();
                return -1;
            }
            return 0;
        },
        HSM_DropSession);
}

}  // extern "C"
