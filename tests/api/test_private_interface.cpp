// The tool's private interface on the fake module: what it reports of the last
// export, without being an export itself (it never resets the notes), and the
// bounds of its buffer services.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api/reviv_private.h"
#include "charset/charset.h"
#include "fake_token.h"
#include "reviv.h"

namespace {

class PrivateInterface : public ::testing::Test {
protected:
    FakeToken fake;
    void SetUp() override { ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0); }
    void TearDown() override { PXAPI_HSM_UnloadHSM(); }
    static REVIV_CALL_NOTES Notes() {
        REVIV_CALL_NOTES notes{};
        EXPECT_EQ(REVIV_GetCallNotes(&notes), 0);
        return notes;
    }
};

struct LoginCase {
    const char *name;
    const char *faultCall;  // null: the token's own answer to the PIN
    CK_RV fault;
    const char *pin;
    CK_RV failed;
    const char *failedCall;
    CK_RV ending;
};

void PrintTo(const LoginCase &c, std::ostream *os) { *os << c.name; }

const LoginCase kLoginCases[] = {
    {"WrongPin", nullptr, 0, "0000", CKR_PIN_INCORRECT, "C_Login", CKR_OK},
    {"Locked", "C_Login", CKR_PIN_LOCKED, "1234", CKR_PIN_LOCKED, "C_Login", CKR_OK},
    {"Removed", "C_Login", CKR_DEVICE_REMOVED, "1234", CKR_DEVICE_REMOVED, "C_Login", CKR_DEVICE_REMOVED},
    {"Right", nullptr, 0, "1234", CKR_OK, nullptr, CKR_OK},
};

class PrivateLogin : public PrivateInterface, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(PrivateLogin, NotesNameTheLastFailedCallUntilTheNextExport) {
    const LoginCase &c = GetParam();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    if (c.faultCall) fake.arm_fault(c.faultCall, 1, c.fault);
    EXPECT_EQ(PXAPI_HSM_Login(c.pin), c.failed == CKR_OK ? 0 : -1);
    for (int reading = 0; reading < 2; ++reading) {  // reading them changes nothing
        const REVIV_CALL_NOTES notes = Notes();
        EXPECT_EQ(notes.failed, c.failed);
        EXPECT_STREQ(notes.failedCall, c.failedCall);
        EXPECT_EQ(notes.ending, c.ending);
        EXPECT_STREQ(notes.endingCall, c.ending != CKR_OK ? c.failedCall : nullptr);
    }
    // The next export starts its own notes.
    PXAPI_HSM_Logout();
    EXPECT_EQ(Notes().failedCall, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateLogin, ::testing::ValuesIn(kLoginCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrivateInterface, OpenResultAndPinOnTheToken) {
    EXPECT_EQ(REVIV_GetCallNotes(nullptr), -1);
    EXPECT_EQ(REVIV_TokenTakesPin(), 0);  // no session
    fake.clear_slots();
    EXPECT_EQ(PXAPI_HSM_Open(), -1);
    EXPECT_EQ(REVIV_OpenResult(), HSM_ERR_NO_TOKEN);
    for (const bool pad : {false, true}) {
        fake.clear_slots();
        auto config = fake.slot_config(1);
        config.protected_auth_path = pad;
        fake.add_slot(config);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        EXPECT_EQ(REVIV_OpenResult(), 0);
        EXPECT_EQ(REVIV_TokenTakesPin(), pad ? 1 : 0);
        PXAPI_HSM_Close();
    }
    EXPECT_EQ(REVIV_EndsSession(CKR_DEVICE_REMOVED), 1);
    EXPECT_EQ(REVIV_EndsSession(CKR_PIN_INCORRECT), 0);
}

TEST(PrivateServices, HexKeepsToItsBuffers) {
    const unsigned char bytes[] = {0x0a, 0xbc, 0xff};
    char text[7] = "xxxxxx";
    EXPECT_EQ(REVIV_HexEncode(bytes, 3, text, 6), -1);  // no room for the NUL
    EXPECT_STREQ(text, "xxxxxx");
    EXPECT_EQ(REVIV_HexEncode(bytes, 3, text, 7), 0);
    EXPECT_STREQ(text, "0abcff");
    EXPECT_EQ(REVIV_HexEncode(bytes, 0, text, 0), -1);
    EXPECT_EQ(REVIV_HexEncode(nullptr, 0, text, 1), 0);
    EXPECT_STREQ(text, "");

    struct Case {
        const char *text;
        size_t room;
        int result;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"0a:BC:ff", 3, 0, {0x0a, 0xbc, 0xff}},
        {"0abcff", 2, -1, {}},
        {"0g", 4, -1, {}},
        {"", 4, -1, {}},
        {"0a:", 4, 0, {0x0a}},
        {"abc", 4, -1, {}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> out(c.room + 1, 0xee);
        size_t count = 99;
        EXPECT_EQ(REVIV_HexParse(c.text, out.data(), c.room, &count), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + count), c.bytes) << c.text;
        }
        EXPECT_EQ(out[c.room], 0xee) << c.text << ": written past the room";
    }
    EXPECT_EQ(REVIV_HexParse(nullptr, nullptr, 0, nullptr), -1);
}

TEST(PrivateServices, NameAndTextServicesGiveBlocksOfTheBufferServices) {
    PX_BIN der{};
    ASSERT_EQ(REVIV_DnToDer(&der, "cn=a,c=KR"), 0);
    ASSERT_GT(der.length, 0);
    EXPECT_EQ(der.data[0], 0x30);  // a SEQUENCE
    PXAPI_BIN_Reset(&der);
    PX_BIN in{3, (unsigned char *)"abc"}, out{};
    ASSERT_EQ(REVIV_Convert(&out, &in, CS_EUCKR, CS_UTF8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), static_cast<size_t>(out.length)), "abc");
    PXAPI_BIN_Reset(&out);
    ASN_CERT_INFO info{};
    PX_BIN notCert{3, (unsigned char *)"abc"};
    EXPECT_NE(REVIV_GetCertInfo(&info, &notCert), 0);
}

}  // namespace
