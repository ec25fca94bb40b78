#include "token/signing.h"

#include <algorithm>
#include <cstring>

#include "platform/px_block.h"
#include "platform/trace.h"
#include "reviv.h"
#include "token/noted_calls.h"
#include "token/object_search.h"
#include "token/state.h"

namespace {

// Far more than any RSA signature: a module asking for more is not believed.
constexpr CK_ULONG kLargestSignature = 64 * 1024;

// A sign operation refused for want of room stays active on the session and would
// block every later one: finish it into a scratch block and drop the result.
void FinishSign(CK_SESSION_HANDLE session, const unsigned char *data, CK_ULONG count, CK_ULONG needed) {
    // Past this limit, or without memory, the operation stays active; the refused C_Sign has by
    // then set operationFailed through the noting list.
    if (needed > kLargestSignature) return;
    auto scratch = HSM_PxMalloc<unsigned char>(needed);
    if (!scratch) return;
    p_CKFunctionList->C_Sign(session, const_cast<unsigned char *>(data), count, scratch.get(), &needed);
}

// No CKM_RSA_PKCS input or signature is longer than the largest signature:
// a longer length is a caller's mistake, which no token should be shown.
bool SignatureSized(int length) { return length >= 0 && length <= HSM_SIGNATURE_AREA; }

}  // namespace

HSM_KEY_CHOICE HSM_ChooseKey(const char *dn, CK_OBJECT_HANDLE remembered, unsigned char *keyId) {
    // Only a null dn takes the remembered handle. An empty dn goes on to the last identifier even
    // when a handle is remembered.
    if (dn == nullptr && remembered != 0) return HSM_KEY_REMEMBERED;
    if (dn != nullptr && dn[0] != '\0') {
        // Needed only because the lookup writes both identifiers; signing and verifying use the
        // first.
        unsigned char kmKeyId[HSM_KEY_ID_LENGTH];
        return HSM_FindSkidByDn(dn, keyId, kmKeyId) == 0 ? HSM_KEY_BY_ID : HSM_KEY_NOT_IN_TABLE;
    }
    if (!HSM_KeyIdPresent(g_lastKeyId)) return HSM_KEY_NO_LAST_ID;
    std::memcpy(keyId, g_lastKeyId, HSM_KEY_ID_LENGTH);
    return HSM_KEY_BY_ID;
}

int PXCK_HSM_Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const unsigned char *data, CK_ULONG count,
                  unsigned char *area, PX_BIN *out) {
    // A module may leave an operation active on what it refuses: nothing empty reaches it.
    if (count == 0) {
        HSM_Trace("no data to sign\n");
        return -1;
    }
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    auto *input = const_cast<unsigned char *>(data);
    CK_RV rv = p_CKFunctionList->C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) return static_cast<int>(rv);
    CK_ULONG length = 0;
    // With a null output pointer C_Sign only reports the length and leaves the operation active,
    // so the second call goes on without another C_SignInit.
    rv = p_CKFunctionList->C_Sign(session, input, count, nullptr, &length);
    if (rv != CKR_OK) return static_cast<int>(rv);
    // A reported length of 256 is offered as 256. One of 2048 is cut to 1024, and the module is
    // expected to refuse that as too small.
    const CK_ULONG offered = std::min<CK_ULONG>(length, HSM_SIGNATURE_AREA);
    // The module overwrites room, so offered keeps the original figure for the check after the
    // call.
    CK_ULONG room = offered;
    // Zeros, not earlier heap bytes, where a module writes less than it reports.
    std::memset(area, 0, offered);
    rv = p_CKFunctionList->C_Sign(session, input, count, area, &room);
    // A module may or may not update room when it refuses, so the larger figure sizes the scratch
    // block: with a length of 2048 and room still at 1024, 2048 is used. rv stays as it was, and
    // the caller still gets the refusal.
    if (rv == CKR_BUFFER_TOO_SMALL) FinishSign(session, data, count, std::max(room, length));
    if (rv != CKR_OK) return static_cast<int>(rv);
    // Has to come before the test for zeros, which reads room bytes of area and could otherwise
    // run past what was offered.
    if (room == 0 || room > offered) {
        HSM_Trace("C_Sign lied: length %lu for %lu offered\n", room, offered);
        return -1;
    }
    // No RSA signature is zero: all zeros is a signature never written.
    if (std::all_of(area, area + room, [](unsigned char b) { return b == 0; })) {
        HSM_Trace("C_Sign lied: %lu octets reported, none written\n", room);
        return -1;
    }
    // Set only on success; room is at most HSM_SIGNATURE_AREA here, so the cast loses nothing.
    out->length = static_cast<int>(room);
    return 0;
}

