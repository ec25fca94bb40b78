#include "token/store.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cert/cert_info.h"
#include "api/state.h"
#include "cert/dn.h"
#include "der/der.h"
#include "reviv.h"
#include "token/cert_directory.h"
#include "token/object_search.h"
#include "platform/px_block.h"

namespace {

constexpr char kRandomPrefix[] = "R4VID=";
constexpr unsigned char kPublicExponent[] = {0x01, 0x00, 0x01};

// A PX_BIN that gives its block back when it goes out of scope.
struct OwnedBin {
    PX_BIN bin = {0, nullptr};
    OwnedBin() = default;
    OwnedBin(const OwnedBin &) = delete;
    OwnedBin &operator=(const OwnedBin &) = delete;
    ~OwnedBin() { PXAPI_BIN_Reset(&bin); }
};

// A reader over der that is freed whatever happens.
struct Reader {
    DER_CTX ctx;
    bool ok;
    Reader(const unsigned char *der, int length) {
        const PX_BIN in = {length, const_cast<unsigned char *>(der)};
        ok = DER_InitReader(&ctx, &in) == 0;
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { DER_FreeReader(&ctx); }
    // The next INTEGER's magnitude copied into out.
    bool Integer(PX_BIN *out) {
        DER_ITEM item = {0, nullptr};
        ok = ok && DER_GetItem(&ctx, &item, 0x02) == 0;
        ok = ok && (out == nullptr || PXAPI_BIN_Set(out, item.data, static_cast<int>(item.length)) == 0);
        return ok;
    }
};

bool Fits(const unsigned char *p, int length, int area) { return p != nullptr && length >= 0 && length <= area; }

CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, void *value, CK_ULONG length) { return {type, value, length}; }
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, PX_BIN &bin) {
    return {type, bin.data, static_cast<CK_ULONG>(bin.length)};
}

int Create(CK_SESSION_HANDLE *session, CK_ATTRIBUTE *tmpl, CK_ULONG count) {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    return static_cast<int>(p_CKFunctionList->C_CreateObject(*session, tmpl, count, &object));
}

bool SessionReady() { return g_hSession != 0 && p_CKFunctionList != nullptr; }

bool Given(const PX_BIN *bin) { return bin != nullptr && bin->data != nullptr && bin->length > 0; }

// The work after the key identifiers are known: subject, then the kind's builder.
// signId and kmId: HSM_KEY_ID_AREA bytes; idLength bytes of them go into CKA_ID.
int PutByKind(const char *dn, const unsigned char *signId, const unsigned char *kmId, int idLength,
              const PX_BIN *value, unsigned int kind) {
    OwnedBin subject;
    if (PXAPI_CSP_DnToDer(&subject.bin, dn) != 0) return -1;
    const unsigned char *subj = subject.bin.data;
    const int subjLength = subject.bin.length;
    switch (kind) {
        case HSM_OBJ_SIGN_PRIVATE_KEY:
        case HSM_OBJ_KM_PRIVATE_KEY: {
            const bool sign = kind == HSM_OBJ_SIGN_PRIVATE_KEY;
            return HSM_PutPrivateKey(&g_hSession, subj, subjLength, sign ? signId : kmId, idLength, value->data,
                                     value->length, sign);
        }
        case HSM_OBJ_SIGN_PUBLIC_KEY:
        case HSM_OBJ_KM_PUBLIC_KEY: {
            const bool sign = kind == HSM_OBJ_SIGN_PUBLIC_KEY;
            auto info = HSM_PxBlock<ASN_CERT_INFO>(static_cast<ASN_CERT_INFO *>(PX_calloc(1, sizeof(ASN_CERT_INFO))));
            if (!info) return -1;
            const int rc = PXAPI_CSP_GetCertInfo(info.get(), value);
            if (rc != 0) return rc;
            // A key that does not fit the area is refused, not cut.
            if ((strnlen(info->szPublicKey, sizeof info->szPublicKey) + 1) / 2 > HSM_PUBLIC_KEY_DER_AREA)
                return HSM_ERR_NO_INPUT;
            std::array<unsigned char, HSM_PUBLIC_KEY_DER_AREA> key{};
            int keyLength = 0;
            HSM_HexToBin(info->szPublicKey, key.data(), &keyLength);
            return HSM_PutPublicKey(&g_hSession, subj, subjLength, sign ? signId : kmId, idLength, key.data(),
                                    keyLength, sign);
        }
        case HSM_OBJ_SIGN_CERT:
        case HSM_OBJ_KM_CERT: {
            const bool sign = kind == HSM_OBJ_SIGN_CERT;
            return HSM_PutCertificate(&g_hSession, subj, subjLength, sign ? signId : kmId, idLength, value->data,
                                      value->length, sign);
        }
        case HSM_OBJ_RANDOM:
            return HSM_PutRandom(&g_hSession, signId, value->data, value->length);
        default:
            return 0;
    }
}

}  // namespace

