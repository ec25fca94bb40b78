// Logging in on a token that takes the PIN itself (CKF_PROTECTED_AUTHENTICATION_PATH),
// on the fake module, with the scripted dialogs playing the user.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "api/state.h"
#include "fake_token.h"
#include "platform/messages.h"
#include "reviv.h"
#include "support/dialog_script.h"

using fakep11::Bytes;

namespace {

class ProtectedLogin : public ::testing::Test {
protected:
    FakeToken fake;
    void SetUp() override {
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        DlgScript_Begin();
        // Played only when the password dialog is shown.
        DlgScript_Type(314, "1234");
        DlgScript_Command(1);
    }
    void TearDown() override {
        PXAPI_HSM_UnloadHSM();
        DlgScript_End();
    }
    void UseToken(bool pad) {
        fake.clear_slots();
        auto c = fake.slot_config(1);
        c.protected_auth_path = pad;
        fake.add_slot(c);
    }
};

struct Case {
    const char *name;
    bool pad;           // the token has a protected authentication path
    const char *pin;    // given to Login
    CK_RV tokenAnswer;  // 0: the token's own answer; else C_Login gives this
    int result;
    bool nullPin;  // C_Login got a null PIN (and length 0)
    const char *pinSent;
    bool dialog;  // the password dialog was shown
    bool notice;  // the notice to authenticate on the token was shown
    const char *trace;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"PadNullPin", true, nullptr, 0, 0, true, "", false, true, ""},
    {"PadEmptyPin", true, "", 0, 0, true, "", false, true, ""},
    {"PadGivenPin", true, "1234", 0, 0, false, "1234", false, false, ""},
    {"PadWrongGivenPin", true, "9999", 0, -1, false, "9999", false, false, "C_Login fail(a0:160)\n"},
    {"PadRefused", true, nullptr, CKR_FUNCTION_CANCELED, -1, true, "", false, true, "C_Login fail(50:80)\n"},
    {"PadAlreadyLoggedIn", true, nullptr, CKR_USER_ALREADY_LOGGED_IN, 0, true, "", false, true, ""},
    {"NoPadNullPin", false, nullptr, 0, 0, false, "1234", true, false, ""},
    {"NoPadEmptyPin", false, "", 0, 0, false, "1234", true, false, ""},
    {"NoPadGivenPin", false, "1234", 0, 0, false, "1234", false, false, ""},
};

class ProtectedLoginCase : public ProtectedLogin, public ::testing::WithParamInterface<Case> {};

TEST_P(ProtectedLoginCase, LogsInAsTheTokenAsks) {
    const Case &c = GetParam();
    UseToken(c.pad);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    const CK_SESSION_HANDLE session = g_hSession;
    fake.clear_log();
    if (c.tokenAnswer != 0) fake.arm_fault("C_Login", 1, c.tokenAnswer);
    // What the token had been asked when the notice came and went.
    std::vector<size_t> loginsAtNotice;
    DlgScript_OnNotice([&] { loginsAtNotice.push_back(fake.calls_of("C_Login").size()); });

    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Login(c.pin), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.trace);

    // The flags came with Open: the login asks the token only to log in (and a
    // failed one finalises).
    using Calls = std::vector<std::string>;
    EXPECT_EQ(fake.calls(), c.result == 0 ? Calls{"C_Login"} : (Calls{"C_Login", "C_Finalize"}));
    const auto login = fake.last("C_Login");
    EXPECT_EQ(login.flags, CKU_USER);
    EXPECT_EQ(login.data_null, c.nullPin);
    EXPECT_EQ(login.data, Bytes(c.pinSent, c.pinSent + std::strlen(c.pinSent)));
    EXPECT_EQ(DlgScript_Log().dialogs.size(), c.dialog ? 1u : 0u);
    if (c.notice) {
        ASSERT_EQ(DlgScript_Log().notices.size(), 1u);
        EXPECT_EQ(DlgScript_Log().notices[0].text, MEDIA_MSG(2013));
        EXPECT_EQ(DlgScript_Log().notices[0].caption, MEDIA_MSG(2005));
        EXPECT_TRUE(DlgScript_Log().notices[0].ended);
        // Up before the token was asked, gone once it answered.
        EXPECT_EQ(loginsAtNotice, (std::vector<size_t>{0, 1}));
    } else {
        EXPECT_TRUE(DlgScript_Log().notices.empty());
    }
    if (c.result == 0) {
        EXPECT_EQ(g_hSession, session);
        EXPECT_TRUE(fake.initialized());
    } else {
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_FALSE(fake.initialized());
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, ProtectedLoginCase, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The flags are those of the token of the last Open, not of an earlier session.
TEST_F(ProtectedLogin, EachOpenReadsItsTokensFlags) {
    UseToken(true);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(nullptr), 0);
    EXPECT_TRUE(fake.last("C_Login").data_null);
    ASSERT_EQ(PXAPI_HSM_Logout(), 0);

    UseToken(false);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(nullptr), 0);
    EXPECT_FALSE(fake.last("C_Login").data_null);
    EXPECT_EQ(fake.last("C_Login").data, Bytes({'1', '2', '3', '4'}));
    EXPECT_EQ(DlgScript_Log().dialogs, std::vector<int>{102});
    EXPECT_EQ(DlgScript_Log().notices.size(), 1u);
}

// A caller that calls the library again while the notice is up (a window
// procedure of the host's run by the dialog's message loop, on the thread of
// the Login) is refused at once; the Login goes on and ends as usual.
TEST_F(ProtectedLogin, ACallWhileTheNoticeIsUpIsRefused) {
    UseToken(true);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    std::vector<int> answers;
    DlgScript_OnNotice([&] { answers.push_back(PXAPI_HSM_Close()); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Login(nullptr), 0);
    const std::string trace = testing::internal::GetCapturedStderr();
    // As the notice is shown and as it is taken away; alone, Close would end the session.
    EXPECT_EQ(answers, (std::vector<int>{-1, -1}));
    EXPECT_NE(trace.find("PXAPI_HSM_Close: called inside another call of the library\n"), std::string::npos) << trace;
    EXPECT_NE(g_hSession, 0u);
    EXPECT_TRUE(fake.logged_in());
}

}  // namespace
