// Test-side handle on the fake PKCS#11 module.
//
// FakeToken loads the fake module (libfakep11.so, fakep11.dll) by the path given
// at build time (FAKEP11_MODULE_PATH, set by reviv_use_fakep11() in CMake) with
// the platform's loader and resolves the control functions of fakep11_control.h.
// Loading that same path by the library under test yields the same module, so
// both see one state; the handle held here
// keeps the module (and its objects and log) alive across the library's unload.
//
//     FakeToken fake;                        // loads the module and resets it
//     PXAPI_HSM_LoadHSM(FakeToken::path());
//     ...
//     EXPECT_EQ(fake.calls(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", ...}));
//     auto find = fake.last("C_FindObjectsInit");
//     EXPECT_EQ(find.attr(CKA_CLASS)->value, fakep11::ulong_bytes(CKO_PRIVATE_KEY));
#pragma once

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakep11_control.h"
#include "platform/module_loader.h"

#ifndef FAKEP11_MODULE_PATH
#error "FAKEP11_MODULE_PATH is not defined: call reviv_use_fakep11(<test target>) in CMake"
#endif

namespace fakep11 {

using Bytes = std::vector<unsigned char>;

inline Bytes ulong_bytes(CK_ULONG v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// One attribute: to build templates, and as logged (len and present then say what
// the caller passed or got back, see fake_attr_record).
struct Attr {
    CK_ATTRIBUTE_TYPE type = 0;
    Bytes value;
    CK_ULONG len = 0;
    bool present = true;
};

inline Attr bytes_attr(CK_ATTRIBUTE_TYPE t, Bytes v) {
    CK_ULONG n = v.size();
    return {t, std::move(v), n, true};
}
inline Attr ulong_attr(CK_ATTRIBUTE_TYPE t, CK_ULONG v) { return bytes_attr(t, ulong_bytes(v)); }
inline Attr bool_attr(CK_ATTRIBUTE_TYPE t, bool v) { return bytes_attr(t, Bytes{static_cast<unsigned char>(v)}); }
inline Attr text_attr(CK_ATTRIBUTE_TYPE t, const std::string &s) { return bytes_attr(t, Bytes(s.begin(), s.end())); }

// CK_ATTRIBUTE view of attributes; valid while `attrs` lives unchanged.
inline std::vector<CK_ATTRIBUTE> ck_template(std::vector<Attr> &attrs) {
    std::vector<CK_ATTRIBUTE> t;
    for (auto &a : attrs)
        t.push_back({a.type, a.value.empty() ? nullptr : a.value.data(), static_cast<CK_ULONG>(a.value.size())});
    return t;
}

struct Call {
    std::string function;
    CK_RV rv = 0;
    bool injected = false;
    CK_SLOT_ID slot = FAKE_NONE;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE object = 0;
    CK_MECHANISM_TYPE mechanism = FAKE_NONE;
    bool mechanism_has_param = false;
    CK_ULONG flags = 0;
    std::vector<Attr> tmpl, tmpl2;
    Bytes data, data2;
    bool out_null = false;
    CK_ULONG in_len = 0, out_len = 0;
    std::vector<CK_ULONG> handles;
    bool data_null = false;  // C_Login: the PIN pointer was null
    int lie = 0;             // the FAKE_LIE_* the call told
    int instance = 0;        // the function list it came through; 0: the module's own

    const Attr *attr(CK_ATTRIBUTE_TYPE t, bool second = false) const {
        for (auto &a : second ? tmpl2 : tmpl)
            if (a.type == t) return &a;
        return nullptr;
    }
    std::vector<CK_ATTRIBUTE_TYPE> types(bool second = false) const {
        std::vector<CK_ATTRIBUTE_TYPE> out;
        for (auto &a : second ? tmpl2 : tmpl) out.push_back(a.type);
        return out;
    }
};

// Every control function, resolved by name.
#define FAKE_CONTROL_FUNCTIONS(X)    \
    X(fake_function_list)            \
    X(fake_reset)                    \
    X(fake_default_slot_config)      \
    X(fake_clear_slots)              \
    X(fake_add_slot)                 \
    X(fake_log_size)                 \
    X(fake_log_entry)                \
    X(fake_log_clear)                \
    X(fake_arm_fault)                \
    X(fake_disarm_fault)             \
    X(fake_clear_faults)             \
    X(fake_is_initialized)           \
    X(fake_is_logged_in)             \
    X(fake_session_count)            \
    X(fake_active_search_count)      \
    X(fake_active_operation_count)   \
    X(fake_keys_generated)           \
    X(fake_object_count)             \
    X(fake_add_object)               \
    X(fake_find_objects_by_template) \
    X(fake_get_attribute)            \
    X(fake_set_attribute)            \
    X(fake_destroy_object)           \
    X(fake_arm_lie)                  \
    X(fake_null_entry)               \
    X(fake_set_generated_exponent)   \
    X(fake_remove_token)             \
    X(fake_insert_token)             \
    X(fake_restart_reader)           \
    X(fake_pull_card)                \
    X(fake_instance_per_list)        \
    X(fake_instances)                \
    X(fake_keep_operations_on_error) \
    X(fake_logout_token)

class FakeToken {
public:
    static const char *path() { return FAKEP11_MODULE_PATH; }

    FakeToken() {
        handle_ = PLT_LoadLibrary(path());
        if (!handle_) throw std::runtime_error(std::string("fake module does not load: ") + path());
#define FAKE_RESOLVE(name) name##_ = resolve<decltype(&::name)>(#name);
        FAKE_CONTROL_FUNCTIONS(FAKE_RESOLVE)
#undef FAKE_RESOLVE
        reset();
    }
    ~FakeToken() { PLT_FreeLibrary(handle_); }
    FakeToken(const FakeToken &) = delete;
    FakeToken &operator=(const FakeToken &) = delete;

    CK_FUNCTION_LIST *functions() const { return fake_function_list_(); }
    void reset() { fake_reset_(); }

    // Slots
    // The default slot under another id; change fields as needed before add_slot.
    fake_slot_config slot_config(CK_SLOT_ID id = 1) const {
        fake_slot_config c;
        fake_default_slot_config_(&c);
        c.slot_id = id;
        return c;
    }
    void clear_slots() { fake_clear_slots_(); }
    void add_slot(const fake_slot_config &c) {
        if (fake_add_slot_(&c) != 0) throw std::runtime_error("fake_add_slot: duplicate slot id");
    }

    // Log
    std::vector<Call> log() const {
        std::vector<Call> out;
        size_t n = fake_log_size_();
        for (size_t i = 0; i < n; ++i) out.push_back(entry(i));
        return out;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto &c : log()) out.push_back(c.function);
        return out;
    }
    std::vector<Call> calls_of(const std::string &function) const {
        std::vector<Call> out;
        for (auto &c : log())
            if (c.function == function) out.push_back(c);
        return out;
    }
    // The last call of `function`; throws when there was none.
    Call last(const std::string &function) const {
        auto all = calls_of(function);
        if (all.empty()) throw std::runtime_error("no call of " + function + " in the log");
        return all.back();
    }
    void clear_log() { fake_log_clear_(); }

    // Faults
    int arm_fault(const std::string &function, unsigned long nth, CK_RV rv, bool repeat = false) {
        return fake_arm_fault_(function.c_str(), nth, rv, repeat);
    }
    // The nth call of function answers but lies (FAKE_LIE_*, fakep11_control.h).
    int arm_lie(const std::string &function, unsigned long nth, int kind, CK_ULONG value = 0, bool repeat = false,
                CK_ATTRIBUTE_TYPE attribute = FAKE_NONE) {
        return fake_arm_lie_(function.c_str(), nth, kind, value, repeat, attribute);
    }
    // A function list with a null pointer for function, until reset().
    bool null_entry(const std::string &function) { return fake_null_entry_(function.c_str()) == 0; }
    void set_generated_exponent(const Bytes &e) { fake_set_generated_exponent_(e.data(), e.size()); }
    // From the nth call on the token is out (CKR_DEVICE_REMOVED); insert_token puts
    // it, or with other_token another one, back.
    void remove_token(unsigned long nth = 1) { fake_remove_token_(nth); }
    void insert_token(bool other_token = false) { fake_insert_token_(other_token); }
    // From the nth call on the reader's daemon has restarted, as OpenSC shows
    // it: CKR_GENERAL_ERROR but for C_GetSessionInfo and C_OpenSession; a fresh
    // C_Initialize reconnects, and insert_token ends it too.
    void restart_reader(unsigned long nth = 1) { fake_restart_reader_(nth); }
    // From the nth call on the card is out, as OpenSC shows it: answers from
    // memory, CKR_TOKEN_NOT_PRESENT for the slot, else CKR_DEVICE_REMOVED.
    void pull_card(unsigned long nth = 1) { fake_pull_card_(nth); }
    // Every C_GetFunctionList hands out a new list whose sessions are its own,
    // as p11-kit's client does; instances() counts them.
    void instance_per_list(bool on = true) { fake_instance_per_list_(on); }
    int instances() const { return fake_instances_(); }
    // A failed C_Sign or C_Verify leaves its operation active.
    void keep_operations_on_error(bool on = true) { fake_keep_operations_on_error_(on); }
    // Another process's logout on a card: the login goes under the open sessions.
    void logout_token(CK_SLOT_ID slot = 1) { fake_logout_token_(slot); }
    void disarm_fault(int id) { fake_disarm_fault_(id); }
    void clear_faults() { fake_clear_faults_(); }

    // Token-side state
    bool initialized() const { return fake_is_initialized_(); }
    bool logged_in(CK_SLOT_ID slot = 1) const { return fake_is_logged_in_(slot); }
    CK_ULONG session_count() const { return fake_session_count_(); }
    CK_ULONG active_search_count() const { return fake_active_search_count_(); }
    CK_ULONG active_operation_count() const { return fake_active_operation_count_(); }
    CK_ULONG keys_generated() const { return fake_keys_generated_(); }

    // Objects
    CK_ULONG object_count() const { return fake_object_count_(); }
    CK_OBJECT_HANDLE add_object(std::vector<Attr> attrs, CK_SLOT_ID slot = 1) {
        auto t = ck_template(attrs);
        return fake_add_object_(slot, t.data(), t.size());
    }
    std::vector<CK_OBJECT_HANDLE> find(std::vector<Attr> attrs) const {
        auto t = ck_template(attrs);
        CK_ULONG n = fake_find_objects_by_template_(t.data(), t.size(), nullptr, 0);
        std::vector<CK_OBJECT_HANDLE> out(n);
        fake_find_objects_by_template_(t.data(), t.size(), out.data(), n);
        return out;
    }
    std::optional<Bytes> attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) const {
        CK_ULONG len = 0;
        if (fake_get_attribute_(h, type, nullptr, &len) != 0) return std::nullopt;
        Bytes v(len);
        if (fake_get_attribute_(h, type, v.data(), &len) != 0) return std::nullopt;
        return v;
    }
    bool set_attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, const Bytes &v) {
        return fake_set_attribute_(h, type, v.data(), v.size()) == 0;
    }
    bool destroy(CK_OBJECT_HANDLE h) { return fake_destroy_object_(h) == 0; }

