/*
 * Turns the outcome of a failed library call into words a user can act on. CausesOf takes the
 * recorded call, looks for the module's answer in a constant table through Find, and where no row
 * fits goes on to rules for a removed token, a lost login, the PIN dialog and the opening of the
 * library. Words puts the key identifier into the text that was found. The result holds one cause
 * or none, and an empty one leaves the explaining to the caller. SetAsideReason works in a similar
 * way, from a table of its own, for certificates left out of the list.
 */
#include "causes.h"

#include <p11-kit/pkcs11.h>

#include <cstring>
#include <iterator>

#include "result_names.h"
#include "reviv.h"

namespace {

// The answer of one module call within one export; null names match any.
// "{keyid}" in the words becomes the key identifier the command looked for.
struct Cause {
    // Set where the export changes the meaning: a refused object handle is a missing certificate
    // in PXAPI_HSM_GetData but a missing key pair in PXAPI_HSM_SetKeyUse.
    const char *exportName;
    const char *call;
    // Has no wildcard: a row applies only when this equals the answer exactly.
    unsigned long rv;
    const char *words;
};

// Shared by two C_SignInit rows, as a refused key handle and a refused object handle mean the same
// there.
constexpr char kNoPrivateKey[] =
    "no private key with key identifier {keyid}: the certificate's key is not on this token";
constexpr char kNoPublicKey[] = "no public key with key identifier {keyid}: the certificate's key is not on this token";

// A search that finds no key leaves the library with handle 0, which the
// module then refuses as a handle: that answer means the key is not there.
constexpr Cause kCauses[] = {
    {nullptr, "C_Login", CKR_PIN_INCORRECT, "wrong PIN (CKR_PIN_INCORRECT)"},
    {nullptr, "C_Login", CKR_PIN_LOCKED, "PIN locked (CKR_PIN_LOCKED): unblock it with the token's own tools"},
    {nullptr, "C_Login", CKR_PIN_EXPIRED, "PIN expired (CKR_PIN_EXPIRED): change it with the token's own tools"},
    {nullptr, "C_Login", CKR_PIN_LEN_RANGE, "the PIN is too short or too long for this token (CKR_PIN_LEN_RANGE)"},
    {nullptr, "C_Login", CKR_PIN_INVALID, "the PIN has characters this token does not take (CKR_PIN_INVALID)"},
    {nullptr, "C_Login", CKR_USER_PIN_NOT_INITIALIZED,
     "the token has no user PIN yet (CKR_USER_PIN_NOT_INITIALIZED): set one with the token's own tools"},
    {nullptr, "C_Login", CKR_ARGUMENTS_BAD,
     "the token refused the PIN as given, an empty one perhaps (CKR_ARGUMENTS_BAD)"},
    {nullptr, "C_OpenSession", CKR_TOKEN_NOT_RECOGNIZED, "the token is not initialised (CKR_TOKEN_NOT_RECOGNIZED)"},
    {nullptr, "C_SignInit", CKR_KEY_HANDLE_INVALID, kNoPrivateKey},
    {nullptr, "C_SignInit", CKR_OBJECT_HANDLE_INVALID, kNoPrivateKey},
    {nullptr, "C_SignInit", CKR_KEY_FUNCTION_NOT_PERMITTED,
     "the private key with key identifier {keyid} may not sign (CKR_KEY_FUNCTION_NOT_PERMITTED)"},
    {nullptr, "C_VerifyInit", CKR_KEY_HANDLE_INVALID, kNoPublicKey},
    {nullptr, "C_VerifyInit", CKR_OBJECT_HANDLE_INVALID, kNoPublicKey},
    {nullptr, "C_VerifyInit", CKR_KEY_FUNCTION_NOT_PERMITTED,
     "the public key with key identifier {keyid} may not verify (CKR_KEY_FUNCTION_NOT_PERMITTED)"},
    {nullptr, "C_Sign", CKR_DATA_LEN_RANGE,
     "the data is longer than this key signs: --raw takes at most the modulus less 11 bytes (CKR_DATA_LEN_RANGE)"},
    {nullptr, "C_Verify", CKR_SIGNATURE_INVALID, "the signature does not match the data and the certificate's key"},
    {nullptr, "C_Verify", CKR_SIGNATURE_LEN_RANGE,
     "the signature is not as long as the key's signatures (CKR_SIGNATURE_LEN_RANGE)"},
    {"PXAPI_HSM_GetData", "C_GetAttributeValue", CKR_OBJECT_HANDLE_INVALID,
     "no certificate with key identifier {keyid} on this token"},
    {"PXAPI_HSM_SetKeyUse", "C_SetAttributeValue", CKR_OBJECT_HANDLE_INVALID,
     "no key pair with key identifier {keyid} on this token (see reviv genkey)"},
    {nullptr, "C_GenerateKeyPair", CKR_KEY_SIZE_RANGE,
     "the token does not make RSA keys of this size (CKR_KEY_SIZE_RANGE)"},
    {nullptr, "C_DestroyObject", CKR_ACTION_PROHIBITED,
     "the token does not let this object be destroyed (CKR_ACTION_PROHIBITED)"},
    {nullptr, nullptr, CKR_TOKEN_WRITE_PROTECTED, "the token is write-protected (CKR_TOKEN_WRITE_PROTECTED)"},
    {nullptr, nullptr, CKR_DEVICE_MEMORY, "the token's memory is full (CKR_DEVICE_MEMORY)"},
    {nullptr, nullptr, CKR_SESSION_READ_ONLY, "the token opened a read-only session (CKR_SESSION_READ_ONLY)"},
};

constexpr char kRemoved[] = "the token was removed or its reader restarted; insert it and run the command again";
constexpr char kLoginLost[] = "the token's login was reset, perhaps by another program; run the command again";
constexpr char kNoTerminal[] = "no terminal to ask the PIN: use --pin-stdin";
constexpr char kCancelled[] = "cancelled: no PIN was typed";
constexpr char kDriverLied[] = "the module answered what the library cannot take; -v shows the library's trace";

// The order of arguments matters: a null in the row matches anything, but a null on the call's
// side matches only a null row. strcmp is never given a null.
bool Matches(const char *want, const char *have) {
    return want == nullptr || (have != nullptr && std::strcmp(want, have) == 0);
}

// The first matching row wins, so a row for a particular call has to stand above a general one
// with the same answer.
const Cause *Find(const char *exportName, const char *call, unsigned long rv) {
    for (const Cause &c : kCauses)
        if (c.rv == rv && Matches(c.exportName, exportName) && Matches(c.call, call)) return &c;
    return nullptr;
}

std::string Words(const char *text, const std::string &keyIdHex) {
    std::string words = text;
    const size_t at = words.find("{keyid}");
    // 7 is the length of "{keyid}". Only the first placeholder is replaced, so a text may hold no
    // more than one.
    if (at != std::string::npos) words.replace(at, 7, keyIdHex.empty() ? "(unknown)" : keyIdHex);
    return words;
}

// Goes through unsigned int so that a negative code is not sign-extended where unsigned long has
// 64 bits: -1 becomes 0xFFFFFFFF. An answer with its top bit set, which an int holds as a negative
// number, gets its value back this way.
unsigned long AsRv(int code) { return static_cast<unsigned long>(static_cast<unsigned int>(code)); }

}  // namespace

