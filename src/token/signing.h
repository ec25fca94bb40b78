// Signing and verifying with the token's RSA keys (CKM_RSA_PKCS).
#pragma once

#include <p11-kit/pkcs11.h>

#include "rudoz.h"

enum { HSM_SIGNATURE_AREA = 1024 };  // room for moduli up to 8192 bits

// How a signing or verifying call names its key.
enum HSM_KEY_CHOICE {
    HSM_KEY_REMEMBERED,    // the handle of the pair generated last, no search
    HSM_KEY_BY_ID,         // search by the key identifier written out
    HSM_KEY_NOT_IN_TABLE,  // a name that the directory does not hold
    HSM_KEY_NO_LAST_ID,    // no name and no pair generated
};

// Null dn with a remembered handle: that handle. Null dn without one, or an empty
// dn: the last generated identifier, unless all its 20 bytes are 0. Otherwise the
// signing key identifier of the directory entry dn. keyId: 20 bytes.
HSM_KEY_CHOICE HSM_ChooseKey(const char *dn, CK_OBJECT_HANDLE remembered, unsigned char *keyId);

// Signs data into area (HSM_SIGNATURE_AREA bytes); out->length receives the
// signature length. The module is offered at most the area: a longer signature
// fails with its CKR_BUFFER_TOO_SMALL. A length of 0 or above the room offered,
// or a signature left unwritten (all zeros), gives -1 and no length.
int PXCK_HSM_Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const unsigned char *data, CK_ULONG count,
                  unsigned char *area, PX_BIN *out);

// CKR_OK for a valid signature.
int PXCK_HSM_Verify(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const unsigned char *data, CK_ULONG count,
                    const unsigned char *signature, CK_ULONG signatureLength);

// The work of ComputeSign on the session, with data readable and signature
// given: the data read first (data and signature may be one record), then a
// new HSM_SIGNATURE_AREA block into signature->data (the caller's whatever the
// result), the key dn names (see HSM_ChooseKey), the signature. 0, -1 without
// a block, -1 with a trace line for data longer than HSM_SIGNATURE_AREA (no
// token call), a key not found by name or no key at all, or the key search's
// or the signing's result after its trace line.
int HSM_ComputeSign(const char *dn, const PX_BIN *data, PX_BIN *signature);
// The same for VerifySign: 0 for a valid signature, -1 with a trace line for
// data or a signature longer than HSM_SIGNATURE_AREA or of a negative length
// (no token call), or when the key is not known or its search failed, else
// the verification's result.
int HSM_VerifySign(const char *dn, const PX_BIN *data, const PX_BIN *signature);