int HSM_RandomLabel(const unsigned char *keyId, bool upper, char *label) {
    std::memset(label, 0, HSM_LABEL_AREA);
    std::memcpy(label, kRandomPrefix, sizeof kRandomPrefix - 1);
    char *digits = label + sizeof kRandomPrefix - 1;
    if (upper) HSM_BinToHexUpper(keyId, HSM_KEY_ID_LENGTH, digits);
    else HSM_BinToHexLower(keyId, HSM_KEY_ID_LENGTH, digits);
    return static_cast<int>(sizeof kRandomPrefix - 1 + 2 * HSM_KEY_ID_LENGTH);
}

int HSM_PutPrivateKey(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                      const unsigned char *keyId, int keyIdLength, const unsigned char *key, int keyLength, int sign) {
    if (!Fits(subject, subjectLength, HSM_SUBJECT_AREA) || !Fits(keyId, keyIdLength, HSM_KEY_ID_AREA) ||
        key == nullptr || keyLength < 0)
        return HSM_ERR_NO_INPUT;
    unsigned char subjectArea[HSM_SUBJECT_AREA] = {};
    unsigned char idArea[HSM_KEY_ID_AREA] = {};
    std::memcpy(subjectArea, subject, subjectLength);
    std::memcpy(idArea, keyId, keyIdLength);

    // modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient
    OwnedBin parts[8];
    {
        Reader reader(key, keyLength);
        reader.ok = reader.ok && DER_EnterConstructed(&reader.ctx, nullptr, 0x30) == 0;
        reader.Integer(nullptr);  // version
        for (OwnedBin &part : parts) reader.Integer(&part.bin);
        reader.ok = reader.ok && DER_LeaveConstructed(&reader.ctx, nullptr) == 0;
        if (!reader.ok) return -1;
    }

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL signing = sign ? CK_TRUE : CK_FALSE;
    CK_BBOOL management = sign ? CK_FALSE : CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        Attr(CKA_CLASS, &keyClass, sizeof keyClass),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attr(CKA_TOKEN, &yes, 1),
        Attr(CKA_SUBJECT, subjectArea, static_cast<CK_ULONG>(subjectLength)),
        Attr(CKA_ID, idArea, static_cast<CK_ULONG>(keyIdLength)),
        Attr(CKA_SENSITIVE, &yes, 1),
        Attr(CKA_SIGN, &signing, 1),
        Attr(CKA_UNWRAP, &management, 1),
        Attr(CKA_DECRYPT, &management, 1),
        Attr(CKA_PRIVATE, &yes, 1),
        Attr(CKA_MODULUS, parts[0].bin),
        Attr(CKA_PUBLIC_EXPONENT, parts[1].bin),
        Attr(CKA_PRIVATE_EXPONENT, parts[2].bin),
        Attr(CKA_PRIME_1, parts[3].bin),
        Attr(CKA_PRIME_2, parts[4].bin),
        Attr(CKA_EXPONENT_1, parts[5].bin),
        Attr(CKA_EXPONENT_2, parts[6].bin),
        Attr(CKA_COEFFICIENT, parts[7].bin),
    };
    return Create(session, tmpl, std::size(tmpl));
}

int HSM_PutPublicKey(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                     const unsigned char *keyId, int keyIdLength, const unsigned char *key, int keyLength, int sign) {
    if (!Fits(subject, subjectLength, HSM_PUBLIC_SUBJECT_AREA) || !Fits(keyId, keyIdLength, HSM_KEY_ID_AREA) ||
        !Fits(key, keyLength, HSM_PUBLIC_KEY_DER_AREA))
        return HSM_ERR_NO_INPUT;
    unsigned char subjectArea[HSM_PUBLIC_SUBJECT_AREA] = {};
    unsigned char idArea[HSM_KEY_ID_AREA] = {};
    std::memcpy(subjectArea, subject, subjectLength);
    std::memcpy(idArea, keyId, keyIdLength);

    OwnedBin modulus;
    {
        Reader reader(key, keyLength);
        reader.ok = reader.ok && DER_EnterConstructed(&reader.ctx, nullptr, 0x30) == 0;
        reader.Integer(&modulus.bin);
        reader.ok = reader.ok && DER_LeaveConstructed(&reader.ctx, nullptr) == 0;
        if (!reader.ok) return -1;
    }

    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_BBOOL signing = sign ? CK_TRUE : CK_FALSE;
    CK_BBOOL management = sign ? CK_FALSE : CK_TRUE;
    unsigned char exponent[sizeof kPublicExponent];
    std::memcpy(exponent, kPublicExponent, sizeof exponent);
    CK_ATTRIBUTE tmpl[] = {
        Attr(CKA_CLASS, &keyClass, sizeof keyClass),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attr(CKA_TOKEN, &yes, 1),
        Attr(CKA_SUBJECT, subjectArea, static_cast<CK_ULONG>(subjectLength)),
        Attr(CKA_ID, idArea, static_cast<CK_ULONG>(keyIdLength)),
        Attr(CKA_WRAP, &management, 1),
        Attr(CKA_ENCRYPT, &management, 1),
        Attr(CKA_MODULUS, modulus.bin),
        Attr(CKA_VERIFY, &signing, 1),
        Attr(CKA_PRIVATE, &no, 1),
        Attr(CKA_PUBLIC_EXPONENT, exponent, sizeof exponent),
    };
    return Create(session, tmpl, std::size(tmpl));
}

