// The tool's private interface on the fake module: what it reports of the last
// export, without being an export itself (it never resets the notes), and the
// bounds of its buffer services.
#include <gtest/gtest.h>

#include <algorithm>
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

// Four slots: two initialised tokens, an empty slot and a spare token.
class PrivateSlots : public PrivateInterface {
protected:
    void SetUp() override {
        fake.clear_slots();
        AddSlot(1, true, true, "alpha");
        AddSlot(2, false, false, "");
        AddSlot(3, true, true, "beta");
        AddSlot(4, true, false, "spare");
        PrivateInterface::SetUp();
    }
    void AddSlot(CK_SLOT_ID id, bool present, bool initialised, const char *label) {
        auto config = fake.slot_config(id);
        config.token_present = present;
        config.token_initialized = initialised;
        config.label = label;
        fake.add_slot(config);
    }
    static std::vector<REVIV_SLOT_INFO> Slots() {
        int count = -1;
        EXPECT_EQ(REVIV_ListSlots(nullptr, 0, &count), 0);
        std::vector<REVIV_SLOT_INFO> slots(static_cast<size_t>(std::max(count, 0)));
        EXPECT_EQ(REVIV_ListSlots(slots.data(), count, &count), 0);
        EXPECT_EQ(static_cast<size_t>(count), slots.size());
        return slots;
    }
    CK_SLOT_ID OpenedSlot() const { return fake.last("C_OpenSession").slot; }
};

TEST_F(PrivateSlots, ListEverySlotAndMarkTheOneOpenTakes) {
    const std::vector<REVIV_SLOT_INFO> slots = Slots();
    ASSERT_EQ(slots.size(), 4u);
    struct Row {
        unsigned long id;
        int present;
        const char *label;
        bool initialised;
        int byDefault;
    };
    const Row rows[] = {
        {1, 1, "alpha", true, 0}, {2, 0, "", false, 0}, {3, 1, "beta", true, 1}, {4, 1, "spare", false, 0}};
    for (size_t i = 0; i < 4; ++i) {
        const REVIV_SLOT_INFO &s = slots[i];
        EXPECT_EQ(s.slotId, rows[i].id);
        EXPECT_EQ(s.tokenPresent, rows[i].present);
        EXPECT_EQ(s.tokenResult, 0u);
        EXPECT_STREQ(s.label, rows[i].label);
        EXPECT_STREQ(s.manufacturer, rows[i].present ? "REVIV tests" : "");
        EXPECT_STREQ(s.model, rows[i].present ? "fakep11" : "");
        EXPECT_STREQ(s.serial, rows[i].present ? ("000000000000000" + std::to_string(rows[i].id)).c_str() : "");
        EXPECT_EQ((s.tokenFlags & CKF_TOKEN_INITIALIZED) != 0, rows[i].initialised);
        EXPECT_EQ((s.tokenFlags & CKF_LOGIN_REQUIRED) != 0, rows[i].present == 1);
        EXPECT_EQ(s.openedByDefault, rows[i].byDefault);
        EXPECT_EQ(s.chosen, 0);
        EXPECT_EQ(s.sessionOpen, 0);
    }
    // What is marked is what Open takes.
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(OpenedSlot(), 3u);
    EXPECT_EQ(Slots()[2].sessionOpen, 1);
    // A record that does not fit is not written.
    REVIV_SLOT_INFO two[3] = {};
    two[2].slotId = 99;
    int count = 0;
    EXPECT_EQ(REVIV_ListSlots(two, 2, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(two[1].slotId, 2u);
    EXPECT_EQ(two[2].slotId, 99u);
    EXPECT_EQ(REVIV_ListSlots(nullptr, 1, &count), -1);
    EXPECT_EQ(REVIV_ListSlots(two, 2, nullptr), -1);
}

struct ChoiceCase {
    const char *name;
    unsigned long slot;
    int open;
    int openResult;
};

void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

const ChoiceCase kChoiceCases[] = {
    {"First", 1, 0, 0},
    {"Last", 3, 0, 0},
    {"Empty", 2, -1, static_cast<int>(CKR_TOKEN_NOT_PRESENT)},
    {"Uninitialised", 4, -1, HSM_ERR_NO_TOKEN},
    {"Unknown", 7, -1, static_cast<int>(CKR_SLOT_ID_INVALID)},
};

class PrivateChoice : public PrivateSlots, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(PrivateChoice, OpenTakesTheChosenSlotUntilTheChoiceIsForgotten) {
    const ChoiceCase &c = GetParam();
    ASSERT_EQ(REVIV_ChooseSlot(c.slot), 0);
    for (const REVIV_SLOT_INFO &s : Slots()) EXPECT_EQ(s.chosen, s.slotId == c.slot) << s.slotId;
    EXPECT_EQ(PXAPI_HSM_Open(), c.open);
    EXPECT_EQ(REVIV_OpenResult(), c.openResult);
    if (c.open == 0) {
        EXPECT_EQ(OpenedSlot(), c.slot);
        unsigned long total = 0, free = 0, totalPublic = 0, freePublic = 0;
        fake.clear_log();
        EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&total, &free, &totalPublic, &freePublic), 0);
        EXPECT_EQ(fake.last("C_GetTokenInfo").slot, c.slot);
        PXAPI_HSM_Close();
    }
    // Forgotten: the library's own rule again.
    ASSERT_EQ(REVIV_ForgetSlotChoice(), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(OpenedSlot(), 3u);
    PXAPI_HSM_Close();
    // ...and forgotten with the driver.
    ASSERT_EQ(REVIV_ChooseSlot(1), 0);
    PXAPI_HSM_UnloadHSM();
    EXPECT_EQ(REVIV_ChooseSlot(1), -1);  // no driver to choose in
    ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(OpenedSlot(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrivateSlots, ACountNoMachineHasListsNothing) {
    fake.arm_lie("C_GetSlotList", 1, FAKE_LIE_LENGTH, 5000);
    REVIV_SLOT_INFO slots[4] = {};
    int count = -1;
    EXPECT_EQ(REVIV_ListSlots(slots, 4, &count), -1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(slots[0].slotId, 0u);
}

TEST(PrivateDriver, LoadFailureGivesTheReason) {
    char text[512];
    EXPECT_EQ(REVIV_LoadFailure(nullptr, 10), -1);
    EXPECT_EQ(PXAPI_HSM_LoadHSM("/nonexistent/libnothere.so"), -1);
    ASSERT_EQ(REVIV_LoadFailure(text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("/nonexistent/libnothere.so: cannot open shared object file"), std::string::npos)
        << text;
    // Cut to fit.
    char small[8];
    ASSERT_EQ(REVIV_LoadFailure(small, sizeof small), 0);
    EXPECT_EQ(std::string(small), std::string(text).substr(0, 7));
    int count = 0;
    EXPECT_EQ(REVIV_ListSlots(nullptr, 0, &count), -1);  // no driver

    ASSERT_EQ(PXAPI_HSM_LoadHSM(PLAIN_LIBRARY_PATH), 0);  // it loads, as it always did
    ASSERT_EQ(REVIV_LoadFailure(text, sizeof text), 0);
    EXPECT_STREQ(text, "not a PKCS#11 module");
    PXAPI_HSM_UnloadHSM();

    FakeToken fake;
    ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
    ASSERT_EQ(REVIV_LoadFailure(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    PXAPI_HSM_UnloadHSM();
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
