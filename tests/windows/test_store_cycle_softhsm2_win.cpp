// The certificate cycle of a caller of REVIV.dll on SoftHSM2 built for
// Windows: pairs of both uses, their certificates stored under the key
// identifiers and listed by display name, signing and the random value by
// that name, and deletion by name leaving the token empty.
// Without wincrypt.h, whose names clash with OpenSSL's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "cert/cert_builder.h"
#include "reviv.h"
#include "rudoz.h"
#include "softhsm_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

const std::string kKim = "cn=Kim,o=Test,c=KR";

Bytes Take(PX_BIN &bin) {
    Bytes out(bin.data, bin.data + (bin.length > 0 ? bin.length : 0));
    PXAPI_BIN_Reset(&bin);
    return out;
}

PX_BIN Bin(Bytes &b) { return {static_cast<int>(b.size()), b.empty() ? nullptr : b.data()}; }

struct Pair {
    Bytes id, publicKey;
};

Pair Generate(int sign) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    EXPECT_EQ(PXAPI_HSM_GenKeyPair(2048, sign, &id, &pub), 0);
    Pair p{Take(id), Take(pub)};
    EXPECT_EQ(p.id.size(), 20u);
    EXPECT_EQ(PXAPI_HSM_SetKeyUse(p.id.data(), sign), 0);
    return p;
}

PKey RsaPublicKey(const Bytes &der) {
    const unsigned char *p = der.data();
    return PKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

// The certificate of the pair: Kim's, the key identifier as its SKI.
Bytes Certify(const Pair &pair, EVP_PKEY *publicKey, const std::string &usage) {
    certtest::CertSpec spec;
    spec.subject = {{"C", "KR"}, {"O", "Test"}, {"CN", "Kim"}};
    spec.issuer = {{"CN", "Test CA"}};
    spec.publicKey = publicKey;
    spec.exts = {{"keyUsage", usage}, {"subjectKeyIdentifier", support::ToHex(pair.id.data(), pair.id.size())}};
    return certtest::MakeCert(spec);
}

// DigestInfo of SHA-256 over message: what CKM_RSA_PKCS signs.
Bytes DigestInfo(const std::string &message) {
    Bytes out = support::FromHex("3031300d060960864801650304020105000420");
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr);
    out.insert(out.end(), digest, digest + length);
    return out;
}

bool Verifies(EVP_PKEY *key, const std::string &message, const Bytes &signature) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

int Put(const std::string &name, const Bytes *id, const Bytes &value, unsigned kind) {
    Bytes idCopy = id ? *id : Bytes{}, valueCopy = value;
    PX_BIN keyId = Bin(idCopy), data = Bin(valueCopy);
    return PXAPI_HSM_PutInfo(name.c_str(), id ? &keyId : nullptr, &data, kind);
}

Bytes GetData(const std::string &name, const char *what) {
    PX_BIN out = {0, nullptr};
    return PXAPI_HSM_GetData(name.c_str(), what, &out) == 0 ? Take(out) : Bytes{};
}

// Every object on the token, asked of SoftHSM2 itself in a session of our own
// (the library's login holds for it: one login per token and application).
long TokenObjectCount() {
    HMODULE module = LoadLibraryA(softhsm::kModule);
    if (module == nullptr) return -1;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(GetProcAddress(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST *f = nullptr;
    long count = -1;
    CK_SLOT_ID slots[8];
    CK_ULONG slotCount = 8;
    CK_SESSION_HANDLE session = 0;
    if (get != nullptr && get(&f) == CKR_OK && f->C_GetSlotList(CK_TRUE, slots, &slotCount) == CKR_OK &&
        slotCount > 0 && f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK) {
        if (f->C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
            CK_OBJECT_HANDLE handles[64];
            CK_ULONG found = 0;
            if (f->C_FindObjects(session, handles, 64, &found) == CKR_OK) count = static_cast<long>(found);
            f->C_FindObjectsFinal(session);
        }
        f->C_CloseSession(session);
    }
    FreeLibrary(module);
    return count;
}

class StoreCycleOnSoftHsm2Windows : public softhsm::SoftHsmTest {
protected:
    void TearDown() override {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        softhsm::SoftHsmTest::TearDown();
    }
};

TEST_F(StoreCycleOnSoftHsm2Windows, StoreListSignRandomDelete) {
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    unsigned long totalPrivate = 0, freePrivate = 0, totalPublic = 0, freePublic = 0;
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic), 0);

    const Pair sign = Generate(1), km = Generate(0);
    PKey signPub = RsaPublicKey(sign.publicKey), kmPub = RsaPublicKey(km.publicKey);
    ASSERT_TRUE(signPub && kmPub);
    const Bytes signCert = Certify(sign, signPub.get(), "digitalSignature,nonRepudiation");
    const Bytes kmCert = Certify(km, kmPub.get(), "keyEncipherment");
    ASSERT_EQ(Put(kKim, &sign.id, signCert, HSM_OBJ_SIGN_CERT), 0);
    ASSERT_EQ(Put(kKim, &km.id, kmCert, HSM_OBJ_KM_CERT), 0);
    EXPECT_EQ(TokenObjectCount(), 6);

    // Listed by display name: the subject and a number; each certificate
    // read back under the name that lists it.
    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    ASSERT_GE(list.count, 1);
    std::string signName, kmName;
    for (int i = 0; i < list.count; ++i) {
        const std::string name = list.items[i].name;
        EXPECT_EQ(name.rfind(kKim + "-0", 0), 0u) << name;
        if (GetData(name, "signCert") == signCert) signName = name;
        if (GetData(name, "kmCert") == kmCert) kmName = name;
    }
    ASSERT_FALSE(signName.empty());
    ASSERT_FALSE(kmName.empty());

    const std::string message = "signed by name through REVIV.dll";
    Bytes data = DigestInfo(message);
    PX_BIN in = Bin(data), sig = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_ComputeSign(signName.c_str(), &in, &sig), 0);
    Bytes signature = Take(sig);
    EXPECT_TRUE(Verifies(signPub.get(), message, signature));
    PX_BIN signed_ = Bin(signature);
    EXPECT_EQ(PXAPI_HSM_VerifySign(signName.c_str(), &in, &signed_), 0);
    signature[10] ^= 1;
    EXPECT_NE(PXAPI_HSM_VerifySign(signName.c_str(), &in, &signed_), 0);

    // The identity random value, under the name.
    Bytes random(20);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    ASSERT_EQ(Put(signName, nullptr, random, HSM_OBJ_RANDOM), 0);
    EXPECT_EQ(GetData(signName, "random"), random);
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&totalPrivate, &freePrivate, &totalPublic, &freePublic), 0);

    // Deleting every kind of every name leaves the token empty.
    for (int i = 0; i < list.count; ++i) EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo(list.items[i].name, HSM_OBJ_ALL), 0);
    EXPECT_EQ(TokenObjectCount(), 0);
    HSM_DN_LIST after = {};
    EXPECT_EQ(PXAPI_HSM_GetDnList(&after), 0);
    EXPECT_EQ(after.count, 0);

    EXPECT_EQ(PXAPI_HSM_Logout(), 0);
    EXPECT_EQ(PXAPI_HSM_Close(), 0);
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
}

}  // namespace
