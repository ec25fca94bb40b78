// The directory export: the certificates of the token by display name.
#include "api/guard.h"
#include "api/state.h"
#include "reviv.h"
#include "token/cert_directory.h"

extern "C" {

// 0, or the listing's result (a search's CK_RV, HSM_ERR_TOO_MANY_OBJECTS, a
// read's result, or -1 for a certificate that does not decode or no session)
// passed on; -1 for no list.
int PXAPI_CALL PXAPI_HSM_GetDnList(HSM_DN_LIST *list) {
    HSM_GUARD(list != nullptr, -1);
    return HSM_GetDnList(list);
}

}  // extern "C"
