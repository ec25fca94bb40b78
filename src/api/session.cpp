#include "api/session.h"

#include <cstring>
#include <string>

#include "api/state.h"
#include "platform/messages.h"
#include "platform/px_block.h"
#include "platform/wipe.h"
#include "reviv.h"
#include "token/noted_calls.h"
#include "token/slot_list.h"

namespace {

// Every entry of the function list that the library calls.
#define HSM_ENTRY(f)                                                 \
    {                                                                \
#f, [](const CK_FUNCTION_LIST &l) { return l.f != nullptr; } \
    }
constexpr struct {
    const char *name;
    bool (*present)(const CK_FUNCTION_LIST &);
} kCalledEntries[] = {
    HSM_ENTRY(C_Initialize),
    HSM_ENTRY(C_Finalize),
    HSM_ENTRY(C_GetSlotList),
    HSM_ENTRY(C_GetTokenInfo),
    HSM_ENTRY(C_OpenSession),
    HSM_ENTRY(C_CloseSession),
    HSM_ENTRY(C_Login),
    HSM_ENTRY(C_Logout),
    HSM_ENTRY(C_FindObjectsInit),
    HSM_ENTRY(C_FindObjects),
    HSM_ENTRY(C_FindObjectsFinal),
    HSM_ENTRY(C_GetAttributeValue),
    HSM_ENTRY(C_SetAttributeValue),
    HSM_ENTRY(C_CreateObject),
    HSM_ENTRY(C_DestroyObject),
    HSM_ENTRY(C_GenerateKeyPair),
    HSM_ENTRY(C_SignInit),
    HSM_ENTRY(C_Sign),
    HSM_ENTRY(C_VerifyInit),
    HSM_ENTRY(C_Verify),
};
#undef HSM_ENTRY

// The first entry the library calls that the list lacks, or null.
const char *MissingEntry(const CK_FUNCTION_LIST &list) {
    for (const auto &entry : kCalledEntries)
        if (!entry.present(list)) return entry.name;
    return nullptr;
}

// Takes the module's function list, once per load: the list stays the
// library's until UnloadHSM. A module may hand out a new list, with
// connections and sessions of its own, from every C_GetFunctionList call
// (p11-kit's client does), so a session opened through one list is unknown to
// the next.
int TakeFunctionList(bool traceFunctionList) {
    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV rv = g_pfnGetFunctionList(&list);
    if (rv != CKR_OK || list == nullptr) {
        if (traceFunctionList) HSM_Trace("p_CKFunctionList fail(%d)\n", static_cast<int>(rv));
        return rv != CKR_OK ? static_cast<int>(rv) : -1;
    }
    // A list without an entry the library calls is refused before any call through it.
    if (const char *missing = MissingEntry(*list)) {
        HSM_Trace("%s missing from the function list\n", missing);
        return -1;
    }
    HSM_UseFunctionList(list);
    return 0;
}

// Takes the function list when the load has none yet and initialises the
// module unless the library has already (an earlier GetSpaceInfo, say).
int InitializeModule(bool traceFunctionList) {
    if (!HSM_DriverLoaded()) return -1;
    if (p_CKFunctionList == nullptr) {
        if (const int rc = TakeFunctionList(traceFunctionList); rc != 0) return rc;
    }
    if (g_moduleInitialized) return 0;
    CK_RV rv = p_CKFunctionList->C_Initialize(nullptr);
    // Initialised by someone else in the process: ready as it is.
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) rv = CKR_OK;
    if (rv != CKR_OK) return static_cast<int>(rv);
    g_moduleInitialized = true;
    return 0;
}

// The slot the tool chose, else the one Open takes by itself (HSM_DefaultSlot).
int ChooseSlot(CK_SLOT_ID *slot, CK_TOKEN_INFO *info) {
    if (g_slotChoice.set) {
        *slot = g_slotChoice.slot;
        return HSM_TokenOfSlot(*slot, info);
    }
    CK_ULONG count = 0;
    CK_RV rv = p_CKFunctionList->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK || count == 0) return HSM_ERR_NO_TOKEN;
    // A count no machine has is not a size to allocate.
    if (count > HSM_MOST_SLOTS) {
        HSM_Trace("C_GetSlotList lied: %lu slots\n", count);
        return -1;
    }
    HSM_PxBlock<CK_SLOT_ID> slots(static_cast<CK_SLOT_ID *>(PX_calloc(count, sizeof(CK_SLOT_ID))));
    if (!slots) return -1;
    const CK_ULONG places = count;
    rv = p_CKFunctionList->C_GetSlotList(CK_TRUE, slots.get(), &count);
    if (rv != CKR_OK) return static_cast<int>(rv);
    if (count > places) {
        HSM_Trace("C_GetSlotList lied: count %lu for %lu places\n", count, places);
        return -1;
    }
    return HSM_DefaultSlot(std::span<const CK_SLOT_ID>(slots.get(), count), p_CKFunctionList->C_GetTokenInfo, slot,
                           info);
}

