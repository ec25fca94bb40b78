// SoftHSM2 built for Windows works under Wine, seen through the PKCS#11
// header the library is compiled with: softhsm2-util.exe makes the token,
// and a key pair made on it signs and verifies. SoftHSM2 is built from its
// own headers, so a packing or CK_ULONG mismatch shows here as garbled
// records or refused calls.
#include <windows.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "softhsm_fixture.h"

namespace {

std::string Padded(const unsigned char *text, size_t size) {
    std::string s(reinterpret_cast<const char *>(text), size);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

class SoftHsm2Windows : public softhsm::SoftHsmTest {
protected:
    void SetUp() override {
        softhsm::SoftHsmTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        module_ = LoadLibraryA(softhsm::kModule);
        ASSERT_NE(module_, nullptr) << softhsm::kModule << ": error " << GetLastError();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(
            reinterpret_cast<void *>(GetProcAddress(module_, "C_GetFunctionList")));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&f_), CKR_OK);
        ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
        initialized_ = true;
    }
    void TearDown() override {
        if (initialized_) EXPECT_EQ(f_->C_Finalize(nullptr), CKR_OK);
        if (module_ != nullptr) FreeLibrary(module_);
        softhsm::SoftHsmTest::TearDown();
    }

    // A read-write session on the token labelled "test", logged in as the user.
    CK_SESSION_HANDLE OpenUserSession() {
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            if (f_->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
            if (Padded(info.label, sizeof info.label) != softhsm::kLabel) continue;
            CK_SESSION_HANDLE s = 0;
            EXPECT_EQ(f_->C_OpenSession(slots[i], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
            std::string pin = softhsm::kPin;
            EXPECT_EQ(f_->C_Login(s, CKU_USER, reinterpret_cast<unsigned char *>(pin.data()), pin.size()), CKR_OK);
            return s;
        }
        ADD_FAILURE() << "no token labelled " << softhsm::kLabel;
        return 0;
    }

    HMODULE module_ = nullptr;
    CK_FUNCTION_LIST *f_ = nullptr;
    bool initialized_ = false;
};

// The records the module fills land where our header has their fields.
TEST_F(SoftHsm2Windows, RecordsReadAsTheModuleWroteThem) {
    // 1-byte packing and a 4-byte CK_ULONG on both Windows targets; x64 has 8-byte pointers in the records.
    static_assert(sizeof(CK_ULONG) == 4 && sizeof(CK_INFO) == 72 && offsetof(CK_INFO, flags) == 34,
                  "the Cryptoki records of Windows");
#ifdef _WIN64
    static_assert(sizeof(CK_ATTRIBUTE) == 16 && offsetof(CK_ATTRIBUTE, ulValueLen) == 12 &&
                      sizeof(CK_MECHANISM) == 16 && sizeof(CK_FUNCTION_LIST) == 546,
                  "the Cryptoki records of 64-bit Windows");
#else
    static_assert(sizeof(CK_ATTRIBUTE) == 12 && offsetof(CK_ATTRIBUTE, ulValueLen) == 8 && sizeof(CK_MECHANISM) == 12 &&
                      sizeof(CK_FUNCTION_LIST) == 274,
                  "the Cryptoki records of 32-bit Windows");
#endif
    // The module's function list ends where ours does.
    EXPECT_EQ(f_->version.major, 2);
    EXPECT_NE(f_->C_WaitForSlotEvent, nullptr);
    CK_INFO info{};
    ASSERT_EQ(f_->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(Padded(info.manufacturerID, sizeof info.manufacturerID), "SoftHSM");
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(Padded(info.libraryDescription, sizeof info.libraryDescription), "Implementation of PKCS11");

    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_GE(count, 2u);  // the token made here, and the spare uninitialised one, listed last
    CK_TOKEN_INFO token{};
    ASSERT_EQ(f_->C_GetTokenInfo(slots[0], &token), CKR_OK);
    EXPECT_EQ(Padded(token.label, sizeof token.label), softhsm::kLabel);
    EXPECT_NE(token.flags & CKF_TOKEN_INITIALIZED, 0u);
    EXPECT_NE(token.flags & CKF_USER_PIN_INITIALIZED, 0u);
    EXPECT_EQ(token.ulMaxPinLen, 255u);
    EXPECT_EQ(token.ulMinPinLen, 4u);
    CK_TOKEN_INFO spare{};
    ASSERT_EQ(f_->C_GetTokenInfo(slots[count - 1], &spare), CKR_OK);
    EXPECT_EQ(spare.flags & CKF_TOKEN_INITIALIZED, 0u);
}

// A key pair made on the token signs with CKM_RSA_PKCS, and the signature
// verifies; a changed message does not.
TEST_F(SoftHsm2Windows, KeyPairSignsAndVerifies) {
    CK_SESSION_HANDLE s = OpenUserSession();
    ASSERT_NE(s, 0u);
    CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                          {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                          {CKA_VERIFY, &yes, sizeof yes},
                          {CKA_TOKEN, &yes, sizeof yes}};
    CK_ATTRIBUTE priv[] = {
        {CKA_SIGN, &yes, sizeof yes}, {CKA_TOKEN, &yes, sizeof yes}, {CKA_PRIVATE, &yes, sizeof yes}};
    CK_OBJECT_HANDLE pubKey = 0, privKey = 0;
    ASSERT_EQ(f_->C_GenerateKeyPair(s, &gen, pub, 4, priv, 3, &pubKey, &privKey), CKR_OK);

    // Two records in a row: the second is read where our packing puts it.
    CK_ULONG readBits = 0;
    CK_BYTE readExponent[8] = {};
    CK_ATTRIBUTE query[] = {{CKA_MODULUS_BITS, &readBits, sizeof readBits},
                            {CKA_PUBLIC_EXPONENT, readExponent, sizeof readExponent}};
    ASSERT_EQ(f_->C_GetAttributeValue(s, pubKey, query, 2), CKR_OK);
    EXPECT_EQ(query[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(readBits, 1024u);
    EXPECT_EQ(query[1].ulValueLen, sizeof exponent);
    EXPECT_EQ(std::vector<CK_BYTE>(readExponent, readExponent + query[1].ulValueLen),
              std::vector<CK_BYTE>(exponent, exponent + sizeof exponent));

    std::string message = "signed under Wine";
    CK_MECHANISM sign = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f_->C_SignInit(s, &sign, privKey), CKR_OK);
    std::vector<CK_BYTE> signature(128);
    CK_ULONG length = signature.size();
    ASSERT_EQ(f_->C_Sign(s, reinterpret_cast<CK_BYTE *>(message.data()), message.size(), signature.data(), &length),
              CKR_OK);
    EXPECT_EQ(length, 128u);

    ASSERT_EQ(f_->C_VerifyInit(s, &sign, pubKey), CKR_OK);
    EXPECT_EQ(f_->C_Verify(s, reinterpret_cast<CK_BYTE *>(message.data()), message.size(), signature.data(), length),
              CKR_OK);
    message[0] ^= 1;
    ASSERT_EQ(f_->C_VerifyInit(s, &sign, pubKey), CKR_OK);
    EXPECT_EQ(f_->C_Verify(s, reinterpret_cast<CK_BYTE *>(message.data()), message.size(), signature.data(), length),
              CKR_SIGNATURE_INVALID);
    EXPECT_EQ(f_->C_Logout(s), CKR_OK);
    EXPECT_EQ(f_->C_CloseSession(s), CKR_OK);
}

}  // namespace
