// Reading one variable-length attribute of a token object.
#pragma once

#include <p11-kit/pkcs11.h>

#include "platform/secret_bin.h"

enum { HSM_ATTR_TOO_LARGE = -2 };

// Asks for the length first (a short buffer gets no length from some modules),
// then reads into a new zero-filled block. A value may be secret (a random
// value), so the block is wiped when it goes back, on every path. 0 with
// *value (empty for an empty value) and *length, the CK_RV of either call,
// HSM_ATTR_TOO_LARGE when the length is over limit (*length is that length),
// or -1 when the length is unavailable, the second answer reports more than the
// room, or no block was had.
int HSM_ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG limit,
                      HSM_SecretBin *value, CK_ULONG *length);
