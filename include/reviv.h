/* REVIV: certificates and RSA key pairs of a PKI toolkit on a PKCS#11 token.
 *
 * One token driver and one session per process; every export works on that
 * session. Calls from several threads are served one at a time, each with
 * the result it would have alone. Blocks handed back in PX_BIN
 * records belong to the caller, who releases them with PXAPI_BIN_Reset
 * (librudoz). */
#ifndef REVIV_H
#define REVIV_H

#include "rudoz.h"

#if defined(_WIN32) && !defined(_WIN64)
#define PXAPI_CALL __stdcall
#else
#define PXAPI_CALL
#endif

#if defined(_WIN32) && defined(REVIV_BUILDING)
/* REVIV.dll names its exports in its .def file; code linked with the
 * library's objects calls them directly. */
#define PXAPI_EXPORT
#elif defined(_WIN32)
#define PXAPI_EXPORT __declspec(dllimport)
#elif defined(__GNUC__)
#define PXAPI_EXPORT __attribute__((visibility("default")))
#else
#define PXAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. 0 is success; -1 is a refusal at library level (no session,
 * a name not in the directory, a cancelled dialog, bad arguments); positive
 * values below these are a PKCS#11 CK_RV of the token driver, passed on. */
#define HSM_OK 0
#define HSM_FAIL (-1)
/* HSM_ERR_NO_INPUT also refuses a caller's value larger than the library
 * stores: a subject DER over 200 octets (201 for public keys), a certificate
 * over 3000, a public key over 1024, a key identifier over 21 octets. Such
 * values are never cut. A value on the token larger than GetData's
 * 4096-octet block is refused with -1. */
#define HSM_ERR_NO_INPUT 32001         /* a required input is missing or too large */
#define HSM_ERR_LOAD_MODULE 32002      /* the driver file failed to load */
#define HSM_ERR_NO_TOKEN 32003         /* no slot with an initialised token */
#define HSM_ERR_TOO_MANY_OBJECTS 32004 /* an object search filled its 20 places */

/* Object kinds of PutInfo, DeleteHSMInfo and DeleteHSMInfoFromSKID. */
#define HSM_OBJ_SIGN_PRIVATE_KEY 1
#define HSM_OBJ_SIGN_PUBLIC_KEY 2
#define HSM_OBJ_SIGN_CERT 3
#define HSM_OBJ_KM_PRIVATE_KEY 4
#define HSM_OBJ_KM_PUBLIC_KEY 5
#define HSM_OBJ_KM_CERT 6
#define HSM_OBJ_RANDOM 7
#define HSM_OBJ_ALL 8

/* The size of the block GetData hands out, whatever the value's length. */
#define HSM_DATA_BLOCK 4096

#define HSM_DN_MAX_ITEMS 20

/* Signature algorithms of a listed certificate (HSM_DN_ITEM's signAlg); any
 * other algorithm is -1. */
#define HSM_SIGN_ALG_SHA1_RSA 0x50000   /* sha1WithRSAEncryption */
#define HSM_SIGN_ALG_SHA256_RSA 0x50001 /* sha256WithRSAEncryption */
#define HSM_SIGN_ALG_SHA384_RSA 0x50002 /* sha384WithRSAEncryption */
#define HSM_SIGN_ALG_SHA512_RSA 0x50003 /* sha512WithRSAEncryption */

/* One certificate of the token, as GetDnList lists it. Texts are
 * NUL-terminated, in the Korean code page (EUC-KR). 560 bytes. */
typedef struct HSM_DN_ITEM {
    char name[301]; /* display name: subject text, '-', item number */
    char reserved1[11];
    char notBefore[21]; /* local time, "YYYY-MM-DD hh:mm:ss" */
    char notAfter[21];
    char keyState[129]; /* "exist" */
    char policyOid[53]; /* policy identifiers, dotted, joined by ',' */
    int reserved2;
    int kind; /* 10 */
    unsigned char reserved3[9];
    int signAlg; /* HSM_SIGN_ALG_SHA1_RSA .. HSM_SIGN_ALG_SHA512_RSA, or -1 */
} HSM_DN_ITEM;

typedef struct HSM_DN_LIST {
    int count;
    HSM_DN_ITEM items[HSM_DN_MAX_ITEMS];
} HSM_DN_LIST;

