#include "token/noted_calls.h"

#include <string_view>

#include "token/ckr_names.h"
#include "token/state.h"

namespace {

CK_FUNCTION_LIST_PTR g_module = nullptr;
CK_FUNCTION_LIST g_noted = {};

// The staleness check, asked through list: CKR_OK while the session is still
// the module's and its slot holds a token; else the answer (CKR_TOKEN_NOT_PRESENT
// for an empty slot) and, in *call, the question that gave it. A module
// without the calls, or that answers CKR_FUNCTION_NOT_SUPPORTED, cannot tell
// and passes.
CK_RV StaleAnswer(const CK_FUNCTION_LIST &list, CK_SESSION_HANDLE session, const char **call) {
    *call = "C_GetSessionInfo";
    if (list.C_GetSessionInfo == nullptr) return CKR_OK;
    CK_SESSION_INFO info{};
    CK_RV rv = list.C_GetSessionInfo(session, &info);
    if (rv == CKR_FUNCTION_NOT_SUPPORTED) return CKR_OK;
    if (rv != CKR_OK) return rv;
    // A module may answer for the session from memory while its connection to
    // the token is gone (OpenSC after its reader daemon restarted): the slot tells.
    *call = "C_GetSlotInfo";
    if (list.C_GetSlotInfo == nullptr) return CKR_OK;
    CK_SLOT_INFO slot{};
    rv = list.C_GetSlotInfo(info.slotID, &slot);
    if (rv == CKR_FUNCTION_NOT_SUPPORTED) return CKR_OK;
    if (rv == CKR_OK && !(slot.flags & CKF_TOKEN_PRESENT)) return CKR_TOKEN_NOT_PRESENT;
    return rv;
}

void Note(const char *call, CK_RV rv) {
    if (rv == CKR_OK) return;
    g_callNotes.failed = rv;
    g_callNotes.failedCall = call;
    if (HSM_EndsSession(rv)) HSM_NoteEnding(call, rv);
    if (rv == CKR_USER_NOT_LOGGED_IN) g_callNotes.loginLost = true;
    // A device whose connection broke (a reader daemon that restarted, a card
    // pulled in the middle of a command) answers only this: the whole check
    // tells whether the session and the token are still there. From one of
    // the check's own questions it is the check's answer.
    if (rv == CKR_GENERAL_ERROR && g_hSession != 0 && g_callNotes.ending == CKR_OK) {
        const std::string_view name(call);
        if (name == "C_GetSessionInfo" || name == "C_GetSlotInfo") {
            HSM_NoteEnding(call, rv);
            return;
        }
        const char *asked = nullptr;
        const CK_RV answer = StaleAnswer(*g_module, g_hSession, &asked);
        if (answer != CKR_OK) HSM_NoteEnding(asked, answer);
    }
}

// One noting entry: calls the module's and notes its answer.
template <typename Entry, typename Fn>
struct Noted;
// Takes the argument types out of the entry's function pointer type, so that Call has the module's
// signature and fits the same place in the list.
template <typename Entry, typename... Args>
struct Noted<Entry, CK_RV (*)(Args...)> {
    static CK_RV Call(Args... args) {
        const CK_RV rv = (g_module->*Entry::member)(args...);
        Note(Entry::name, rv);
        // Any answer but CKR_OK counts, CKR_BUFFER_TOO_SMALL included, and nothing here takes the
        // flag back.
        if (Entry::operation && rv != CKR_OK) g_callNotes.operationFailed = true;
        return rv;
    }
};

#define HSM_NOTED_ENTRIES(X)      \
    X(C_GetSlotList, false)       \
    X(C_GetSlotInfo, false)       \
    X(C_GetTokenInfo, false)      \
    X(C_OpenSession, false)       \
    X(C_CloseSession, false)      \
    X(C_GetSessionInfo, false)    \
    X(C_Login, false)             \
    X(C_Logout, false)            \
    X(C_FindObjectsInit, false)   \
    X(C_FindObjects, false)       \
    X(C_FindObjectsFinal, false)  \
    X(C_GetAttributeValue, false) \
    X(C_SetAttributeValue, false) \
    X(C_CreateObject, false)      \
    X(C_DestroyObject, false)     \
    X(C_GenerateKeyPair, false)   \
    X(C_SignInit, false)          \
    X(C_Sign, true)               \
    X(C_VerifyInit, false)        \
    X(C_Verify, true)

// A type of its own for each entry keeps functions of equal signature apart: C_SignInit and
// C_VerifyInit take the same arguments and would otherwise share one Call.
#define HSM_ENTRY_TYPE(f, op)                                \
    struct Entry_##f {                                       \
        static constexpr const char *name = #f;              \
        static constexpr auto member = &CK_FUNCTION_LIST::f; \
        static constexpr bool operation = op;                \
    };
