// Control functions for tests, exported beside C_GetFunctionList.
#include <algorithm>
#include <cstring>

#include "fakep11_control.h"
#include "fakep11_state.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fakep11 {
CK_FUNCTION_LIST *module_function_list();
void restore_function_list();
bool null_function_entry(const char *function);
}  // namespace fakep11

using namespace fakep11;

namespace {

// Member order matters: s must be bound before lock is built, because lock is initialised from
// s.mu.
struct Locked {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock{s.mu};
};

Object *object(State &s, CK_OBJECT_HANDLE h) {
    auto it = s.objects.find(h);
    return it == s.objects.end() ? nullptr : &it->second;
}

}  // namespace

FAKE_EXPORT CK_FUNCTION_LIST_PTR fake_function_list(void) { return module_function_list(); }

FAKE_EXPORT void fake_reset(void) {
    Locked l;
    l.s.reset();
    restore_function_list();
}

FAKE_EXPORT void fake_default_slot_config(fake_slot_config *cfg) {
    if (cfg) *cfg = default_slot_config();
}

FAKE_EXPORT void fake_clear_slots(void) {
    Locked l;
    // Sessions go before the slots they refer to, so that no open session is left naming a slot
    // that is gone.
    l.s.close_all_sessions();
    l.s.slots.clear();
    l.s.objects.clear();
}

FAKE_EXPORT int fake_add_slot(const fake_slot_config *cfg) {
    Locked l;
    // Refusal comes before the sessions are closed, so a null config or a duplicate id changes
    // nothing.
    if (!cfg || l.s.slot(cfg->slot_id)) return -1;
    l.s.close_all_sessions();
    l.s.slots.push_back(slot_from_config(*cfg));
    return 0;
}

// The temporary Locked lives until the end of the full expression, so the mutex is still held
// while the size is read. The other one-line accessors rely on the same rule.
FAKE_EXPORT size_t fake_log_size(void) { return Locked().s.log.size(); }

FAKE_EXPORT int fake_log_entry(size_t index, fake_call_record *out) {
    Locked l;
    if (!out || index >= l.s.log.size()) return -1;
    const Call &c = l.s.log[index];
    *out = fake_call_record{};
    out->function = c.function;
    out->rv = c.rv;
    out->injected = c.injected;
    out->slot = c.slot;
    out->session = c.session;
    out->object = c.object;
    out->mechanism = c.mechanism;
    out->mechanism_has_param = c.mechanism_has_param;
    out->flags = c.flags;
    // Pointers are lent from the log entry, not copied, so the caller must not free them. An empty
    // vector is reported as null because data() on one need not return null.
    out->tmpl = c.rec1.empty() ? nullptr : c.rec1.data();
    out->tmpl_count = c.rec1.size();
    out->tmpl2 = c.rec2.empty() ? nullptr : c.rec2.data();
    out->tmpl2_count = c.rec2.size();
    out->data = c.data.empty() ? nullptr : c.data.data();
    out->data_len = c.data.size();
    out->data2 = c.data2.empty() ? nullptr : c.data2.data();
    out->data2_len = c.data2.size();
    out->out_null = c.out_null;
    out->in_len = c.in_len;
    out->out_len = c.out_len;
    out->handles = c.handles.empty() ? nullptr : c.handles.data();
    out->handle_count = c.handles.size();
    out->data_null = c.data_null;
    out->lie = c.lie;
    out->instance = c.instance;
    return 0;
}

FAKE_EXPORT void fake_log_clear(void) { Locked().s.log.clear(); }

FAKE_EXPORT int fake_arm_fault(const char *function, unsigned long nth, CK_RV rv, int repeat) {
    Locked l;
    if (!function || nth == 0) return -1;
    // Faults and lies draw ids from this one counter, so an id names either one fault or one lie,
    // and fake_disarm_fault can search both lists with it.
    int id = l.s.next_fault++;
    l.s.faults.push_back({id, function, nth, 0, rv, repeat != 0});
    return id;
}

FAKE_EXPORT void fake_disarm_fault(int id) {
    Locked l;
    std::erase_if(l.s.faults, [id](const Fault &f) { return f.id == id; });
    std::erase_if(l.s.lies, [id](const Lie &f) { return f.id == id; });
}

FAKE_EXPORT void fake_clear_faults(void) {
    Locked l;
    l.s.faults.clear();
    l.s.lies.clear();
}

FAKE_EXPORT int fake_arm_lie(const char *function, unsigned long nth, int kind, CK_ULONG value, int repeat,
                             CK_ATTRIBUTE_TYPE attribute) {
    Locked l;
    // Kinds 1 to 5 pass; 0 and 6 give -1 before an id is used up.
    if (!function || nth == 0 || kind < FAKE_LIE_ABOVE_ROOM || kind > FAKE_LIE_REPEAT) return -1;
    int id = l.s.next_fault++;
    l.s.lies.push_back({id, function, nth, 0, kind, value, repeat != 0, attribute});
    return id;
}

namespace {

void take_token_out(unsigned long nth, Outage outage) {
    Locked l;
    // Zero is stored as 1 because a removal_nth of 0 is how fake_insert_token marks that no outage
    // is armed. Arming again restarts the count and replaces the earlier outage.
    l.s.removal_nth = nth == 0 ? 1 : nth;
    l.s.removal_seen = 0;
    l.s.removed = false;
    l.s.outage = outage;
}

}  // namespace

