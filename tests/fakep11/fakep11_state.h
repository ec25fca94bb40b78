// Process-wide state of the fake module: tokens, sessions, objects, call log, faults.
#pragma once

#include <p11-kit/pkcs11.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakep11_control.h"

namespace fakep11 {

using Bytes = std::vector<unsigned char>;

struct Attribute {
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
};

struct Object {
    CK_OBJECT_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE owner = 0;   // session of a session object, 0 for token objects
    std::vector<Attribute> attrs;  // in the order first stored

    const Attribute *find(CK_ATTRIBUTE_TYPE type) const;
    void set(CK_ATTRIBUTE_TYPE type, Bytes value);
    bool is_true(CK_ATTRIBUTE_TYPE type) const;  // present, one byte, non-zero
    CK_ULONG ulong_or(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const;
    bool is_private() const { return is_true(CKA_PRIVATE); }
};

struct Slot {
    CK_SLOT_ID id = 0;
    bool token_present = true;
    bool token_initialized = true;
    std::string label;
    std::string user_pin;
    CK_ULONG max_pin_failures = 0;
    CK_ULONG memory[4] = {};  // total/free private, total/free public
    CK_ULONG wrong_pins = 0;
    bool pin_locked = false;
    bool logged_in = false;
    bool protected_auth_path = false;
};

enum class Op { None, Find, Sign, Verify };

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    Op op = Op::None;
    std::vector<CK_OBJECT_HANDLE> found;  // snapshot of a search
    size_t next = 0;
    CK_OBJECT_HANDLE key = 0;  // key of a sign or verify operation
    int instance = 0;          // the function list it was opened through (0: the module's own)
    bool rw() const { return flags & CKF_RW_SESSION; }
};

struct LoggedAttr {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG len;
    bool present;
    Bytes value;
};

struct Call {
    const char *function = "";
    CK_RV rv = CKR_OK;
    bool injected = false;
    CK_SLOT_ID slot = FAKE_NONE;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE object = 0;
    CK_MECHANISM_TYPE mechanism = FAKE_NONE;
    bool mechanism_has_param = false;
    CK_ULONG flags = 0;
    std::vector<LoggedAttr> tmpl, tmpl2;
    Bytes data, data2;
    bool out_null = false;
    CK_ULONG in_len = 0, out_len = 0;
    std::vector<CK_ULONG> handles;
    bool data_null = false;
    int lie = 0;       // the FAKE_LIE_* the call told, 0 for none
    int instance = 0;  // the function list the call came through (0: the module's own)
    // C views of the templates, built once the call sits in the log
    std::vector<fake_attr_record> rec1, rec2;

    explicit Call(const char *fn) : function(fn) {}
    void log_template(const CK_ATTRIBUTE *t, CK_ULONG n, bool second = false, bool values = true);
    void log_mechanism(const CK_MECHANISM *m);
};

struct Fault {
    int id;
    std::string function;
    unsigned long nth;
    unsigned long seen;
    CK_RV rv;
    bool repeat;
};

struct Lie {
    int id;
    std::string function;
    unsigned long nth;
    unsigned long seen;
    int kind;
    CK_ULONG value;
    bool repeat;
    CK_ATTRIBUTE_TYPE attribute;  // C_GetAttributeValue: only calls asking for it; FAKE_NONE: every call
};

// The lie one call tells: kind 0 for the truth.
struct Telling {
    int kind = 0;
    CK_ULONG value = 0;
    CK_ATTRIBUTE_TYPE attribute = FAKE_NONE;
    bool about(CK_ATTRIBUTE_TYPE t) const { return kind != 0 && (attribute == FAKE_NONE || attribute == t); }
};

// How the token is out: pulled (every call CKR_DEVICE_REMOVED), or as OpenSC
// shows a reader daemon that restarted or a card pulled, answering from what
// it remembers where it can.
enum class Outage { Removed, Restarted, CardOut };

struct State {
    std::recursive_mutex mu;
    bool initialized = false;        // by some function list
    bool instance_per_list = false;  // every C_GetFunctionList hands out a new instance
    int instances = 0;               // handed out so far
    std::set<int> initialized_instances;
    std::vector<Slot> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    std::map<CK_OBJECT_HANDLE, Object> objects;  // handle order is creation order
    CK_SESSION_HANDLE next_session = 1;
    CK_OBJECT_HANDLE next_object = 1;
    std::deque<Call> log;  // a deque keeps logged calls in place
    std::vector<Fault> faults;
    std::vector<Lie> lies;
    int next_fault = 1;        // ids of faults and lies
    Bytes generated_exponent;  // empty: the template's
    CK_ULONG keys_generated = 0;
    std::map<CK_ULONG, unsigned> key_cursor;  // next stored key per modulus size
    unsigned long removal_nth = 0;            // 0: no removal armed
    unsigned long removal_seen = 0;
    bool removed = false;  // the token is out: the calls answer as outage says
    Outage outage = Outage::Removed;
    std::map<CK_OBJECT_HANDLE, Object> other_objects;  // the objects of the token not in the slot
    bool keep_operations = false;                      // a failed C_Sign or C_Verify stays active

    // Whether the token is out for this call.
    bool removed_for(const char *function);
    // What a call answers while the token is out: CKR_OK when it does its work
    // as ever (from memory), else the answer it gives instead.
    CK_RV outage_answer(const char *function) const;
    // Whether the slot queries report no token.
    bool token_hidden() const { return removed && outage == Outage::CardOut; }
    // Whether the function list of the current call is initialised.
    bool ready() const;

    void reset();
    Slot *slot(CK_SLOT_ID id);
    void close_session(CK_SESSION_HANDLE h);
    void close_all_sessions();
    CK_OBJECT_HANDLE add_object(Object obj);
    bool check_fault(const char *function, CK_RV &rv);
    // Counts the call against the armed lies; the first that hits is told.
    // For C_GetAttributeValue, t lists the attributes asked for.
    Telling check_lie(Call &c, const CK_ATTRIBUTE *t = nullptr, CK_ULONG n = 0);
    void push_log(Call &&c);
};

// The function list the current call came through. A plain variable, not
// thread_local: the module's calls come one at a time (the library holds its
// lock around each), and a thread_local would give the module a TLS block,
// which LeakSanitizer may read after dlclose and crash on at exit.
extern int t_instance;

// The one state of the process, made on first use.
State &state();

fake_slot_config default_slot_config();
Slot slot_from_config(const fake_slot_config &cfg);

bool template_matches(const Object &obj, const CK_ATTRIBUTE *t, CK_ULONG n);
Bytes bytes_of(const void *p, CK_ULONG n);

}  // namespace fakep11