// Already logged in (the login state belongs to the application): the session is usable.
int LoginResult(CK_RV rv) {
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    if (rv != CKR_OK) HSM_Trace("C_Login fail(%x:%d)\n", static_cast<unsigned>(rv), static_cast<int>(rv));
    return static_cast<int>(rv);
}

// The user authenticates on the token itself; the notice says so until the
// token answers.
int LoginOnToken(CK_SESSION_HANDLE session) {
    Dlg_BeginNotice(MEDIA_MSG(2013), MEDIA_MSG(2005));
    const CK_RV rv = p_CKFunctionList->C_Login(session, CKU_USER, nullptr, 0);
    Dlg_EndNotice();
    return LoginResult(rv);
}

}  // namespace

int PXCK_HSM_Initialize() { return InitializeModule(false); }

int PXCK_HSM_LoadDLL(const char *path, PLT_MODULE *module) {
    HSM_Trace("Path : %s\n", path);
    PLT_MODULE loaded = PLT_LoadLibrary(path);
    if (loaded == nullptr) {
        HSM_Trace("Load Library fail\n");
        return HSM_ERR_LOAD_MODULE;
    }
    HSM_Trace("Load Library OK\n");
    g_pfnGetFunctionList = reinterpret_cast<CK_C_GetFunctionList>(PLT_GetProcAddress(loaded, "C_GetFunctionList"));
    *module = loaded;
    return 0;
}

int PXCK_HSM_Open(CK_SESSION_HANDLE *session) {
    g_tokenFlags = 0;
    int rc = InitializeModule(true);
    if (rc != 0) return rc;
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};
    rc = ChooseSlot(&slot, &info);
    if (rc == HSM_ERR_NO_TOKEN) HSM_Trace("Open fail: no slot has an initialised token\n");
    if (rc != 0) return rc;
    CK_SESSION_HANDLE opened = 0;
    const CK_RV rv = p_CKFunctionList->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                                     &opened);
    if (rv != CKR_OK) return static_cast<int>(rv);
    *session = opened;
    g_sessionSlot = slot;
    // The login reads them: once per session, not on every login.
    g_tokenFlags = info.flags;
    return 0;
}

int HSM_LoadDriver(const char *path) {
    if (g_hModule != nullptr) return 0;
    if (path == nullptr) return -1;
    PLT_MODULE module = nullptr;
    const int rc = PXCK_HSM_LoadDLL(path, &module);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_LoadDLL fail(%x:%d)\n", static_cast<unsigned>(rc), rc);
        // The system's words on a line of their own, after the code's line
        // that logs are matched on: an integrator reads why the driver did
        // not load (missing, another processor's, not a DLL at all).
        std::string why;
        try {
            why = PLT_LastLoadError();
        } catch (...) {
        }
        if (!why.empty()) HSM_Trace("Load Library error: %s\n", why.c_str());
        return -1;
    }
    g_hModule = module;
    return 0;
}

int HSM_OpenSession() {
    // No pair generated before this call is used by a signature without a name.
    g_hGenPriKey = 0;
    g_hGenPubKey = 0;
    if (g_hSession != 0) return 0;
    if (!HSM_DriverLoaded()) return -1;
    CK_SESSION_HANDLE session = 0;
    g_openResult = PXCK_HSM_Open(&session);
    if (g_openResult != 0) {
        HSM_DropSession();
        return -1;
    }
    g_hSession = session;
    return 0;
}

int HSM_CloseSession() {
    if (!HSM_HaveSession() || g_hModule == nullptr) return 0;
    const int rc = PXCK_HSM_Close(g_hSession);
    g_hSession = 0;
    return rc;
}

void PXCK_HSM_Finalize() {
    if (p_CKFunctionList == nullptr) return;
    p_CKFunctionList->C_Finalize(nullptr);
    g_moduleInitialized = false;
}

void HSM_DropSession() {
    PXCK_HSM_Finalize();
    g_hSession = 0;
}

void HSM_ForgetLogin() {
    PLT_Wipe(g_pinBuffer, sizeof g_pinBuffer);
    HSM_DropSession();
}

namespace {

// The device or the session is gone: close what still answers, finalise, and
// forget all that belonged to the session, so that the next Open and Login
// work on whatever token is in the slot now. The driver stays loaded. The
// line is written also when the export itself ended the session on that
// answer (Login, Logout, Close).
void EndSession() {
    const bool had = g_callNotes.hadSession || g_hSession != 0 || g_moduleInitialized;
    if (p_CKFunctionList != nullptr) {
        if (g_hSession != 0) p_CKFunctionList->C_CloseSession(g_hSession);
        if (g_moduleInitialized) p_CKFunctionList->C_Finalize(nullptr);
    }
    g_moduleInitialized = false;
    g_hSession = 0;
    g_tokenFlags = 0;
    g_hGenPriKey = 0;
    g_hGenPubKey = 0;
    std::memset(g_lastKeyId, 0, sizeof g_lastKeyId);
    g_dnTable = {};
    if (had)
        HSM_Trace("session dropped: %s answered %s (0x%lx)\n", g_callNotes.endingCall,
                  HSM_EndingName(g_callNotes.ending), static_cast<unsigned long>(g_callNotes.ending));
}

// Some drivers keep a failed C_Sign or C_Verify active although it has ended,
// and every later operation of the session would answer CKR_OPERATION_ACTIVE:
// move to a fresh session on the same slot. The new one opens first, so that
// the login, which belongs to the application, stays.
void RenewSession() {
    if (!HSM_HaveSession()) return;
    CK_SESSION_HANDLE fresh = 0;
    const CK_RV rv = p_CKFunctionList->C_OpenSession(g_sessionSlot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr,
                                                     nullptr, &fresh);
    if (rv != CKR_OK) {
        HSM_Trace("C_OpenSession fail(%x:%d): the session stays\n", static_cast<unsigned>(rv), static_cast<int>(rv));
        return;
    }
    p_CKFunctionList->C_CloseSession(g_hSession);
    g_hSession = fresh;
}

}  // namespace

