// Storing certificates, RSA keys and the identity random value on the token.
#pragma once

#include <p11-kit/pkcs11.h>

#include "platform/hex.h"
#include "rudoz.h"

enum {
    HSM_SUBJECT_AREA = 200,
    HSM_PUBLIC_SUBJECT_AREA = 201,
    HSM_CERT_AREA = 3000,
    HSM_LABEL_AREA = 128,
};

// The value of CKA_LABEL of a random value: "R4VID=" and the first 20 key
// identifier bytes in hex, upper-case digits when upper, else lower-case.
// label: HSM_LABEL_AREA bytes; returns the length, 46.
int HSM_RandomLabel(const unsigned char *keyId, bool upper, char *label);

// The builders create one object each; created, when given, receives its
// handle (CK_INVALID_HANDLE unless the token made it). Subjects, identifiers and values larger
// than their areas (above, public keys HSM_PUBLIC_KEY_AREA, key identifiers
// HSM_KEY_ID_AREA) give HSM_ERR_NO_INPUT.
// PKCS#1 RSAPrivateKey DER. -1 when any of its nine INTEGERs does not read.
int HSM_PutPrivateKey(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                      const unsigned char *keyId, int keyIdLength, const unsigned char *key, int keyLength, int sign,
                      CK_OBJECT_HANDLE *created = nullptr);
// DER RSAPublicKey: its modulus and its public exponent are stored (a fixed
// 65537 would make another key of any other exponent). -1 when either does
// not read.
int HSM_PutPublicKey(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                     const unsigned char *keyId, int keyIdLength, const unsigned char *key, int keyLength, int sign,
                     CK_OBJECT_HANDLE *created = nullptr);
int HSM_PutCertificate(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                       const unsigned char *keyId, int keyIdLength, const unsigned char *cert, int certLength, int sign,
                       CK_OBJECT_HANDLE *created = nullptr);
// A private data object labelled with the first 20 bytes of keyId.
int HSM_PutRandom(CK_SESSION_HANDLE *session, const unsigned char *keyId, const unsigned char *data, int length,
                  CK_OBJECT_HANDLE *created = nullptr);

// The work of PutInfo once a session is known and value holds a block: the key
// identifiers from keyId (the same for both usages, up to HSM_KEY_ID_AREA
// octets, 20 of them stored) or, without one, from the directory entry dn; the
// subject from dn; then the builder of kind (1 to 7; any other stores nothing
// and gives 0). The public-key kinds take a certificate and store its key.
// HSM_ERR_NO_INPUT for a long identifier or key, -1 for a name not in the
// directory or that does not convert, the decoder's result for a certificate
// that does not decode, else the builder's result.
int HSM_PutInfo(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind);
// The same with keyId required (-1 without one) and stored at its own length;
// created, when given, receives the new object's handle.
int HSM_PutInfoFromSkid(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind,
                        CK_OBJECT_HANDLE *created = nullptr);
