// The token state of the process: the function list every token call goes
// through, the one session, the last generated pair and the certificate
// directory. The exports in api/ set the session and the function list; the
// token routines read them.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "platform/hash.h"
#include "reviv.h"

enum { HSM_DN_TABLE_SIZE = 20, HSM_KEY_ID_LENGTH = 20 };

// One certificate name of the directory and the key pairs it stands for.
struct HSM_DN_ENTRY {
    char name[301];
    unsigned char signKeyId[21];  // the lookup uses the first 20 bytes
    unsigned char kmKeyId[21];
};

struct HSM_DN_TABLE {
    int32_t count;
    HSM_DN_ENTRY entries[HSM_DN_TABLE_SIZE];
};

// Why a certificate object of the last listing is not what an item shows or
// an entry uses.
enum HSM_SKIP_REASON {
    HSM_SKIP_UNREADABLE = 1,  // its value could not be read
    HSM_SKIP_TOO_LARGE,       // its value is larger than any certificate
    HSM_SKIP_UNDECODABLE,     // its value does not decode
    HSM_SKIP_NO_USAGE,        // neither a signing nor a key-management certificate
    HSM_SKIP_TABLE_FULL,      // no entry left for it
    HSM_SKIP_SUPERSEDED,      // a signing certificate of the subject valid as long or longer is used
};

// The certificate objects the listing of the current call set aside, in the
// order met (each call of the library starts with none).
struct HSM_SKIPPED_CERT {
    CK_OBJECT_HANDLE object;
    int reason;  // HSM_SKIP_REASON
    int item;    // superseded: the item whose entry uses the other certificate; else -1
};
struct HSM_SKIPPED_LIST {
    int count;
    HSM_SKIPPED_CERT certs[HSM_DN_TABLE_SIZE];
};

// What the deletion of the current call found and destroyed, by kind
// (HSM_OBJ_SIGN_PRIVATE_KEY to HSM_OBJ_RANDOM; index 0 unused).
struct HSM_DELETE_COUNTS {
    int found[8];
    int destroyed[8];
};

extern CK_FUNCTION_LIST_PTR p_CKFunctionList;  // every token call goes through it
extern CK_SESSION_HANDLE g_hSession;           // 0: no session
extern CK_FLAGS g_tokenFlags;                  // C_GetTokenInfo flags of the session's token, read by Open
extern CK_OBJECT_HANDLE g_hGenPriKey;          // last signing pair generated
extern CK_OBJECT_HANDLE g_hGenPubKey;
extern unsigned char g_lastKeyId[HSM_KEY_ID_LENGTH];
extern HSM_DN_TABLE g_dnTable;
extern HSM_DN_LIST g_dnStaging;       // the list the enumeration fills before it is handed to the caller
extern HSM_SKIPPED_LIST g_dnSkipped;  // filled by the same enumeration
extern HSM_DELETE_COUNTS g_deleteCounts;
extern REZ_HANDLE g_hCrypto;  // created by the first hash and kept for the life of the process

// What the token calls of the current export noted (token/noted_calls.h); the
// export's end acts on it.
struct HSM_CALL_NOTES {
    CK_RV ending;            // the first answer that ends the session; CKR_OK: none
    const char *endingCall;  // the call that gave it
    bool operationFailed;    // a C_Sign or C_Verify failed: its operation may still be active
    bool loginLost;          // the token no longer holds the session's login
    CK_RV failed;            // the answer of the last call that failed; CKR_OK: none
    const char *failedCall;  // the call that gave it
    bool hadSession;         // a session was open when the export began
};
extern HSM_CALL_NOTES g_callNotes;

// Whether a session is open on a loaded function list: the one test of it.
inline bool HSM_HaveSession() { return g_hSession != 0 && p_CKFunctionList != nullptr; }

// Whether the session's token takes the PIN itself (a PIN pad or a fingerprint
// reader), so that logging in asks the computer for none.
inline bool HSM_TokenTakesPin() { return HSM_HaveSession() && (g_tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH); }
