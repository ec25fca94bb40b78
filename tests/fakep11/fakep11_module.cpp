// The Cryptoki functions of the fake module. Each entry logs itself, may be
// replaced by an armed fault, and otherwise answers as SoftHSM2 does where the
// library depends on it (see the module's README for the deliberate differences).
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "fakep11_rsa.h"
#include "fakep11_state.h"

using namespace fakep11;

namespace {

// Implements the Cryptoki calls on one shared State and builds the function lists that lead to
// them. An entry point fills a Call with its arguments, then hands run() a lambda with the real
// work; run() locks the State, lets an outage or armed fault answer instead, and logs the result.
// Most work starts with get_session, then get_object where a handle is given, and sets outputs
// late. Sessions carry at most one search, sign or verify from its Init call to its end. Separate
// function lists differ only in the t_instance value set around each call, which ties sessions to
// their list.
constexpr CK_ATTRIBUTE_TYPE kBoolAttrs[] = {CKA_TOKEN,
                                            CKA_PRIVATE,
                                            CKA_MODIFIABLE,
                                            CKA_TRUSTED,
                                            CKA_SENSITIVE,
                                            CKA_ENCRYPT,
                                            CKA_DECRYPT,
                                            CKA_WRAP,
                                            CKA_UNWRAP,
                                            CKA_SIGN,
                                            CKA_SIGN_RECOVER,
                                            CKA_VERIFY,
                                            CKA_VERIFY_RECOVER,
                                            CKA_DERIVE,
                                            CKA_EXTRACTABLE,
                                            CKA_LOCAL,
                                            CKA_NEVER_EXTRACTABLE,
                                            CKA_ALWAYS_SENSITIVE,
                                            CKA_WRAP_WITH_TRUSTED,
                                            CKA_ALWAYS_AUTHENTICATE,
                                            CKA_COPYABLE,
                                            CKA_DESTROYABLE};
// parse_template holds these to exactly sizeof(CK_ULONG), so later ulong_or reads of a parsed
// attribute find a value of the full width.
constexpr CK_ATTRIBUTE_TYPE kUlongAttrs[] = {CKA_CLASS,
                                             CKA_KEY_TYPE,
                                             CKA_CERTIFICATE_TYPE,
                                             CKA_MODULUS_BITS,
                                             CKA_VALUE_LEN,
                                             CKA_CERTIFICATE_CATEGORY,
                                             CKA_KEY_GEN_MECHANISM,
                                             CKA_NAME_HASH_ALGORITHM,
                                             CKA_JAVA_MIDP_SECURITY_DOMAIN};
// Values a private key never shows while it is sensitive.
constexpr CK_ATTRIBUTE_TYPE kSecretAttrs[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                              CKA_EXPONENT_1,       CKA_EXPONENT_2, CKA_COEFFICIENT};
// Values fixed once an object exists.
constexpr CK_ATTRIBUTE_TYPE kReadOnlyAttrs[] = {CKA_CLASS,
                                                CKA_KEY_TYPE,
                                                CKA_CERTIFICATE_TYPE,
                                                CKA_TOKEN,
                                                CKA_PRIVATE,
                                                CKA_SENSITIVE,
                                                CKA_VALUE,
                                                CKA_MODULUS,
                                                CKA_MODULUS_BITS,
                                                CKA_PUBLIC_EXPONENT,
                                                CKA_PRIVATE_EXPONENT,
                                                CKA_PRIME_1,
                                                CKA_PRIME_2,
                                                CKA_EXPONENT_1,
                                                CKA_EXPONENT_2,
                                                CKA_COEFFICIENT,
                                                CKA_LOCAL};

template <size_t N>
bool in(const CK_ATTRIBUTE_TYPE (&set)[N], CK_ATTRIBUTE_TYPE t) {
    // N is deduced from the array, so a table can grow without a length being kept beside it.
    return std::find(std::begin(set), std::end(set), t) != std::end(set);
}

// The bytes are in the machine's own order and width, the same form in which a caller passes a
// CK_ULONG attribute, so stored and passed values compare equal byte for byte.
Bytes ulong_bytes(CK_ULONG v) { return bytes_of(&v, sizeof v); }
const Bytes kTrue = {CK_TRUE};

// Runs one entry point: locked, logged, and open to an armed fault.
template <class F>
CK_RV run(Call &c, F &&work) {
    // Everything from the outage test to the log entry happens under one lock, so log order is the
    // order in which calls took effect. The lambda can use State freely without locking again.
    State &s = state();
    std::lock_guard lock(s.mu);
    CK_RV rv;
    // Recorded here rather than in each entry point, while t_instance still has the value set by
    // Bound::enter.
    c.instance = t_instance;
    // An outage is asked before any armed fault and wins over it. An answer of CKR_OK means this
    // function still works during the outage, so the call goes on to the fault check and its
    // normal work.
    const CK_RV outage = s.removed_for(c.function) ? s.outage_answer(c.function) : CKR_OK;
    if (outage != CKR_OK) {
        rv = outage;
        // The log marks an outage as injected too, since in both cases the work was skipped.
        c.injected = true;
    } else if (s.check_fault(c.function, rv))
        c.injected = true;
    else
        rv = work(s);
    c.rv = rv;
    // The Call is moved into the log, so an entry point must not touch its c after run() returns.
    // The work lambda fills c by reference before this point, which is how handles and lengths
    // found during the work reach the log.
    s.push_log(std::move(c));
    return rv;
}

// Finds an open session for the calling function list. rv is set on every path, so callers return
// it directly when the result is null. Initialisation is tested first: a stale handle after
// C_Finalize gives CKR_CRYPTOKI_NOT_INITIALIZED, not CKR_SESSION_HANDLE_INVALID.
Session *get_session(State &s, CK_SESSION_HANDLE h, CK_RV &rv) {
    if (!s.ready()) {
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
        return nullptr;
    }
    auto it = s.sessions.find(h);
    // A session belongs to the function list it was opened through.
    if (it == s.sessions.end() || it->second.instance != t_instance) {
        rv = CKR_SESSION_HANDLE_INVALID;
        return nullptr;
    }
    rv = CKR_OK;
    return &it->second;
}

// Login belongs to the slot, not the session: one C_Login changes what every session on that slot
// may see, including those opened earlier.
bool logged_in(State &s, const Session &ses) {
    Slot *slot = s.slot(ses.slot);
    return slot && slot->logged_in;
}

// An object the session may use: on its token, and private ones only after login.
Object *get_object(State &s, const Session &ses, CK_OBJECT_HANDLE h, CK_RV &rv, CK_RV invalid) {
    // The caller picks the error for a bad handle through invalid: object calls pass
    // CKR_OBJECT_HANDLE_INVALID, start_operation passes CKR_KEY_HANDLE_INVALID. An object on
    // another slot counts as a bad handle, while a private one on the right slot gives
    // CKR_USER_NOT_LOGGED_IN.
    auto it = s.objects.find(h);
    if (h == 0 || it == s.objects.end() || it->second.slot != ses.slot) {
        rv = invalid;
        return nullptr;
    }
    if (it->second.is_private() && !logged_in(s, ses)) {
        rv = CKR_USER_NOT_LOGGED_IN;
        return nullptr;
    }
    rv = CKR_OK;
    return &it->second;
}

// Reads a template into attributes, with SoftHSM2's size rules for booleans and
// CK_ULONG values.
CK_RV parse_template(const CK_ATTRIBUTE *t, CK_ULONG n, std::vector<Attribute> &out) {
    if (!t && n) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < n; ++i) {
        // Must precede bytes_of, which would otherwise be asked for bytes behind a null pointer.
        // Null with length 0 is accepted as an empty value.
        if (!t[i].pValue && t[i].ulValueLen) return CKR_ATTRIBUTE_VALUE_INVALID;
        // A CKA_TOKEN passed as a CK_ULONG, 8 bytes on a 64-bit Linux system, is refused here
        // because CK_BBOOL is one byte.
        if (in(kBoolAttrs, t[i].type) && t[i].ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (in(kUlongAttrs, t[i].type) && t[i].ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
        Bytes v = bytes_of(t[i].pValue, t[i].ulValueLen);
        // A type given twice keeps its first position and its last value: a CKA_LABEL of "a"
        // followed by one of "b" yields a single attribute "b". Later code may therefore count on
        // one entry per type.
        auto same = std::find_if(out.begin(), out.end(), [&](auto &a) { return a.type == t[i].type; });
        if (same != out.end())
            same->value = std::move(v);
        else
            out.push_back({t[i].type, std::move(v)});
    }
    return CKR_OK;
}

// Checks that a new object may be stored in this session and has what its class needs.
CK_RV admit(State &s, const Session &ses, const Object &obj) {
    // Expects an object from new_object, whose CKA_TOKEN is already filled in. Nothing is stored
    // here; fake_CreateObject adds the object only after this returns CKR_OK.
    if (!obj.find(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
    if (obj.is_true(CKA_TOKEN) && !ses.rw()) return CKR_SESSION_READ_ONLY;
    if (obj.is_private() && !logged_in(s, ses)) return CKR_USER_NOT_LOGGED_IN;
    // The fallback ~0UL matches none of the classes below, so a value that cannot be read as a
    // number lands in the default case.
    CK_ULONG cls = obj.ulong_or(CKA_CLASS, ~0UL);
    auto has = [&](CK_ATTRIBUTE_TYPE t) { return obj.find(t) != nullptr; };
    switch (cls) {
        case CKO_DATA:
            if (has(CKA_ID)) return CKR_ATTRIBUTE_TYPE_INVALID;
            break;
        case CKO_CERTIFICATE:
            if (!has(CKA_CERTIFICATE_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
            // Only X.509 certificates need a value and a subject; other certificate types pass
            // with their type alone.
            if (obj.ulong_or(CKA_CERTIFICATE_TYPE, ~0UL) == CKC_X_509 && (!has(CKA_VALUE) || !has(CKA_SUBJECT)))
                return CKR_TEMPLATE_INCOMPLETE;
            break;
        case CKO_PUBLIC_KEY:
        case CKO_PRIVATE_KEY:
            if (!has(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
            // The RSA parts below are asked only of RSA keys. A key of another type is stored once
            // it names its type.
            if (obj.ulong_or(CKA_KEY_TYPE, ~0UL) != CKK_RSA) break;
            if (!has(CKA_MODULUS)) return CKR_TEMPLATE_INCOMPLETE;
            // A public key needs its exponent and a private key its private exponent. The primes
            // and CRT values stay optional for a private key.
            if (cls == CKO_PUBLIC_KEY && !has(CKA_PUBLIC_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
            if (cls == CKO_PRIVATE_KEY && !has(CKA_PRIVATE_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
            break;
        default: break;
    }
    return CKR_OK;
}

// Builds an object on the session's slot from parsed attributes. A template that says nothing
// about CKA_TOKEN makes a session object, and session objects record the handle of the session
// that made them as owner; a token object's owner is left at its default.
Object new_object(const Session &ses, std::vector<Attribute> attrs) {
    Object obj;
    obj.slot = ses.slot;
    obj.attrs = std::move(attrs);
    if (!obj.find(CKA_TOKEN)) obj.set(CKA_TOKEN, {CK_FALSE});
    if (!obj.is_true(CKA_TOKEN)) obj.owner = ses.handle;
    return obj;
}

// Cryptoki text fields are padded with blanks and carry no terminating null. "fakep11" in the
// 16-byte model field becomes 7 letters and 9 blanks; text longer than the field is cut at n.
void fill_padded(unsigned char *dst, size_t n, const std::string &text) {
    std::memset(dst, ' ', n);
    std::memcpy(dst, text.data(), std::min(n, text.size()));
}

// ---- general ----------------------------------------------------------------

CK_RV fake_Initialize(CK_VOID_PTR args) {
    Call c("C_Initialize");
    // Arguments are judged before the state, so bad arguments give CKR_ARGUMENTS_BAD even when the
    // module is already initialised.
    return run(c, [&](State &s) -> CK_RV {
        if (args) {
            auto *a = static_cast<CK_C_INITIALIZE_ARGS *>(args);
            if (a->pReserved) return CKR_ARGUMENTS_BAD;
            // The four mutex callbacks come as a set: all or none is accepted, and one to three
            // are refused. They are checked but not used, since locking here goes through State's
            // own mutex.
            bool any = a->CreateMutex || a->DestroyMutex || a->LockMutex || a->UnlockMutex;
            bool all = a->CreateMutex && a->DestroyMutex && a->LockMutex && a->UnlockMutex;
            if (any && !all) return CKR_ARGUMENTS_BAD;
        }
        if (s.ready()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        // Instance 0 is the module's own list and is not entered in the set, so the set names just
        // the numbered lists now initialised.
        if (t_instance != 0) s.initialized_instances.insert(t_instance);
        s.initialized = true;
        // A fresh start reconnects to a reader daemon that restarted.
        if (s.removed && s.outage == Outage::Restarted) {
            // Clearing removal_nth as well disarms the outage, so later calls do not start it
            // again. The other kinds of outage outlast C_Initialize and wait for
            // fake_insert_token.
            s.removed = false;
            s.removal_nth = 0;
        }
        return CKR_OK;
    });
}

CK_RV fake_Finalize(CK_VOID_PTR reserved) {
    Call c("C_Finalize");
    return run(c, [&](State &s) -> CK_RV {
        if (reserved) return CKR_ARGUMENTS_BAD;
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (t_instance == 0) {
            // Finalising through the module's own list closes every session, whichever list opened
            // it.
            s.close_all_sessions();
            s.initialized = false;
            return CKR_OK;
        }
        // An instance ends only what was opened through it.
        std::vector<CK_SESSION_HANDLE> own;
        // Handles are collected before any is closed, because closing a session while walking
        // s.sessions could invalidate the loop's iterator.
        for (auto &kv : s.sessions)
            if (kv.second.instance == t_instance) own.push_back(kv.first);
        for (auto h : own) s.close_session(h);
        s.initialized_instances.erase(t_instance);
        // The shared flag drops only when the last numbered instance is gone: with 1 and 2
        // initialised, finalising 1 leaves it true.
        s.initialized = !s.initialized_instances.empty();
        return CKR_OK;
    });
}

CK_RV fake_GetInfo(CK_INFO_PTR info) {
    Call c("C_GetInfo");
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!info) return CKR_ARGUMENTS_BAD;
        std::memset(info, 0, sizeof *info);
        info->cryptokiVersion = {2, 40};
        fill_padded(info->manufacturerID, sizeof info->manufacturerID, "REVIV tests");
        fill_padded(info->libraryDescription, sizeof info->libraryDescription, "fake PKCS#11 module");
        info->libraryVersion = {1, 0};
        return CKR_OK;
    });
}

// Declared ahead because fake_GetFunctionList hands out lists that are themselves built from the
// functions in this file, itself included.
CK_FUNCTION_LIST *function_list();
CK_FUNCTION_LIST *instance_list(int instance);

CK_RV fake_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    Call c("C_GetFunctionList");
    return run(c, [&](State &s) -> CK_RV {
        // There is no test for initialisation, since Cryptoki lets a caller fetch the list before
        // C_Initialize.
        if (!out) return CKR_ARGUMENTS_BAD;
        if (!s.instance_per_list) {
            *out = function_list();
            return CKR_OK;
        }
        // Instances are numbered from 1. The count moves only after a list was obtained, so once 8
        // are out, each further call asks for number 9, gets CKR_HOST_MEMORY and leaves the count
        // at 8.
        CK_FUNCTION_LIST *next = instance_list(s.instances + 1);
        if (next == nullptr) return CKR_HOST_MEMORY;
        ++s.instances;
        *out = next;
        return CKR_OK;
    });
}

// ---- slots and tokens -------------------------------------------------------

CK_RV fake_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    Call c("C_GetSlotList");
    c.flags = present;
    c.out_null = list == nullptr;
    // The offered room is noted before the work runs, because *count is overwritten with the
    // answer.
    if (count) c.in_len = *count;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!count) return CKR_ARGUMENTS_BAD;
        std::vector<CK_SLOT_ID> ids;
        // With present set, a slot whose token is hidden by an outage is left out just like an
        // empty one; without it every slot is listed.
        for (auto &sl : s.slots)
            if (!present || (sl.token_present && !s.token_hidden())) ids.push_back(sl.id);
        CK_ULONG room = *count;
        // Asked only after the argument checks, so a call refused above does not reach the lie.
        Telling lie = s.check_lie(c);
        if (lie.kind == FAKE_LIE_ABOVE_ROOM || lie.kind == FAKE_LIE_LENGTH) {
            // CKR_OK, the ids that fit, and a count of the lie's choosing.
            CK_ULONG fit = list ? std::min<CK_ULONG>(room, ids.size()) : 0;
            // Whatever count is reported, no more ids than the room are written. With one slot and
            // room for 4, FAKE_LIE_ABOVE_ROOM with value 3 writes one id and reports 7; with a
            // null list it reports 1 + 3 = 4.
            if (list) std::copy(ids.begin(), ids.begin() + fit, list);
            c.handles.assign(ids.begin(), ids.begin() + fit);
            *count = lie.kind == FAKE_LIE_LENGTH ? lie.value : (list ? room : ids.size()) + lie.value;
            c.out_len = *count;
            return CKR_OK;
        }
        *count = ids.size();
        c.out_len = ids.size();
        if (!list) return CKR_OK;
        // *count already holds the number needed, so the caller can grow its list and call again.
        // Nothing is written to the list.
        if (room < ids.size()) return CKR_BUFFER_TOO_SMALL;
        if (lie.kind == FAKE_LIE_NOTHING_WRITTEN) return CKR_OK;
        std::copy(ids.begin(), ids.end(), list);
        c.handles = ids;
        return CKR_OK;
    });
}

CK_RV fake_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
    Call c("C_GetSlotInfo");
    c.slot = id;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        // The slot is checked before info, so an unknown id with a null pointer reports the slot.
        Slot *sl = s.slot(id);
        if (!sl) return CKR_SLOT_ID_INVALID;
        if (!info) return CKR_ARGUMENTS_BAD;
        std::memset(info, 0, sizeof *info);
        fill_padded(info->slotDescription, sizeof info->slotDescription, "fake slot " + std::to_string(id));
        fill_padded(info->manufacturerID, sizeof info->manufacturerID, "REVIV tests");
        // The slot always claims a removable device; the token flag goes out when the slot is
        // empty or an outage hides its token.
        info->flags = CKF_REMOVABLE_DEVICE | (sl->token_present && !s.token_hidden() ? CKF_TOKEN_PRESENT : 0);
        info->hardwareVersion = {1, 0};
        info->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

CK_RV fake_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
    Call c("C_GetTokenInfo");
    c.slot = id;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        Slot *sl = s.slot(id);
        if (!sl) return CKR_SLOT_ID_INVALID;
        if (!sl->token_present || s.token_hidden()) return CKR_TOKEN_NOT_PRESENT;
        if (!info) return CKR_ARGUMENTS_BAD;
        std::memset(info, 0, sizeof *info);
        fill_padded(info->label, sizeof info->label, sl->label);
        fill_padded(info->manufacturerID, sizeof info->manufacturerID, "REVIV tests");
        fill_padded(info->model, sizeof info->model, "fakep11");
        char serial[17];
        // The id is written as 16 hex digits, so slot 1 becomes 0000000000000001. The array has a
        // 17th byte for the terminator of snprintf, and the copy leaves it behind because
        // serialNumber is 16 bytes without one.
        std::snprintf(serial, sizeof serial, "%016lx", id);
        std::memcpy(info->serialNumber, serial, sizeof info->serialNumber);
        info->flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
        if (sl->token_initialized) info->flags |= CKF_TOKEN_INITIALIZED;
        if (sl->pin_locked) info->flags |= CKF_USER_PIN_LOCKED;
        if (sl->protected_auth_path) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        CK_ULONG all = 0, rw = 0;
        // Counted afresh from the open sessions on each call, so there are no totals to keep in
        // step. rw() adds 0 or 1.
        for (auto &kv : s.sessions)
            if (kv.second.slot == id) ++all, rw += kv.second.rw();
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulSessionCount = all;
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulRwSessionCount = rw;
        info->ulMaxPinLen = 255;
        info->ulMinPinLen = 4;
        // memory is read by position: total private, free private, total public, free public.
        // Whatever fills the array must keep this order.
        info->ulTotalPrivateMemory = sl->memory[0];
        info->ulFreePrivateMemory = sl->memory[1];
        info->ulTotalPublicMemory = sl->memory[2];
        info->ulFreePublicMemory = sl->memory[3];
        info->hardwareVersion = {1, 0};
        info->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

constexpr CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS};

CK_RV fake_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    Call c("C_GetMechanismList");
    c.slot = id;
    c.out_null = list == nullptr;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!s.slot(id)) return CKR_SLOT_ID_INVALID;
        if (!count) return CKR_ARGUMENTS_BAD;
        // Saved before *count becomes the answer. With room for 1, the caller gets *count 2,
        // CKR_BUFFER_TOO_SMALL and an untouched list.
        CK_ULONG room = *count;
        *count = std::size(kMechanisms);
        if (!list) return CKR_OK;
        if (room < std::size(kMechanisms)) return CKR_BUFFER_TOO_SMALL;
        std::copy(std::begin(kMechanisms), std::end(kMechanisms), list);
        return CKR_OK;
    });
}