int HSM_PutCertificate(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                       const unsigned char *keyId, int keyIdLength, const unsigned char *cert, int certLength, int) {
    if (!Fits(subject, subjectLength, HSM_SUBJECT_AREA) || !Fits(keyId, keyIdLength, HSM_KEY_ID_AREA) ||
        !Fits(cert, certLength, HSM_CERT_AREA))
        return HSM_ERR_NO_INPUT;
    unsigned char subjectArea[HSM_SUBJECT_AREA] = {};
    unsigned char idArea[HSM_KEY_ID_AREA] = {};
    unsigned char certArea[HSM_CERT_AREA] = {};
    std::memcpy(subjectArea, subject, subjectLength);
    std::memcpy(idArea, keyId, keyIdLength);
    std::memcpy(certArea, cert, certLength);

    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE tmpl[] = {
        Attr(CKA_CLASS, &certClass, sizeof certClass),
        Attr(CKA_CERTIFICATE_TYPE, &certType, sizeof certType),
        Attr(CKA_TOKEN, &yes, 1),
        Attr(CKA_SUBJECT, subjectArea, static_cast<CK_ULONG>(subjectLength)),
        Attr(CKA_ID, idArea, static_cast<CK_ULONG>(keyIdLength)),
        Attr(CKA_PRIVATE, &no, 1),
        Attr(CKA_VALUE, certArea, static_cast<CK_ULONG>(certLength)),
    };
    return Create(session, tmpl, std::size(tmpl));
}

int HSM_PutRandom(CK_SESSION_HANDLE *session, const unsigned char *keyId, const unsigned char *data, int length) {
    if (data == nullptr || keyId == nullptr || length < 0) return HSM_ERR_NO_INPUT;
    char label[HSM_LABEL_AREA];
    const int labelLength = HSM_RandomLabel(keyId, true, label);
    auto copy = HSM_PxBlock<unsigned char>(static_cast<unsigned char *>(PX_calloc(1, static_cast<size_t>(length) + 1)));
    if (!copy) return -1;
    std::memcpy(copy.get(), data, length);

    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        Attr(CKA_CLASS, &dataClass, sizeof dataClass),
        Attr(CKA_TOKEN, &yes, 1),
        Attr(CKA_PRIVATE, &yes, 1),
        Attr(CKA_LABEL, label, static_cast<CK_ULONG>(labelLength)),
        Attr(CKA_VALUE, copy.get(), static_cast<CK_ULONG>(length)),
    };
    return Create(session, tmpl, std::size(tmpl));
}

extern "C" {

int PXAPI_CALL PXAPI_HSM_PutInfo(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind) {
    if (!SessionReady()) return -1;
    if (value == nullptr || value->data == nullptr) return HSM_ERR_NO_INPUT;
    unsigned char signId[HSM_KEY_ID_AREA] = {};
    unsigned char kmId[HSM_KEY_ID_AREA] = {};
    if (Given(keyId)) {
        if (keyId->length > HSM_KEY_ID_AREA) return HSM_ERR_NO_INPUT;
        std::memcpy(signId, keyId->data, keyId->length);
        std::memcpy(kmId, keyId->data, keyId->length);
    } else if (HSM_FindSkidByDn(dn, signId, kmId) != 0) {
        return -1;
    }
    return PutByKind(dn, signId, kmId, HSM_KEY_ID_LENGTH, value, kind);
}

int PXAPI_CALL PXAPI_HSM_PutInfoFromSKID(const char *dn, const PX_BIN *keyId, const PX_BIN *value,
                                         unsigned int kind) {
    if (!SessionReady()) return -1;
    if (value == nullptr || value->data == nullptr) return HSM_ERR_NO_INPUT;
    if (!Given(keyId)) return -1;
    if (keyId->length > HSM_KEY_ID_AREA) return HSM_ERR_NO_INPUT;
    unsigned char id[HSM_KEY_ID_AREA] = {};
    std::memcpy(id, keyId->data, keyId->length);
    return PutByKind(dn, id, id, keyId->length, value, kind);
}

}  // extern "C"