private:
#define FAKE_MEMBER(name) decltype(&::name) name##_ = nullptr;
    FAKE_CONTROL_FUNCTIONS(FAKE_MEMBER)
#undef FAKE_MEMBER

    template <class F>
    F resolve(const char *name) {
        void *p = PLT_GetProcAddress(handle_, name);
        if (!p) throw std::runtime_error(std::string("fake module lacks ") + name);
        return reinterpret_cast<F>(p);
    }

    static std::vector<Attr> attrs(const fake_attr_record *r, CK_ULONG n) {
        std::vector<Attr> out;
        for (CK_ULONG i = 0; i < n; ++i)
            out.push_back(
                {r[i].type, Bytes(r[i].value, r[i].value + r[i].value_size), r[i].ulValueLen, r[i].value_present != 0});
        return out;
    }

    Call entry(size_t i) const {
        fake_call_record r{};
        fake_log_entry_(i, &r);
        Call c;
        c.function = r.function;
        c.rv = r.rv;
        c.injected = r.injected;
        c.slot = r.slot;
        c.session = r.session;
        c.object = r.object;
        c.mechanism = r.mechanism;
        c.mechanism_has_param = r.mechanism_has_param;
        c.flags = r.flags;
        c.tmpl = attrs(r.tmpl, r.tmpl_count);
        c.tmpl2 = attrs(r.tmpl2, r.tmpl2_count);
        c.data.assign(r.data, r.data + r.data_len);
        c.data2.assign(r.data2, r.data2 + r.data2_len);
        c.out_null = r.out_null;
        c.in_len = r.in_len;
        c.out_len = r.out_len;
        c.handles.assign(r.handles, r.handles + r.handle_count);
        c.data_null = r.data_null;
        c.lie = r.lie;
        c.instance = r.instance;
        return c;
    }

    PLT_MODULE handle_ = nullptr;
};

}  // namespace fakep11

using fakep11::FakeToken;
