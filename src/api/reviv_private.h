// What the reviv tool asks of the library beyond the 21 exports: what one
// call found (the words behind a failed export, the open result, the password
// dialog's result, the deletion counts, the certificates a listing set aside),
// where the trace goes, the slots and the choice of one, and the certificate,
// name, character-set and hex services of its offline commands, and the stores
// and destroys by handle of reviv import. Exported from libreviv.so under the
// version REVIV_PRIVATE only, for the tool of the same build; not installed
// with the headers, not in REVIV.dll.
#pragma once

#include <cstddef>

#include "cert/cert_info.h"
#include "rudoz.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define REVIV_PRIVATE_EXPORT __attribute__((visibility("default")))
#else
#define REVIV_PRIVATE_EXPORT
#endif

extern "C" {

// What the module answered within one call of the library.
struct REVIV_CALL_NOTES {
    unsigned long ending;    // the first answer that ended the session; 0: none
    const char *endingCall;  // the call that gave it ("C_Login"); null: none
    int operationFailed;     // a C_Sign or C_Verify failed
    int loginLost;           // the token no longer holds the session's login
    unsigned long failed;    // the answer of the last module call that failed; 0: none
    const char *failedCall;  // the call that gave it; null: none
};

// A certificate object a GetDnList set aside: why (1 its value could not be
// read, 2 it is larger than any certificate, 3 it does not decode, 4 it has
// neither digitalSignature nor keyEncipherment usage, 5 the directory had no
// entry left, 6 another signing certificate of its subject, valid as long or
// longer, is used), for 6 the item whose entry uses the other one (else -1),
// and its handle in the session (REVIV_ObjectAttribute reads its value).
struct REVIV_SKIPPED_CERT {
    int reason;
    int item;
    unsigned long object;
};

// What a DeleteHSMInfo or DeleteHSMInfoFromSKID found and destroyed, by kind
// (1 to 7; index 0 unused).
struct REVIV_DELETE_COUNTS {
    int found[8];
    int destroyed[8];
};

enum { REVIV_SKIPPED_MAX = 20, REVIV_LOAD_FAILURE_SIZE = 512 };

// What one call of the library found beyond its result. Each field is that
// call's own: zero (empty) when the call has none of it.
struct REVIV_CALL_ANSWER {
    REVIV_CALL_NOTES notes;
    // Open (and every call that opens a session, as GetSpaceInfo looks for a
    // token): 0, HSM_ERR_NO_TOKEN, -1 or the module's CK_RV.
    int openResult;
    // Login's password dialog: 0 none was shown (a PIN was given, or the token
    // takes it itself), 1 a PIN was typed, 2 the user cancelled, -1 it could
    // not be shown (no terminal, no display).
    int pinDialog;
    REVIV_DELETE_COUNTS deleted;
    // GetDnList: the certificates it set aside, in the order met.
    int skippedCount;
    REVIV_SKIPPED_CERT skipped[REVIV_SKIPPED_MAX];
    // Why no usable driver is loaded after the call: the loader's reason
    // (dlerror; on Windows FormatMessage's words for LoadLibrary's error, the
    // words of the trace's "Load Library error" line), "not a PKCS#11 module"
    // for a file that loaded without C_GetFunctionList; "" when a driver is
    // loaded or none was tried.
    char loadFailure[REVIV_LOAD_FAILURE_SIZE];
};

// The one call of the library REVIV_Call runs: it returns that call's result.
typedef int (*REVIV_CALL)(void *context);

// Runs call(context), which makes one call of the library (an export or a
// private call), and gives what that call found in *answer (zeroed first;
// with several calls, the last one's). The call takes the library's lock
// itself; the answer is copied while it still holds it, so no other thread's
// call can come between. call's result, or -1 (call not run) for a null
// argument or a REVIV_Call made inside another call of the library.
REVIV_PRIVATE_EXPORT int REVIV_Call(REVIV_CALL call, void *context, REVIV_CALL_ANSWER *answer);
// 1 when the open session's token takes its PIN itself (a PIN pad or a
// fingerprint reader), else 0.
REVIV_PRIVATE_EXPORT int REVIV_TokenTakesPin(void);
// 1 when a module answer means that the token, its reader or the session is gone.
REVIV_PRIVATE_EXPORT int REVIV_EndsSession(unsigned long rv);

// Where the trace lines go from now on: "off", "stderr" (or null) or a file
// appended to, as REVIV_TRACE's values, which is not read any more. 0, or -1
// when the file does not open (the lines then go to standard error).
REVIV_PRIVATE_EXPORT int REVIV_SetTrace(const char *sink);

// One slot of the loaded module and its token. Texts are the token's fields
// without their padding, NUL-terminated.
struct REVIV_SLOT_INFO {
    unsigned long slotId;
    int tokenPresent;
    unsigned long tokenResult;  // C_GetTokenInfo's answer; 0 with the fields below
    unsigned long tokenFlags;   // CKF_LOGIN_REQUIRED, CKF_PROTECTED_AUTHENTICATION_PATH, CKF_TOKEN_INITIALIZED, ...
    char label[33];
    char manufacturer[33];
    char model[17];
    char serial[17];
    int openedByDefault;  // the slot Open takes when none is chosen
    int chosen;           // the slot chosen with REVIV_ChooseSlot
    int sessionOpen;      // the slot of the open session
};

// Initialises the loaded module (as Open does) and lists its slots, in its
// order, into slots (room records); *count is the number of slots, more than
// room when they do not fit (slots may be null with room 0). 0, -1 without a
// driver or for bad arguments, or the module's CK_RV.
REVIV_PRIVATE_EXPORT int REVIV_ListSlots(REVIV_SLOT_INFO *slots, int room, int *count);
// Open and GetSpaceInfo take this slot instead of the last one with an
// initialised token, until UnloadHSM. 0, or -1 without a loaded driver.
REVIV_PRIVATE_EXPORT int REVIV_ChooseSlot(unsigned long slotId);
// The key identifiers (20 bytes each, zero when none) of a display name of the
// last GetDnList: 0, or -1 for a name not listed.
REVIV_PRIVATE_EXPORT int REVIV_KeyIdsOf(const char *name, unsigned char *signKeyId, unsigned char *kmKeyId);
// The first of the known drivers of the system directory that loads and opens
// a session, as PXAPI_HSM_Init probes them, without the selection dialog: its
// path into path (size bytes, at least 256). 0, or -1 when none works.
REVIV_PRIVATE_EXPORT int REVIV_FindDriver(char *path, size_t size);
// Asks the user a secret other than the PIN (a certificate's password, an
// identity number) the way Login asks the PIN: the password dialog with this
// title and prompt, never echoed. The text typed into text (size bytes, 2 to
// 4096, NUL-terminated). 0; 1 when the user cancelled; -1 when no dialog can
// be shown (no terminal, no display) or for bad arguments. text is wiped
// unless 0.
REVIV_PRIVATE_EXPORT int REVIV_AskSecret(const char *title, const char *prompt, char *text, size_t size);

// The import's own objects, by handle. REVIV_PutObject stores what
// PXAPI_HSM_PutInfoFromSKID stores, with the same results, and gives the new
// object's handle in *handle (0 unless stored); REVIV_DestroyObject destroys
// one object: 0, -1 without a session, or the module's CK_RV. Both end as an
// export ends: a session the module says is gone is dropped.
REVIV_PRIVATE_EXPORT int REVIV_PutObject(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind,
                                         unsigned long *handle);
REVIV_PRIVATE_EXPORT int REVIV_DestroyObject(unsigned long handle);

// An object of the open session's token.
struct REVIV_OBJECT_INFO {
    unsigned long handle;
    unsigned long objectClass;  // CKO_*; (unsigned long)-1 when it could not be read
    char label[129];            // CKA_LABEL cut to fit, NUL-terminated; "" when none
};
// Every object whose CKA_ID is the length bytes of keyId, whatever its class,
// and every one labelled as the random value of that identifier, into objects
// (room records); *count is their number, more than room when they do not fit.
// 0, -1 without a session or for bad arguments, HSM_ERR_NO_INPUT for an
// identifier of more than 21 bytes, or a search's result.
REVIV_PRIVATE_EXPORT int REVIV_FindObjectsOfKeyId(const unsigned char *keyId, int length, REVIV_OBJECT_INFO *objects,
                                                  int room, int *count);
// CKA_SUBJECT (0x101) or CKA_MODULUS (0x120) of an object, or CKA_VALUE
// (0x11) of a certificate, into a new block in *value (PXAPI_BIN_Reset). 0,
// -1 without a session, for another attribute or class, or the module's CK_RV.
REVIV_PRIVATE_EXPORT int REVIV_ObjectAttribute(unsigned long handle, unsigned long type, PX_BIN *value);

// The certificate record of a DER certificate (results as PXAPI_CSP_GetCertInfo).
REVIV_PRIVATE_EXPORT int REVIV_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert);
// The DER Name of a name text into a new block in *out (PXAPI_BIN_Reset).
REVIV_PRIVATE_EXPORT int REVIV_DnToDer(PX_BIN *out, const char *text);
// Text from one code (CS_*) to another into a new block in *out (results as CS_Convert).
REVIV_PRIVATE_EXPORT int REVIV_Convert(PX_BIN *out, const PX_BIN *in, int from, int to);
// Lower-case hex digits of size bytes and a NUL into text (textSize >= 2 * size + 1); 0 or -1.
REVIV_PRIVATE_EXPORT int REVIV_HexEncode(const unsigned char *bytes, size_t size, char *text, size_t textSize);
// The bytes of typed hex text (pairs of digits, ':' allowed after the first
// pair) into out (size bytes), their number in *count; 0, or -1 for text that
// is not hex or does not fit.
REVIV_PRIVATE_EXPORT int REVIV_HexParse(const char *text, unsigned char *out, size_t size, size_t *count);

}  // extern "C"
