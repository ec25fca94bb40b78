/*
 * Finds, reads and deletes the certificates, RSA keys and random values stored under a key
 * identifier. Callers with a directory name first have it resolved to a signing and a
 * key-management identifier, then take the same path as callers with an identifier. Each deletion
 * ends in DeleteKind, which adds to g_deleteCounts; HSM_DeleteByName and HSM_DeleteById clear
 * those counts once, so they cover all kinds of one request. These two and HSM_GetData work on
 * g_hSession, the others on the session passed in.
 */
#include "token/read_delete.h"

#include <cstring>

#include "reviv.h"
#include "token/attribute_read.h"
#include "token/cert_directory.h"
#include "token/noted_calls.h"
#include "token/object_search.h"
#include "token/state.h"
#include "token/store.h"
#include "token/templates.h"

namespace {

struct Found {
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
    CK_ULONG count = 0;
};

// The template is taken by value because PXCK_HSM_FindObject wants a modifiable reference, to
// which the temporaries of the template builders cannot bind.
int Find(CK_SESSION_HANDLE session, HSM_Template tmpl, Found *found) {
    return PXCK_HSM_FindObject(session, tmpl, found->handles, &found->count);
}

// The search templates the objects were stored with; keyId: 20 bytes.
int FindCertificates(CK_SESSION_HANDLE session, const unsigned char *keyId, Found *found) {
    return Find(session, HSM_CertificateSearch(keyId), found);
}

int FindRandom(CK_SESSION_HANDLE session, const unsigned char *keyId, bool upper, Found *found) {
    char label[HSM_LABEL_AREA];
    const int labelLength = HSM_RandomLabel(keyId, upper, label);
    return Find(session, HSM_RandomSearch({label, static_cast<size_t>(labelLength)}), found);
}

// Lower-case label first, then the upper-case form that storing writes.
int FindRandomEitherLabel(CK_SESSION_HANDLE session, const unsigned char *keyId, Found *found) {
    // A failed lower-case search counts like an empty one: its result is dropped and the
    // upper-case search alone decides. When the lower-case label finds something, the upper-case
    // one is not looked for. *found is reset in between so that nothing of the first search
    // remains.
    if (FindRandom(session, keyId, false, found) == 0 && found->count > 0) return 0;
    *found = Found{};
    return FindRandom(session, keyId, true, found);
}

int FindPrivateKeys(CK_SESSION_HANDLE session, const unsigned char *keyId, bool sign, Found *found) {
    return HSM_FindKeys(session, HSM_PrivateKeySearch(keyId, sign), CKO_PRIVATE_KEY, keyId, sign, found->handles,
                        &found->count);
}

// Deleting uses its own public key template; HSM_FindKeys falls back to its search by usage only
// when that template finds nothing.
int FindPublicKeys(CK_SESSION_HANDLE session, const unsigned char *keyId, bool sign, Found *found) {
    return HSM_FindKeys(session, HSM_PublicKeyDeleteSearch(keyId, sign), CKO_PUBLIC_KEY, keyId, sign, found->handles,
                        &found->count);
}

// CKA_VALUE of object into block; its length into *length.
int ReadValueInto(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, unsigned char *block, int *length) {
    // The caller's block must have room for HSM_DATA_BLOCK bytes. Block and *length are written
    // only after a successful read, and an empty value gives length 0.
    HSM_SecretBin value;
    CK_ULONG valueLength = 0;
    const int rc = HSM_ReadAttribute(session, object, CKA_VALUE, HSM_DATA_BLOCK, &value, &valueLength);
    if (rc == HSM_ATTR_TOO_LARGE) return -1;  // larger than the caller's block
    if (rc != 0) return rc;
    if (valueLength > 0) std::memcpy(block, value.data(), valueLength);
    *length = static_cast<int>(valueLength);
    return 0;
}

// Finding no object of the kind is a success: nothing is destroyed and the result is 0.
int DeleteKind(CK_SESSION_HANDLE session, const unsigned char *keyId, int kind) {
    Found found;
    int rc = 0;
    switch (kind) {
        case HSM_OBJ_SIGN_PRIVATE_KEY: rc = FindPrivateKeys(session, keyId, true, &found); break;
        case HSM_OBJ_SIGN_PUBLIC_KEY: rc = FindPublicKeys(session, keyId, true, &found); break;
        case HSM_OBJ_SIGN_CERT: rc = FindCertificates(session, keyId, &found); break;
        case HSM_OBJ_KM_PRIVATE_KEY: rc = FindPrivateKeys(session, keyId, false, &found); break;
        case HSM_OBJ_KM_PUBLIC_KEY: rc = FindPublicKeys(session, keyId, false, &found); break;
        // The certificate search knows no usage, so both certificate kinds match the same objects
        // when given the same identifier.
        case HSM_OBJ_KM_CERT: rc = FindCertificates(session, keyId, &found); break;
        case HSM_OBJ_RANDOM: rc = FindRandomEitherLabel(session, keyId, &found); break;
        default: return -1;
    }
    if (rc != 0) return rc;
    // The switch has already turned away unknown kinds, so kind is a valid index here. Counting
    // before the loop makes found minus destroyed the number of objects that stayed.
    g_deleteCounts.found[kind] += static_cast<int>(found.count);
    // One object that stays must not make the others stay too.
    int first = 0;
    for (CK_ULONG i = 0; i < found.count; ++i) {
        const int destroyed = PXCK_HSM_DestroyObject(session, found.handles[i]);
        if (destroyed == 0) ++g_deleteCounts.destroyed[kind];
        // The first failure is kept while the loop goes on: results 0, 5 and 7 add three to found,
        // one to destroyed, and return 5.
        if (first == 0) first = destroyed;
    }
    return first;
}

// The random value belongs to the signing identifier, which is also the one HSM_GetData reads it
// with.
bool SigningKind(int kind) {
    return kind == HSM_OBJ_SIGN_PRIVATE_KEY || kind == HSM_OBJ_SIGN_PUBLIC_KEY || kind == HSM_OBJ_SIGN_CERT ||
           kind == HSM_OBJ_RANDOM;
}

// Kinds 1 to 7 in turn, stopping at the first failure; or the one kind asked for.
template <typename DeleteOne>
int DeleteAllOrOne(int kind, DeleteOne deleteOne) {
    if (kind != HSM_OBJ_ALL) return deleteOne(kind);
    // Kinds deleted before a failure stay deleted, and their counts stay in g_deleteCounts.
    for (int k = HSM_OBJ_SIGN_PRIVATE_KEY; k <= HSM_OBJ_RANDOM; ++k)
        if (const int rc = deleteOne(k); rc != 0) return rc;
    return 0;
}

}  // namespace