CK_RV fake_GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    Call c("C_GetMechanismInfo");
    c.slot = id;
    c.mechanism = type;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!s.slot(id)) return CKR_SLOT_ID_INVALID;
        if (!info) return CKR_ARGUMENTS_BAD;
        // in() was written for attribute types but takes this table too, since both type names are
        // aliases of CK_ULONG.
        if (!in(kMechanisms, type)) return CKR_MECHANISM_INVALID;
        // Keep these limits equal to the range that fake_GenerateKeyPair accepts, 512 to 4096
        // bits, so that the module does not advertise sizes it refuses.
        info->ulMinKeySize = 512;
        info->ulMaxKeySize = 4096;
        info->flags = CKF_HW | (type == CKM_RSA_PKCS ? CKF_SIGN | CKF_VERIFY : CKF_GENERATE_KEY_PAIR);
        return CKR_OK;
    });
}

// ---- sessions and login -----------------------------------------------------

CK_RV fake_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
    Call c("C_OpenSession");
    c.slot = id;
    c.flags = flags;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        Slot *sl = s.slot(id);
        if (!sl) return CKR_SLOT_ID_INVALID;
        // Cryptoki requires CKF_SERIAL_SESSION on every open; a caller passing just CKF_RW_SESSION
        // is refused here.
        if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (!out) return CKR_ARGUMENTS_BAD;
        // Only the slot's own setting is tested, not token_hidden(): during an outage run() has
        // already decided whether this work may happen.
        if (!sl->token_present) return CKR_TOKEN_NOT_PRESENT;
        if (!sl->token_initialized) return CKR_TOKEN_NOT_RECOGNIZED;
        Session ses;
        // The handle comes from a counter that just moves up here, so closing a session does not
        // free its number for the next one.
        ses.handle = s.next_session++;
        ses.slot = id;
        ses.flags = flags;
        // get_session compares this with the caller's instance, so the handle works only through
        // the list that opened it.
        ses.instance = t_instance;
        s.sessions.emplace(ses.handle, ses);
        *out = ses.handle;
        c.session = ses.handle;
        return CKR_OK;
    });
}

