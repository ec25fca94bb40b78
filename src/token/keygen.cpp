#include "token/keygen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "der/der.h"
#include "platform/px_block.h"
#include "platform/trace.h"
#include "reviv.h"
#include "token/noted_calls.h"
#include "token/object_search.h"
#include "token/state.h"
#include "token/templates.h"

namespace {

// SEQUENCE { INTEGER modulus, INTEGER exponent } into out (its length is the
// room, then the encoded length). -1 when it does not fit.
int EncodePublicKey(std::span<const unsigned char> modulus, std::span<const unsigned char> exponent, PX_BIN *out) {
    DER_CTX ctx;
    DER_ITEM item;
    int rc = DER_InitWriter(&ctx, out);
    if (rc == 0) rc = DER_OpenConstructed(&ctx, 0x30);
    if (rc == 0)
        rc = DER_PutItem(&ctx, DER_SetItem(&item, modulus.data(), static_cast<uint32_t>(modulus.size())), 0x02);
    if (rc == 0)
        rc = DER_PutItem(&ctx, DER_SetItem(&item, exponent.data(), static_cast<uint32_t>(exponent.size())), 0x02);
    if (rc == 0) rc = DER_CloseConstructed(&ctx, nullptr);
    DER_FreeWriter(&ctx);
    return rc == 0 ? 0 : -1;
}

using KeyPart = std::array<unsigned char, HSM_PUBLIC_KEY_AREA>;

// The modulus and the public exponent of a new public key, read together: a
// length question, then the values. The second answer must give the lengths
// of the first, and a value left all zeros was never written. *n and *e view
// the values in the two areas, the exponent without leading zero octets.
int ReadPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, KeyPart &modulus, KeyPart &exponent,
                  std::span<const unsigned char> *n, std::span<const unsigned char> *e) {
    static const char *const kNames[] = {"CKA_MODULUS", "CKA_PUBLIC_EXPONENT"};
    CK_ATTRIBUTE attrs[] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
    CK_RV rv = p_CKFunctionList->C_GetAttributeValue(session, key, attrs, std::size(attrs));
    if (rv != CKR_OK) return static_cast<int>(rv);
    const CK_ULONG asked[] = {attrs[0].ulValueLen, attrs[1].ulValueLen};
    // A value that cannot fit the area would only give a cut key.
    for (CK_ULONG length : asked)
        if (length == 0 || length > HSM_PUBLIC_KEY_AREA) return -1;
    attrs[0].pValue = modulus.data();
    attrs[1].pValue = exponent.data();
    rv = p_CKFunctionList->C_GetAttributeValue(session, key, attrs, std::size(attrs));
    if (rv != CKR_OK) return static_cast<int>(rv);
    for (size_t i = 0; i < std::size(attrs); ++i) {
        if (attrs[i].ulValueLen != asked[i]) {
            HSM_Trace("C_GetAttributeValue lied: %s length %lu after %lu\n", kNames[i], attrs[i].ulValueLen, asked[i]);
            return -1;
        }
        const auto *value = static_cast<const unsigned char *>(attrs[i].pValue);
        if (std::all_of(value, value + asked[i], [](unsigned char b) { return b == 0; })) {
            HSM_Trace("C_GetAttributeValue lied: %s of %lu octets not written\n", kNames[i], asked[i]);
            return -1;
        }
    }
    *n = {modulus.data(), asked[0]};
    *e = {exponent.data(), asked[1]};
    while (e->front() == 0) *e = e->subspan(1);
    return 0;
}

// Destroys every object labelled label; *last receives the result of each destroy.
// 0, -1 when the search failed.
int DestroyLabelled(CK_SESSION_HANDLE session, std::string_view label, int *last) {
    HSM_Template tmpl = HSM_LabelTemplate(label);
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
    CK_ULONG found = 0;
    if (PXCK_HSM_FindObject(session, tmpl, handles, &found) != 0) return -1;
    for (CK_ULONG i = 0; i < found; ++i) *last = PXCK_HSM_DestroyObject(session, handles[i]);
    return 0;
}

