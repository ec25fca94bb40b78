// The tool's private interface (api/reviv_private.h): each function is one
// call of the library as an export is (the lock, the refusal of a call from
// the thread that holds it, the exception barrier, notes of its own that
// REVIV_Call hands over) around one routine. Only the stores and destroys by
// handle end as an export ends. What a call found reaches the tool through
// REVIV_Call alone: nothing is read back from an earlier call.
#include "api/reviv_private.h"

#include <cstring>
#include <vector>

#include "api/driver_select.h"
#include "api/guard.h"
#include "api/secret_prompt.h"
#include "api/slot_choice.h"
#include "api/state.h"
#include "cert/dn.h"
#include "charset/charset.h"
#include "platform/exception_barrier.h"
#include "platform/hex.h"
#include "platform/trace.h"
#include "token/noted_calls.h"
#include "token/object_inventory.h"
#include "token/object_search.h"
#include "token/state.h"
#include "token/store.h"

extern "C" {

// Takes no lock of its own: the call it runs builds an HSM_LibraryCall, whose destructor hands
// over the answer before unlocking. A -1 may be the call's own result, a refusal or a caught
// exception.
int REVIV_Call(REVIV_CALL call, void *context, REVIV_CALL_ANSWER *answer) {
    return PLT_ExceptionBarrier("REVIV_Call", -1, [&]() -> int {
        // context is not checked, since only the callback knows whether it needs one.
        if (call == nullptr || answer == nullptr) return -1;
        *answer = {};
        // Inside a call of the library the one it runs would be refused, and
        // inside another REVIV_Call the answer would go to the wrong record.
        if (g_exportLock.HeldByThisThread()) {
            HSM_Trace("REVIV_Call: called inside another call of the library\n");
            return -1;
        }
        // Must stay alive across call(context), because the notes are delivered while that call is
        // ending, not after it has returned.
        const HSM_AnswerScope scope(answer);
        if (!scope.taken()) {
            HSM_Trace("REVIV_Call: called inside another REVIV_Call\n");
            return -1;
        }
        return call(context);
    });
}

// A refused call or an exception also gives 0, so 0 does not prove that the token lacks its own
// PIN entry.
int REVIV_TokenTakesPin(void) {
    return HSM_Private("REVIV_TokenTakesPin", 0, [&] { return HSM_TokenTakesPin() ? 1 : 0; });
}

int REVIV_EndsSession(unsigned long rv) {
    return HSM_Private("REVIV_EndsSession", 0, [&] { return HSM_EndsSession(rv) ? 1 : 0; });
}

int REVIV_SetTrace(const char *sink) {
    return HSM_Private("REVIV_SetTrace", -1, [&] { return PLT_SetTraceSink(sink) ? 0 : -1; });
}

int REVIV_ListSlots(REVIV_SLOT_INFO *slots, int room, int *count) {
    return HSM_Private("REVIV_ListSlots", -1, [&] { return HSM_ListSlotsForTool(slots, room, count); });
}

int REVIV_ChooseSlot(unsigned long slotId) {
    return HSM_Private("REVIV_ChooseSlot", -1, [&] { return HSM_ChooseSlot(slotId); });
}

// Neither buffer comes with a length, so the caller must provide the full 20 bytes for each, even
// when only one identifier is of interest.
int REVIV_KeyIdsOf(const char *name, unsigned char *signKeyId, unsigned char *kmKeyId) {
    return HSM_Private("REVIV_KeyIdsOf", -1, [&] {
        if (name == nullptr || signKeyId == nullptr || kmKeyId == nullptr) return -1;
        return HSM_FindSkidByDn(name, signKeyId, kmKeyId);
    });
}

int REVIV_FindDriver(char *path, size_t size) {
    return HSM_Private("REVIV_FindDriver", -1, [&] {
        // Requiring room for the whole table field means that a path is never cut: a shorter
        // buffer is refused before any driver is probed.
        if (path == nullptr || size < sizeof g_driverTable[0].path) return -1;
        path[0] = '\0';
        if (HSM_ProbeDrivers() <= 0) return -1;
        // The bound leaves a place for the NUL even if the field has none: a 256-byte field yields
        // at most 255 characters, with the terminator at path[255].
        const size_t length = strnlen(g_driverTable[0].path, sizeof g_driverTable[0].path - 1);
        std::memcpy(path, g_driverTable[0].path, length);
        path[length] = '\0';
        return 0;
    });
}

// The lock is held while the dialog is open, so calls from other threads wait until the user has
// answered.
int REVIV_AskSecret(const char *title, const char *prompt, char *text, size_t size) {
    return HSM_Private("REVIV_AskSecret", -1, [&] { return HSM_AskSecret(title, prompt, text, size); });
}

int REVIV_PutObject(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind,
                    unsigned long *handle) {
    // Done ahead of the lock and the barrier, so that the caller reads no stale handle even when
    // the call is refused or throws.
    if (handle != nullptr) *handle = CK_INVALID_HANDLE;
    return HSM_Export("REVIV_PutObject", -1, [&] {
        // The session is checked first: without one the result is -1, even if value is missing
        // too.
        HSM_GUARD(HSM_HaveSession(), -1);
        HSM_GUARD(value != nullptr && value->data != nullptr, HSM_ERR_NO_INPUT);
        CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
        const int rc = HSM_PutInfoFromSkid(dn, keyId, value, kind, &created);
        if (handle != nullptr) *handle = created;
        return rc;
    });
}

int REVIV_DestroyObject(unsigned long handle) {
    return HSM_Export("REVIV_DestroyObject", -1, [&] {
        HSM_GUARD(HSM_HaveSession(), -1);
        return PXCK_HSM_DestroyObject(g_hSession, handle);
    });
}

int REVIV_FindObjectsOfKeyId(const unsigned char *keyId, int length, REVIV_OBJECT_INFO *objects, int room, int *count) {
    return HSM_Private("REVIV_FindObjectsOfKeyId", -1, [&] {
        // A null objects with room 0 is allowed, for a caller that only wants the number.
        if (keyId == nullptr || length <= 0 || count == nullptr || room < 0 || (objects == nullptr && room > 0))
            return -1;
        if (!HSM_HaveSession()) return -1;
        // A search that finds more than 20 of one kind is refused by the search itself.
        std::vector<HSM_INVENTORY_OBJECT> found(3 * HSM_FIND_MAX_OBJECTS);
        const int rc = HSM_InventoryOfKeyId(g_hSession, keyId, length, found.data(), static_cast<int>(found.size()),
                                            count);
        if (rc != 0) return rc;
        // *count may exceed both arrays, so each bounds the loop. With *count 5 and room 2, two
        // records are written and *count stays 5, which tells the caller how much room to bring
        // next time.
        for (int i = 0; i < *count && i < room && i < static_cast<int>(found.size()); ++i) {
            objects[i] = {found[i].handle, found[i].objectClass, {}};
            // Copies the destination's full 129 bytes, so the inventory's label must be at least
            // that long and terminated within them.
            std::memcpy(objects[i].label, found[i].label, sizeof objects[i].label);
        }
        return 0;
    });
}

int REVIV_ObjectAttribute(unsigned long handle, unsigned long type, PX_BIN *value) {
    return HSM_Private("REVIV_ObjectAttribute", -1, [&] {
        // The next step overwrites *value without releasing it, so a block it still owns must be
        // freed by the caller beforehand.
        if (value == nullptr) return -1;
        *value = {0, nullptr};
        if (!HSM_HaveSession()) return -1;
        return HSM_ReadObjectAttribute(g_hSession, handle, type, value);
    });
}

int REVIV_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert) {
    return HSM_Private("REVIV_GetCertInfo", -1, [&] { return PXAPI_CSP_GetCertInfo(info, cert); });
}

