// A caller of REVIV.dll, linked with its import library, on SoftHSM2 built
// for Windows: load the driver, open, log in, make a signing pair, sign with
// it, check the signature with libcrypto and with the token, make a key
// management pair beside it, log out, close.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "reviv.h"
#include "rudoz.h"
#include "softhsm_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Take(PX_BIN &bin) {
    Bytes out(bin.data, bin.data + (bin.length > 0 ? bin.length : 0));
    PXAPI_BIN_Reset(&bin);
    return out;
}

// What CKM_RSA_PKCS signs for SHA-256: the DigestInfo.
Bytes DigestInfo(const std::string &message) {
    Bytes out = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr);
    out.insert(out.end(), digest, digest + length);
    return out;
}

bool OpenSslVerifies(const Bytes &publicKey, const std::string &message, const Bytes &signature) {
    const unsigned char *p = publicKey.data();
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(publicKey.size()));
    if (key == nullptr) {
        p = publicKey.data();
        key = d2i_PUBKEY(nullptr, &p, static_cast<long>(publicKey.size()));
    }
    if (key == nullptr) return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

class RevivOnSoftHsm2Windows : public softhsm::SoftHsmTest {
protected:
    void TearDown() override {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        softhsm::SoftHsmTest::TearDown();
    }
};

TEST_F(RevivOnSoftHsm2Windows, OpenLoginGenerateSignVerifyClose) {
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);

    unsigned long totalPrivate = 0, freePrivate = 0, totalPublic = 0, freePublic = 0;
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic), 0);

    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(2048, 1, &id, &pub), 0);
    const Bytes keyId = Take(id), publicKey = Take(pub);
    EXPECT_EQ(keyId.size(), 20u);
    ASSERT_FALSE(publicKey.empty());

    // No name: the signing pair made last.
    const std::string message = "signed through REVIV.dll under Wine";
    Bytes data = DigestInfo(message);
    PX_BIN in = {static_cast<int>(data.size()), data.data()}, sig = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_ComputeSign(nullptr, &in, &sig), 0);
    Bytes signature = Take(sig);
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(OpenSslVerifies(publicKey, message, signature));

    PX_BIN signed_ = {static_cast<int>(signature.size()), signature.data()};
    EXPECT_EQ(PXAPI_HSM_VerifySign(nullptr, &in, &signed_), 0);
    signature[10] ^= 1;
    EXPECT_NE(PXAPI_HSM_VerifySign(nullptr, &in, &signed_), 0);

    // Once put to use, a key management pair beside it leaves the signing pair
    // the one signed with.
    EXPECT_EQ(PXAPI_HSM_SetKeyUse(keyId.data(), 1), 0);
    PX_BIN kmId = {0, nullptr}, kmPub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(2048, 0, &kmId, &kmPub), 0);
    const Bytes kmKeyId = Take(kmId), kmPublicKey = Take(kmPub);
    EXPECT_EQ(kmKeyId.size(), 20u);
    EXPECT_NE(kmKeyId, keyId);
    EXPECT_NE(kmPublicKey, publicKey);
    signature[10] ^= 1;
    EXPECT_EQ(PXAPI_HSM_VerifySign(nullptr, &in, &signed_), 0);
    PX_BIN again = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_ComputeSign(nullptr, &in, &again), 0);
    EXPECT_TRUE(OpenSslVerifies(publicKey, message, Take(again)));
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic), 0);

    EXPECT_EQ(PXAPI_HSM_Logout(), 0);
    EXPECT_EQ(PXAPI_HSM_Close(), 0);
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
}

}  // namespace