CK_RV fake_CloseSession(CK_SESSION_HANDLE h) {
    Call c("C_CloseSession");
    c.session = h;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        // The lookup also rejects a handle opened through another function list, so such a call
        // cannot close that session.
        if (!get_session(s, h, rv)) return rv;
        s.close_session(h);
        return CKR_OK;
    });
}

CK_RV fake_CloseAllSessions(CK_SLOT_ID id) {
    Call c("C_CloseAllSessions");
    c.slot = id;
    return run(c, [&](State &s) -> CK_RV {
        if (!s.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!s.slot(id)) return CKR_SLOT_ID_INVALID;
        // Gathered first and closed afterwards for the same reason as in fake_Finalize: the loop
        // must not run over a map that is losing entries.
        std::vector<CK_SESSION_HANDLE> of_slot;
        for (auto &kv : s.sessions)
            if (kv.second.slot == id) of_slot.push_back(kv.first);
        for (auto h : of_slot) s.close_session(h);
        return CKR_OK;
    });
}

CK_RV fake_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
    Call c("C_GetSessionInfo");
    c.session = h;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        if (!info) return CKR_ARGUMENTS_BAD;
        bool user = logged_in(s, *ses);
        info->slotID = ses->slot;
        // The state is worked out from the slot's login at the moment of the call, so a C_Login in
        // another session or a fake_logout_token shows up here at once.
        info->state = ses->rw() ? (user ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION)
                                : (user ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION);
        info->flags = ses->flags;
        info->ulDeviceError = 0;
        return CKR_OK;
    });
}

