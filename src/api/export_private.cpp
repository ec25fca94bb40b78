// The tool's private interface (api/reviv_private.h): each function takes the
// library's lock behind the exception barrier and calls one routine. None of
// them but the stores and destroys by handle is an export call: the call notes
// of the last export stay as they are.
#include "api/reviv_private.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "api/guard.h"
#include "api/secret_prompt.h"
#include "api/slot_choice.h"
#include "api/state.h"
#include "cert/dn.h"
#include "charset/charset.h"
#include "platform/exception_barrier.h"
#include "platform/hex.h"
#include "platform/module_loader.h"
#include "platform/trace.h"
#include "token/cert_directory.h"
#include "token/noted_calls.h"
#include "token/object_inventory.h"
#include "token/object_search.h"
#include "token/state.h"
#include "token/store.h"

namespace {

template <typename Body>
int HSM_Private(const char *name, int failure, Body &&body) {
    return PLT_ExceptionBarrier(name, failure, [&]() -> int {
        const std::lock_guard lock(g_exportLock);
        return body();
    });
}

}  // namespace

extern "C" {

int REVIV_GetCallNotes(REVIV_CALL_NOTES *notes) {
    return HSM_Private("REVIV_GetCallNotes", -1, [&] {
        if (notes == nullptr) return -1;
        *notes = {g_callNotes.ending,          g_callNotes.ending != CKR_OK ? g_callNotes.endingCall : nullptr,
                  g_callNotes.operationFailed, g_callNotes.loginLost,
                  g_callNotes.failed,          g_callNotes.failed != CKR_OK ? g_callNotes.failedCall : nullptr};
        return 0;
    });
}

int REVIV_OpenResult(void) {
    return HSM_Private("REVIV_OpenResult", -1, [&] { return g_openResult; });
}

int REVIV_TokenTakesPin(void) {
    return HSM_Private("REVIV_TokenTakesPin", 0, [&] { return HSM_TokenTakesPin() ? 1 : 0; });
}

int REVIV_EndsSession(unsigned long rv) {
    return HSM_Private("REVIV_EndsSession", 0, [&] { return HSM_EndsSession(rv) ? 1 : 0; });
}

int REVIV_SetTrace(const char *sink) {
    return HSM_Private("REVIV_SetTrace", -1, [&] { return PLT_SetTraceSink(sink) ? 0 : -1; });
}

int REVIV_LoadFailure(char *text, size_t size) {
    return HSM_Private("REVIV_LoadFailure", -1, [&] {
        if (text == nullptr || size == 0) return -1;
        // LoadHSM keeps a file without C_GetFunctionList loaded; Open refuses it.
        const std::string reason = HSM_DriverLoaded()     ? ""
                                   : g_hModule != nullptr ? "not a PKCS#11 module"
                                                          : PLT_LastLoadError();
        std::snprintf(text, size, "%s", reason.c_str());
        return 0;
    });
}

int REVIV_ListSlots(REVIV_SLOT_INFO *slots, int room, int *count) {
    return HSM_Private("REVIV_ListSlots", -1, [&] { return HSM_ListSlotsForTool(slots, room, count); });
}

int REVIV_ChooseSlot(unsigned long slotId) {
    return HSM_Private("REVIV_ChooseSlot", -1, [&] { return HSM_ChooseSlot(true, slotId); });
}

int REVIV_ForgetSlotChoice(void) {
    return HSM_Private("REVIV_ForgetSlotChoice", -1, [&] { return HSM_ChooseSlot(false, 0); });
}

int REVIV_KeyIdsOf(const char *name, unsigned char *signKeyId, unsigned char *kmKeyId) {
    return HSM_Private("REVIV_KeyIdsOf", -1, [&] {
        if (name == nullptr || signKeyId == nullptr || kmKeyId == nullptr) return -1;
        return HSM_FindSkidByDn(name, signKeyId, kmKeyId);
    });
}

int REVIV_AskSecret(const char *title, const char *prompt, char *text, size_t size) {
    return HSM_Private("REVIV_AskSecret", -1, [&] { return HSM_AskSecret(title, prompt, text, size); });
}

int REVIV_PinDialogResult(void) {
    return HSM_Private("REVIV_PinDialogResult", 0, [&] { return g_pinDialogResult; });
}

int REVIV_ListSkipped(REVIV_SKIPPED_CERT *certs, int room, int *count) {
    return HSM_Private("REVIV_ListSkipped", -1, [&] {
        if (count == nullptr || room < 0 || (certs == nullptr && room > 0)) return -1;
        const int listed = std::clamp(g_dnSkipped.count, 0, static_cast<int>(HSM_DN_TABLE_SIZE));
        for (int i = 0; i < listed && i < room; ++i)
            certs[i] = {g_dnSkipped.certs[i].reason, g_dnSkipped.certs[i].item};
        *count = listed;
        return 0;
    });
}

int REVIV_SkippedValue(int index, PX_BIN *value) {
    return HSM_Private("REVIV_SkippedValue", -1, [&] {
        if (value == nullptr) return -1;
        *value = {0, nullptr};
        if (!HSM_HaveSession()) return -1;
        return HSM_ReadSkippedValue(index, value);
    });
}

int REVIV_DeleteCounts(REVIV_DELETE_COUNTS *counts) {
    return HSM_Private("REVIV_DeleteCounts", -1, [&] {
        if (counts == nullptr) return -1;
        static_assert(sizeof counts->found == sizeof g_deleteCounts.found);
        std::memcpy(counts->found, g_deleteCounts.found, sizeof counts->found);
        std::memcpy(counts->destroyed, g_deleteCounts.destroyed, sizeof counts->destroyed);
        return 0;
    });
}

int REVIV_PutObject(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind,
                    unsigned long *handle) {
    if (handle != nullptr) *handle = CK_INVALID_HANDLE;
    return HSM_Export("REVIV_PutObject", -1, [&] {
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
        if (keyId == nullptr || length <= 0 || count == nullptr || room < 0 || (objects == nullptr && room > 0))
            return -1;
        if (!HSM_HaveSession()) return -1;
        // A search that finds more than 20 of one kind is refused by the search itself.
        std::vector<HSM_INVENTORY_OBJECT> found(3 * HSM_FIND_MAX_OBJECTS);
        const HSM_CALL_NOTES notes = g_callNotes;
        const int rc = HSM_InventoryOfKeyId(g_hSession, keyId, length, found.data(), static_cast<int>(found.size()),
                                            count);
        g_callNotes = notes;
        if (rc != 0) return rc;
        for (int i = 0; i < *count && i < room && i < static_cast<int>(found.size()); ++i) {
            objects[i] = {found[i].handle, found[i].objectClass, {}};
            std::memcpy(objects[i].label, found[i].label, sizeof objects[i].label);
        }
        return 0;
    });
}

int REVIV_ObjectAttribute(unsigned long handle, unsigned long type, PX_BIN *value) {
    return HSM_Private("REVIV_ObjectAttribute", -1, [&] {
        if (value == nullptr) return -1;
        *value = {0, nullptr};
        if (!HSM_HaveSession()) return -1;
        const HSM_CALL_NOTES notes = g_callNotes;
        const int rc = HSM_ReadObjectAttribute(g_hSession, handle, type, value);
        g_callNotes = notes;
        return rc;
    });
}

int REVIV_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert) {
    return HSM_Private("REVIV_GetCertInfo", -1, [&] { return PXAPI_CSP_GetCertInfo(info, cert); });
}

