// The certificate information record and the decoder that fills it.
#pragma once

#include <cstddef>

#include "rudoz.h"

// Fixed-width NUL-terminated texts; Korean texts are EUC-KR.
struct ASN_CERT_INFO {
    char szVersion[15];
    char szSerial[16];
    char szSignAlg[30];
    char szIssuerDN[512];
    char szSubjectDN[512];
    char szPubKeyAlg[64];
    char szNotBefore[64];
    char szNotAfter[64];
    char szSignature[513];
    char szSubjectAltName[512];
    char szKeyUsage[300];
    char szExtKeyUsage[300];
    char szPolicyOID[300];
    char szPolicyCPS[256];
    char szPolicyNotice[256];
    char szAuthInfoAccess[364];
    char szBasicConstraints[200];
    char szCRLDistPoints[512];
    char szAuthKeyId[100];
    char szAuthCertSerial[10];
    char szSubjectKeyId[100];
    char szPublicKey[4108];
    int nPublicKeyBits;
};
static_assert(offsetof(ASN_CERT_INFO, szIssuerDN) == 61);
static_assert(offsetof(ASN_CERT_INFO, szSignature) == 1277);
static_assert(offsetof(ASN_CERT_INFO, szPublicKey) == 5000);
static_assert(offsetof(ASN_CERT_INFO, nPublicKeyBits) == 9108);
static_assert(sizeof(ASN_CERT_INFO) == 9112);

enum {
    CSP_ERR_NO_WORK_BUFFER = 12007,
    ASN_CERT_ERR_INPUT = 18001,
    ASN_CERT_ERR_DECODE = 18002,
    // No real certificate comes near it; the decoder's time grows with the input.
    ASN_CERT_MAX_LENGTH = 64 * 1024,
};

// An encoded object identifier: its content octets.
struct ASN_OID {
    int length;
    const unsigned char *value;
};

// Decodes a DER certificate into *info. 0, -1 (null argument), 12007
// (no codec work buffer), 18001 or 18002. *info is written only on success.
int PXAPI_CSP_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert);
// As above with a caller's message buffer (at least 1024 bytes) that
// receives one diagnostic line on 18002.
int ASN_Cert_GetCertInfo(char *msg, const unsigned char *der, int length, ASN_CERT_INFO *info);

// 2 x count lowercase hex digits in a new PX_calloc block (PX_free), or null.
char *ASN_BytesToHex(const unsigned char *bytes, int count);
int ASN_OidEqual(const ASN_OID *a, const ASN_OID *b);
// Appends "[ERROR]::module(source:line)::function::value::message::0x%08X\n";
// 0, or 28006 for a line longer than 1024 characters (not appended).
int ASN_AppendError(char *msg, const char *module, const char *source, unsigned line,
                    const char *function, const char *value, const char *message, int code);
// A decoded time: a UTCTime keeps its two-digit year.
struct ASN_TIME {
    int year, month, day, hour, minute, second;
    int offsetMinutes;  // local offset written in the time; 0 for "Z"
    bool generalized;
};
// UTCTime or GeneralizedTime text as libtasn1 gives it to its fields; 0 or -1.
int ASN_ParseTime(const char *text, bool generalized, ASN_TIME *time);
// The validity times as local time texts (at least 20 bytes each): the UTC
// instant cut to the minute, notAfter at second 59; empty when the C library
// cannot represent the instant.
int ASN_FormatValidity(const ASN_TIME *notBefore, const ASN_TIME *notAfter, char *notBeforeText,
                       char *notAfterText);
extern char g_asnNotBefore[30];
extern char g_asnNotAfter[30];

// Copies text into a field of the given width, cut to fit, NUL-terminated.
void ASN_SetField(char *field, size_t width, const char *text);
// Appends text to a field of the given width, cut to fit.
void ASN_AppendField(char *field, size_t width, const char *text);
// Hex of as many whole octets as the field holds.
void ASN_SetHexField(char *field, size_t width, const unsigned char *bytes, size_t count);
#define ASN_SET(field, text) ASN_SetField((field), sizeof(field), (text))
#define ASN_APPEND(field, text) ASN_AppendField((field), sizeof(field), (text))
// INTEGER content octets as the record's decimal serial text ("" over 4 octets).
void ASN_SerialToText(const unsigned char *content, size_t length, char *field, size_t width);