// The CK_RV of setting the attributes of tmpl on object; -1 for a template that did not fit.
int SetAttributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, HSM_Template tmpl) {
    if (!tmpl.ok()) return -1;
    return static_cast<int>(p_CKFunctionList->C_SetAttributeValue(session, object, tmpl.data(), tmpl.size()));
}

// What a token says of a template whose usages contradict each other: a TPM
// key, for one, has a single flag for signing and encryption, so CKA_SIGN TRUE
// with CKA_ENCRYPT FALSE gives CKR_GENERAL_ERROR there.
bool RefusesUsages(CK_RV rv) {
    return rv == CKR_TEMPLATE_INCONSISTENT || rv == CKR_ATTRIBUTE_VALUE_INVALID || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
           rv == CKR_GENERAL_ERROR;
}

// One C_GenerateKeyPair, with a trace line when it fails.
CK_RV Generate(CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, HSM_Template &publicTmpl, HSM_Template &privateTmpl,
               CK_OBJECT_HANDLE *newPub, CK_OBJECT_HANDLE *newPri) {
    const CK_RV rv = p_CKFunctionList->C_GenerateKeyPair(session, mechanism, publicTmpl.data(), publicTmpl.size(),
                                                         privateTmpl.data(), privateTmpl.size(), newPub, newPri);
    if (rv != CKR_OK) HSM_Trace("C_GenerateKeyPair fail(%x:%d)\n", static_cast<unsigned>(rv), static_cast<int>(rv));
    return rv;
}

// Whether the session and its token are still there: a CKR_GENERAL_ERROR may
// come from a connection to the device that broke, and generating again there
// would only leave a half-made key. A session that fails the check ends.
bool TokenStillThere(CK_SESSION_HANDLE session) {
    return g_callNotes.ending == CKR_OK && HSM_CheckSession(session) == 0;
}

}  // namespace

int HSM_ComputeHash(int algorithm, const PX_BIN *in, PX_BIN *out) {
    unsigned char result[REZ_MAX_DIGEST] = {};
    int resultLength = 0;
    if (g_hCrypto == nullptr) g_hCrypto = REZorava_Init();
    REZorava_SetNoValOpMode(g_hCrypto);
    const int rc = REZorava_Hash(g_hCrypto, algorithm, in->data, in->length, result, &resultLength);
    if (rc == 0) PXAPI_BIN_Set(out, result, resultLength);
    return rc;
}

int PXCK_HSM_DeleteGenKey(CK_SESSION_HANDLE session) {
    if (session == 0) return -1;
    // A private key that stays must not keep the public keys from going.
    int last = 0;
    if (DestroyLabelled(session, HSM_GEN_PRIVATE_LABEL, &last) != 0) return -1;
    if (DestroyLabelled(session, HSM_GEN_PUBLIC_LABEL, &last) != 0) return -1;
    return last == 0 ? 0 : -1;
}