CK_RV fake_Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    Call c("C_Login");
    c.session = h;
    c.flags = user;
    // PIN, length and null flag go into the Call before any check, so the log shows what was
    // passed even when the login is refused or replaced by a fault.
    c.data = bytes_of(pin, len);
    c.data_null = pin == nullptr;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        // A null PIN is meaningful only with length 0; a null pointer with a length is a plain
        // argument error, whatever the token can do.
        if (!pin && len) return CKR_ARGUMENTS_BAD;
        if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
        // The result is used without a null test because fake_clear_slots closes all sessions
        // along with the slots, so an open session has its slot.
        Slot *sl = s.slot(ses->slot);
        if (sl->logged_in) return CKR_USER_ALREADY_LOGGED_IN;
        // A null PIN asks the user to authenticate on the device (who here always
        // succeeds); a token without a PIN pad refuses it, as SoftHSM2 does.
        if (!pin && !sl->protected_auth_path) return CKR_ARGUMENTS_BAD;
        // The lock is tested before the PIN is compared, so the right PIN no longer helps, and
        // neither does authentication on the device.
        if (sl->pin_locked) return CKR_PIN_LOCKED;
        // Built with len, so the whole PIN is compared, including any zero byte in it. A null PIN
        // that got this far skips the comparison and logs in.
        if (pin && std::string(reinterpret_cast<const char *>(pin), len) != sl->user_pin) {
            ++sl->wrong_pins;
            // With a limit of 3, the third wrong PIN still answers CKR_PIN_INCORRECT but sets the
            // lock, and the fourth attempt gets CKR_PIN_LOCKED. A limit of 0 turns locking off
            // while wrong_pins goes on counting.
            if (sl->max_pin_failures && sl->wrong_pins >= sl->max_pin_failures) sl->pin_locked = true;
            return CKR_PIN_INCORRECT;
        }
        // A success clears the count, so only wrong PINs in a row lead to the lock.
        sl->wrong_pins = 0;
        sl->logged_in = true;
        return CKR_OK;
    });
}

CK_RV fake_Logout(CK_SESSION_HANDLE h) {
    Call c("C_Logout");
    c.session = h;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        Slot *sl = s.slot(ses->slot);
        if (!sl->logged_in) return CKR_USER_NOT_LOGGED_IN;
        // Ends the login for every session on the slot. The sessions stay open and lose sight of
        // private objects through get_object.
        sl->logged_in = false;
        return CKR_OK;
    });
}

// ---- objects ----------------------------------------------------------------

CK_RV fake_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
    Call c("C_CreateObject");
    c.session = h;
    c.log_template(t, n);
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        if (!out) return CKR_ARGUMENTS_BAD;
        std::vector<Attribute> attrs;
        // The steps depend on each other: parsing checks sizes and merges duplicates, new_object
        // adds the CKA_TOKEN default, and admit relies on both. *out is written after all three,
        // so a refused call leaves it as it was.
        if ((rv = parse_template(t, n, attrs)) != CKR_OK) return rv;
        Object obj = new_object(*ses, std::move(attrs));
        if ((rv = admit(s, *ses, obj)) != CKR_OK) return rv;
        *out = s.add_object(std::move(obj));
        c.handles = {*out};
        return CKR_OK;
    });
}

CK_RV fake_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    Call c("C_DestroyObject");
    c.session = h;
    c.object = o;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        Object *obj = get_object(s, *ses, o, rv, CKR_OBJECT_HANDLE_INVALID);
        if (!obj) return rv;
        // A read-only session may destroy session objects but not token objects.
        if (obj->is_true(CKA_TOKEN) && !ses->rw()) return CKR_SESSION_READ_ONLY;
        s.objects.erase(o);
        return CKR_OK;
    });
}

