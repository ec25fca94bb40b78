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

// Decodes a DER certificate into *info. 0, -1 (null argument), 12007
// (no codec work buffer), 18001 or 18002. *info is written only on success.
int PXAPI_CSP_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert);
// The same inside the library, where an exception goes on to the caller's entry point.
int ASN_GetCertInfo(ASN_CERT_INFO *info, const PX_BIN *cert);
// As above with a caller's message buffer (at least 1024 bytes) that
// receives one diagnostic line on 18002.
int ASN_Cert_GetCertInfo(char *msg, const unsigned char *der, int length, ASN_CERT_INFO *info);