// The order of the tests is their priority, from the most specific answer to the vaguest. The
// call's name must not be null, as strcmp reads it.
std::vector<std::string> CausesOf(const LibraryCall &call, const std::string &keyIdHex) {
    const char *exportName = call.name;
    const int code = call.result;
    const REVIV_CALL_NOTES &notes = call.answer.notes;
    const bool login = std::strcmp(exportName, "PXAPI_HSM_Login") == 0;
    const bool open = std::strcmp(exportName, "PXAPI_HSM_Open") == 0;
    // The last failing module call tells most; Open's own result when the
    // module call that failed is not one the library notes (C_Initialize).
    if (notes.failed != CKR_OK) {
        // C_Login failing with CKR_PIN_INCORRECT ends here with "wrong PIN". An answer without a
        // row falls through to the rules below, not to the lookup by result, which is for calls
        // where no module failure was noted.
        if (const Cause *c = Find(exportName, notes.failedCall, notes.failed)) return {Words(c->words, keyIdHex)};
    } else if (code > 0) {
        // With no call name only the rows that name no call can match, such as CKR_DEVICE_MEMORY;
        // a result of CKR_PIN_INCORRECT finds nothing here, since its row asks for C_Login.
        if (const Cause *c = Find(exportName, nullptr, AsRv(code))) return {Words(c->words, keyIdHex)};
    }
    if (notes.ending != CKR_OK || REVIV_EndsSession(AsRv(code))) return {kRemoved};
    if (notes.loginLost || code == static_cast<int>(CKR_USER_NOT_LOGGED_IN)) return {kLoginLost};
    // The dialog explains a failed login only if no module call failed. Its numbers differ from
    // those PinPromptCause takes: 2 here is passed on as 1, cancelled, and other values that are
    // not negative give no cause.
    if (login && notes.failed == CKR_OK) {
        const int dialog = call.answer.pinDialog;
        if (dialog < 0) return {PinPromptCause(-1)};
        if (dialog == 2) return {PinPromptCause(1)};
    }
    if (open && notes.failed == CKR_OK) {
        const int opened = call.answer.openResult;
        if (opened == -1) return {kDriverLied};
        // No slot with an initialised token: the caller lists the slots.
        if (opened == HSM_ERR_NO_TOKEN) return {};
        // A positive value is a module answer: a general row is tried first, then its bare name.
        if (opened > 0) {
            if (const Cause *c = Find(exportName, nullptr, AsRv(opened))) return {Words(c->words, keyIdHex)};
            const char *name = CkrName(AsRv(opened));
            return {std::string("the module answered ") + (name ? name : "an unknown result") +
                    " as the library opened"};
        }
    }
    // The export passed on no module answer of its own: name the one it met.
    if (notes.failed != CKR_OK && code < 0) {
        // Reached when the table has no row. CKR_GENERAL_ERROR from C_Sign, for one, would read
        // "the module's C_Sign answered CKR_GENERAL_ERROR".
        const char *name = CkrName(notes.failed);
        return {std::string("the module's ") + (notes.failedCall ? notes.failedCall : "call") + " answered " +
                (name ? name : "an unknown result")};
    }
    return {};
}

