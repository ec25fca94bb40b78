// The module's slots and their tokens, for choosing one.
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <span>
#include <vector>

// More slots than any machine has: a count above it is a lie, not a size to allocate.
constexpr CK_ULONG HSM_MOST_SLOTS = 4096;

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

// The slot Open takes by itself. Software tokens list a spare uninitialised
// token last, on which nobody can log in: of the slots with a token (present,
// in the module's order) the last whose token is initialised, its token in
// *info. tokenInfo answers for one slot, and its first failing answer ends the
// search. 0, HSM_ERR_NO_TOKEN, or that answer.
int HSM_DefaultSlot(std::span<const CK_SLOT_ID> present,
                    const std::function<CK_RV(CK_SLOT_ID, CK_TOKEN_INFO *)> &tokenInfo, CK_SLOT_ID *slot,
                    CK_TOKEN_INFO *info);