int HSM_ReadCertValue(CK_SESSION_HANDLE *session, const unsigned char *keyId, int keyIdLength, unsigned char *block,
                      int *length) {
    if (keyId == nullptr || keyIdLength < 0 || keyIdLength > HSM_KEY_ID_AREA) return HSM_ERR_NO_INPUT;
    // The search takes 20 bytes, so a shorter identifier is filled up with zeros: 16 bytes are
    // followed by four zero bytes.
    unsigned char id[HSM_KEY_ID_AREA] = {};
    std::memcpy(id, keyId, keyIdLength);
    Found found;
    const int rc = FindCertificates(*session, id, &found);
    if (rc != 0) return rc;
    // Nothing found: handle 0, which the module refuses.
    const CK_OBJECT_HANDLE cert = found.count > 0 ? found.handles[0] : CK_INVALID_HANDLE;
    return ReadValueInto(*session, cert, block, length);
}

int HSM_ReadRandom(CK_SESSION_HANDLE *session, const unsigned char *keyId, unsigned char *block, int *length) {
    if (keyId == nullptr) return HSM_ERR_NO_INPUT;
    Found found;
    const int rc = FindRandomEitherLabel(*session, keyId, &found);
    if (rc != 0) return rc;
    // Nothing stored is a success that leaves *length alone, unlike a missing certificate. A
    // caller that must tell the two apart sets *length to an impossible value first, as
    // HSM_GetData does with -1.
    if (found.count == 0) return 0;
    return ReadValueInto(*session, found.handles[0], block, length);
}

