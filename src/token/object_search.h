// Finding token objects, RSA keys by key identifier, and key identifiers by
// certificate name. Only a module's lies get a trace line here; callers trace
// the other failures.
#pragma once

#include <p11-kit/pkcs11.h>

#include "token/templates.h"

enum { HSM_FIND_MAX_OBJECTS = 20 };

// One search with room for 20 handles, asking the module until it has no more
// or the places are full. A full array counts as an incomplete result: 19
// objects at most are usable, 20 or more give HSM_ERR_TOO_MANY_OBJECTS. A
// module that counts more handles than places, or counts handles it did not
// write, gives -1 and no handle (*found 0).
int PXCK_HSM_FindObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl, CK_ULONG count,
                        CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS], CK_ULONG *found);

// The same search with a built template; -1 when the template did not fit.
int PXCK_HSM_FindObject(CK_SESSION_HANDLE session, HSM_Template &tmpl, CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS],
                        CK_ULONG *found);

// The RSA keys of keyClass whose CKA_ID is keyId (20 bytes) found by designed;
// only when that finds nothing, those that HSM_KeyUsageSearch finds.
int HSM_FindKeys(CK_SESSION_HANDLE session, HSM_Template designed, CK_OBJECT_CLASS keyClass, const unsigned char *keyId,
                 bool sign, CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS], CK_ULONG *found);

// The first RSA private (public) key whose CKA_ID is keyId (20 bytes) and whose
// usage is signing when sign is true, key management otherwise, found as
// HSM_FindKeys finds. A search that finds nothing succeeds and yields
// CK_INVALID_HANDLE, which the module then refuses.
int PXCK_HSM_GetPriHandle(CK_SESSION_HANDLE session, const unsigned char *keyId, CK_BBOOL sign, CK_OBJECT_HANDLE *key);
int PXCK_HSM_GetPubHandle(CK_SESSION_HANDLE session, const unsigned char *keyId, CK_BBOOL sign, CK_OBJECT_HANDLE *key);

// A key identifier counts as present unless all its 20 bytes are zero (the state
// of an entry without that pair, or of a failed generation). A digest may well
// begin with a zero byte.
bool HSM_KeyIdPresent(const unsigned char *keyId);

int PXCK_HSM_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);

// Key identifiers (20 bytes each) of the directory entry named name. With several
// entries of that name the last one wins. 0, or -1 with the outputs untouched.
int HSM_FindSkidByDn(const char *name, unsigned char *signKeyId, unsigned char *kmKeyId);
