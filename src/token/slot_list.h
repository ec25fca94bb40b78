// The module's slots and their tokens, for choosing one.
#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

struct HSM_SLOT_RECORD {
    CK_SLOT_ID id;
    bool tokenPresent;
    CK_RV tokenResult;  // C_GetTokenInfo's answer for a present token; CKR_OK with info
    CK_TOKEN_INFO info;
};

// Every slot of the module in the module's order into slots, and the ids of
// those with a token, in the order C_GetSlotList gives them, into present.
// 0, -1 (a count no machine has), or the module's CK_RV.
int HSM_ListSlots(std::vector<HSM_SLOT_RECORD> &slots, std::vector<CK_SLOT_ID> &present);
// The token of a slot chosen by the caller into *info: 0, HSM_ERR_NO_TOKEN when
// it is not initialised, or the module's CK_RV (a slot without a token, an id
// the module does not have).
int HSM_TokenOfSlot(CK_SLOT_ID slot, CK_TOKEN_INFO *info);
