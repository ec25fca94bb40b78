/* Control interface of the fake PKCS#11 module (libfakep11.so).
 *
 * Tests reach these functions with dlsym on the module's own handle (see
 * fake_token.h), so the library under test, which dlopens the same path, and the
 * test share one module state. All functions may be called at any time, also
 * before C_Initialize; none of them is logged or subject to injected faults.
 */
#ifndef FAKEP11_CONTROL_H
#define FAKEP11_CONTROL_H

#include <p11-kit/pkcs11.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks "no value" in slot and mechanism fields of the call log. */
#define FAKE_NONE CK_UNAVAILABLE_INFORMATION

typedef struct fake_slot_config {
    CK_SLOT_ID slot_id;
    int token_present;         /* 0: empty slot */
    int token_initialized;     /* 0: C_OpenSession gives CKR_TOKEN_NOT_RECOGNIZED */
    const char *label;         /* token label, at most 32 bytes (copied) */
    const char *user_pin;      /* user PIN (copied) */
    CK_ULONG max_pin_failures; /* wrong PINs before the PIN locks; 0: never locks */
    CK_ULONG total_private_memory;
    CK_ULONG free_private_memory;
    CK_ULONG total_public_memory;
    CK_ULONG free_public_memory;
    int protected_auth_path; /* CKF_PROTECTED_AUTHENTICATION_PATH: a null PIN logs in, as if
                                the user authenticated on the device */
} fake_slot_config;

/* One attribute of a logged template. For C_GetAttributeValue the record holds
 * what the call returned: ulValueLen as written back, the bytes it copied. */
typedef struct fake_attr_record {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG ulValueLen;        /* as passed (or as returned, see above) */
    int value_present;          /* pValue was not NULL */
    const unsigned char *value; /* value bytes; NULL when none were passed or returned */
    CK_ULONG value_size;        /* number of bytes at value */
} fake_attr_record;

/* One logged call. Pointers stay valid until fake_log_clear or fake_reset. */
typedef struct fake_call_record {
    const char *function;         /* "C_Login" */
    CK_RV rv;                     /* the result returned to the caller */
    int injected;                 /* rv came from an armed fault; the call did no work */
    CK_SLOT_ID slot;              /* slot argument, FAKE_NONE when the call has none */
    CK_SESSION_HANDLE session;    /* session argument, or the new session of C_OpenSession; 0: none */
    CK_OBJECT_HANDLE object;      /* object or key argument; 0: none */
    CK_MECHANISM_TYPE mechanism;  /* FAKE_NONE when the call has none */
    int mechanism_has_param;      /* the mechanism carried a parameter */
    CK_ULONG flags;               /* C_GetSlotList tokenPresent, C_OpenSession flags, C_Login user type */
    const fake_attr_record *tmpl; /* C_CreateObject, C_FindObjectsInit, C_Get/SetAttributeValue,
                                     C_GenerateKeyPair public template */
    CK_ULONG tmpl_count;
    const fake_attr_record *tmpl2; /* C_GenerateKeyPair private template */
    CK_ULONG tmpl2_count;
    const unsigned char *data; /* C_Login PIN, C_Sign/C_Verify data */
    CK_ULONG data_len;
    const unsigned char *data2; /* C_Verify signature, C_Sign signature written */
    CK_ULONG data2_len;
    int out_null;            /* the output buffer was NULL (C_GetSlotList, C_Sign) */
    CK_ULONG in_len;         /* room offered: *pulCount, *pulSignatureLen, ulMaxObjectCount */
    CK_ULONG out_len;        /* length or count written back */
    const CK_ULONG *handles; /* returned handles or slot ids: C_GetSlotList slots,
                                C_CreateObject new object, C_GenerateKeyPair public then
                                private key, C_FindObjects objects found */
    CK_ULONG handle_count;
    int data_null; /* C_Login: pPin was NULL (an empty PIN has it set) */
    int lie;       /* the FAKE_LIE_* this call told; 0: it told the truth */
    int instance;  /* the function list the call came through (fake_instance_per_list); 0: the module's own */
} fake_call_record;

/* Back to the default: not initialised, no sessions, no objects, empty log, no
 * faults, one slot (id 1) holding an initialised token "fake token" with user PIN
 * "1234", no lock-out. */
void fake_reset(void);

/* The module's function list, as C_GetFunctionList gives it, without a log entry. */
CK_FUNCTION_LIST_PTR fake_function_list(void);

/* Slots. Changing slots closes every session. fake_add_slot fails (-1) on a
 * duplicate id; slots are listed in the order added. */
void fake_default_slot_config(fake_slot_config *cfg);
void fake_clear_slots(void);
int fake_add_slot(const fake_slot_config *cfg);

/* Log of every C_* call, in order. */
size_t fake_log_size(void);
int fake_log_entry(size_t index, fake_call_record *out); /* 0, or -1 out of range */
void fake_log_clear(void);

/* Faults: from now on, the nth call (1-based) of `function` returns rv without
 * doing its work; with repeat non-zero also every later call. "*" names every
 * function. Returns an id for fake_disarm_fault, which also disarms lies. */
int fake_arm_fault(const char *function, unsigned long nth, CK_RV rv, int repeat);
void fake_disarm_fault(int id);
void fake_clear_faults(void);

/* Lies: the call answers CKR_OK (or what it would answer) but reports what is
 * not so. They apply to C_GetSlotList, C_FindObjects, C_GetAttributeValue and
 * C_Sign; "room" is what the caller offered: *pulCount with a list,
 * ulMaxObjectCount, ulValueLen with a buffer, *pulSignatureLen with a buffer.
 * The module itself never writes past the room. */