FAKE_EXPORT void fake_remove_token(unsigned long nth) { take_token_out(nth, Outage::Removed); }

FAKE_EXPORT void fake_restart_reader(unsigned long nth) { take_token_out(nth, Outage::Restarted); }

FAKE_EXPORT void fake_pull_card(unsigned long nth) { take_token_out(nth, Outage::CardOut); }

FAKE_EXPORT void fake_insert_token(int other_token) {
    Locked l;
    l.s.removal_nth = 0;
    l.s.removed = false;
    // The sessions of before went with the token; their handles are never given again.
    l.s.close_all_sessions();
    // The whole maps change places, so a second call with other_token set brings the first objects
    // back.
    if (other_token) std::swap(l.s.objects, l.s.other_objects);
}

FAKE_EXPORT void fake_instance_per_list(int on) { Locked().s.instance_per_list = on != 0; }

FAKE_EXPORT int fake_instances(void) { return Locked().s.instances; }

FAKE_EXPORT void fake_keep_operations_on_error(int on) { Locked().s.keep_operations = on != 0; }

FAKE_EXPORT void fake_logout_token(CK_SLOT_ID slot) {
    Locked l;
    if (Slot *sl = l.s.slot(slot)) sl->logged_in = false;
}

FAKE_EXPORT int fake_null_entry(const char *function) {
    Locked l;
    // The null test must come first, since null_function_entry builds a string_view from the
    // pointer. Only the module's own list changes; a list already handed out per instance keeps
    // its entry.
    return function && null_function_entry(function) ? 0 : -1;
}

FAKE_EXPORT void fake_set_generated_exponent(const unsigned char *e, CK_ULONG len) {
    Locked().s.generated_exponent = bytes_of(e, len);
}

FAKE_EXPORT int fake_is_initialized(void) { return Locked().s.initialized; }

FAKE_EXPORT int fake_is_logged_in(CK_SLOT_ID slot) {
    Locked l;
    Slot *sl = l.s.slot(slot);
    return sl && sl->logged_in;
}

FAKE_EXPORT CK_ULONG fake_session_count(void) { return Locked().s.sessions.size(); }

static CK_ULONG count_ops(bool searches) {
    Locked l;
    CK_ULONG n = 0;
    for (auto &kv : l.s.sessions) {
        Op op = kv.second.op;
        // A session holds one operation at a time, so it adds 0 or 1 here.
        n += searches ? op == Op::Find : (op == Op::Sign || op == Op::Verify);
    }
    return n;
}

FAKE_EXPORT CK_ULONG fake_active_search_count(void) { return count_ops(true); }
FAKE_EXPORT CK_ULONG fake_active_operation_count(void) { return count_ops(false); }
FAKE_EXPORT CK_ULONG fake_keys_generated(void) { return Locked().s.keys_generated; }

FAKE_EXPORT CK_ULONG fake_object_count(void) { return Locked().s.objects.size(); }

FAKE_EXPORT CK_OBJECT_HANDLE fake_add_object(CK_SLOT_ID slot, const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
    Locked l;
    Slot *sl = l.s.slot(slot);
    // A null template is accepted only with a count of 0. Unlike fake_CreateObject, this path
    // applies no size rules, adds no default CKA_TOKEN and sets no owner.
    if (!sl || !sl->token_present || (!tmpl && count)) return 0;
    Object obj;
    obj.slot = slot;
    for (CK_ULONG i = 0; i < count; ++i) obj.set(tmpl[i].type, bytes_of(tmpl[i].pValue, tmpl[i].ulValueLen));
    return l.s.add_object(std::move(obj));
}

FAKE_EXPORT CK_ULONG fake_find_objects_by_template(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_HANDLE *out,
                                                   CK_ULONG max) {
    Locked l;
    CK_ULONG found = 0;
    for (auto &[h, obj] : l.s.objects)
        if (template_matches(obj, tmpl, tmpl ? count : 0)) {
            // Counting goes on after out is full: with 5 matches and max 2, two handles are
            // written and 5 is returned.
            if (out && found < max) out[found] = h;
            ++found;
        }
    return found;
}

FAKE_EXPORT int fake_get_attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, void *value, CK_ULONG *len) {
    Locked l;
    Object *obj = object(l.s, h);
    const Attribute *a = obj ? obj->find(type) : nullptr;
    if (!a || !len) return -1;
    // The room must be saved before *len is overwritten. A 256-byte value and room for 100 give
    // -2, *len 256 and an untouched buffer.
    CK_ULONG room = *len;
    *len = a->value.size();
    if (!value) return 0;
    if (room < a->value.size()) return -2;
    std::copy(a->value.begin(), a->value.end(), static_cast<unsigned char *>(value));
    return 0;
}

FAKE_EXPORT int fake_set_attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG len) {
    Locked l;
    Object *obj = object(l.s, h);
    if (!obj) return -1;
    obj->set(type, bytes_of(value, len));
    return 0;
}

FAKE_EXPORT int fake_destroy_object(CK_OBJECT_HANDLE h) {
    Locked l;
    // Sessions are not told. A running search skips the handle later, and a pending C_Sign or
    // C_Verify with that key answers CKR_KEY_HANDLE_INVALID.
    return l.s.objects.erase(h) ? 0 : -1;
}
