// The 21 exports. Placeholder bodies until the session code lands.
#include "reviv.h"

extern "C" {
int PXAPI_CALL PXAPI_HSM_Init(void) { return -1; }
int PXAPI_CALL PXAPI_HSM_Check(char *, void *) { return -1; }
int PXAPI_CALL PXAPI_HSM_IsSelectedBioHSM(void) { return 0; }
int PXAPI_CALL PXAPI_HSM_InitBioHSM(void) { return 0; }
int PXAPI_CALL PXAPI_HSM_LoadHSM(const char *) { return -1; }
int PXAPI_CALL PXAPI_HSM_UnloadHSM(void) { return 0; }
int PXAPI_CALL PXAPI_HSM_Open(void) { return -1; }
int PXAPI_CALL PXAPI_HSM_Close(void) { return 0; }
int PXAPI_CALL PXAPI_HSM_Login(const char *) { return -1; }
int PXAPI_CALL PXAPI_HSM_Logout(void) { return 0; }
int PXAPI_CALL PXAPI_HSM_GetSpaceInfo(unsigned long *, unsigned long *, unsigned long *, unsigned long *) { return -1; }
int PXAPI_CALL PXAPI_HSM_GetDnList(HSM_DN_LIST *) { return -1; }
int PXAPI_CALL PXAPI_HSM_GenKeyPair(int, int, PX_BIN *, PX_BIN *) { return -1; }
int PXAPI_CALL PXAPI_HSM_SetKeyUse(const unsigned char *, int) { return -1; }
int PXAPI_CALL PXAPI_HSM_ComputeSign(const char *, const PX_BIN *, PX_BIN *) { return -1; }
int PXAPI_CALL PXAPI_HSM_VerifySign(const char *, const PX_BIN *, const PX_BIN *) { return -1; }
int PXAPI_CALL PXAPI_HSM_PutInfo(const char *, const PX_BIN *, const PX_BIN *, unsigned int) { return -1; }
int PXAPI_CALL PXAPI_HSM_PutInfoFromSKID(const char *, const PX_BIN *, const PX_BIN *, unsigned int) { return -1; }
int PXAPI_CALL PXAPI_HSM_DeleteHSMInfo(const char *, int) { return -1; }
int PXAPI_CALL PXAPI_HSM_DeleteHSMInfoFromSKID(const unsigned char *, int, int) { return -1; }
int PXAPI_CALL PXAPI_HSM_GetData(const char *, const char *, PX_BIN *) { return -1; }
}
