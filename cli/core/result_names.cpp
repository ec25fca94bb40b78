/*
 * Puts a numeric result into words, from a table of the library's own codes first and from the
 * module's CKR_ names after it. Table entries explain themselves after the name, while a module
 * code gives the bare name.
 */
#include "result_names.h"

#include <cstdio>

#include "api/reviv_private.h"
#include "cert/asn_codec.h"
#include "cert/cert_info.h"
#include "charset/charset.h"
#include "reviv.h"
#include "token/ckr_names.h"

namespace {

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

const char *CkrName(unsigned long rv) { return HSM_CkrName(rv); }

// A code found in both sets is named as the library's. For module codes the cast through unsigned
// int keeps the value at 32 bits: where long has 64, a negative int widened directly would be
// sign-extended, and 0x80000001 would arrive as 0xFFFFFFFF80000001.
const char *ResultMeaning(int code) {
    for (const auto &n : kLibraryNames)
        if (n.code == code) return n.name;
    // Module codes reach the tool as int: vendor codes have the top bit set.
    if (const char *name = CkrName(static_cast<unsigned long>(static_cast<unsigned int>(code)))) return name;
    // Keeps the result non-null, since ReportFailure prints it with %s.
    return "unknown result";
}