// Only 1 means cancelled; every other value, -1 among them, reads as no terminal.
const char *PinPromptCause(int asked) { return asked == 1 ? kCancelled : kNoTerminal; }

namespace {

// The reasons of REVIV_SKIPPED_CERT, by number.
constexpr const char *kSetAside[] = {
    "set aside",
    "its value could not be read",
    "its value is larger than any certificate",
    "its value does not decode as a certificate",
    "no key usage",  // or a usage the list does not show; see SetAsideReason
    "the list was full (20 names)",
    "another signing certificate of the same subject, valid as long or longer, is the one {name} uses",
};

}  // namespace

std::string SetAsideReason(const REVIV_SKIPPED_CERT &cert, const std::string &keyUsage, const std::string &usedName) {
    // The table has seven entries, so 1 to 6 stand as they are, while 7 or -1 becomes 0, the plain
    // "set aside", and the index stays in bounds.
    const int reason = cert.reason > 0 && cert.reason < static_cast<int>(std::size(kSetAside)) ? cert.reason : 0;
    // The library writes a sentence of its own, not a usage name, for an
    // extension without bits: that is no usage too.
    if (reason == 4 && !keyUsage.empty() && keyUsage[0] >= 'a' && keyUsage[0] <= 'z')
        return "its key usage (" + keyUsage + ") is neither digitalSignature nor keyEncipherment";
    std::string words = kSetAside[reason];
    // Only reason 6 has this placeholder, six characters long. Without a name to show, the item
    // number stands in: item 3 gives "is the one item 3 uses".
    if (const size_t at = words.find("{name}"); at != std::string::npos)
        words.replace(at, 6, usedName.empty() ? "item " + std::to_string(cert.item) : "'" + usedName + "'");
    return words;
}