int PXCK_HSM_GenKeyPair(CK_SESSION_HANDLE session, int modulusBits, unsigned char *keyId, unsigned char *publicKeyArea,
                        PX_BIN *publicKey, CK_OBJECT_HANDLE *priKey, CK_OBJECT_HANDLE *pubKey, CK_BBOOL sign) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    HSM_Template publicTmpl = HSM_GenPublicKeyTemplate(static_cast<CK_ULONG>(modulusBits), sign);
    HSM_Template privateTmpl = HSM_GenPrivateKeyTemplate(sign);
    if (!publicTmpl.ok() || !privateTmpl.ok()) return -1;

    CK_OBJECT_HANDLE newPub = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE newPri = CK_INVALID_HANDLE;
    CK_RV rv = Generate(session, &mechanism, publicTmpl, privateTmpl, &newPub, &newPri);
    if (RefusesUsages(rv) && TokenStillThere(session)) {
        // Nothing of the refused attempt may stay on the token.
        PXCK_HSM_DeleteGenKey(session);
        HSM_Trace("C_GenerateKeyPair again without the usages set FALSE\n");
        HSM_Template publicRetry = publicTmpl.WithoutFalseUsages();
        HSM_Template privateRetry = privateTmpl.WithoutFalseUsages();
        rv = Generate(session, &mechanism, publicRetry, privateRetry, &newPub, &newPri);
    }
    if (rv != CKR_OK) return static_cast<int>(rv);

    // The exponent the token made the key with, which need not be the one asked for.
    KeyPart modulus{}, madeExponent{};
    std::span<const unsigned char> n, e;
    int rc = ReadPublicKey(session, newPub, modulus, madeExponent, &n, &e);
    if (rc != 0) return rc;

    std::array<unsigned char, HSM_PUBLIC_KEY_AREA> area{};
    PX_BIN encoded = {HSM_PUBLIC_KEY_AREA, area.data()};
    if (EncodePublicKey(n, e, &encoded) != 0) return -1;
    std::memcpy(publicKeyArea, area.data(), static_cast<size_t>(encoded.length));
    publicKey->length = encoded.length;

    HSM_PxBin digest;
    if (HSM_ComputeHash(HSM_HASH_KEYID, &encoded, digest.out()) != 0) return -1;
    if (digest.length() != HSM_KEY_ID_LENGTH) return -1;
    unsigned char id[HSM_KEY_ID_LENGTH] = {};
    std::memcpy(id, digest.data(), HSM_KEY_ID_LENGTH);

    rc = SetAttributes(session, newPub, HSM_IdTemplate(id, sizeof id));
    if (rc != 0) return rc;
    rc = SetAttributes(session, newPri, HSM_IdTemplate(id, sizeof id));
    if (rc != 0) return rc;

    std::memcpy(keyId, id, sizeof id);
    *priKey = newPri;
    *pubKey = newPub;
    return 0;
}

int PXCK_HSM_SetKeyUse(CK_SESSION_HANDLE session, const unsigned char *keyId, CK_BBOOL sign) {
    CK_OBJECT_HANDLE priKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE pubKey = CK_INVALID_HANDLE;
    int rc = PXCK_HSM_GetPriHandle(session, keyId, sign, &priKey);
    if (rc != 0) return rc;
    rc = PXCK_HSM_GetPubHandle(session, keyId, sign, &pubKey);
    if (rc != 0) return rc;
    rc = SetAttributes(session, priKey, HSM_LabelTemplate(HSM_PRIVATE_LABEL));
    if (rc != 0) return rc;
    return SetAttributes(session, pubKey, HSM_LabelTemplate(HSM_PUBLIC_LABEL));
}

int HSM_GenerateKeyPair(int bits, bool sign, PX_BIN *keyId, PX_BIN *publicKey) {
    HSM_PxBin id;
    HSM_PxBin pub;
    *id.out() = {0, static_cast<unsigned char *>(PX_calloc(1, HSM_KEY_ID_LENGTH))};
    *pub.out() = {0, static_cast<unsigned char *>(PX_calloc(1, HSM_PUBLIC_KEY_AREA))};

    int rc = -1;
    PX_BIN encoded = {0, pub.data()};
    if (id.data() != nullptr && pub.data() != nullptr) {
        PXCK_HSM_DeleteGenKey(g_hSession);
        // A key-management pair is not remembered.
        CK_OBJECT_HANDLE priKey = 0;
        CK_OBJECT_HANDLE pubKey = 0;
        rc = PXCK_HSM_GenKeyPair(g_hSession, bits, id.data(), pub.data(), &encoded, sign ? &g_hGenPriKey : &priKey,
                                 sign ? &g_hGenPubKey : &pubKey, sign);
    }
    if (sign) {
        // Zeros after a failure: the identifier buffer is written only on success.
        if (rc == 0)
            std::memcpy(g_lastKeyId, id.data(), HSM_KEY_ID_LENGTH);
        else
            std::memset(g_lastKeyId, 0, HSM_KEY_ID_LENGTH);
    }
    *keyId = {0, nullptr};
    *publicKey = {0, nullptr};
    if (rc != 0) return rc;
    *keyId = {HSM_KEY_ID_LENGTH, id.release().data};
    *publicKey = {encoded.length, pub.release().data};
    return 0;
}