int PXCK_HSM_Verify(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const unsigned char *data, CK_ULONG count,
                    const unsigned char *signature, CK_ULONG signatureLength) {
    // Tested before C_VerifyInit, so that no operation is started that an empty input could leave
    // active.
    if (count == 0 || signatureLength == 0) {
        HSM_Trace("no data or no signature to verify\n");
        return -1;
    }
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = p_CKFunctionList->C_VerifyInit(session, &mechanism, key);
    if (rv != CKR_OK) return static_cast<int>(rv);
    rv = p_CKFunctionList->C_Verify(session, const_cast<unsigned char *>(data), count,
                                    const_cast<unsigned char *>(signature), signatureLength);
    // A wrong signature arrives here as the module's CK_RV like any other failure; only 0 means
    // valid.
    return static_cast<int>(rv);
}

int HSM_ComputeSign(const char *dn, const PX_BIN *data, PX_BIN *signature) {
    // The data is read before the signature record is written: the caller may
    // pass one record for both.
    const int dataLength = data->length;
    unsigned char input[HSM_SIGNATURE_AREA];
    const bool fits = SignatureSized(dataLength);
    if (fits && dataLength > 0) std::memcpy(input, data->data, static_cast<size_t>(dataLength));

    // The block is the caller's from here on, whatever the outcome.
    signature->data = static_cast<unsigned char *>(PX_malloc(HSM_SIGNATURE_AREA));
    if (signature->data == nullptr) return -1;
    if (!fits) {
        HSM_Trace("data of %d octets can not be signed: at most %d\n", dataLength,
                  static_cast<int>(HSM_SIGNATURE_AREA));
        return -1;
    }

    CK_OBJECT_HANDLE key = g_hGenPriKey;
    unsigned char keyId[HSM_KEY_ID_LENGTH] = {};
    const HSM_KEY_CHOICE choice = HSM_ChooseKey(dn, g_hGenPriKey, keyId);
    if (choice == HSM_KEY_NOT_IN_TABLE) {
        HSM_Trace("can not find SKID\n");
        return -1;
    }
    if (choice == HSM_KEY_NO_LAST_ID) {
        HSM_Trace("DN is null\n");
        return -1;
    }
    // A driver that lost its token may still answer from memory (OpenSC after
    // its reader daemon restarted keeps the session): the token is asked first.
    if (const int rc = HSM_CheckSession(g_hSession); rc != 0) return rc;
    if (choice == HSM_KEY_BY_ID) {
        const int rc = PXCK_HSM_GetPriHandle(g_hSession, keyId, CK_TRUE, &key);
        if (rc != 0) {
            HSM_Trace("PXCK_HSM_GetPriHandle fail(%d)\n", rc);
            return rc;
        }
    }
    const int rc = PXCK_HSM_Sign(g_hSession, key, input, static_cast<CK_ULONG>(dataLength), signature->data, signature);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_Sign fail(%x:%d)\n", static_cast<unsigned>(rc), rc);
        HSM_NoteLoginState(g_hSession, static_cast<CK_RV>(rc));
        return rc;
    }
    return 0;
}

int HSM_VerifySign(const char *dn, const PX_BIN *data, const PX_BIN *signature) {
    if (!SignatureSized(data->length) || !SignatureSized(signature->length)) {
        HSM_Trace("data of %d octets and a signature of %d can not be verified: at most %d each\n", data->length,
                  signature->length, static_cast<int>(HSM_SIGNATURE_AREA));
        return -1;
    }
    const auto dataLength = static_cast<CK_ULONG>(data->length);
    const auto signatureLength = static_cast<CK_ULONG>(signature->length);

    unsigned char keyId[HSM_KEY_ID_LENGTH] = {};
    const HSM_KEY_CHOICE choice = HSM_ChooseKey(dn, g_hGenPubKey, keyId);
    if (choice == HSM_KEY_NOT_IN_TABLE) {
        HSM_Trace("find skid fail\n");
        return -1;
    }
    if (choice == HSM_KEY_NO_LAST_ID) {
        HSM_Trace("not found skid\n");
        return -1;
    }
    // A driver may verify with the public key it remembers of a card pulled
    // (OpenSC does): no answer for a token that is gone.
    if (const int rc = HSM_CheckSession(g_hSession); rc != 0) return rc;
    if (choice == HSM_KEY_REMEMBERED) {
        const int rc = PXCK_HSM_Verify(g_hSession, g_hGenPubKey, data->data, dataLength, signature->data,
                                       signatureLength);
        if (rc != 0) {
            HSM_Trace("PXCK_HSM_Verify fail(%d)\n", rc);
            return rc;
        }
        return 0;
    }
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    int rc = PXCK_HSM_GetPubHandle(g_hSession, keyId, CK_TRUE, &key);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_GetPubHandle fail(%d)\n", rc);
        return -1;
    }
    rc = PXCK_HSM_Verify(g_hSession, key, data->data, dataLength, signature->data, signatureLength);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_Verify fail2(%x:%d)\n", static_cast<unsigned>(rc), rc);
        return rc;
    }
    return 0;
}