int REVIV_DnToDer(PX_BIN *out, const char *text) {
    return HSM_Private("REVIV_DnToDer", -1, [&] { return PXAPI_CSP_DnToDer(out, text); });
}

int REVIV_Convert(PX_BIN *out, const PX_BIN *in, int from, int to) {
    return HSM_Private("REVIV_Convert", CS_ERR_MEMORY, [&] { return CS_Convert(out, in, from, to); });
}

int REVIV_HexEncode(const unsigned char *bytes, size_t size, char *text, size_t textSize) {
    return HSM_Private("REVIV_HexEncode", -1, [&] {
        if ((bytes == nullptr && size > 0) || text == nullptr || textSize == 0 || size > (textSize - 1) / 2) return -1;
        HSM_HexEncode({bytes, size}, text, false);
        return 0;
    });
}

int REVIV_HexParse(const char *text, unsigned char *out, size_t size, size_t *count) {
    return HSM_Private("REVIV_HexParse", -1, [&] {
        if (text == nullptr || out == nullptr || count == nullptr) return -1;
        std::vector<unsigned char> bytes;
        if (!HSM_HexParse(text, bytes) || bytes.size() > size) return -1;
        std::memcpy(out, bytes.data(), bytes.size());
        *count = bytes.size();
        return 0;
    });
}

}  // extern "C"