enum {
    /* the length or count reported is the room + value; a call that offers no
     * room (a length question) gets the true length + value */
    FAKE_LIE_ABOVE_ROOM = 1,
    /* the length or count reported is value, whatever the truth (2^32+5, 0, a
     * second length unlike the first) */
    FAKE_LIE_LENGTH = 2,
    /* the true length or count, and CKR_OK, but nothing written to the buffer */
    FAKE_LIE_NOTHING_WRITTEN = 3,
    /* C_FindObjects: at most one handle per call while more remain; this is
     * what PKCS#11 allows, not a lie */
    FAKE_LIE_ONE_PER_CALL = 4,
    /* C_FindObjects: the first handle found on every call, never moving on */
    FAKE_LIE_REPEAT = 5
};

/* From now on the nth call (1-based) of `function` tells the lie `kind`; with
 * repeat also every later call. attribute (C_GetAttributeValue): count only the
 * calls that ask for it and lie only about it; FAKE_NONE: every call and every
 * attribute. A call that an armed fault replaces tells nothing and is not
 * counted. Returns an id for fake_disarm_fault, or -1 for a bad argument. */
int fake_arm_lie(const char *function, unsigned long nth, int kind, CK_ULONG value, int repeat,
                 CK_ATTRIBUTE_TYPE attribute);

/* Removal: from the nth call on (1-based, counted from now; 0 counts as 1)
 * the token is out of its reader and every call answers CKR_DEVICE_REMOVED but
 * C_GetFunctionList, C_Initialize, C_Finalize and C_GetInfo, which the module
 * answers itself. fake_insert_token puts a token back: the sessions of before
 * are gone (their handles stay invalid), nobody is logged in; with other_token
 * the slot holds the other token, whose objects (none at first) were put aside,
 * and the objects of before are put aside in their place. */
void fake_remove_token(unsigned long nth);
void fake_insert_token(int other_token);
/* A reader daemon that restarted under the token, as OpenSC shows it: from
 * the nth call on, C_GetSessionInfo and C_OpenSession still answer from what
 * OpenSC keeps of its sessions; every other call that reaches the token
 * (C_GetSlotInfo, C_Login, C_Logout, C_Sign, ...) answers CKR_GENERAL_ERROR. A
 * fresh C_Initialize (after C_Finalize) reconnects: the token is back with its
 * objects, without the sessions of before. fake_insert_token ends it too. */
void fake_restart_reader(unsigned long nth);
/* A card pulled, as OpenSC shows it: from the nth call on, C_GetSessionInfo,
 * the searches, C_VerifyInit and C_Verify answer from what it read before; the
 * slot list shows the slot without a token; C_GetSlotInfo, C_GetTokenInfo and
 * C_OpenSession answer CKR_TOKEN_NOT_PRESENT and every other call
 * CKR_DEVICE_REMOVED. fake_insert_token ends it. */
void fake_pull_card(unsigned long nth);

/* With on set, every C_GetFunctionList hands out a new function list (up to 8,
 * then CKR_HOST_MEMORY), as p11-kit's client does: each is initialised and
 * finalised on its own (a first C_Initialize through it answers CKR_OK), and a
 * session opened through one is CKR_SESSION_HANDLE_INVALID through any other.
 * fake_instances: how many were handed out since fake_reset. */
void fake_instance_per_list(int on);
int fake_instances(void);

/* With on set, a C_Sign or C_Verify that fails leaves its operation active, as
 * some drivers do (tpm2-pkcs11's C_Verify on CKR_ARGUMENTS_BAD). */
void fake_keep_operations_on_error(int on);

/* Clears the token's login under open sessions, as a card does when another
 * process logs out. */
void fake_logout_token(CK_SLOT_ID slot);

/* Removes one entry from the function list (C_GetFunctionList hands out a list
 * with a null pointer there) until fake_reset. 0, or -1 for an unknown name. */
int fake_null_entry(const char *function);

/* The public exponent C_GenerateKeyPair uses, whatever the template asks for
 * (a token that knows only one); len 0: the template's. */
void fake_set_generated_exponent(const unsigned char *e, CK_ULONG len);

/* State seen from the token side. */
int fake_is_initialized(void);
int fake_is_logged_in(CK_SLOT_ID slot);
CK_ULONG fake_session_count(void);          /* open sessions */
CK_ULONG fake_active_search_count(void);    /* sessions with a search not yet finished */
CK_ULONG fake_active_operation_count(void); /* sessions with a sign or verify not yet finished */
CK_ULONG fake_keys_generated(void);         /* successful C_GenerateKeyPair calls since reset */

/* Objects, across all tokens, ignoring login state and sensitivity. */
CK_ULONG fake_object_count(void);
/* Stores the attributes as given, without checks, as a token object on the slot's
 * token. Returns the handle, 0 when the slot has no token. */
CK_OBJECT_HANDLE fake_add_object(CK_SLOT_ID slot, const CK_ATTRIBUTE *tmpl, CK_ULONG count);
/* Handles of the objects matching the template, in creation order; writes at most
 * max of them and returns the number of matches. */
CK_ULONG fake_find_objects_by_template(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_HANDLE *out, CK_ULONG max);
/* Reads one attribute: with value NULL only *len is set. 0, -1 no such object or
 * attribute, -2 buffer too small (*len is the size needed). */
int fake_get_attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *value, CK_ULONG *len);
/* Sets or replaces one attribute without checks. 0, or -1 no such object. */
int fake_set_attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG len);
int fake_destroy_object(CK_OBJECT_HANDLE object); /* 0, or -1 no such object */

#ifdef __cplusplus
}
#endif

#endif
