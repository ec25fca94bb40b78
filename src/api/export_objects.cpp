// The object exports: storing, reading back and deleting certificates, keys
// and the random value of a name or key identifier.
#include "api/guard.h"
#include "api/state.h"
#include "reviv.h"
#include "token/cert_directory.h"
#include "token/read_delete.h"
#include "token/store.h"

extern "C" {

// The store's result (a CK_RV, HSM_ERR_NO_INPUT, the decoder's result, or -1)
// passed on; -1 without a session, HSM_ERR_NO_INPUT for no value.
int PXAPI_CALL PXAPI_HSM_PutInfo(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind) {
    HSM_GUARD(HSM_HaveSession(), -1);
    HSM_GUARD(value != nullptr && value->data != nullptr, HSM_ERR_NO_INPUT);
    return HSM_PutInfo(dn, keyId, value, kind);
}

// As PutInfo, with the identifier required: -1 without one.
int PXAPI_CALL PXAPI_HSM_PutInfoFromSKID(const char *dn, const PX_BIN *keyId, const PX_BIN *value,
                                         unsigned int kind) {
    HSM_GUARD(HSM_HaveSession(), -1);
    HSM_GUARD(value != nullptr && value->data != nullptr, HSM_ERR_NO_INPUT);
    return HSM_PutInfoFromSkid(dn, keyId, value, kind);
}

// The read's result (a CK_RV, a search's result, HSM_ERR_NO_INPUT, or -1)
// passed on; -1 for no output or what, and without a session.
int PXAPI_CALL PXAPI_HSM_GetData(const char *dn, const char *what, PX_BIN *value) {
    HSM_GUARD(value != nullptr && what != nullptr, -1);
    HSM_GUARD(HSM_HaveSession(), -1);
    return HSM_GetData(dn, what, value);
}

// The deletion's result (the first failing CK_RV, or -1 for a bad kind or a
// name not in the directory) passed on; -1 without a session.
int PXAPI_CALL PXAPI_HSM_DeleteHSMInfo(const char *dn, int kind) {
    HSM_GUARD(HSM_HaveSession(), -1);
    return HSM_DeleteByName(dn, kind);
}

// As DeleteHSMInfo by identifier; HSM_ERR_NO_INPUT for no or a long identifier,
// -1 for a negative length.
int PXAPI_CALL PXAPI_HSM_DeleteHSMInfoFromSKID(const unsigned char *keyId, int keyIdLength, int kind) {
    HSM_GUARD(HSM_HaveSession(), -1);
    HSM_GUARD(keyId != nullptr && keyIdLength <= HSM_KEY_ID_AREA, HSM_ERR_NO_INPUT);
    HSM_GUARD(keyIdLength >= 0, -1);
    return HSM_DeleteById(keyId, keyIdLength, kind);
}

}  // extern "C"
