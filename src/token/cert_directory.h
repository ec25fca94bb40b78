// The certificate directory: the certificates of the token listed by display
// name, and the DN table that turns such a name into key identifiers.
#pragma once

#include <p11-kit/pkcs11.h>

#include "platform/hex.h"
#include "reviv.h"
#include "token/state.h"

enum {
    HSM_ITEM_KIND = 10,
    HSM_SIGN_ALG_UNKNOWN = -1,
    HSM_KEY_ID_AREA = 21,  // key identifier fields and buffers
};

// HSM_SIGN_ALG_SHA1_RSA .. HSM_SIGN_ALG_SHA512_RSA (reviv.h) for
// sha1/256/384/512WithRSAEncryption in any letter case, HSM_SIGN_ALG_UNKNOWN
// for any other text or none.
int HSM_SignAlgToCode(const char *name);

// Lists the certificates of the token into staging and records their key
// identifiers in table (both cleared by the caller). A certificate whose value
// is too large or does not decode is skipped with a trace line, and the listing
// goes on. Of two signing certificates of one subject the entry uses the one
// whose notAfter is later (the later found on a tie), and an item opened by a
// signing certificate describes the one used. Every certificate set aside is
// noted in g_dnSkipped with its reason. 0, the search's result, or the result
// of reading the last certificate's value (0 for one too large).
int PXCK_HSM_GetDnList(CK_SESSION_HANDLE *session, HSM_DN_LIST *staging, HSM_DN_TABLE *table);

// Forgets the names the last listing gave (the DN table and the staging list).
void HSM_ForgetDnList();

// The work of GetDnList: clears the directory and lists the token's
// certificates into list, item i of the listing into list->items[i] whatever
// list held, then adds the number of items to list->count (at most
// HSM_DN_MAX_ITEMS). 0, or the listing's result after its trace line (list
// untouched); no session gives -1.
int HSM_GetDnList(HSM_DN_LIST *list);
