#include "token/attribute_read.h"

#include "platform/trace.h"
#include "token/state.h"

int HSM_ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG limit,
                      HSM_PxBlock<unsigned char> *value, CK_ULONG *length) {
    value->reset();
    *length = 0;
    CK_ATTRIBUTE attr = {type, nullptr, 0};
    CK_RV rv = p_CKFunctionList->C_GetAttributeValue(session, object, &attr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    if (attr.ulValueLen == CK_UNAVAILABLE_INFORMATION || attr.ulValueLen > limit) return -1;
    if (attr.ulValueLen == 0) return 0;
    auto block = HSM_PxMalloc<unsigned char>(attr.ulValueLen);
    if (!block) return -1;
    const CK_ULONG room = attr.ulValueLen;
    attr.pValue = block.get();
    rv = p_CKFunctionList->C_GetAttributeValue(session, object, &attr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    // A module that reports more than it was given room for has not filled the block.
    if (attr.ulValueLen > room) return -1;
    *value = std::move(block);
    *length = attr.ulValueLen;
    return 0;
}