HSM_NOTED_ENTRIES(HSM_ENTRY_TYPE)
#undef HSM_ENTRY_TYPE

}  // namespace

void HSM_UseFunctionList(CK_FUNCTION_LIST_PTR module) {
    g_module = module;
    if (module == nullptr) {
        p_CKFunctionList = nullptr;
        return;
    }
    // Entries the library does not note (C_Initialize, C_GetInfo, ...) are the module's own.
    g_noted = *module;
// An entry that the module leaves null stays null in the copy, so the null tests in
// HSM_CheckSession still see that it is missing.
#define HSM_NOTE_ENTRY(f, op) \
    if (module->f != nullptr) g_noted.f = Noted<Entry_##f, decltype(CK_FUNCTION_LIST::f)>::Call;
    HSM_NOTED_ENTRIES(HSM_NOTE_ENTRY)
#undef HSM_NOTE_ENTRY
    p_CKFunctionList = &g_noted;
}

bool HSM_EndsSession(CK_RV rv) {
    switch (rv) {
        case CKR_DEVICE_REMOVED:
        case CKR_DEVICE_ERROR:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_TOKEN_NOT_RECOGNIZED:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_CRYPTOKI_NOT_INITIALIZED: return true;
        default: return false;
    }
}

const char *HSM_EndingName(CK_RV rv) {
    const char *name = HSM_CkrName(rv);
    return name != nullptr ? name : "CK_RV";
}

void HSM_NoteEnding(const char *call, CK_RV rv) {
    // The first ending stays: CKR_DEVICE_REMOVED followed by CKR_SESSION_HANDLE_INVALID keeps
    // CKR_DEVICE_REMOVED and its call.
    if (g_callNotes.ending != CKR_OK) return;
    g_callNotes.ending = rv;
    g_callNotes.endingCall = call;
}

int HSM_CheckSession(CK_SESSION_HANDLE session) {
    if (p_CKFunctionList == nullptr) return 0;
    // Fails closed: a module that answers neither question may only remember
    // the objects of a token that is gone.
    const char *asked = nullptr;
    const CK_RV rv = StaleAnswer(*p_CKFunctionList, session, &asked);
    if (rv == CKR_OK) return 0;
    HSM_NoteEnding(asked, rv);
    return static_cast<int>(rv);
}

void HSM_NoteLoginState(CK_SESSION_HANDLE session, CK_RV rv) {
    // A card whose login another process reset answers CKR_FUNCTION_FAILED
    // with the session still open: its state tells.
    if (rv != CKR_FUNCTION_FAILED || p_CKFunctionList == nullptr || p_CKFunctionList->C_GetSessionInfo == nullptr)
        return;
    CK_SESSION_INFO info{};
    if (p_CKFunctionList->C_GetSessionInfo(session, &info) != CKR_OK) return;
    if (info.state != CKS_RO_USER_FUNCTIONS && info.state != CKS_RW_USER_FUNCTIONS) g_callNotes.loginLost = true;
}
