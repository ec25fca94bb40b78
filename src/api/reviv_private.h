// What the reviv tool asks of the library beyond the 21 exports: the words
// behind a failed export, the open result, and the certificate, name,
// character-set and hex services of its offline commands. Exported from
// libreviv.so under the version REVIV_PRIVATE only, for the tool of the same
// build; not installed with the headers, not in REVIV.dll.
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

// What the module calls of the last export noted.
struct REVIV_CALL_NOTES {
    unsigned long ending;    // the first answer that ended the session; 0: none
    const char *endingCall;  // the call that gave it ("C_Login"); null: none
    int operationFailed;     // a C_Sign or C_Verify failed
    int loginLost;           // the token no longer holds the session's login
    unsigned long failed;    // the answer of the last module call that failed; 0: none
    const char *failedCall;  // the call that gave it; null: none
};

// The notes of the last export into *notes; 0, or -1 for a null argument.
REVIV_PRIVATE_EXPORT int REVIV_GetCallNotes(REVIV_CALL_NOTES *notes);
// What the last Open gave: 0, HSM_ERR_NO_TOKEN, -1 or the module's CK_RV.
REVIV_PRIVATE_EXPORT int REVIV_OpenResult(void);
// 1 when the open session's token takes its PIN itself (a PIN pad or a
// fingerprint reader), else 0.
REVIV_PRIVATE_EXPORT int REVIV_TokenTakesPin(void);
// 1 when a module answer means that the token, its reader or the session is gone.
REVIV_PRIVATE_EXPORT int REVIV_EndsSession(unsigned long rv);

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
