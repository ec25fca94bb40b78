/* Loads a token driver, opens a session, logs in, prints the token's memory
 * figures, logs out and unloads.
 *
 *     session_demo MODULE PIN
 */
#include <stdio.h>

#include "reviv.h"

static void figure(const char *name, unsigned long total, unsigned long free_) {
    /* Software tokens report no figures: (CK_ULONG)-1, "unavailable". */
    if (total == (unsigned long)-1)
        printf("  %-15s unavailable\n", name);
    else
        printf("  %-15s %lu total, %lu free\n", name, total, free_);
}

static int step(const char *name, int rc) {
    printf("%-14s %s (%d)\n", name, rc == 0 ? "ok" : "FAILED", rc);
    return rc == 0;
}

int main(int argc, char **argv) {
    unsigned long totalPrivate = 0, freePrivate = 0, totalPublic = 0, freePublic = 0;
    int ok = 1;
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE PIN\n", argv[0]);
        return 2;
    }
    ok = ok && step("LoadHSM", PXAPI_HSM_LoadHSM(argv[1]));
    ok = ok && step("Open", PXAPI_HSM_Open());
    ok = ok && step("Login", PXAPI_HSM_Login(argv[2]));
    ok = ok && step("GetSpaceInfo", PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic));
    if (ok) {
        figure("private memory:", totalPrivate, freePrivate);
        figure("public memory:", totalPublic, freePublic);
    }
    ok = ok && step("Logout", PXAPI_HSM_Logout());
    step("UnloadHSM", PXAPI_HSM_UnloadHSM());
    return ok ? 0 : 1;
}
