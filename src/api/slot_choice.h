// The slots of the loaded module as the tool shows them, and the tool's
// choice of one for Open.
#pragma once

#include <p11-kit/pkcs11.h>

#include "api/reviv_private.h"

// REVIV_ListSlots' work: initialises the module, then lists.
int HSM_ListSlotsForTool(REVIV_SLOT_INFO *slots, int room, int *count);
// Sets g_slotChoice; -1 without a loaded driver.
int HSM_ChooseSlot(CK_SLOT_ID slot);