int HSM_DeleteObjects(CK_SESSION_HANDLE *session, const unsigned char *signKeyId, const unsigned char *kmKeyId,
                      int kind) {
    if (signKeyId == nullptr) return HSM_ERR_NO_INPUT;
    if (kind < HSM_OBJ_SIGN_PRIVATE_KEY || kind > HSM_OBJ_RANDOM) return -1;
    // Only the identifier the kind needs is used, so kmKeyId may be null for a signing kind, while
    // signKeyId is required for every kind.
    const unsigned char *keyId = SigningKind(kind) ? signKeyId : kmKeyId;
    if (keyId == nullptr) return HSM_ERR_NO_INPUT;
    return DeleteKind(*session, keyId, kind);
}

int HSM_DeleteObjectsById(CK_SESSION_HANDLE *session, const unsigned char *keyId, int kind) {
    return HSM_DeleteObjects(session, keyId, keyId, kind);
}

// Until the block is allocated *value stays untouched. After that the caller owns value->data even
// when the result is a failure.
int HSM_GetData(const char *dn, const char *what, PX_BIN *value) {
    unsigned char signId[HSM_KEY_ID_LENGTH] = {};
    unsigned char kmId[HSM_KEY_ID_LENGTH] = {};
    if (HSM_FindSkidByDn(dn, signId, kmId) != 0) return -1;

    // The block must start zeroed: a random value of 16 bytes is reported with length 20, and its
    // last four bytes then read as zeros.
    auto *block = static_cast<unsigned char *>(PX_calloc(1, HSM_DATA_BLOCK));
    if (block == nullptr) return -1;
    value->data = block;  // the caller's from here on
    // Nothing read from a session whose token is gone.
    if (const int rc = HSM_CheckSession(g_hSession); rc != 0) return rc;

    // Only the leading characters are compared, so a longer word that begins with "signCert" is
    // accepted too.
    if (std::strncmp(what, "signCert", 8) == 0)
        return HSM_ReadCertValue(&g_hSession, signId, HSM_KEY_ID_LENGTH, block, &value->length);
    if (std::strncmp(what, "kmCert", 6) == 0) {
        // Without this check the search would run for an identifier of 20 zero bytes. The result
        // is 0 with a zeroed block, and value->length keeps what the caller put there.
        if (!HSM_KeyIdPresent(kmId)) return 0;  // no key-management pair
        return HSM_ReadCertValue(&g_hSession, kmId, HSM_KEY_ID_LENGTH, block, &value->length);
    }
    if (std::strncmp(what, "random", 6) == 0) {
        int stored = -1;
        const int rc = HSM_ReadRandom(&g_hSession, signId, block, &stored);
        // Callers expect 20 whatever was stored; nothing stored leaves the length.
        if (rc == 0 && stored >= 0) value->length = HSM_KEY_ID_LENGTH;
        return rc;
    }
    return -1;
}

int HSM_DeleteByName(const char *dn, int kind) {
    // Cleared before the lookup, so an unknown name leaves zero counts and not those of an earlier
    // deletion.
    g_deleteCounts = {};
    unsigned char signId[HSM_KEY_ID_LENGTH] = {};
    unsigned char kmId[HSM_KEY_ID_LENGTH] = {};
    if (HSM_FindSkidByDn(dn, signId, kmId) != 0) return -1;
    return DeleteAllOrOne(kind, [&](int k) { return HSM_DeleteObjects(&g_hSession, signId, kmId, k); });
}

int HSM_DeleteById(const unsigned char *keyId, int keyIdLength, int kind) {
    g_deleteCounts = {};
    unsigned char id[HSM_KEY_ID_AREA] = {};
    std::memcpy(id, keyId, keyIdLength);
    // One identifier serves the signing and the key-management kinds here. When all kinds are
    // deleted, the certificates are therefore counted under whichever certificate kind runs first,
    // and the other finds none left.
    return DeleteAllOrOne(kind, [&](int k) { return HSM_DeleteObjectsById(&g_hSession, id, k); });
}
