// The key exports: generating a pair, setting its usage, signing and verifying.
#include "api/guard.h"
#include "api/state.h"
#include "platform/px_block.h"
#include "reviv.h"
#include "token/keygen.h"
#include "token/signing.h"

extern "C" {

// Passes on the generation's CK_RV or -1; -1 without a session or an output record.
int PXAPI_CALL PXAPI_HSM_GenKeyPair(int bits, int sign, PX_BIN *keyId, PX_BIN *publicKey) {
    return HSM_Export("PXAPI_HSM_GenKeyPair", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        HSM_GUARD(keyId != nullptr && publicKey != nullptr, -1);
        return HSM_GenerateKeyPair(bits, sign != 0, keyId, publicKey);
    });
}

// Passes on the key searches' and label writes' results; -1 without a session or an identifier.
int PXAPI_CALL PXAPI_HSM_SetKeyUse(const unsigned char *keyId, int sign) {
    return HSM_Export("PXAPI_HSM_SetKeyUse", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        HSM_GUARD(keyId != nullptr, -1);
        // Only the low octet of the flag counts.
        return PXCK_HSM_SetKeyUse(g_hSession, keyId, (sign & 0xFF) != 0 ? CK_TRUE : CK_FALSE);
    });
}

// Passes on the key search's and the signing's results; -1 without a session, data or key.
int PXAPI_CALL PXAPI_HSM_ComputeSign(const char *dn, const PX_BIN *data, PX_BIN *signature) {
    return HSM_Export("PXAPI_HSM_ComputeSign", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1, "Session is null\n");
        HSM_GUARD(HSM_BinReadable(data) && signature != nullptr, -1);
        return HSM_ComputeSign(dn, data, signature);
    });
}

// Passes on the verification's CK_RV; -1 without a session, input or key, or for a failed key search.
int PXAPI_CALL PXAPI_HSM_VerifySign(const char *dn, const PX_BIN *data, const PX_BIN *signature) {
    return HSM_Export("PXAPI_HSM_VerifySign", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1, "Session is null\n");
        HSM_GUARD(HSM_BinReadable(data) && HSM_BinReadable(signature), -1);
        return HSM_VerifySign(dn, data, signature);
    });
}

}  // extern "C"
