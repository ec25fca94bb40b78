/*
 * Lists the token objects that belong to one key identifier and copies single attributes out of
 * them. The inventory merges the handles of three searches, one by CKA_ID and two by the label of
 * the random value, and describes them only after all three have succeeded. The attribute reader
 * works on a single handle and checks the type, and for CKA_VALUE the object's class, before it
 * reads. Both go through p_CKFunctionList.
 */
#include "token/object_inventory.h"

#include <algorithm>
#include <cstring>

#include "cert/cert_info.h"
#include "platform/px_block.h"
#include "reviv.h"
#include "token/attribute_read.h"
#include "token/cert_directory.h"
#include "token/object_search.h"
#include "token/state.h"
#include "token/store.h"
#include "token/templates.h"

namespace {

// Adds the handles one search found, those already there once only.
void Gather(const CK_OBJECT_HANDLE *handles, CK_ULONG found, CK_OBJECT_HANDLE *all, int &count) {
    for (CK_ULONG i = 0; i < found; ++i) {
        // An object can match by CKA_ID and by label, and digits without letters give the same
        // label in both cases, so one handle may arrive up to three times.
        if (std::find(all, all + count, handles[i]) != all + count) continue;
        // A successful search yields at most 19 handles, so three of them give at most 57 of the
        // 60 places.
        if (count < 3 * HSM_FIND_MAX_OBJECTS) all[count++] = handles[i];
    }
}

// A failed read is not reported: the record keeps its handle, with class -1 or an empty label.
void Describe(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, HSM_INVENTORY_OBJECT &object) {
    object = {};
    object.handle = handle;
    CK_OBJECT_CLASS objectClass = 0;
    CK_ATTRIBUTE attr = {CKA_CLASS, &objectClass, sizeof objectClass};
    object.objectClass = p_CKFunctionList->C_GetAttributeValue(session, handle, &attr, 1) == CKR_OK &&
                                 attr.ulValueLen == sizeof objectClass
                             ? objectClass
                             : static_cast<CK_OBJECT_CLASS>(-1);
    HSM_SecretBin label;
    CK_ULONG length = 0;
    if (HSM_ReadAttribute(session, handle, CKA_LABEL, HSM_LABEL_AREA, &label, &length) == 0 && length > 0) {
        // At most 128 of the 129 bytes are filled; the record was zeroed above, so the last one
        // ends the string.
        const size_t keep = std::min<size_t>(length, sizeof object.label - 1);
        std::memcpy(object.label, label.data(), keep);
    }
}

}  // namespace

int HSM_InventoryOfKeyId(CK_SESSION_HANDLE session, const unsigned char *keyId, int length,
                         HSM_INVENTORY_OBJECT *objects, int room, int *count) {
    *count = 0;
    if (keyId == nullptr || length <= 0 || length > HSM_KEY_ID_AREA) return HSM_ERR_NO_INPUT;
    // The random value is labelled with 20 bytes of the identifier, zero after a shorter one.
    unsigned char id20[HSM_KEY_ID_AREA] = {};
    std::memcpy(id20, keyId, static_cast<size_t>(length));
    CK_OBJECT_HANDLE all[3 * HSM_FIND_MAX_OBJECTS];
    int gathered = 0;
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS];
    CK_ULONG found = 0;
    // This search uses the identifier at its real length, not the zero-filled copy: 16 bytes match
    // a CKA_ID of exactly 16 bytes.
    HSM_Template byId = HSM_IdTemplate(keyId, static_cast<size_t>(length));
    if (const int rc = PXCK_HSM_FindObject(session, byId, handles, &found); rc != 0) return rc;
    Gather(handles, found, all, gathered);
    for (const bool upper : {true, false}) {
        char label[HSM_LABEL_AREA];
        const int labelLength = HSM_RandomLabel(id20, upper, label);
        HSM_Template byLabel = HSM_LabelTemplate({label, static_cast<size_t>(labelLength)});
        if (const int rc = PXCK_HSM_FindObject(session, byLabel, handles, &found); rc != 0) return rc;
        Gather(handles, found, all, gathered);
    }
    // With room 10 and 12 objects, 10 records are written and *count is 12. With room 0, objects
    // is not touched.
    for (int i = 0; i < gathered && i < room; ++i) Describe(session, all[i], objects[i]);
    *count = gathered;
    return 0;
}

int HSM_ReadObjectAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, PX_BIN *value) {
    *value = {0, nullptr};
    if (type != CKA_SUBJECT && type != CKA_MODULUS && type != CKA_VALUE) return -1;
    if (type == CKA_VALUE) {
        // The value of a certificate only: a private data object's value is a secret.
        CK_OBJECT_CLASS objectClass = 0;
        CK_ATTRIBUTE attr = {CKA_CLASS, &objectClass, sizeof objectClass};
        const CK_RV rv = p_CKFunctionList->C_GetAttributeValue(session, object, &attr, 1);
        if (rv != CKR_OK) return static_cast<int>(rv);
        if (attr.ulValueLen != sizeof objectClass || objectClass != CKO_CERTIFICATE) return -1;
    }
    HSM_SecretBin read;
    CK_ULONG length = 0;
    const int rc = HSM_ReadAttribute(session, object, type, ASN_CERT_MAX_LENGTH, &read, &length);
    if (rc != 0) return rc == HSM_ATTR_TOO_LARGE ? -1 : rc;
    // An empty value still gets a block of one byte, because an allocation of zero bytes may
    // return null and would look like a failure here.
    auto *block = static_cast<unsigned char *>(PX_malloc(length > 0 ? length : 1));
    if (block == nullptr) return -1;
    if (length > 0) std::memcpy(block, read.data(), length);
    *value = {static_cast<int>(length), block};
    return 0;
}
