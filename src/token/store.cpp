/*
 * Creates objects on the token: RSA keys, certificates and random values. HSM_PutInfo and
 * HSM_PutInfoFromSkid settle the key identifiers, then PutByKind encodes the name as a DER subject
 * and calls the builder for the kind. The builder checks its input, splits a key into its integers
 * and passes a template to Create, which makes the C_CreateObject call. The calls that start from
 * a name use the shared g_hSession, which has to be open by then, while the builders take their
 * session as a pointer.
 */
#include "token/store.h"

#include <array>
#include <cstring>
#include <span>

#include "cert/cert_info.h"
#include "cert/dn.h"
#include "der/der.h"
#include "platform/px_block.h"
#include "platform/secret_bin.h"
#include "reviv.h"
#include "token/cert_directory.h"
#include "token/keygen.h"
#include "token/object_search.h"
#include "token/state.h"
#include "token/templates.h"

namespace {

constexpr char kRandomPrefix[] = "R4VID=";

// Reads SEQUENCE { INTEGER... } from der: the magnitude of each INTEGER into the
// next of parts, or skipped where parts has no record (the version, say).
// Secret records, as most integers of a private key are. -1 when the sequence
// does not read.
int ReadIntegers(const unsigned char *der, int length, std::span<HSM_SecretBin *const> parts) {
    const PX_BIN in = {length, const_cast<unsigned char *>(der)};
    DER_CTX ctx;
    // The first failure sticks in ok and skips the remaining reads, yet control still reaches
    // DER_FreeReader, so the reader is released on failure too.
    bool ok = DER_InitReader(&ctx, &in) == 0;
    ok = ok && DER_EnterConstructed(&ctx, nullptr, 0x30) == 0;
    for (HSM_SecretBin *part : parts) {
        DER_ITEM item = {0, nullptr};
        ok = ok && DER_GetItem(&ctx, &item, 0x02) == 0;
        // A null place still consumes its INTEGER, which keeps the later ones in step with their
        // records.
        ok = ok && (part == nullptr || part->Copy(item.data, static_cast<int>(item.length)));
    }
    ok = ok && DER_LeaveConstructed(&ctx, nullptr) == 0;
    DER_FreeReader(&ctx);
    return ok ? 0 : -1;
}

// A length of 0 passes if the pointer is not null. Negative lengths have to stop here, because the
// builders cast to size_t afterwards, where -1 would become a huge size.
bool Fits(const unsigned char *p, int length, int area) { return p != nullptr && length >= 0 && length <= area; }

// The CK_RV of creating the object of tmpl; -1 for a template that did not fit.
// created, when given, receives the handle of the object the token made.
int Create(CK_SESSION_HANDLE *session, HSM_Template tmpl, CK_OBJECT_HANDLE *created) {
    // Cleared before the first return, so that a stale handle is not taken for a new object after
    // a failure.
    if (created != nullptr) *created = CK_INVALID_HANDLE;
    if (!tmpl.ok()) return -1;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    const CK_RV rv = p_CKFunctionList->C_CreateObject(*session, tmpl.data(), tmpl.size(), &object);
    if (rv == CKR_OK && created != nullptr) *created = object;
    return static_cast<int>(rv);
}

// An empty record counts as not given: HSM_PutInfo then turns to the directory, and
// HSM_PutInfoFromSkid gives -1.
bool Given(const PX_BIN *bin) { return bin != nullptr && bin->data != nullptr && bin->length > 0; }

// The work after the key identifiers are known: subject, then the kind's builder.
// signId and kmId: HSM_KEY_ID_AREA bytes; idLength bytes of them go into CKA_ID.
int PutByKind(const char *dn, const unsigned char *signId, const unsigned char *kmId, int idLength, const PX_BIN *value,
              unsigned int kind, CK_OBJECT_HANDLE *created) {
    // The subject or the certificate can fail before Create is reached, so the handle is cleared
    // here as well.
    if (created != nullptr) *created = CK_INVALID_HANDLE;
    HSM_PxBin subject;
    // The name is encoded before the kind is looked at, so one that does not encode fails a random
    // value too, although that object has no subject.
    if (ASN_DnToDer(subject.out(), dn) != 0) return -1;
    const unsigned char *subj = subject.data();
    const int subjLength = subject.length();
    switch (kind) {
        case HSM_OBJ_SIGN_PRIVATE_KEY:
        case HSM_OBJ_KM_PRIVATE_KEY: {
            const bool sign = kind == HSM_OBJ_SIGN_PRIVATE_KEY;
            return HSM_PutPrivateKey(&g_hSession, subj, subjLength, sign ? signId : kmId, idLength, value->data,
                                     value->length, sign, created);
        }
        case HSM_OBJ_SIGN_PUBLIC_KEY:
        case HSM_OBJ_KM_PUBLIC_KEY: {
            const bool sign = kind == HSM_OBJ_SIGN_PUBLIC_KEY;
            auto info = HSM_PxBlock<ASN_CERT_INFO>(static_cast<ASN_CERT_INFO *>(PX_calloc(1, sizeof(ASN_CERT_INFO))));
            if (!info) return -1;
            // For a public key, value holds a certificate, and the key is taken out of it as hex
            // text.
            const int rc = ASN_GetCertInfo(info.get(), value);
            if (rc != 0) return rc;
            // A key that does not fit the area is refused, not cut.
            if ((strnlen(info->szPublicKey, sizeof info->szPublicKey) + 1) / 2 > HSM_PUBLIC_KEY_AREA)
                return HSM_ERR_NO_INPUT;
            // The length test above counts two hex digits to a byte and rounds up, so 5 digits
            // count as 3 bytes.
            std::array<unsigned char, HSM_PUBLIC_KEY_AREA> key{};
            int keyLength = 0;
            HSM_HexToBin(info->szPublicKey, key.data(), &keyLength);
            return HSM_PutPublicKey(&g_hSession, subj, subjLength, sign ? signId : kmId, idLength, key.data(),
                                    keyLength, sign, created);
        }
        case HSM_OBJ_SIGN_CERT:
        case HSM_OBJ_KM_CERT: {
            const bool sign = kind == HSM_OBJ_SIGN_CERT;
            return HSM_PutCertificate(&g_hSession, subj, subjLength, sign ? signId : kmId, idLength, value->data,
                                      value->length, sign, created);
        }
        // The label is built from the signing identifier; kmId, idLength and the subject play no
        // part for this kind.
        case HSM_OBJ_RANDOM: return HSM_PutRandom(&g_hSession, signId, value->data, value->length, created);
        default: return 0;
    }
}

}  // namespace

