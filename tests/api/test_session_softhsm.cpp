// The session on a real token: SoftHSM2.
#include <gtest/gtest.h>

#include "api/state.h"
#include "reviv.h"
#include "support/softhsm_fixture.h"

namespace {

class SoftHsmSession : public softhsm::SoftHsmTest {
protected:
    void TearDown() override {
        PXAPI_HSM_UnloadHSM();
        SoftHsmTest::TearDown();
    }
};

TEST_F(SoftHsmSession, WrongPinThenRightPin) {
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    // SoftHSM2 lists a spare uninitialised token last: the session opens on ours.
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Login("0000"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "C_Login fail(a0:160)\n");
    EXPECT_EQ(g_hSession, 0u);

    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    EXPECT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);  // already logged in: still fine
    unsigned long v[4] = {1, 1, 1, 1};
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_NE(g_hSession, 0u);  // the open session survives
    EXPECT_EQ(PXAPI_HSM_Logout(), 0);
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
    EXPECT_EQ(g_hModule, nullptr);
}

// The cycle of a load on one function list: the token's figures with and
// without a session, a pair made and used across GetSpaceInfo, Close and the
// next Open.
TEST_F(SoftHsmSession, SpaceInfoCloseAndOpenAgainKeepTheSessionUsable) {
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    unsigned long v[4] = {};
    ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    PX_BIN id{}, pub{};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    unsigned char digest[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    PX_BIN data{sizeof digest, digest}, sig{};
    EXPECT_EQ(PXAPI_HSM_ComputeSign(nullptr, &data, &sig), 0);
    PXAPI_BIN_Reset(&sig);
    EXPECT_EQ(PXAPI_HSM_Close(), 0);
    ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    // The pair is found again by the key identifier it was given.
    EXPECT_EQ(PXAPI_HSM_ComputeSign("", &data, &sig), 0);
    PXAPI_BIN_Reset(&sig);
    EXPECT_EQ(PXAPI_HSM_Logout(), 0);
}

TEST_F(SoftHsmSession, UnloadWithAnOpenSession) {
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
    // A fresh load starts from nothing: the module was finalised before unloading.
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
}

}  // namespace
