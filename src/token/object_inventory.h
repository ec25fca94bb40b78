// The objects under one key identifier, whatever their class, and a few of
// their attributes: what a writer checks before it puts objects beside them,
// and the handles it destroys again when it undoes its own work.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

#include "rudoz.h"

enum { HSM_INVENTORY_LABEL_AREA = 129 };

struct HSM_INVENTORY_OBJECT {
    CK_OBJECT_HANDLE handle;
    CK_OBJECT_CLASS objectClass;           // (CK_OBJECT_CLASS)-1 when it could not be read
    char label[HSM_INVENTORY_LABEL_AREA];  // CKA_LABEL cut to fit, NUL-terminated; "" when none
};

// Every object whose CKA_ID is the length bytes of keyId, then every one
// labelled as the random value of its first 20 bytes (upper- or lower-case
// digits; none twice), into objects (room records); *count is their number,
// more than room when they do not fit. 0, HSM_ERR_NO_INPUT for an identifier
// of no or more than HSM_KEY_ID_AREA bytes, or a search's result.
int HSM_InventoryOfKeyId(CK_SESSION_HANDLE session, const unsigned char *keyId, int length,
                         HSM_INVENTORY_OBJECT *objects, int room, int *count);

// CKA_SUBJECT or CKA_MODULUS of an object, or CKA_VALUE of a certificate, into
// a new PX_malloc block in *value. 0; -1 for another attribute, a value of
// another class or larger than a certificate; else the module's CK_RV.
int HSM_ReadObjectAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, PX_BIN *value);
