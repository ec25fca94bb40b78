#include "token/attribute_read.h"

#include "platform/trace.h"
#include "token/state.h"

int HSM_ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG limit,
                      HSM_SecretBin *value, CK_ULONG *length) {
    value->Reset();
    *length = 0;
    CK_ATTRIBUTE attr = {type, nullptr, 0};
    CK_RV rv = p_CKFunctionList->C_GetAttributeValue(session, object, &attr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    if (attr.ulValueLen == CK_UNAVAILABLE_INFORMATION) return -1;
    if (attr.ulValueLen > limit) {
        *length = attr.ulValueLen;
        return HSM_ATTR_TOO_LARGE;
    }
    if (attr.ulValueLen == 0) return 0;
    // Zeros, not earlier heap bytes, where a module writes less than it reports.
    HSM_SecretBin block;
    if (!block.Allocate(attr.ulValueLen)) return -1;
    const CK_ULONG room = attr.ulValueLen;
    attr.pValue = block.data();
    rv = p_CKFunctionList->C_GetAttributeValue(session, object, &attr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    // A module that reports more than it was given room for has not filled the block.
    if (attr.ulValueLen > room) {
        HSM_Trace("C_GetAttributeValue lied: length %lu for %lu offered\n", attr.ulValueLen, room);
        return -1;
    }
    block.SetLength(static_cast<int>(attr.ulValueLen));
    *value = std::move(block);
    *length = attr.ulValueLen;
    return 0;
}