// Builds the label that ties a random value to its key pair. It reads 20 bytes of keyId whatever
// length the identifier was given with, and label must have HSM_LABEL_AREA bytes.
int HSM_RandomLabel(const unsigned char *keyId, bool upper, char *label) {
    std::memset(label, 0, HSM_LABEL_AREA);
    // The prefix goes in without its terminating zero, so the digits follow it directly.
    std::memcpy(label, kRandomPrefix, sizeof kRandomPrefix - 1);
    char *digits = label + sizeof kRandomPrefix - 1;
    if (upper)
        HSM_BinToHexUpper(keyId, HSM_KEY_ID_LENGTH, digits);
    else
        HSM_BinToHexLower(keyId, HSM_KEY_ID_LENGTH, digits);
    // 6 characters of prefix and 2 * 20 hex digits make 46, without a terminator.
    return static_cast<int>(sizeof kRandomPrefix - 1 + 2 * HSM_KEY_ID_LENGTH);
}

int HSM_PutPrivateKey(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                      const unsigned char *keyId, int keyIdLength, const unsigned char *key, int keyLength, int sign,
                      CK_OBJECT_HANDLE *created) {
    // The key has no upper limit here, unlike the subject and the identifier: its integers go into
    // records of their own and not into a fixed area.
    if (!Fits(subject, subjectLength, HSM_SUBJECT_AREA) || !Fits(keyId, keyIdLength, HSM_KEY_ID_AREA) ||
        key == nullptr || keyLength < 0)
        return HSM_ERR_NO_INPUT;
    // version, then modulus, publicExponent, privateExponent, prime1, prime2,
    // exponent1, exponent2, coefficient
    HSM_SecretBin parts[8];
    // Nine places for eight records: the null skips the version, so the modulus lands in parts[0]
    // and the coefficient in parts[7]. The template builder receives parts in this order.
    HSM_SecretBin *const into[] = {nullptr,   &parts[0], &parts[1], &parts[2], &parts[3],
                                   &parts[4], &parts[5], &parts[6], &parts[7]};
    if (ReadIntegers(key, keyLength, into) != 0) return -1;
    return Create(session,
                  HSM_PrivateKeyObject({subject, static_cast<size_t>(subjectLength)},
                                       {keyId, static_cast<size_t>(keyIdLength)}, sign != 0, parts),
                  created);
}

