/*
 * Turns numeric results into text and prints failures on standard error. Two tables feed the
 * lookup: the library's own codes, scanned in order, and the PKCS#11 codes, binary searched and
 * therefore checked for order at compile time. The ReportFailure overloads funnel into the one
 * that takes a list of causes, which prints, sets the shared flag that FailureReported reads, and
 * returns 1.
 */
#include "result_names.h"

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>

#include "api/reviv_private.h"
#include "causes.h"
#include "cert/asn_codec.h"
#include "cert/cert_info.h"
#include "charset/charset.h"
#include "reviv.h"

namespace {

// The # operator takes the argument's spelling before macro expansion, so the text stays "CKR_OK"
// while the code becomes its number.
#define RV(name) \
    ResultName { static_cast<long>(name), #name }
// Ordered by numeric value, not by name: a new entry goes where its number falls, or the build
// stops at the assertion below.
constexpr ResultName kCkrNames[] = {
    RV(CKR_OK),
    RV(CKR_CANCEL),
    RV(CKR_HOST_MEMORY),
    RV(CKR_SLOT_ID_INVALID),
    RV(CKR_GENERAL_ERROR),
    RV(CKR_FUNCTION_FAILED),
    RV(CKR_ARGUMENTS_BAD),
    RV(CKR_NO_EVENT),
    RV(CKR_NEED_TO_CREATE_THREADS),
    RV(CKR_CANT_LOCK),
    RV(CKR_ATTRIBUTE_READ_ONLY),
    RV(CKR_ATTRIBUTE_SENSITIVE),
    RV(CKR_ATTRIBUTE_TYPE_INVALID),
    RV(CKR_ATTRIBUTE_VALUE_INVALID),
    RV(CKR_ACTION_PROHIBITED),
    RV(CKR_DATA_INVALID),
    RV(CKR_DATA_LEN_RANGE),
    RV(CKR_DEVICE_ERROR),
    RV(CKR_DEVICE_MEMORY),
    RV(CKR_DEVICE_REMOVED),
    RV(CKR_ENCRYPTED_DATA_INVALID),
    RV(CKR_ENCRYPTED_DATA_LEN_RANGE),
    RV(CKR_FUNCTION_CANCELED),
    RV(CKR_FUNCTION_NOT_PARALLEL),
    RV(CKR_FUNCTION_NOT_SUPPORTED),
    RV(CKR_KEY_HANDLE_INVALID),
    RV(CKR_KEY_SIZE_RANGE),
    RV(CKR_KEY_TYPE_INCONSISTENT),
    RV(CKR_KEY_NOT_NEEDED),
    RV(CKR_KEY_CHANGED),
    RV(CKR_KEY_NEEDED),
    RV(CKR_KEY_INDIGESTIBLE),
    RV(CKR_KEY_FUNCTION_NOT_PERMITTED),
    RV(CKR_KEY_NOT_WRAPPABLE),
    RV(CKR_KEY_UNEXTRACTABLE),
    RV(CKR_MECHANISM_INVALID),
    RV(CKR_MECHANISM_PARAM_INVALID),
    RV(CKR_OBJECT_HANDLE_INVALID),
    RV(CKR_OPERATION_ACTIVE),
    RV(CKR_OPERATION_NOT_INITIALIZED),
    RV(CKR_PIN_INCORRECT),
    RV(CKR_PIN_INVALID),
    RV(CKR_PIN_LEN_RANGE),
    RV(CKR_PIN_EXPIRED),
    RV(CKR_PIN_LOCKED),
    RV(CKR_SESSION_CLOSED),
    RV(CKR_SESSION_COUNT),
    RV(CKR_SESSION_HANDLE_INVALID),
    RV(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    RV(CKR_SESSION_READ_ONLY),
    RV(CKR_SESSION_EXISTS),
    RV(CKR_SESSION_READ_ONLY_EXISTS),
    RV(CKR_SESSION_READ_WRITE_SO_EXISTS),
    RV(CKR_SIGNATURE_INVALID),
    RV(CKR_SIGNATURE_LEN_RANGE),
    RV(CKR_TEMPLATE_INCOMPLETE),
    RV(CKR_TEMPLATE_INCONSISTENT),
    RV(CKR_TOKEN_NOT_PRESENT),
    RV(CKR_TOKEN_NOT_RECOGNIZED),
    RV(CKR_TOKEN_WRITE_PROTECTED),
    RV(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
    RV(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    RV(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    RV(CKR_USER_ALREADY_LOGGED_IN),
    RV(CKR_USER_NOT_LOGGED_IN),
    RV(CKR_USER_PIN_NOT_INITIALIZED),
    RV(CKR_USER_TYPE_INVALID),
    RV(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    RV(CKR_USER_TOO_MANY_TYPES),
    RV(CKR_WRAPPED_KEY_INVALID),
    RV(CKR_WRAPPED_KEY_LEN_RANGE),
    RV(CKR_WRAPPING_KEY_HANDLE_INVALID),
    RV(CKR_WRAPPING_KEY_SIZE_RANGE),
    RV(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    RV(CKR_RANDOM_SEED_NOT_SUPPORTED),
    RV(CKR_RANDOM_NO_RNG),
    RV(CKR_DOMAIN_PARAMS_INVALID),
    RV(CKR_CURVE_NOT_SUPPORTED),
    RV(CKR_BUFFER_TOO_SMALL),
    RV(CKR_SAVED_STATE_INVALID),
    RV(CKR_INFORMATION_SENSITIVE),
    RV(CKR_STATE_UNSAVEABLE),
    RV(CKR_CRYPTOKI_NOT_INITIALIZED),
    RV(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    RV(CKR_MUTEX_BAD),
    RV(CKR_MUTEX_NOT_LOCKED),
    RV(CKR_NEW_PIN_MODE),
    RV(CKR_NEXT_OTP),
    RV(CKR_EXCEEDED_MAX_ITERATIONS),
    RV(CKR_FIPS_SELF_TEST_FAILED),
    RV(CKR_LIBRARY_LOAD_FAILED),
    RV(CKR_PIN_TOO_WEAK),
    RV(CKR_PUBLIC_KEY_INVALID),
    RV(CKR_FUNCTION_REJECTED),
};
#undef RV

// Compares each neighbouring pair with >=, so a duplicate code is rejected as well as one out of
// order.
constexpr bool Ascending() {
    for (size_t i = 1; i < std::size(kCkrNames); ++i)
        if (kCkrNames[i - 1].code >= kCkrNames[i].code) return false;
    return true;
}
static_assert(Ascending(), "CK_RV names must stay sorted for the lookup");

// The library's own codes. -1 and -2 mean something else in a conversion;
// the convert command says so itself.
constexpr ResultName kLibraryNames[] = {
    {HSM_FAIL, "HSM_FAIL: refused by the library"},
    {HSM_ERR_NO_INPUT, "HSM_ERR_NO_INPUT: a required input is missing"},
    {HSM_ERR_LOAD_MODULE, "HSM_ERR_LOAD_MODULE: the driver file failed to load"},
    {HSM_ERR_NO_TOKEN, "HSM_ERR_NO_TOKEN: no slot with a token"},
    {HSM_ERR_TOO_MANY_OBJECTS, "HSM_ERR_TOO_MANY_OBJECTS: an object search filled its 20 places"},
    {CS_ERR_ARGUMENT, "CS_ERR_ARGUMENT: a conversion argument is missing"},
    {CS_ERR_MEMORY, "CS_ERR_MEMORY: no memory for a conversion"},
    {CS_ERR_SPACE, "CS_ERR_SPACE: a converted text does not fit its buffer"},
    {CSP_ERR_NO_WORK_BUFFER, "CSP_ERR_NO_WORK_BUFFER: the codec work buffer is not available"},
    {ASN_CERT_ERR_INPUT, "ASN_CERT_ERR_INPUT: not a usable certificate"},
    {ASN_CERT_ERR_DECODE, "ASN_CERT_ERR_DECODE: the certificate failed to decode"},
    {ASN_ERR_BUSY, "ASN_ERR_BUSY: the codec work buffer is busy or out of memory"},
    {ASN_ERR_INIT, "ASN_ERR_INIT: the codec failed to initialise"},
    {ASN_ERR_VALUE_ENCODE, "ASN_ERR_VALUE_ENCODE: a name value failed to encode"},
    {ASN_ERR_LINE_LONG, "ASN_ERR_LINE_LONG: a diagnostic line is too long"},
};

}  // namespace

// The span views a constant with static lifetime, so it stays valid for the whole run; entries
// come in ascending code order.
std::span<const ResultName> CkrNames() { return kCkrNames; }

// Vendor codes, 0x80000000 and up, are answered before the search: they share one name, and where
// long has 32 bits they would turn negative in the casts below.
const char *CkrName(unsigned long rv) {
    if (rv >= CKR_VENDOR_DEFINED) return "CKR_VENDOR_DEFINED";
    const auto *it = std::lower_bound(std::begin(kCkrNames), std::end(kCkrNames), static_cast<long>(rv),
                                      [](const ResultName &n, long code) { return n.code < code; });
    // lower_bound gives the first entry not below rv, which need not be a match. For 4 it lands on
    // CKR_GENERAL_ERROR (5), the equality test fails and the answer is null. A code above the last
    // entry gives the end, which must be ruled out before it is dereferenced.
    return it != std::end(kCkrNames) && it->code == static_cast<long>(rv) ? it->name : nullptr;
}

// The library's table has to come first. HSM_FAIL (-1) read as unsigned is 0xffffffff, which
// CkrName would call a vendor code. A 0 is not in that table and comes out as CKR_OK.
const char *ResultMeaning(int code) {
    for (const auto &n : kLibraryNames)
        if (n.code == code) return n.name;
    // Module codes reach the tool as int: vendor codes have the top bit set.
    if (const char *name = CkrName(static_cast<unsigned long>(static_cast<unsigned int>(code)))) return name;
    return "unknown result";
}

namespace {
// Set by the printing overload and not cleared in this file, so it tells of a failure at some
// point in the run, not of the latest call.
bool g_failureReported = false;
}  // namespace

// Works out the causes from the recorded call, then hands over to the overload that prints.
int ReportFailure(const LibraryCall &call, const std::string &keyIdHex) {
    // What the library noted of the failed call says more than its code (Login and Open answer -1).
    return ReportFailure(call.name, call.result, CausesOf(call, keyIdHex));
}

// Wraps the bare code as a LibraryCall and goes through the overload above with an empty key
// identifier, so it too passes through CausesOf.
int ReportFailure(const char *name, int code) { return ReportFailure(Unanswered(name, code)); }

// With no causes, just the export's line is printed. The other two overloads end here, which keeps
// the format and the flag in one place.
int ReportFailure(const char *exportName, int code, const std::vector<std::string> &causes) {
    // The cause first, where the eye lands; the export's line after it for scripts and reports.
    for (const std::string &cause : causes) std::fprintf(stderr, "reviv: %s\n", cause.c_str());
    // The same code in decimal and as 32-bit hex: 160 gives "160 (0xa0) CKR_PIN_INCORRECT", and -1
    // gives "-1 (0xffffffff) HSM_FAIL: refused by the library".
    std::fprintf(stderr, "reviv: %s: %d (0x%x) %s\n", exportName, code, static_cast<unsigned int>(code),
                 ResultMeaning(code));
    g_failureReported = true;
    return 1;
}

bool FailureReported() { return g_failureReported; }
