/*
 * Turns search templates into object handles and directory names into key identifiers. The
 * searches build on one another: the lookups for a private or public key take the first handle
 * from HSM_FindKeys, which tries the caller's template and then one by key usage, and both
 * attempts run through the raw search at the top. That raw search does not take the module's
 * counts on trust and closes the search it opened before it returns.
 */
#include "token/object_search.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/trace.h"
#include "reviv.h"
#include "token/state.h"

int PXCK_HSM_FindObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl, CK_ULONG count,
                        CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS], CK_ULONG *found) {
    *found = 0;
    // Zeros first: a handle the module counts but does not write stays CK_INVALID_HANDLE.
    std::fill(handles, handles + HSM_FIND_MAX_OBJECTS, CK_INVALID_HANDLE);
    // From a successful start on, each way out passes C_FindObjectsFinal: a search left open would
    // make the next C_FindObjectsInit on this session fail with CKR_OPERATION_ACTIVE.
    CK_RV rv = p_CKFunctionList->C_FindObjectsInit(session, tmpl, count);
    if (rv != CKR_OK) return static_cast<int>(rv);
    // A module may hand out fewer handles than asked while more remain: ask
    // until it has none left or the places are full. A module that repeats
    // itself would fill them with one object: each handle is kept once, and
    // an answer with nothing new ends the search.
    int rc = 0;
    CK_ULONG total = 0;
    // With 25 matches handed out 8 at a time, the calls ask for 20, 12 and 4 places; the total
    // goes 8, 16, 20 and the loop ends with the array full.
    while (rc == 0 && total < HSM_FIND_MAX_OBJECTS) {
        const CK_ULONG places = HSM_FIND_MAX_OBJECTS - total;
        CK_OBJECT_HANDLE *const first = handles + total;
        CK_ULONG got = 0;
        rv = p_CKFunctionList->C_FindObjects(session, first, places, &got);
        if (rv != CKR_OK) {
            rc = static_cast<int>(rv);
        } else if (got > places) {
            // This test has to come before the look for unwritten handles, which would otherwise
            // run past the end of the array.
            HSM_Trace("C_FindObjects lied: count %lu for %lu places\n", got, places);
            rc = -1;
        } else if (got == 0) {
            break;
        } else if (std::find(first, first + got, CK_INVALID_HANDLE) != first + got) {
            HSM_Trace("C_FindObjects lied: %lu handles counted, not all written\n", got);
            rc = -1;
        } else {
            const CK_ULONG before = total;
            // New handles move down in place; total never overtakes the handle being read. With 5,
            // 6 held and a batch of 6, 7, 7, the first 7 goes to index 2 and total becomes 3.
            for (CK_ULONG i = 0; i < got; ++i) {
                const CK_OBJECT_HANDLE h = first[i];
                if (std::find(handles, handles + total, h) == handles + total) handles[total++] = h;
            }
            // Clears what the move left behind (indexes 3 and 4 in that example). The next call
            // writes there, and an old handle would hide a place that the module counted but did
            // not write.
            std::fill(handles + total, first + got, CK_INVALID_HANDLE);
            if (total == before) break;
        }
    }
    if (rc != 0) {
        // The result of closing is dropped, so that the caller gets the failure that ended the
        // search.
        p_CKFunctionList->C_FindObjectsFinal(session);
        return rc;
    }
    *found = total;
    // Exactly 20 objects cannot be told from more than 20, because the loop stops without asking
    // again.
    if (total == HSM_FIND_MAX_OBJECTS) {
        p_CKFunctionList->C_FindObjectsFinal(session);
        return HSM_ERR_TOO_MANY_OBJECTS;
    }
    // A failure to close is returned although the handles and *found are already filled in, so
    // callers must look at the result first.
    return static_cast<int>(p_CKFunctionList->C_FindObjectsFinal(session));
}

int PXCK_HSM_FindObject(CK_SESSION_HANDLE session, HSM_Template &tmpl, CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS],
                        CK_ULONG *found) {
    *found = 0;
    if (!tmpl.ok()) return -1;
    return PXCK_HSM_FindObject(session, tmpl.data(), tmpl.size(), handles, found);
}

int HSM_FindKeys(CK_SESSION_HANDLE session, HSM_Template designed, CK_OBJECT_CLASS keyClass, const unsigned char *keyId,
                 bool sign, CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS], CK_ULONG *found) {
    const int rc = PXCK_HSM_FindObject(session, designed, handles, found);
    // Only an empty success leads to the second search; a failure is returned at once. The second
    // search clears the handles and the count itself.
    if (rc != 0 || *found > 0) return rc;
    HSM_Template byUsage = HSM_KeyUsageSearch(keyClass, keyId, sign);
    return PXCK_HSM_FindObject(session, byUsage, handles, found);
}

namespace {

// The first key HSM_FindKeys finds, or CK_INVALID_HANDLE when there is none.
int FindFirstKey(CK_SESSION_HANDLE session, HSM_Template designed, CK_OBJECT_CLASS keyClass, const unsigned char *keyId,
                 bool sign, CK_OBJECT_HANDLE *key) {
    *key = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
    CK_ULONG found = 0;
    const int rc = HSM_FindKeys(session, std::move(designed), keyClass, keyId, sign, handles, &found);
    if (rc != 0) return rc;
    // With several matches the module's own order decides which key is used.
    if (found > 0) *key = handles[0];
    return 0;
}

}  // namespace

int PXCK_HSM_GetPriHandle(CK_SESSION_HANDLE session, const unsigned char *keyId, CK_BBOOL sign, CK_OBJECT_HANDLE *key) {
    return FindFirstKey(session, HSM_PrivateKeySearch(keyId, sign), CKO_PRIVATE_KEY, keyId, sign, key);
}

int PXCK_HSM_GetPubHandle(CK_SESSION_HANDLE session, const unsigned char *keyId, CK_BBOOL sign, CK_OBJECT_HANDLE *key) {
    return FindFirstKey(session, HSM_PublicKeySearch(keyId, sign), CKO_PUBLIC_KEY, keyId, sign, key);
}

bool HSM_KeyIdPresent(const unsigned char *keyId) {
    return std::any_of(keyId, keyId + HSM_KEY_ID_LENGTH, [](unsigned char b) { return b != 0; });
}

int PXCK_HSM_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return static_cast<int>(p_CKFunctionList->C_DestroyObject(session, object));
}

int HSM_FindSkidByDn(const char *name, unsigned char *signKeyId, unsigned char *kmKeyId) {
    if (name == nullptr || g_dnTable.count <= 0) return -1;
    const int count = std::min<int>(g_dnTable.count, HSM_DN_TABLE_SIZE);
    const std::string_view wanted(name);
    bool matched = false;
    // The walk goes on past a match: the last entry of a name wins.
    for (int i = 0; i < count; ++i) {
        const HSM_DN_ENTRY &entry = g_dnTable.entries[i];
        // strnlen stops at the field's end, so a name that fills its field needs no terminating
        // zero. Whole names are compared: "CN=a" does not match "CN=ab".
        if (std::string_view(entry.name, strnlen(entry.name, sizeof entry.name)) != wanted) continue;
        std::memcpy(signKeyId, entry.signKeyId, HSM_KEY_ID_LENGTH);
        std::memcpy(kmKeyId, entry.kmKeyId, HSM_KEY_ID_LENGTH);
        matched = true;
    }
    return matched ? 0 : -1;
}
