// The directory export: the certificates of the token by display name.
#include "api/guard.h"
#include "api/state.h"
#include "reviv.h"
#include "token/cert_directory.h"

extern "C" {

// Passes on the listing's result (-1 without a session; a certificate that does not decode is left out of the list);
// -1 without a list. A listing cut short by an exception leaves no names.
int PXAPI_CALL PXAPI_HSM_GetDnList(HSM_DN_LIST *list) {
    return HSM_Export(
        "PXAPI_HSM_GetDnList", -1,
        [&] {
            HSM_GUARD(list != nullptr, -1);
            return HSM_GetDnList(list);
        },
        HSM_ForgetDnList);
}

}  // extern "C"