// One attribute of C_GetAttributeValue as a lie tells it: what fits the room is
// copied (nothing for FAKE_LIE_NOTHING_WRITTEN), the length is the lie's.
void tell(const Telling &lie, CK_ATTRIBUTE &attr, const Bytes &value) {
    // The room must be read before the switch overwrites ulValueLen. A null pValue is a length
    // question and offers no room.
    CK_ULONG room = attr.pValue ? attr.ulValueLen : 0;
    if (attr.pValue && lie.kind != FAKE_LIE_NOTHING_WRITTEN)
        std::copy_n(value.begin(), std::min<CK_ULONG>(room, value.size()), static_cast<unsigned char *>(attr.pValue));
    switch (lie.kind) {
        // For a 256-byte value and a 100-byte buffer, a lie value of 5 copies 100 bytes and
        // reports 105; without a buffer it reports 261.
        case FAKE_LIE_ABOVE_ROOM: attr.ulValueLen = (attr.pValue ? room : value.size()) + lie.value; break;
        case FAKE_LIE_LENGTH: attr.ulValueLen = lie.value; break;
        default: attr.ulValueLen = value.size(); break;
    }
}

CK_RV fake_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Call c("C_GetAttributeValue");
    c.session = h;
    c.object = o;
    c.log_template(t, n, false, false);  // the buffers hold nothing yet
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        Object *obj = get_object(s, *ses, o, rv, CKR_OBJECT_HANDLE_INVALID);
        if (!obj) return rv;
        if (!t && n) return CKR_ARGUMENTS_BAD;
        // The template is passed along so that a lie armed for one attribute can be matched
        // against the types asked for.
        Telling lie = s.check_lie(c, t, n);
        bool invalid = false, sensitive = false, small = false;
        // A private key hides its secret values when it is sensitive or when CKA_EXTRACTABLE is
        // present and false. A key without CKA_EXTRACTABLE is not hidden on that account.
        bool hidden = obj->ulong_or(CKA_CLASS, ~0UL) == CKO_PRIVATE_KEY &&
                      (obj->is_true(CKA_SENSITIVE) || (obj->find(CKA_EXTRACTABLE) && !obj->is_true(CKA_EXTRACTABLE)));
        // Every entry is answered even after one has failed, as Cryptoki asks. If a missing label
        // and the modulus are requested, the modulus is still delivered although the call returns
        // CKR_ATTRIBUTE_TYPE_INVALID.
        for (CK_ULONG i = 0; i < n; ++i) {
            auto *a = obj->find(t[i].type);
            if (!a) {
                t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
                invalid = true;
            } else if (hidden && in(kSecretAttrs, t[i].type)) {
                t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
                sensitive = true;
            } else if (lie.about(t[i].type) && lie.kind != FAKE_LIE_ONE_PER_CALL) {
                // This branch comes after the missing and hidden cases, so a lie cannot give away
                // a value that a sensitive key withholds. FAKE_LIE_ONE_PER_CALL is kept out
                // because it concerns searches; such a call is answered truthfully.
                tell(lie, t[i], a->value);
            } else if (!t[i].pValue) {
                t[i].ulValueLen = a->value.size();
            } else if (t[i].ulValueLen >= a->value.size()) {
                std::copy(a->value.begin(), a->value.end(), static_cast<unsigned char *>(t[i].pValue));
                t[i].ulValueLen = a->value.size();
            } else {
                // SoftHSM2 reports no length here, not the size needed.
                t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
                small = true;
            }
        }
        // What the caller got back; a lie's lengths are not the bytes there.
        c.log_template(t, n, false, lie.kind == 0);
        // One result has to stand for all entries: a missing attribute outranks a sensitive one,
        // and that outranks a buffer that is too small.
        if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
        if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
        if (small) return CKR_BUFFER_TOO_SMALL;
        return CKR_OK;
    });
}

CK_RV fake_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Call c("C_SetAttributeValue");
    c.session = h;
    c.object = o;
    c.log_template(t, n);
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        Object *obj = get_object(s, *ses, o, rv, CKR_OBJECT_HANDLE_INVALID);
        if (!obj) return rv;
        if (obj->is_true(CKA_TOKEN) && !ses->rw()) return CKR_SESSION_READ_ONLY;
        // An object without CKA_MODIFIABLE counts as modifiable; only an explicit false blocks the
        // change.
        if (obj->find(CKA_MODIFIABLE) && !obj->is_true(CKA_MODIFIABLE)) return CKR_ATTRIBUTE_READ_ONLY;
        std::vector<Attribute> attrs;
        if ((rv = parse_template(t, n, attrs)) != CKR_OK) return rv;
        // All types are checked before the first is set, so the call changes everything or
        // nothing: a new label next to a CKA_MODULUS leaves the label as it was.
        for (auto &a : attrs)
            if (in(kReadOnlyAttrs, a.type)) return CKR_ATTRIBUTE_READ_ONLY;
        for (auto &a : attrs) obj->set(a.type, std::move(a.value));
        return CKR_OK;
    });
}

CK_RV fake_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Call c("C_FindObjectsInit");
    c.session = h;
    c.log_template(t, n);
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        // A session runs one operation of any kind, so a pending sign blocks a search as well.
        if (ses->op != Op::None) return CKR_OPERATION_ACTIVE;
        if (!t && n) return CKR_ARGUMENTS_BAD;
        bool user = logged_in(s, *ses);
        // The search is a snapshot: matching handles are fixed here under the login state of this
        // moment. Objects created later do not appear, and ones destroyed later are dropped by
        // fake_FindObjects.
        ses->found.clear();
        for (auto &[handle, obj] : s.objects)
            if (obj.slot == ses->slot && (user || !obj.is_private()) && template_matches(obj, t, n))
                ses->found.push_back(handle);
        ses->next = 0;
        ses->op = Op::Find;
        return CKR_OK;
    });
}

CK_RV fake_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
    Call c("C_FindObjects");
    c.session = h;
    c.in_len = max;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        if (ses->op != Op::Find) return CKR_OPERATION_NOT_INITIALIZED;
        if (!out || !count) return CKR_ARGUMENTS_BAD;
        Telling lie = s.check_lie(c);
        // A max of 0 stays 0 here, so even this mode never returns more than the caller offered.
        CK_ULONG places = lie.kind == FAKE_LIE_ONE_PER_CALL ? std::min<CK_ULONG>(max, 1) : max;
        std::vector<CK_OBJECT_HANDLE> got;
        // next is left alone, so each call returns the same first handle and a caller that loops
        // until it gets 0 handles would not finish.
        if (lie.kind == FAKE_LIE_REPEAT && max > 0 && !ses->found.empty()) got.push_back(ses->found.front());
        // next is kept in the session between calls. Three matches read with max 2 come as 2, then
        // 1, then 0, and the search remains active until C_FindObjectsFinal.
        while (lie.kind != FAKE_LIE_REPEAT && got.size() < places && ses->next < ses->found.size()) {
            CK_OBJECT_HANDLE o = ses->found[ses->next++];
            // A destroyed object uses up its place in found but not a place in the answer, so a
            // count below max comes only when the matches run out or one handle per call is
            // forced.
            if (s.objects.count(o)) got.push_back(o);  // skip objects destroyed meanwhile
        }
        // got never exceeds max, so the copy stays within the caller's array even when the count
        // reported below is larger.
        if (lie.kind != FAKE_LIE_NOTHING_WRITTEN) std::copy(got.begin(), got.end(), out);
        *count = lie.kind == FAKE_LIE_ABOVE_ROOM ? max + lie.value
                 : lie.kind == FAKE_LIE_LENGTH   ? lie.value
                                                 : got.size();
        // The log keeps the count told to the caller beside the handles really found, so a test
        // can see both when a lie was told.
        c.out_len = *count;
        c.handles = got;
        return CKR_OK;
    });
}