int REVIV_DnToDer(PX_BIN *out, const char *text) {
    return HSM_Private("REVIV_DnToDer", -1, [&] { return PXAPI_CSP_DnToDer(out, text); });
}

// Refusals and exceptions give CS_ERR_MEMORY rather than -1, so that the result can be read as one
// of CS_Convert's.
int REVIV_Convert(PX_BIN *out, const PX_BIN *in, int from, int to) {
    return HSM_Private("REVIV_Convert", CS_ERR_MEMORY, [&] { return CS_Convert(out, in, from, to); });
}

int REVIV_HexEncode(const unsigned char *bytes, size_t size, char *text, size_t textSize) {
    return HSM_Private("REVIV_HexEncode", -1, [&] {
        // Dividing the room avoids the overflow that 2 * size + 1 could have, and textSize is
        // tested for 0 first because textSize - 1 would wrap. A textSize of 41 takes 20 bytes, 40
        // only 19.
        if ((bytes == nullptr && size > 0) || text == nullptr || textSize == 0 || size > (textSize - 1) / 2) return -1;
        HSM_HexEncode({bytes, size}, text, false);
        return 0;
    });
}

int REVIV_HexParse(const char *text, unsigned char *out, size_t size, size_t *count) {
    return HSM_Private("REVIV_HexParse", -1, [&] {
        if (text == nullptr || out == nullptr || count == nullptr) return -1;
        // Parsed into a buffer of its own, so that out and *count stay untouched when the text is
        // malformed or too long.
        std::vector<unsigned char> bytes;
        if (!HSM_HexParse(text, bytes) || bytes.size() > size) return -1;
        std::memcpy(out, bytes.data(), bytes.size());
        *count = bytes.size();
        return 0;
    });
}

}  // extern "C"
