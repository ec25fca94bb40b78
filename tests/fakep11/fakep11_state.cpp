/*
 * Creates the single State on first use, fills it with defaults and then with what the environment
 * asks for, and does the bookkeeping on it. Sessions and objects sit in maps keyed by handle, and
 * ending a session also removes the objects it owns and, when no other session is left on its
 * slot, the login. Armed faults and lies carry counters that advance with each matching query, so
 * a call must be put to them once and no more. Nothing here locks the state's mutex, so callers
 * have to come one at a time.
 */
#include "fakep11_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace fakep11 {

// Constant-initialised, so no constructor order matters; freed when the module
// is unloaded, so leak checkers see nothing left behind.
static std::unique_ptr<State> g_state;

// Faults armed from the environment, for a program the test runs:
// FAKEP11_FAULTS="C_Sign:1:0x6,C_Logout:1:0x101" (function:nth:rv, every later call too).
static void arm_from_environment(State &s) {
    const char *spec = std::getenv("FAKEP11_FAULTS");
    // After the last item p becomes null, which ends the loop; an unset variable starts it as
    // null.
    for (const char *p = spec; p != nullptr && *p != '\0';) {
        const char *end = std::strchr(p, ',');
        const std::string item(p, end ? end : p + std::strlen(p));
        p = end ? end + 1 : nullptr;
        const size_t a = item.find(':'), b = item.rfind(':');
        // An item needs two distinct colons: in "C_Sign:1" the first is also the last, so the item
        // is skipped.
        if (a == std::string::npos || b == a) continue;
        // The count is read as decimal, the result code in base 0, so 0x6 and 6 mean the same. A
        // count of 0 hits from the first call on, because the fault repeats.
        s.faults.push_back({s.next_fault++, item.substr(0, a), std::strtoul(item.c_str() + a + 1, nullptr, 10), 0,
                            std::strtoul(item.c_str() + b + 1, nullptr, 0), true});
    }
}

// Slots from the environment instead of the default one, for a program the
// test runs: FAKEP11_SLOTS="1:alpha,2,3:beta,4:spare:uninitialised" (an id
// alone is an empty slot; every token has the default's PIN and figures).
static void slots_from_environment(State &s) {
    const char *spec = std::getenv("FAKEP11_SLOTS");
    // Unset keeps the default slot; set but empty leaves no slot at all.
    if (spec == nullptr) return;
    s.slots.clear();
    for (const char *p = spec; *p != '\0';) {
        const char *end = std::strchr(p, ',');
        const std::string item(p, end ? end : p + std::strlen(p));
        p = end ? end + 1 : p + item.size();
        // Without a first colon the second search starts at npos and finds nothing.
        // "4:spare:uninitialised" gives a = 1 and b = 7, hence a label of 5 characters.
        const size_t a = item.find(':'), b = item.find(':', a == std::string::npos ? a : a + 1);
        fake_slot_config c = default_slot_config();
        c.slot_id = std::strtoul(item.c_str(), nullptr, 10);
        c.token_present = a != std::string::npos;
        const std::string label = c.token_present ? item.substr(a + 1, b == std::string::npos ? b : b - a - 1) : "";
        // The config only borrows this pointer; slot_from_config copies the text before label goes
        // out of scope.
        c.label = label.c_str();
        c.token_initialized = b == std::string::npos || item.substr(b + 1) != "uninitialised";
        // The first entry for an id wins; later ones with the same id are dropped.
        if (!s.slot(c.slot_id)) s.slots.push_back(slot_from_config(c));
    }
}

State &state() {
    if (!g_state) {
        g_state = std::make_unique<State>();
        // reset() must come first, since it replaces the slots and clears the faults. A later
        // reset() does not read the environment again.
        g_state->reset();
        slots_from_environment(*g_state);
        arm_from_environment(*g_state);
    }
    return *g_state;
}

// The unavailable marker is the largest CK_ULONG, not a size, so it yields an empty result, as
// null and zero length do.
Bytes bytes_of(const void *p, CK_ULONG n) {
    if (!p || n == 0 || n == CK_UNAVAILABLE_INFORMATION) return {};
    auto *b = static_cast<const unsigned char *>(p);
    return Bytes(b, b + n);
}

// The pointer goes into attrs, so a set() that appends can invalidate it.
const Attribute *Object::find(CK_ATTRIBUTE_TYPE type) const {
    for (auto &a : attrs)
        if (a.type == type) return &a;
    return nullptr;
}

