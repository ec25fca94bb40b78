/*
 * Lists the module's slots into the caller's array and records which slot the tool chose.
 * HSM_ListSlotsForTool initialises the module, reads the slots once, and marks in each row whether
 * it is the default, the chosen one or the one with the open session. The default comes from
 * running HSM_DefaultSlot over the records already read, so no second rule is kept here.
 * HSM_ChooseSlot only stores the choice, which later listings then show.
 */
#include "api/slot_choice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/session.h"
#include "api/state.h"
#include "token/slot_list.h"

namespace {

// A blank-padded field of CK_TOKEN_INFO as a NUL-terminated text.
template <size_t N, size_t M>
void CopyField(char (&text)[N], const unsigned char (&field)[M]) {
    // The text is one byte longer than the field, so a field without any padding still leaves
    // text[M] for the NUL.
    static_assert(N == M + 1);
    size_t n = M;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    std::memcpy(text, field, n);
    text[n] = '\0';
}

// The slot Open would take by itself, by its own rule over what the listing
// read; none when Open would fail.
const HSM_SLOT_RECORD *DefaultSlot(const std::vector<HSM_SLOT_RECORD> &slots, const std::vector<CK_SLOT_ID> &present) {
    const auto record = [&](CK_SLOT_ID id) {
        return std::find_if(slots.begin(), slots.end(), [&](const auto &s) { return s.id == id; });
    };
    const auto tokenInfo = [&](CK_SLOT_ID id, CK_TOKEN_INFO *info) -> CK_RV {
        const auto it = record(id);
        if (it == slots.end()) return CKR_SLOT_ID_INVALID;
        *info = it->info;
        return it->tokenResult;
    };
    CK_SLOT_ID slot = 0;
    if (HSM_DefaultSlot(present, tokenInfo, &slot, nullptr) != 0) return nullptr;
    return &*record(slot);
}

}  // namespace

// Null slots with room 0 only counts. With three slots and room for two, two rows are filled and
// *count becomes 3; on failure *count keeps its old value.
int HSM_ListSlotsForTool(REVIV_SLOT_INFO *slots, int room, int *count) {
    if (count == nullptr || room < 0 || (slots == nullptr && room > 0)) return -1;
    if (!HSM_DriverLoaded()) return -1;
    if (const int rc = PXCK_HSM_Initialize(); rc != 0) return rc;
    std::vector<HSM_SLOT_RECORD> records;
    std::vector<CK_SLOT_ID> present;
    if (const int rc = HSM_ListSlots(records, present); rc != 0) return rc;
    const HSM_SLOT_RECORD *byDefault = DefaultSlot(records, present);
    const size_t fits = std::min(records.size(), static_cast<size_t>(room));
    for (size_t i = 0; i < fits; ++i) {
        const HSM_SLOT_RECORD &r = records[i];
        REVIV_SLOT_INFO &out = slots[i];
        out = {};
        out.slotId = r.id;
        out.tokenPresent = r.tokenPresent;
        out.tokenResult = r.tokenResult;
        if (r.tokenPresent && r.tokenResult == CKR_OK) {
            out.tokenFlags = r.info.flags;
            CopyField(out.label, r.info.label);
            CopyField(out.manufacturer, r.info.manufacturerID);
            CopyField(out.model, r.info.model);
            CopyField(out.serial, r.info.serialNumber);
        }
        // Compares addresses, so records must not change after DefaultSlot has run.
        out.openedByDefault = &r == byDefault;
        // The flag is needed because 0 can be a real slot id.
        out.chosen = g_slotChoice.set && g_slotChoice.slot == r.id;
        out.sessionOpen = HSM_HaveSession() && g_sessionSlot == r.id;
    }
    *count = static_cast<int>(records.size());
    return 0;
}

int HSM_ChooseSlot(CK_SLOT_ID slot) {
    if (!HSM_DriverLoaded()) return -1;
    g_slotChoice = {true, slot};
    return 0;
}
