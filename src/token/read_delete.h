// Reading certificates and the random value back, and deleting token objects.
#pragma once

#include <p11-kit/pkcs11.h>

#include "reviv.h"

// CKA_VALUE of the first certificate with CKA_ID keyId (keyIdLength bytes, at
// most HSM_KEY_ID_AREA) into block (HSM_DATA_BLOCK bytes), its length into
// *length. 0, HSM_ERR_NO_INPUT, the search's result, the CK_RV of a read (a
// search without result reads handle 0, which the module refuses), or -1 for a
// value over the block.
int HSM_ReadCertValue(CK_SESSION_HANDLE *session, const unsigned char *keyId, int keyIdLength, unsigned char *block,
                      int *length);

// The random value of keyId (20 bytes), under a lower-case and then an upper-case
// label, into block. *length receives the stored length when one was read and is
// left alone when there is none (result 0). 0, HSM_ERR_NO_INPUT, the second
// search's result, a read's CK_RV, or -1 for a value over the block.
int HSM_ReadRandom(CK_SESSION_HANDLE *session, const unsigned char *keyId, unsigned char *block, int *length);

// Destroys the objects of one kind (1 to 7): signing identifier for kinds 1, 2, 3
// and 7, key-management identifier for 4, 5 and 6 (20 bytes each). -1 for
// another kind, HSM_ERR_NO_INPUT for a missing identifier, a failing search's
// result, or the CK_RV of the first destroy that failed (the others are still
// destroyed).
int HSM_DeleteObjects(CK_SESSION_HANDLE *session, const unsigned char *signKeyId, const unsigned char *kmKeyId,
                      int kind);
// The same with one identifier for every kind.
int HSM_DeleteObjectsById(CK_SESSION_HANDLE *session, const unsigned char *keyId, int kind);

// The work of GetData on the session: the value what names ("signCert",
// "kmCert" or "random", compared by prefix) of the directory entry dn, into a
// new HSM_DATA_BLOCK block that value->data receives (the caller's whatever
// the result). -1 for a name not in the directory, no block, or another what;
// else the read's result. A missing key-management pair reads as 0 with the
// length untouched; a random value sets the length to 20.
int HSM_GetData(const char *dn, const char *what, PX_BIN *value);
// Deletes the objects of kind (1 to 7, or 8 for all of them in turn until one
// fails) of the directory entry dn, or of the key identifier keyId (0 to
// HSM_KEY_ID_AREA octets). -1 for a name not in the directory or a bad kind,
// else the result of HSM_DeleteObjects. What each kind's search found and how
// many of those were destroyed go into g_deleteCounts.
int HSM_DeleteByName(const char *dn, int kind);
int HSM_DeleteById(const unsigned char *keyId, int keyIdLength, int kind);