void Object::set(CK_ATTRIBUTE_TYPE type, Bytes value) {
    for (auto &a : attrs)
        if (a.type == type) {
            a.value = std::move(value);
            return;
        }
    attrs.push_back({type, std::move(value)});
}

bool Object::is_true(CK_ATTRIBUTE_TYPE type) const {
    auto *a = find(type);
    return a && a->value.size() == 1 && a->value[0] != 0;
}

CK_ULONG Object::ulong_or(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const {
    auto *a = find(type);
    if (!a || a->value.size() != sizeof(CK_ULONG)) return fallback;
    CK_ULONG v;
    // The stored bytes are in the machine's own order; copying them avoids a misaligned read.
    std::memcpy(&v, a->value.data(), sizeof v);
    return v;
}

void Call::log_template(const CK_ATTRIBUTE *t, CK_ULONG n, bool second, bool values) {
    auto &out = second ? tmpl2 : tmpl;
    // Logging again replaces the earlier record, so a call can be logged with the lengths it
    // returned. With values false the buffers are not read.
    out.clear();
    if (!t) return;
    for (CK_ULONG i = 0; i < n; ++i)
        out.push_back({t[i].type, t[i].ulValueLen, t[i].pValue != nullptr,
                       values ? bytes_of(t[i].pValue, t[i].ulValueLen) : Bytes{}});
}

void Call::log_mechanism(const CK_MECHANISM *m) {
    if (!m) return;
    mechanism = m->mechanism;
    mechanism_has_param = m->pParameter != nullptr || m->ulParameterLen != 0;
}

// An empty template matches any object. Lengths must agree exactly: an id of {1} does not match
// {1, 2}.
bool template_matches(const Object &obj, const CK_ATTRIBUTE *t, CK_ULONG n) {
    for (CK_ULONG i = 0; i < n; ++i) {
        auto *a = obj.find(t[i].type);
        if (!a || a->value.size() != t[i].ulValueLen) return false;
        // A zero-length value matches without its pointer being looked at; a null pointer with a
        // length never matches.
        if (t[i].ulValueLen && (!t[i].pValue || std::memcmp(a->value.data(), t[i].pValue, t[i].ulValueLen)))
            return false;
    }
    return true;
}

fake_slot_config default_slot_config() {
    fake_slot_config c{};
    c.slot_id = 1;
    c.token_present = 1;
    c.token_initialized = 1;
    c.label = "fake token";
    c.user_pin = "1234";
    c.total_private_memory = 32768;
    c.free_private_memory = 16384;
    c.total_public_memory = 65536;
    c.free_public_memory = 40960;
    return c;
}

Slot slot_from_config(const fake_slot_config &cfg) {
    Slot sl;
    sl.id = cfg.slot_id;
    sl.token_present = cfg.token_present != 0;
    sl.token_initialized = cfg.token_initialized != 0;
    // The cut at 32 is the width of the label field in CK_TOKEN_INFO.
    sl.label = cfg.label ? std::string(cfg.label).substr(0, 32) : "";
    sl.user_pin = cfg.user_pin ? cfg.user_pin : "";
    sl.max_pin_failures = cfg.max_pin_failures;
    sl.memory[0] = cfg.total_private_memory;
    sl.memory[1] = cfg.free_private_memory;
    sl.memory[2] = cfg.total_public_memory;
    sl.memory[3] = cfg.free_public_memory;
    sl.protected_auth_path = cfg.protected_auth_path != 0;
    return sl;
}

// Each new field of State needs a line here, or it leaks from one test into the next. The mutex
// and t_instance are left alone.
void State::reset() {
    initialized = false;
    sessions.clear();
    objects.clear();
    slots = {slot_from_config(default_slot_config())};
    // Handles start at 1, which keeps 0 free as the owner of token objects.
    next_session = 1;
    next_object = 1;
    log.clear();
    faults.clear();
    lies.clear();
    next_fault = 1;
    generated_exponent.clear();
    keys_generated = 0;
    key_cursor.clear();
    removal_nth = 0;
    removal_seen = 0;
    removed = false;
    outage = Outage::Removed;
    instance_per_list = false;
    instances = 0;
    initialized_instances.clear();
    other_objects.clear();
    keep_operations = false;
}

int t_instance = 0;

bool State::ready() const { return t_instance == 0 ? initialized : initialized_instances.count(t_instance) != 0; }

CK_RV State::outage_answer(const char *function) const {
    // A view compares the text; comparing the bare pointers would compare addresses.
    const std::string_view f(function);
    switch (outage) {
        case Outage::Removed: return CKR_DEVICE_REMOVED;
        case Outage::Restarted:
            // The connection to the daemon is gone: only what OpenSC keeps of
            // the session answers.
            return f == "C_GetSessionInfo" || f == "C_OpenSession" ? CKR_OK : CKR_GENERAL_ERROR;
        case Outage::CardOut: {
            // What OpenSC answers from the objects it read before; the slot list shows the slot empty.
            constexpr std::string_view kRemembered[] = {"C_GetSessionInfo",   "C_FindObjectsInit", "C_FindObjects",
                                                        "C_FindObjectsFinal", "C_VerifyInit",      "C_Verify",
                                                        "C_GetSlotList"};
            if (std::find(std::begin(kRemembered), std::end(kRemembered), f) != std::end(kRemembered)) return CKR_OK;
            if (f == "C_GetSlotInfo" || f == "C_GetTokenInfo" || f == "C_OpenSession") return CKR_TOKEN_NOT_PRESENT;
            return CKR_DEVICE_REMOVED;
        }
    }
    return CKR_DEVICE_REMOVED;
}

bool State::removed_for(const char *function) {
    // With removal_nth 2 the first call passes and the second finds the token out. Calls that the
    // name test below exempts are counted too.
    if (removal_nth != 0 && !removed && ++removal_seen >= removal_nth) removed = true;
    if (!removed) return false;
    // The module itself is still there: only what reaches the token fails.
    const std::string_view f(function);
    return f != "C_GetFunctionList" && f != "C_Initialize" && f != "C_Finalize" && f != "C_GetInfo";
}

Slot *State::slot(CK_SLOT_ID id) {
    for (auto &s : slots)
        if (s.id == id) return &s;
    return nullptr;
}

void State::close_session(CK_SESSION_HANDLE h) {
    auto it = sessions.find(h);
    if (it == sessions.end()) return;
    // Read before the erase, which invalidates the iterator.
    CK_SLOT_ID slot_id = it->second.slot;
    sessions.erase(it);
    std::erase_if(objects, [h](auto &kv) { return kv.second.owner == h; });
    // The user stays logged in only while the application has a session on the token.
    bool others = std::any_of(sessions.begin(), sessions.end(), [&](auto &kv) { return kv.second.slot == slot_id; });
    if (!others)
        if (Slot *s = slot(slot_id)) s->logged_in = false;
}

void State::close_all_sessions() {
    while (!sessions.empty()) close_session(sessions.begin()->first);
    // Covers a slot marked as logged in that had no session to close.
    for (auto &s : slots) s.logged_in = false;
}

CK_OBJECT_HANDLE State::add_object(Object obj) {
    obj.handle = next_object++;
    // Kept aside because obj is moved from on the next step.
    CK_OBJECT_HANDLE h = obj.handle;
    objects.emplace(h, std::move(obj));
    return h;
}

// Every matching fault counts the call, even after another has hit; the one armed first supplies
// rv, which stays untouched without a hit.
bool State::check_fault(const char *function, CK_RV &rv) {
    bool hit = false;
    for (auto &f : faults) {
        if (f.function != "*" && f.function != function) continue;
        ++f.seen;
        if (!hit && (f.seen == f.nth || (f.repeat && f.seen > f.nth))) {
            rv = f.rv;
            hit = true;
        }
    }
    return hit;
}

Telling State::check_lie(Call &c, const CK_ATTRIBUTE *t, CK_ULONG n) {
    Telling told;
    for (auto &l : lies) {
        if (l.function != c.function) continue;
        if (l.attribute != FAKE_NONE) {
            bool asks = false;
            // A call that does not ask for the lie's attribute, or passes no template, is not
            // counted against it.
            for (CK_ULONG i = 0; t && i < n; ++i) asks = asks || t[i].type == l.attribute;
            if (!asks) continue;
        }
        ++l.seen;
        if (told.kind == 0 && (l.seen == l.nth || (l.repeat && l.seen > l.nth))) told = {l.kind, l.value, l.attribute};
    }
    c.lie = told.kind;
    return told;
}

static void make_records(const std::vector<LoggedAttr> &in, std::vector<fake_attr_record> &out) {
    // The records point into the logged values, so a template must not change once its records are
    // built.
    out.clear();
    for (auto &a : in)
        out.push_back({a.type, a.len, a.present ? 1 : 0, a.value.empty() ? nullptr : a.value.data(),
                       static_cast<CK_ULONG>(a.value.size())});
}

void State::push_log(Call &&c) {
    log.push_back(std::move(c));
    Call &in = log.back();
    make_records(in.tmpl, in.rec1);
    make_records(in.tmpl2, in.rec2);
}

}  // namespace fakep11
