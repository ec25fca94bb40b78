// The object exports: storing, reading back and deleting certificates, keys
// and the random value of a name or key identifier.
#include "api/guard.h"
#include "api/state.h"
#include "reviv.h"
#include "token/cert_directory.h"
#include "token/read_delete.h"
#include "token/store.h"

extern "C" {

// Passes on the store's result; -1 without a session, HSM_ERR_NO_INPUT without a value.
int PXAPI_CALL PXAPI_HSM_PutInfo(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind) {
    return HSM_Export("PXAPI_HSM_PutInfo", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        HSM_GUARD(value != nullptr && value->data != nullptr, HSM_ERR_NO_INPUT);
        return HSM_PutInfo(dn, keyId, value, kind);
    });
}

// Passes on the store's result; -1 without a session or identifier, HSM_ERR_NO_INPUT without a value.
int PXAPI_CALL PXAPI_HSM_PutInfoFromSKID(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind) {
    return HSM_Export("PXAPI_HSM_PutInfoFromSKID", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        HSM_GUARD(value != nullptr && value->data != nullptr, HSM_ERR_NO_INPUT);
        return HSM_PutInfoFromSkid(dn, keyId, value, kind);
    });
}

// Passes on the read's result; -1 without an output, a what or a session.
int PXAPI_CALL PXAPI_HSM_GetData(const char *dn, const char *what, PX_BIN *value) {
    return HSM_Export("PXAPI_HSM_GetData", -1, [&] {
        HSM_GUARD(value != nullptr && what != nullptr, -1);
        HSM_GUARD(HSM_HaveSession(), -1);
        return HSM_GetData(dn, what, value);
    });
}

// Passes on the deletion's result (the first failing CK_RV, -1 for a bad kind or name); -1 without a session.
int PXAPI_CALL PXAPI_HSM_DeleteHSMInfo(const char *dn, int kind) {
    return HSM_Export("PXAPI_HSM_DeleteHSMInfo", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        return HSM_DeleteByName(dn, kind);
    });
}

// Passes on the deletion's result; -1 without a session or for a negative length, HSM_ERR_NO_INPUT without an
// identifier or past 21 octets.
int PXAPI_CALL PXAPI_HSM_DeleteHSMInfoFromSKID(const unsigned char *keyId, int keyIdLength, int kind) {
    return HSM_Export("PXAPI_HSM_DeleteHSMInfoFromSKID", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        HSM_GUARD(keyId != nullptr && keyIdLength <= HSM_KEY_ID_AREA, HSM_ERR_NO_INPUT);
        HSM_GUARD(keyIdLength >= 0, -1);
        return HSM_DeleteById(keyId, keyIdLength, kind);
    });
}

}  // extern "C"