/* The records that cross the exports, on the three targets: Linux x86-64
 * (LP64), 32-bit Windows (ILP32) and 64-bit Windows (LLP64, where long stays
 * 4 bytes). Only PX_BIN holds a pointer, so only it changes size.
 *
 *                      Linux x86-64   Windows x86   Windows x64
 *   PX_BIN                   16             8            16
 *     length                  0             0             0
 *     data                    8             4             8
 *   HSM_DN_ITEM             560           560           560   (offsets below)
 *   HSM_DN_LIST           11204         11204         11204   (items at 4)
 *   GetSpaceInfo's
 *     unsigned long           8             4             4
 *
 * The library's certificate information record (9112 bytes) holds no
 * pointer either and has one layout everywhere. Cryptoki's own records keep
 * 1-byte packing on both Windows targets, with a 4-byte CK_ULONG and 8-byte
 * pointers on x64: CK_ATTRIBUTE and CK_MECHANISM are 12 bytes on x86 and
 * 16 on x64. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define REVIV_LAYOUT_CHECK(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define REVIV_LAYOUT_CHECK(c, m) _Static_assert(c, m)
#else
#define REVIV_LAYOUT_CHECK(c, m)
#endif
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, reserved1) == 301, "reserved1");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, notBefore) == 312, "notBefore");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, notAfter) == 333, "notAfter");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, keyState) == 354, "keyState");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, policyOid) == 483, "policyOid");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, reserved2) == 536, "reserved2");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, kind) == 540, "kind");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, reserved3) == 544, "reserved3");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_ITEM, signAlg) == 556, "signAlg");
REVIV_LAYOUT_CHECK(sizeof(HSM_DN_ITEM) == 560, "HSM_DN_ITEM size");
REVIV_LAYOUT_CHECK(offsetof(HSM_DN_LIST, items) == 4, "items");
REVIV_LAYOUT_CHECK(sizeof(HSM_DN_LIST) == 11204, "HSM_DN_LIST size");
#if defined(_WIN64)
REVIV_LAYOUT_CHECK(sizeof(PX_BIN) == 16 && offsetof(PX_BIN, data) == 8, "PX_BIN of 64-bit Windows callers");
REVIV_LAYOUT_CHECK(sizeof(unsigned long) == 4, "LLP64");
#elif defined(_WIN32)
REVIV_LAYOUT_CHECK(sizeof(PX_BIN) == 8 && offsetof(PX_BIN, data) == 4, "PX_BIN of 32-bit callers");
REVIV_LAYOUT_CHECK(sizeof(unsigned long) == 4, "ILP32");
#elif defined(__x86_64__)
REVIV_LAYOUT_CHECK(sizeof(PX_BIN) == 16 && offsetof(PX_BIN, data) == 8, "PX_BIN of 64-bit Linux callers");
REVIV_LAYOUT_CHECK(sizeof(unsigned long) == 8, "LP64");
#endif
REVIV_LAYOUT_CHECK(offsetof(PX_BIN, length) == 0, "PX_BIN length");

/* Driver choice. */
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_Init(void);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_Check(char *path, void *reserved); /* path: 256 bytes */
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_IsSelectedBioHSM(void);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_InitBioHSM(void);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_LoadHSM(const char *path);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_UnloadHSM(void);

/* Session. A null or empty PIN asks the user in the password dialog. */
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_Open(void);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_Close(void);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_Login(const char *pin);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_Logout(void);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_GetSpaceInfo(unsigned long *totalPrivate, unsigned long *freePrivate,
                                                   unsigned long *totalPublic, unsigned long *freePublic);

/* Certificates, keys and the identity random value. */
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_GetDnList(HSM_DN_LIST *list);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_GenKeyPair(int bits, int sign, PX_BIN *keyId, PX_BIN *publicKey);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_SetKeyUse(const unsigned char *keyId, int sign);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_ComputeSign(const char *dn, const PX_BIN *data, PX_BIN *signature);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_VerifySign(const char *dn, const PX_BIN *data, const PX_BIN *signature);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_PutInfo(const char *dn, const PX_BIN *keyId, const PX_BIN *value,
                                              unsigned int kind);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_PutInfoFromSKID(const char *dn, const PX_BIN *keyId, const PX_BIN *value,
                                                      unsigned int kind);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_DeleteHSMInfo(const char *dn, int kind);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_DeleteHSMInfoFromSKID(const unsigned char *keyId, int keyIdLength, int kind);
PXAPI_EXPORT int PXAPI_CALL PXAPI_HSM_GetData(const char *dn, const char *what, PX_BIN *value);

#ifdef __cplusplus
}
#endif

#endif
