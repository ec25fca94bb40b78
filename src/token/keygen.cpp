#include "token/keygen.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/trace.h"
#include "token/state.h"
#include "der/der.h"
#include "reviv.h"
#include "token/object_search.h"
#include "platform/px_block.h"

namespace {

// Label values carry no terminator.
constexpr std::string_view kGenPrivateLabel = "generated private key";
constexpr std::string_view kGenPublicLabel = "generated public key";
constexpr std::string_view kPrivateLabel = "private key object";
constexpr std::string_view kPublicLabel = "public key object";

CK_ATTRIBUTE LabelAttribute(std::string_view label) {
    return {CKA_LABEL, const_cast<char *>(label.data()), label.size()};
}

// SEQUENCE { INTEGER modulus, INTEGER 65537 } into out (its length is the room,
// then the encoded length). -1 when it does not fit.
int EncodePublicKey(const unsigned char *modulus, CK_ULONG modulusLength, PX_BIN *out) {
    static const unsigned char exponent[] = {0x01, 0x00, 0x01};
    DER_CTX ctx;
    DER_ITEM item;
    int rc = DER_InitWriter(&ctx, out);
    if (rc == 0) rc = DER_OpenConstructed(&ctx, 0x30);
    if (rc == 0) rc = DER_PutItem(&ctx, DER_SetItem(&item, modulus, static_cast<uint32_t>(modulusLength)), 0x02);
    if (rc == 0) rc = DER_PutItem(&ctx, DER_SetItem(&item, exponent, sizeof exponent), 0x02);
    if (rc == 0) rc = DER_CloseConstructed(&ctx, nullptr);
    DER_FreeWriter(&ctx);
    return rc == 0 ? 0 : -1;
}

// Destroys every object labelled label; *last receives the result of each destroy.
// 0, -1 when the search failed.
int DestroyLabelled(CK_SESSION_HANDLE session, std::string_view label, int *last) {
    CK_ATTRIBUTE tmpl = LabelAttribute(label);
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
    CK_ULONG found = 0;
    if (PXCK_HSM_FindObject(session, &tmpl, 1, handles, &found) != 0) return -1;
    for (CK_ULONG i = 0; i < found; ++i) *last = PXCK_HSM_DestroyObject(session, handles[i]);
    return 0;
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
    if (DestroyLabelled(session, kGenPrivateLabel, &last) != 0) return -1;
    if (DestroyLabelled(session, kGenPublicLabel, &last) != 0) return -1;
    return last == 0 ? 0 : -1;
}

int PXCK_HSM_GenKeyPair(CK_SESSION_HANDLE session, int modulusBits, unsigned char *keyId,
                        unsigned char *publicKeyArea, PX_BIN *publicKey, CK_OBJECT_HANDLE *priKey,
                        CK_OBJECT_HANDLE *pubKey, CK_BBOOL sign) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_ULONG bits = static_cast<CK_ULONG>(modulusBits);
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_BBOOL s = sign ? CK_TRUE : CK_FALSE;
    CK_BBOOL notS = sign ? CK_FALSE : CK_TRUE;
    unsigned char temporaryId[] = {0x01, 0x01, 0x01};
    unsigned char exponent[] = {0x01, 0x00, 0x01};