void HSM_FinishExport() noexcept {
    if (g_callNotes.ending == CKR_OK && g_callNotes.operationFailed) RenewSession();
    g_callNotes.operationFailed = false;
    if (g_callNotes.ending != CKR_OK) EndSession();
}

int PXCK_HSM_GetTokenSpace(CK_ULONG *totalPrivate, CK_ULONG *freePrivate, CK_ULONG *totalPublic, CK_ULONG *freePublic) {
    int rc = InitializeModule(false);
    if (rc != 0) return rc;
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};
    rc = ChooseSlot(&slot, &info);
    if (rc != 0) return rc;
    *totalPrivate = info.ulTotalPrivateMemory;
    *freePrivate = info.ulFreePrivateMemory;
    *totalPublic = info.ulTotalPublicMemory;
    *freePublic = info.ulFreePublicMemory;
    return 0;
}

int PXCK_HSM_Close(CK_SESSION_HANDLE session) {
    // Every step whatever the one before answered: a module left initialised
    // with a session the library forgot serves nobody.
    const CK_RV rv = p_CKFunctionList->C_CloseSession(session);
    const CK_RV fin = p_CKFunctionList->C_Finalize(nullptr);
    g_moduleInitialized = false;
    return static_cast<int>(rv != CKR_OK ? rv : fin);
}

int PXCK_HSM_Login(CK_SESSION_HANDLE session, const char *pin, CK_ULONG pinLength) {
    g_pinDialogResult = HSM_PIN_DIALOG_NONE;
    // No PIN is asked for on the computer of a token that takes it itself.
    if ((pin == nullptr || pinLength == 0) && HSM_TokenTakesPin()) return LoginOnToken(session);
    CK_ULONG length = 0;
    HSM_PxBlock<char> copy;
    if (pin != nullptr && pinLength > 0) {
        length = pinLength;
        copy.reset(static_cast<char *>(PX_malloc(length + 1)));
        if (!copy) return -1;
        std::memcpy(copy.get(), pin, length);
    } else {
        const intptr_t ended = Dlg_DialogBox(DLG_PASSWORD, HSM_PasswordDlgProc, 0);
        g_pinDialogResult = ended == DLG_IDOK ? HSM_PIN_DIALOG_OK
                            : ended < 0       ? HSM_PIN_DIALOG_NOT_SHOWN
                                              : HSM_PIN_DIALOG_CANCELLED;
        // A dialog that cannot be shown is a cancel too.
        if (ended != DLG_IDOK) {
            PLT_Wipe(g_pinBuffer, sizeof g_pinBuffer);
            return -1;
        }
        length = std::strlen(g_pinBuffer);
        copy.reset(static_cast<char *>(PX_malloc(length + 1)));
        if (!copy) {
            PLT_Wipe(g_pinBuffer, sizeof g_pinBuffer);
            return -1;
        }
        std::memcpy(copy.get(), g_pinBuffer, length);
    }
    copy.get()[length] = '\0';
    const CK_RV rv = p_CKFunctionList->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.get()),
                                               length);
    // The PIN is not kept a moment longer than the token needs it.
    PLT_Wipe(copy.get(), length + 1);
    PLT_Wipe(g_pinBuffer, sizeof g_pinBuffer);
    return LoginResult(rv);
}

int PXCK_HSM_Logout(CK_SESSION_HANDLE session) {
    // As Close: every step, the first failure is the result.
    const CK_RV out = p_CKFunctionList->C_Logout(session);
    const CK_RV closed = p_CKFunctionList->C_CloseSession(session);
    const CK_RV fin = p_CKFunctionList->C_Finalize(nullptr);
    g_moduleInitialized = false;
    return static_cast<int>(out != CKR_OK ? out : closed != CKR_OK ? closed : fin);
}

void HSM_UnloadDriver() {
    if (p_CKFunctionList != nullptr) {
        if (g_hSession != 0) p_CKFunctionList->C_CloseSession(g_hSession);
        if (g_moduleInitialized) p_CKFunctionList->C_Finalize(nullptr);
    }
    g_hSession = 0;
    g_moduleInitialized = false;
    if (g_hModule != nullptr) PLT_FreeLibrary(g_hModule);
    g_hModule = nullptr;
    g_pfnGetFunctionList = nullptr;
    HSM_UseFunctionList(nullptr);
    g_slotChoice = {};
}
