#include "token/noted_calls.h"

#include <string_view>

#include "token/ckr_names.h"
#include "token/state.h"

namespace {

CK_FUNCTION_LIST_PTR g_module = nullptr;
CK_FUNCTION_LIST g_noted = {};

// Whether the session still answers, asked of the module itself.
CK_RV AskSession() {
    if (g_module->C_GetSessionInfo == nullptr) return CKR_OK;
    CK_SESSION_INFO info{};
    const CK_RV rv = g_module->C_GetSessionInfo(g_hSession, &info);
    return rv == CKR_FUNCTION_NOT_SUPPORTED ? CKR_OK : rv;  // a module that cannot tell
}

void Note(const char *call, CK_RV rv) {
    if (rv == CKR_OK) return;
    g_callNotes.failed = rv;
    g_callNotes.failedCall = call;
    if (HSM_EndsSession(rv)) HSM_NoteEnding(call, rv);
    if (rv == CKR_USER_NOT_LOGGED_IN) g_callNotes.loginLost = true;
    // A device whose connection broke (a reader daemon that restarted, a card
    // pulled in the middle of a command) answers only this: the session tells
    // whether it is still there.
    if (rv == CKR_GENERAL_ERROR && g_hSession != 0 && g_callNotes.ending == CKR_OK) {
        const CK_RV asked = std::string_view(call) == "C_GetSessionInfo" ? rv : AskSession();
        if (asked != CKR_OK) HSM_NoteEnding("C_GetSessionInfo", asked);
    }
}

// One noting entry: calls the module's and notes its answer.
template <typename Entry, typename Fn>
struct Noted;
template <typename Entry, typename... Args>
struct Noted<Entry, CK_RV (*)(Args...)> {
    static CK_RV Call(Args... args) {
        const CK_RV rv = (g_module->*Entry::member)(args...);
        Note(Entry::name, rv);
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
    if (g_callNotes.ending != CKR_OK) return;
    g_callNotes.ending = rv;
    g_callNotes.endingCall = call;
}

int HSM_CheckSession(CK_SESSION_HANDLE session) {
    if (p_CKFunctionList == nullptr || p_CKFunctionList->C_GetSessionInfo == nullptr) return 0;
    // Fails closed: a module that answers neither question may only remember
    // the objects of a token that is gone.
    CK_SESSION_INFO info{};
    CK_RV rv = p_CKFunctionList->C_GetSessionInfo(session, &info);
    if (rv == CKR_FUNCTION_NOT_SUPPORTED) return 0;  // the module cannot tell
    if (rv != CKR_OK) {
        HSM_NoteEnding("C_GetSessionInfo", rv);
        return static_cast<int>(rv);
    }
    if (p_CKFunctionList->C_GetSlotInfo == nullptr) return 0;
    CK_SLOT_INFO slot{};
    rv = p_CKFunctionList->C_GetSlotInfo(info.slotID, &slot);
    if (rv == CKR_FUNCTION_NOT_SUPPORTED) return 0;
    if (rv == CKR_OK && !(slot.flags & CKF_TOKEN_PRESENT)) rv = CKR_TOKEN_NOT_PRESENT;
    if (rv != CKR_OK) {
        HSM_NoteEnding("C_GetSlotInfo", rv);
        return static_cast<int>(rv);
    }
    return 0;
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