    CK_ATTRIBUTE publicTmpl[] = {
        {CKA_CLASS, &publicClass, sizeof publicClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &yes, 1},
        LabelAttribute(kGenPublicLabel),
        {CKA_ID, temporaryId, sizeof temporaryId},
        {CKA_WRAP, &notS, 1},
        {CKA_ENCRYPT, &notS, 1},
        {CKA_MODULUS_BITS, &bits, sizeof bits},
        {CKA_PRIVATE, &no, 1},
        {CKA_VERIFY, &s, 1},
        {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
    };
    CK_ATTRIBUTE privateTmpl[] = {
        {CKA_CLASS, &privateClass, sizeof privateClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &yes, 1},
        LabelAttribute(kGenPrivateLabel),
        {CKA_ID, temporaryId, sizeof temporaryId},
        {CKA_SENSITIVE, &yes, 1},
        {CKA_DECRYPT, &notS, 1},
        {CKA_SIGN, &s, 1},
        {CKA_UNWRAP, &notS, 1},
        {CKA_PRIVATE, &yes, 1},
    };

    CK_OBJECT_HANDLE newPub = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE newPri = CK_INVALID_HANDLE;
    CK_RV rv = p_CKFunctionList->C_GenerateKeyPair(session, &mechanism, publicTmpl, std::size(publicTmpl),
                                                   privateTmpl, std::size(privateTmpl), &newPub, &newPri);
    if (rv != CKR_OK) {
        HSM_Trace("C_GenerateKeyPair fail(%x:%d)\n", static_cast<unsigned>(rv), static_cast<int>(rv));
        return static_cast<int>(rv);
    }

    CK_ATTRIBUTE modulusAttr = {CKA_MODULUS, nullptr, 0};
    rv = p_CKFunctionList->C_GetAttributeValue(session, newPub, &modulusAttr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    // A modulus that cannot fit the area would only give a cut key.
    if (modulusAttr.ulValueLen == 0 || modulusAttr.ulValueLen > HSM_PUBLIC_KEY_AREA) return -1;
    auto modulus = HSM_PxMalloc<unsigned char>(modulusAttr.ulValueLen);
    if (!modulus) return -1;
    modulusAttr.pValue = modulus.get();
    rv = p_CKFunctionList->C_GetAttributeValue(session, newPub, &modulusAttr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);

    std::array<unsigned char, HSM_PUBLIC_KEY_AREA> area{};
    PX_BIN encoded = {HSM_PUBLIC_KEY_AREA, area.data()};
    if (EncodePublicKey(modulus.get(), modulusAttr.ulValueLen, &encoded) != 0) return -1;
    std::memcpy(publicKeyArea, area.data(), static_cast<size_t>(encoded.length));
    publicKey->length = encoded.length;

    PX_BIN digest = {0, nullptr};
    if (HSM_ComputeHash(HSM_HASH_KEYID, &encoded, &digest) != 0) return -1;
    unsigned char id[HSM_KEY_ID_LENGTH] = {};
    const bool whole = digest.length == HSM_KEY_ID_LENGTH;
    if (whole) std::memcpy(id, digest.data, HSM_KEY_ID_LENGTH);
    PXAPI_BIN_Reset(&digest);
    if (!whole) return -1;

    CK_ATTRIBUTE idAttr = {CKA_ID, id, sizeof id};
    rv = p_CKFunctionList->C_SetAttributeValue(session, newPub, &idAttr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    rv = p_CKFunctionList->C_SetAttributeValue(session, newPri, &idAttr, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);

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
    CK_ATTRIBUTE label = LabelAttribute(kPrivateLabel);
    CK_RV rv = p_CKFunctionList->C_SetAttributeValue(session, priKey, &label, 1);
    if (rv != CKR_OK) return static_cast<int>(rv);
    label = LabelAttribute(kPublicLabel);
    return static_cast<int>(p_CKFunctionList->C_SetAttributeValue(session, pubKey, &label, 1));
}

extern "C" {

int PXAPI_CALL PXAPI_HSM_GenKeyPair(int bits, int sign, PX_BIN *keyId, PX_BIN *publicKey) {
    if (g_hSession == 0) return -1;
    if (keyId == nullptr || publicKey == nullptr) return -1;
    const CK_BBOOL signing = sign != 0 ? CK_TRUE : CK_FALSE;
    keyId->length = 0;
    keyId->data = static_cast<unsigned char *>(PX_calloc(1, HSM_KEY_ID_LENGTH));
    publicKey->length = 0;
    publicKey->data = static_cast<unsigned char *>(PX_calloc(1, HSM_PUBLIC_KEY_AREA));

    int rc = -1;
    if (keyId->data != nullptr && publicKey->data != nullptr) {
        PXCK_HSM_DeleteGenKey(g_hSession);
        // A key-management pair is not remembered.
        CK_OBJECT_HANDLE priKey = 0;
        CK_OBJECT_HANDLE pubKey = 0;
        rc = PXCK_HSM_GenKeyPair(g_hSession, bits, keyId->data, publicKey->data, publicKey,
                                 signing ? &g_hGenPriKey : &priKey, signing ? &g_hGenPubKey : &pubKey, signing);
    }
    if (signing) {
        // Zeros after a failure: the identifier buffer is written only on success.
        if (rc == 0)
            std::memcpy(g_lastKeyId, keyId->data, HSM_KEY_ID_LENGTH);
        else
            std::memset(g_lastKeyId, 0, HSM_KEY_ID_LENGTH);
    }
    if (rc != 0) {
        PXAPI_BIN_Reset(keyId);
        PXAPI_BIN_Reset(publicKey);
        return rc;
    }
    keyId->length = HSM_KEY_ID_LENGTH;
    return 0;
}

int PXAPI_CALL PXAPI_HSM_SetKeyUse(const unsigned char *keyId, int sign) {
    if (g_hSession == 0) return -1;
    if (keyId == nullptr) return -1;
    // Only the low octet of the flag counts.
    const CK_BBOOL signing = (sign & 0xFF) != 0 ? CK_TRUE : CK_FALSE;
    return PXCK_HSM_SetKeyUse(g_hSession, keyId, signing);
}

}  // extern "C"
