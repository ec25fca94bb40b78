// RSA key pairs generated on the token, their key identifiers and labels.
#pragma once

#include <p11-kit/pkcs11.h>

#include "platform/hash.h"
#include "rudoz.h"

enum {
    HSM_HASH_KEYID = REZ_HASH_SHA1,  // key identifier: SHA-1 of the DER RSAPublicKey
    HSM_PUBLIC_KEY_AREA = 1024,      // room for a DER RSAPublicKey, generated or stored
};

// Digest of in into out (a copy made with PXAPI_BIN_Set); the REZorava_Hash result.
int HSM_ComputeHash(int algorithm, const PX_BIN *in, PX_BIN *out);

// Destroys the objects that still carry a generated label. 0, or -1 when a
// search or the last destroy failed.
int PXCK_HSM_DeleteGenKey(CK_SESSION_HANDLE session);

// Generates a pair with temporary labels and gives both keys the identifier of
// its public key; a token that refuses the usages set FALSE is asked once more
// without them. keyId receives 20 octets, publicKeyArea (HSM_PUBLIC_KEY_AREA
// octets) the DER RSAPublicKey, whose length goes into publicKey->length.
// 0, -1 (a template that did not fit, a public key the module did not give
// whole, hash or encoding failed) or the CK_RV of the failing call.
int PXCK_HSM_GenKeyPair(CK_SESSION_HANDLE session, int modulusBits, unsigned char *keyId, unsigned char *publicKeyArea,
                        PX_BIN *publicKey, CK_OBJECT_HANDLE *priKey, CK_OBJECT_HANDLE *pubKey, CK_BBOOL sign);

// Gives the pair of keyId and usage its permanent labels.
int PXCK_HSM_SetKeyUse(CK_SESSION_HANDLE session, const unsigned char *keyId, CK_BBOOL sign);

// The work of GenKeyPair on the session: removes the pairs an earlier
// generation left, generates one, and hands keyId (20 octets) and publicKey
// (the DER RSAPublicKey) to the caller in new blocks. A signing pair is
// remembered for signing without a name, and its identifier (zeros after a
// failure). 0, or the generation's result with both records empty.
int HSM_GenerateKeyPair(int bits, bool sign, PX_BIN *keyId, PX_BIN *publicKey);