CK_RV fake_FindObjectsFinal(CK_SESSION_HANDLE h) {
    Call c("C_FindObjectsFinal");
    c.session = h;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        // Without an active search this is an error, also on a second call in a row, because the
        // first one set op back to None.
        if (ses->op != Op::Find) return CKR_OPERATION_NOT_INITIALIZED;
        ses->op = Op::None;
        ses->found.clear();
        return CKR_OK;
    });
}

// ---- signing and verification -----------------------------------------------

CK_RV start_operation(State &s, CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k, Op op) {
    // Common start for C_SignInit and C_VerifyInit. op and key are set only after every check has
    // passed, so a refused Init leaves the session free for another try.
    CK_RV rv;
    Session *ses = get_session(s, h, rv);
    if (!ses) return rv;
    if (ses->op != Op::None) return CKR_OPERATION_ACTIVE;
    if (!m) return CKR_ARGUMENTS_BAD;
    Object *key = get_object(s, *ses, k, rv, CKR_KEY_HANDLE_INVALID);
    if (!key) return rv;
    if (m->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
    // Signing needs the private half and verifying the public half; the other half gives
    // CKR_KEY_TYPE_INCONSISTENT.
    CK_ULONG want = op == Op::Sign ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    if (key->ulong_or(CKA_CLASS, ~0UL) != want || key->ulong_or(CKA_KEY_TYPE, ~0UL) != CKK_RSA)
        return CKR_KEY_TYPE_INCONSISTENT;
    // A key lacking the CKA_SIGN or CKA_VERIFY attribute is treated like one where it is false.
    if (!key->is_true(op == Op::Sign ? CKA_SIGN : CKA_VERIFY)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    ses->op = op;
    // The handle is kept, not the pointer, because the object may be destroyed before C_Sign or
    // C_Verify runs; both look it up again.
    ses->key = k;
    return CKR_OK;
}

CK_RV fake_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    Call c("C_SignInit");
    c.session = h;
    c.object = k;
    c.log_mechanism(m);
    return run(c, [&](State &s) { return start_operation(s, h, m, k, Op::Sign); });
}

CK_RV fake_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sig_len) {
    Call c("C_Sign");
    c.session = h;
    c.data = bytes_of(data, len);
    c.out_null = sig == nullptr;
    if (sig_len) c.in_len = *sig_len;
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        if (ses->op != Op::Sign) return CKR_OPERATION_NOT_INITIALIZED;
        auto it = s.objects.find(ses->key);
        // k is the signature length in bytes, 256 for a 2048-bit key, and 0 stands for a key that
        // has been destroyed since Init.
        CK_ULONG k = it == s.objects.end() ? 0 : rsa_modulus_len(it->second);
        // Every outcome but a length answer ends the operation (a failure may not, when told).
        auto end = [&](CK_RV r) {
            // r == CKR_OK ends the operation even with keep_operations set; that switch affects
            // failures alone.
            if (r == CKR_OK || !s.keep_operations) ses->op = Op::None;
            return r;
        };
        if (!sig_len || (!data && len)) return end(CKR_ARGUMENTS_BAD);
        // Zero is turned away before k - 11 is computed below, since CK_ULONG is unsigned and the
        // subtraction would wrap.
        if (k == 0) return end(CKR_KEY_HANDLE_INVALID);
        Telling lie = s.check_lie(c);
        if (lie.kind == FAKE_LIE_ABOVE_ROOM || lie.kind == FAKE_LIE_LENGTH || lie.kind == FAKE_LIE_NOTHING_WRITTEN) {
            // CKR_OK; a length question keeps the operation, an answer ends it.
            CK_ULONG room = sig ? *sig_len : 0;
            Bytes out;
            // The signature is made only if there is a buffer and the data fits. Otherwise nothing
            // is written and the lie still answers CKR_OK.
            if (sig && lie.kind != FAKE_LIE_NOTHING_WRITTEN && len <= k - 11 &&
                rsa_sign(it->second, bytes_of(data, len), out) == CKR_OK) {
                // Cut to the caller's room before copying. With k 256, room 100 and
                // FAKE_LIE_ABOVE_ROOM with value 1, 100 bytes are written and 101 is reported.
                out.resize(std::min<CK_ULONG>(room, out.size()));
                std::copy(out.begin(), out.end(), sig);
                c.data2 = out;
            }
            *sig_len = lie.kind == FAKE_LIE_ABOVE_ROOM ? (sig ? room : k) + lie.value
                       : lie.kind == FAKE_LIE_LENGTH   ? lie.value
                                                       : k;
            c.out_len = *sig_len;
            return sig ? end(CKR_OK) : CKR_OK;
        }
        // A length question returns without end(), so the caller can ask for the size and then
        // sign under the same C_SignInit.
        if (!sig) {
            *sig_len = k;
            c.out_len = k;
            return CKR_OK;
        }
        // A short buffer is also a length answer: it reports k and keeps the operation, so the
        // caller may retry with a larger buffer.
        if (*sig_len < k) {
            *sig_len = k;
            c.out_len = k;
            return CKR_BUFFER_TOO_SMALL;
        }
        // PKCS#1 v1.5 padding takes at least 11 bytes of the block, so a 256-byte modulus leaves
        // room for at most 245 bytes of data.
        if (len > k - 11) return end(CKR_DATA_LEN_RANGE);
        Bytes out;
        if ((rv = rsa_sign(it->second, bytes_of(data, len), out)) != CKR_OK) return end(rv);
        std::copy(out.begin(), out.end(), sig);
        *sig_len = out.size();
        c.out_len = out.size();
        c.data2 = out;
        return end(CKR_OK);
    });
}

CK_RV fake_VerifyInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    Call c("C_VerifyInit");
    c.session = h;
    c.object = k;
    c.log_mechanism(m);
    return run(c, [&](State &s) { return start_operation(s, h, m, k, Op::Verify); });
}

CK_RV fake_Verify(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG sig_len) {
    Call c("C_Verify");
    c.session = h;
    c.data = bytes_of(data, len);
    c.data2 = bytes_of(sig, sig_len);
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        if (ses->op != Op::Verify) return CKR_OPERATION_NOT_INITIALIZED;
        // C_Verify always ends the operation; a failure may not, when told.
        auto end = [&](CK_RV r) {
            // Unlike C_Sign there is no length question here, so every result past the operation
            // check goes through end().
            if (r == CKR_OK || !s.keep_operations) ses->op = Op::None;
            return r;
        };
        auto it = s.objects.find(ses->key);
        if (it == s.objects.end()) return end(CKR_KEY_HANDLE_INVALID);
        if ((!data && len) || (!sig && sig_len)) return end(CKR_ARGUMENTS_BAD);
        CK_ULONG k = rsa_modulus_len(it->second);
        // The signature must be exactly as long as the modulus; a shorter or longer one is refused
        // without trying the key.
        if (sig_len != k) return end(CKR_SIGNATURE_LEN_RANGE);
        if (len > k - 11) return end(CKR_DATA_LEN_RANGE);
        // A signature that does not match ends the operation like any other failure, so the next
        // attempt needs a new C_VerifyInit unless keep_operations is set.
        return end(rsa_verify(it->second, bytes_of(data, len), bytes_of(sig, sig_len)));
    });
}

// ---- key generation ---------------------------------------------------------

