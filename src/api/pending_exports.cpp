// Exports whose work is still to come: they refuse without a session and
// report a failure otherwise.
#include "reviv.h"

#include "api/state.h"

extern "C" {

int PXAPI_CALL PXAPI_HSM_GetDnList(HSM_DN_LIST *) { return -1; }

int PXAPI_CALL PXAPI_HSM_PutInfo(const char *, const PX_BIN *, const PX_BIN *, unsigned int) { return -1; }

int PXAPI_CALL PXAPI_HSM_PutInfoFromSKID(const char *, const PX_BIN *, const PX_BIN *, unsigned int) { return -1; }

int PXAPI_CALL PXAPI_HSM_DeleteHSMInfo(const char *, int) { return -1; }

int PXAPI_CALL PXAPI_HSM_DeleteHSMInfoFromSKID(const unsigned char *, int, int) { return -1; }

int PXAPI_CALL PXAPI_HSM_GetData(const char *, const char *, PX_BIN *) { return -1; }

}  // extern "C"
