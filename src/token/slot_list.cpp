/*
 * Asks the module for its slots and tokens and picks the slot to use. HSM_ListSlots and
 * HSM_TokenOfSlot call the module through the shared p_CKFunctionList, which has to be loaded
 * first; HSM_DefaultSlot gets its token data only from the callback it is handed. The ids that
 * HSM_ListSlots leaves in present are the input HSM_DefaultSlot expects.
 */
#include "token/slot_list.h"

#include <algorithm>

#include "platform/trace.h"
#include "token/state.h"

namespace {

// The ids C_GetSlotList gives, with or without a token.
int SlotIds(bool tokenPresent, std::vector<CK_SLOT_ID> &ids) {
    ids.clear();
    const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
    CK_ULONG count = 0;
    CK_RV rv = p_CKFunctionList->C_GetSlotList(present, nullptr, &count);
    if (rv != CKR_OK) return static_cast<int>(rv);
    if (count > HSM_MOST_SLOTS) {
        HSM_Trace("C_GetSlotList lied: %lu slots\n", count);
        return -1;
    }
    ids.resize(count);
    // The next call overwrites count, so the number offered is kept here to check the answer
    // against.
    const CK_ULONG places = count;
    rv = p_CKFunctionList->C_GetSlotList(present, ids.data(), &count);
    if (rv != CKR_OK) return static_cast<int>(rv);
    if (count > places) {
        HSM_Trace("C_GetSlotList lied: count %lu for %lu places\n", count, places);
        return -1;
    }
    // A token pulled between the two calls leaves fewer ids than places: 3 places and 2 ids end as
    // a list of 2.
    ids.resize(count);
    return 0;
}

}  // namespace

int HSM_ListSlots(std::vector<HSM_SLOT_RECORD> &slots, std::vector<CK_SLOT_ID> &present) {
    slots.clear();
    std::vector<CK_SLOT_ID> all;
    int rc = SlotIds(false, all);
    // This is a second query, so an id that turns up only now is in present but gets no record
    // below.
    if (rc == 0) rc = SlotIds(true, present);
    if (rc != 0) return rc;
    for (const CK_SLOT_ID id : all) {
        HSM_SLOT_RECORD record{id, std::find(present.begin(), present.end(), id) != present.end(), CKR_OK, {}};
        // A token that does not answer does not end the listing: its CK_RV stays in the record and
        // the loop goes on.
        if (record.tokenPresent) record.tokenResult = p_CKFunctionList->C_GetTokenInfo(id, &record.info);
        slots.push_back(record);
    }
    return 0;
}

int HSM_DefaultSlot(std::span<const CK_SLOT_ID> present,
                    const std::function<CK_RV(CK_SLOT_ID, CK_TOKEN_INFO *)> &tokenInfo, CK_SLOT_ID *slot,
                    CK_TOKEN_INFO *info) {
    // The test comes before the decrement, so the unsigned index stops at 0 and an empty span goes
    // straight to HSM_ERR_NO_TOKEN. With ids 5, 6 and 7 and only 7 uninitialised, 7 is asked
    // first, 6 is taken and 5 is not asked.
    for (size_t i = present.size(); i-- > 0;) {
        CK_TOKEN_INFO token{};
        if (const CK_RV rv = tokenInfo(present[i], &token); rv != CKR_OK) return static_cast<int>(rv);
        if (token.flags & CKF_TOKEN_INITIALIZED) {
            *slot = present[i];
            if (info) *info = token;
            return 0;
        }
    }
    return HSM_ERR_NO_TOKEN;
}

int HSM_TokenOfSlot(CK_SLOT_ID slot, CK_TOKEN_INFO *info) {
    CK_TOKEN_INFO token{};
    const CK_RV rv = p_CKFunctionList->C_GetTokenInfo(slot, &token);
    if (rv != CKR_OK) {
        HSM_Trace("C_GetTokenInfo fail(%x:%d) for the chosen slot %lu\n", static_cast<unsigned>(rv),
                  static_cast<int>(rv), slot);
        return static_cast<int>(rv);
    }
    if (!(token.flags & CKF_TOKEN_INITIALIZED)) {
        HSM_Trace("the chosen slot %lu has no initialised token\n", slot);
        return HSM_ERR_NO_TOKEN;
    }
    if (info) *info = token;
    return 0;
}