CK_RV fake_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pub_t, CK_ULONG pub_n,
                           CK_ATTRIBUTE_PTR priv_t, CK_ULONG priv_n, CK_OBJECT_HANDLE_PTR pub_out,
                           CK_OBJECT_HANDLE_PTR priv_out) {
    Call c("C_GenerateKeyPair");
    c.session = h;
    c.log_mechanism(m);
    c.log_template(pub_t, pub_n);
    // The last argument files this one as the second template, which keeps public and private
    // apart in the log.
    c.log_template(priv_t, priv_n, true);
    return run(c, [&](State &s) -> CK_RV {
        CK_RV rv;
        Session *ses = get_session(s, h, rv);
        if (!ses) return rv;
        if (!m || !pub_out || !priv_out) return CKR_ARGUMENTS_BAD;
        if (m->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
        std::vector<Attribute> pa, qa;
        // Both templates are parsed and checked before either object is stored, so a refused call
        // leaves no half of a pair behind.
        if ((rv = parse_template(pub_t, pub_n, pa)) != CKR_OK) return rv;
        if ((rv = parse_template(priv_t, priv_n, qa)) != CKR_OK) return rv;
        Object pub = new_object(*ses, std::move(pa));
        Object priv = new_object(*ses, std::move(qa));
        auto consistent = [](const Object &o, CK_ATTRIBUTE_TYPE t, CK_ULONG v) {
            // An absent class or key type is fine, as the right value is set further down; only a
            // contradicting one is refused.
            return !o.find(t) || o.ulong_or(t, ~0UL) == v;
        };
        if (!consistent(pub, CKA_CLASS, CKO_PUBLIC_KEY) || !consistent(priv, CKA_CLASS, CKO_PRIVATE_KEY) ||
            !consistent(pub, CKA_KEY_TYPE, CKK_RSA) || !consistent(priv, CKA_KEY_TYPE, CKK_RSA))
            return CKR_TEMPLATE_INCONSISTENT;
        CK_ULONG bits = pub.ulong_or(CKA_MODULUS_BITS, 0);
        // Tells a missing size from a bad one: without CKA_MODULUS_BITS the fallback 0 would be
        // reported as CKR_KEY_SIZE_RANGE.
        if (!pub.find(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
        // 1020 is inside the range but refused, because 1020 % 8 is 4 and the modulus must fill
        // whole bytes.
        if (bits < 512 || bits > 4096 || bits % 8) return CKR_KEY_SIZE_RANGE;
        // The halves are judged separately, since one may be a token object and the other a
        // session object, and only one may be private.
        for (Object *o : {&pub, &priv}) {
            if (o->is_true(CKA_TOKEN) && !ses->rw()) return CKR_SESSION_READ_ONLY;
            if (o->is_private() && !logged_in(s, *ses)) return CKR_USER_NOT_LOGGED_IN;
        }
        auto *e = pub.find(CKA_PUBLIC_EXPONENT);
        // An exponent set through fake_set_generated_exponent overrides the template; with neither
        // present rsa_generate receives an empty one.
        Bytes exponent = !s.generated_exponent.empty() ? s.generated_exponent : e ? e->value : Bytes{};
        RsaParts parts;
        // The cursor is kept per key size, so 1024-bit requests do not shift the sequence for 2048
        // bits. It advances even when rsa_generate fails.
        if ((rv = rsa_generate(bits, exponent, s.key_cursor[bits]++, parts)) != CKR_OK) return rv;
        // Set after the templates were taken in, so the generated values replace any the caller
        // supplied. CKA_SENSITIVE, CKA_EXTRACTABLE and the usage flags are not filled in and come
        // from the templates alone.
        pub.set(CKA_CLASS, ulong_bytes(CKO_PUBLIC_KEY));
        pub.set(CKA_KEY_TYPE, ulong_bytes(CKK_RSA));
        pub.set(CKA_MODULUS, parts.n);
        pub.set(CKA_PUBLIC_EXPONENT, parts.e);
        pub.set(CKA_LOCAL, kTrue);
        priv.set(CKA_CLASS, ulong_bytes(CKO_PRIVATE_KEY));
        priv.set(CKA_KEY_TYPE, ulong_bytes(CKK_RSA));
        priv.set(CKA_MODULUS, parts.n);
        priv.set(CKA_PUBLIC_EXPONENT, parts.e);
        priv.set(CKA_PRIVATE_EXPONENT, parts.d);
        priv.set(CKA_PRIME_1, parts.p);
        priv.set(CKA_PRIME_2, parts.q);
        priv.set(CKA_EXPONENT_1, parts.dp);
        priv.set(CKA_EXPONENT_2, parts.dq);
        priv.set(CKA_COEFFICIENT, parts.qinv);
        priv.set(CKA_LOCAL, kTrue);
        *pub_out = s.add_object(std::move(pub));
        *priv_out = s.add_object(std::move(priv));
        // Public first, then private, the order in which the objects were added and the one that
        // readers of the log rely on.
        c.handles = {*pub_out, *priv_out};
        ++s.keys_generated;
        return CKR_OK;
    });
}

// ---- the rest: logged, faultable, not supported -----------------------------

template <class F>
struct Unsupported;
// Takes a function pointer type apart so that fn gets exactly the parameters of the list entry it
// fills; one template thus serves every unsupported function without a hand-written signature.
template <class... A>
struct Unsupported<CK_RV (*)(A...)> {
    // The name is a template argument, so each function gets its own fn and logs under its own
    // name.
    template <const char *Name>
    static CK_RV fn(A...) {
        Call c(Name);
        // Goes through run() like the real entries, so outages and armed faults apply. There is no
        // test for initialisation: the answer is the same before C_Initialize.
        return run(c, [](State &) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
    }
};

// The one list of unsupported functions, expanded for their names, their stubs and
// null_function_entry. To implement one, move its name to FAKE_LISTED and assign it in make_list;
// left in both places, the stub would overwrite the real function.
#define FAKE_UNSUPPORTED(X)  \
    X(C_InitToken)           \
    X(C_InitPIN)             \
    X(C_SetPIN)              \
    X(C_GetOperationState)   \
    X(C_SetOperationState)   \
    X(C_CopyObject)          \
    X(C_GetObjectSize)       \
    X(C_EncryptInit)         \
    X(C_Encrypt)             \
    X(C_EncryptUpdate)       \
    X(C_EncryptFinal)        \
    X(C_DecryptInit)         \
    X(C_Decrypt)             \
    X(C_DecryptUpdate)       \
    X(C_DecryptFinal)        \
    X(C_DigestInit)          \
    X(C_Digest)              \
    X(C_DigestUpdate)        \
    X(C_DigestKey)           \
    X(C_DigestFinal)         \
    X(C_SignUpdate)          \
    X(C_SignFinal)           \
    X(C_SignRecoverInit)     \
    X(C_SignRecover)         \
    X(C_VerifyUpdate)        \
    X(C_VerifyFinal)         \
    X(C_VerifyRecoverInit)   \
    X(C_VerifyRecover)       \
    X(C_DigestEncryptUpdate) \
    X(C_DecryptDigestUpdate) \
    X(C_SignEncryptUpdate)   \
    X(C_DecryptVerifyUpdate) \
    X(C_GenerateKey)         \
    X(C_WrapKey)             \
    X(C_UnwrapKey)           \
    X(C_DeriveKey)           \
    X(C_SeedRandom)          \
    X(C_GenerateRandom)      \
    X(C_GetFunctionStatus)   \
    X(C_CancelFunction)      \
    X(C_WaitForSlotEvent)

// Named arrays are needed because a string literal cannot be a template argument, while the
// address of a static array can.
#define FAKE_NAME(name) constexpr char k_##name[] = #name;
FAKE_UNSUPPORTED(FAKE_NAME)
#undef FAKE_NAME

CK_FUNCTION_LIST make_list() {
    // Value-initialised, so an entry that is not assigned below is null rather than garbage.
    CK_FUNCTION_LIST l{};
    l.version = {2, 40};
    l.C_Initialize = fake_Initialize;
    l.C_Finalize = fake_Finalize;
    l.C_GetInfo = fake_GetInfo;
    l.C_GetFunctionList = fake_GetFunctionList;
    l.C_GetSlotList = fake_GetSlotList;
    l.C_GetSlotInfo = fake_GetSlotInfo;
    l.C_GetTokenInfo = fake_GetTokenInfo;
    l.C_GetMechanismList = fake_GetMechanismList;
    l.C_GetMechanismInfo = fake_GetMechanismInfo;
    l.C_OpenSession = fake_OpenSession;
    l.C_CloseSession = fake_CloseSession;
    l.C_CloseAllSessions = fake_CloseAllSessions;
    l.C_GetSessionInfo = fake_GetSessionInfo;
    l.C_Login = fake_Login;
    l.C_Logout = fake_Logout;
    l.C_CreateObject = fake_CreateObject;
    l.C_DestroyObject = fake_DestroyObject;
    l.C_GetAttributeValue = fake_GetAttributeValue;
    l.C_SetAttributeValue = fake_SetAttributeValue;
    l.C_FindObjectsInit = fake_FindObjectsInit;
    l.C_FindObjects = fake_FindObjects;
    l.C_FindObjectsFinal = fake_FindObjectsFinal;
    l.C_SignInit = fake_SignInit;
    l.C_Sign = fake_Sign;
    l.C_VerifyInit = fake_VerifyInit;
    l.C_Verify = fake_Verify;
    l.C_GenerateKeyPair = fake_GenerateKeyPair;
// decltype reads the signature from the list's own member, so a stub cannot disagree with the
// Cryptoki header.
#define FAKE_STUB(name) l.name = &Unsupported<decltype(l.name)>::fn<k_##name>;
    FAKE_UNSUPPORTED(FAKE_STUB)
#undef FAKE_STUB
    return l;
}

CK_FUNCTION_LIST *function_list() {
    // Built on first use and kept at one address for the life of the module, so nulling or
    // restoring an entry is seen through pointers handed out earlier.
    static CK_FUNCTION_LIST list = make_list();
    return &list;
}

// Names the functions with a real implementation. bind_instance wraps them and null_function_entry
// finds them by name, so a newly implemented function has to be added here as well as in
// make_list.
#define FAKE_LISTED(X)     \
    X(C_Initialize)        \
    X(C_Finalize)          \
    X(C_GetInfo)           \
    X(C_GetFunctionList)   \
    X(C_GetSlotList)       \
    X(C_GetSlotInfo)       \
    X(C_GetTokenInfo)      \
    X(C_GetMechanismList)  \
    X(C_GetMechanismInfo)  \
    X(C_OpenSession)       \
    X(C_CloseSession)      \
    X(C_CloseAllSessions)  \
    X(C_GetSessionInfo)    \
    X(C_Login)             \
    X(C_Logout)            \
    X(C_CreateObject)      \
    X(C_DestroyObject)     \
    X(C_GetAttributeValue) \
    X(C_SetAttributeValue) \
    X(C_FindObjectsInit)   \
    X(C_FindObjects)       \
    X(C_FindObjectsFinal)  \
    X(C_SignInit)          \
    X(C_Sign)              \
    X(C_VerifyInit)        \
    X(C_Verify)            \
    X(C_GenerateKeyPair)

// The function lists handed out one per C_GetFunctionList call, as p11-kit's
// client does: each entry marks the calls made through it with its instance.
constexpr int kInstances = 8;

template <int I, auto Member, typename Fn>
struct Bound;
// Splits the member's signature so that enter has the same parameters. Each pair of instance
// number and list member yields its own function, which is needed because a plain C function
// pointer cannot carry the instance with it.
template <int I, auto Member, typename... Args>
struct Bound<I, Member, CK_RV (*)(Args...)> {
    static CK_RV enter(Args... args) {
        // A private copy straight from make_list, not function_list(), so an entry nulled by a
        // test cannot turn this call into a jump through a null pointer.
        static const CK_FUNCTION_LIST base = make_list();
        // The previous value is put back afterwards, so a call through the module's own list that
        // follows is not taken for one of instance I.
        const int outer = t_instance;
        t_instance = I;
        const CK_RV rv = (base.*Member)(args...);
        t_instance = outer;
        return rv;
    }
};

template <int I>
void bind_instance(CK_FUNCTION_LIST &l) {
    l = *function_list();  // with the entries a test has nulled
#define FAKE_BIND(fn) \
    if (l.fn != nullptr) l.fn = Bound<I, &CK_FUNCTION_LIST::fn, decltype(CK_FUNCTION_LIST::fn)>::enter;
    FAKE_LISTED(FAKE_BIND)
#undef FAKE_BIND
}

template <int... I>
constexpr auto binders(std::integer_sequence<int, I...>) {
    // The sequence runs from 0 to 7 and the instances from 1 to 8, as 0 is reserved for the
    // module's own list.
    return std::array<void (*)(CK_FUNCTION_LIST &), sizeof...(I)>{bind_instance<I + 1>...};
}

CK_FUNCTION_LIST *instance_list(int instance) {
    // Static, so a list stays valid for as long as the module is loaded and the caller has nothing
    // to free.
    static CK_FUNCTION_LIST lists[kInstances];
    static constexpr auto bind = binders(std::make_integer_sequence<int, kInstances>());
    if (instance < 1 || instance > kInstances) return nullptr;
    // Instance 3 uses slot 2 of both arrays, and its entries set t_instance to 3. Filling the list
    // at hand-out time picks up the entries nulled by then.
    bind[instance - 1](lists[instance - 1]);
    return &lists[instance - 1];
}

}  // namespace

namespace fakep11 {
// Lets fakep11_control.cpp reach the list, since function_list() sits in an unnamed namespace and
// is not visible outside this file.
CK_FUNCTION_LIST *module_function_list() { return function_list(); }

// Overwrites the contents in place, so callers holding the pointer get the nulled entries back
// without fetching the list again.
void restore_function_list() { *function_list() = make_list(); }

bool null_function_entry(const char *function) {
    CK_FUNCTION_LIST *l = function_list();
    // Comparing through string_view matches the text, not the pointer. function must not be null;
    // fake_null_entry tests that before calling.
    std::string_view name(function);
#define FAKE_NULL(fn)    \
    if (name == #fn) {   \
        l->fn = nullptr; \
        return true;     \
    }
    // Both name lists are searched, so unsupported functions can be nulled too; an unknown name
    // falls through to false.
    FAKE_LISTED(FAKE_NULL)
    FAKE_UNSUPPORTED(FAKE_NULL)
#undef FAKE_NULL
    return false;
}
}  // namespace fakep11

// The usual way into a Cryptoki module: a caller looks up this symbol and reaches the remaining
// functions through the list it returns. It shares its body with the list's own C_GetFunctionList
// entry, so both are logged alike.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    return fake_GetFunctionList(out);
}