int HSM_PutPublicKey(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                     const unsigned char *keyId, int keyIdLength, const unsigned char *key, int keyLength, int sign,
                     CK_OBJECT_HANDLE *created) {
    // The subject has its own limit here, HSM_PUBLIC_SUBJECT_AREA, where private keys and
    // certificates use HSM_SUBJECT_AREA.
    if (!Fits(subject, subjectLength, HSM_PUBLIC_SUBJECT_AREA) || !Fits(keyId, keyIdLength, HSM_KEY_ID_AREA) ||
        !Fits(key, keyLength, HSM_PUBLIC_KEY_AREA))
        return HSM_ERR_NO_INPUT;
    HSM_SecretBin modulus, exponent;
    // An RSA public key is a SEQUENCE of modulus and exponent with no version in front, so no
    // place is skipped.
    HSM_SecretBin *const into[] = {&modulus, &exponent};
    if (ReadIntegers(key, keyLength, into) != 0 || exponent.length() <= 0) return -1;
    // Both integers are moved into the template, so neither record may be read after this call.
    return Create(
        session,
        HSM_PublicKeyObject({subject, static_cast<size_t>(subjectLength)}, {keyId, static_cast<size_t>(keyIdLength)},
                            sign != 0, std::move(modulus), std::move(exponent)),
        created);
}

// The unnamed parameter takes the sign flag that PutByKind passes. It has no effect: signing and
// key-management certificates get the same template and differ only in the values put into it.
int HSM_PutCertificate(CK_SESSION_HANDLE *session, const unsigned char *subject, int subjectLength,
                       const unsigned char *keyId, int keyIdLength, const unsigned char *cert, int certLength, int,
                       CK_OBJECT_HANDLE *created) {
    if (!Fits(subject, subjectLength, HSM_SUBJECT_AREA) || !Fits(keyId, keyIdLength, HSM_KEY_ID_AREA) ||
        !Fits(cert, certLength, HSM_CERT_AREA))
        return HSM_ERR_NO_INPUT;
    return Create(
        session,
        HSM_CertificateObject({subject, static_cast<size_t>(subjectLength)}, {keyId, static_cast<size_t>(keyIdLength)},
                              {cert, static_cast<size_t>(certLength)}),
        created);
}

int HSM_PutRandom(CK_SESSION_HANDLE *session, const unsigned char *keyId, const unsigned char *data, int length,
                  CK_OBJECT_HANDLE *created) {
    if (data == nullptr || keyId == nullptr || length < 0) return HSM_ERR_NO_INPUT;
    char label[HSM_LABEL_AREA];
    // The label is written in upper case, which HSM_ReadRandom tries second, after the lower-case
    // one.
    const int labelLength = HSM_RandomLabel(keyId, true, label);
    // The copy comes from the buffer services, which refuse a size they cannot give.
    HSM_SecretBin value;
    // One byte more than the value, so that an empty value still asks for a block: length 0
    // allocates 1, length 32 allocates 33.
    if (!value.Allocate(static_cast<size_t>(length) + 1)) return -1;
    std::memcpy(value.data(), data, length);
    // Sets the length back to that of the value, leaving the spare byte out of the object.
    value.SetLength(length);
    return Create(session, HSM_RandomObject({label, static_cast<size_t>(labelLength)}, std::move(value)), created);
}

// An identifier given by the caller serves as both signing and key-management identifier. Without
// one, the directory entry dn supplies the two separately. No handle is reported back.
int HSM_PutInfo(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind) {
    unsigned char signId[HSM_KEY_ID_AREA] = {};
    unsigned char kmId[HSM_KEY_ID_AREA] = {};
    if (Given(keyId)) {
        if (keyId->length > HSM_KEY_ID_AREA) return HSM_ERR_NO_INPUT;
        std::memcpy(signId, keyId->data, keyId->length);
        std::memcpy(kmId, keyId->data, keyId->length);
    } else if (HSM_FindSkidByDn(dn, signId, kmId) != 0) {
        return -1;
    }
    // CKA_ID gets 20 bytes on this path, whatever length was given: an identifier of 8 bytes is
    // followed by 12 zeros from the cleared arrays.
    return PutByKind(dn, signId, kmId, HSM_KEY_ID_LENGTH, value, kind, nullptr);
}

// Here the identifier is required and the directory is not searched; dn only supplies the subject.
int HSM_PutInfoFromSkid(const char *dn, const PX_BIN *keyId, const PX_BIN *value, unsigned int kind,
                        CK_OBJECT_HANDLE *created) {
    if (created != nullptr) *created = CK_INVALID_HANDLE;
    if (!Given(keyId)) return -1;
    if (keyId->length > HSM_KEY_ID_AREA) return HSM_ERR_NO_INPUT;
    // The zeros behind a short identifier matter for a random value, whose label reads 20 bytes
    // regardless of the length.
    unsigned char id[HSM_KEY_ID_AREA] = {};
    std::memcpy(id, keyId->data, keyId->length);
    // The caller's length is kept, so an identifier of 8 bytes gives a CKA_ID of 8 bytes for keys
    // and certificates.
    return PutByKind(dn, id, id, keyId->length, value, kind, created);
}
