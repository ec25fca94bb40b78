// The tool's private interface on the fake module: what one call found, given
// to the caller of that call alone, the refusal of a call from inside a call,
// and the bounds of its buffer services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/reviv_private.h"
#include "api/state.h"
#include "charset/charset.h"
#include "fake_token.h"
#include "reviv.h"
#include "support/dialog_script.h"
#include "support/seams.h"

using fakep11::bool_attr;
using fakep11::Bytes;
using fakep11::bytes_attr;
using fakep11::ulong_attr;

namespace {

// One call of the library through REVIV_Call: its result, its answer in answer.
template <typename Call>
int Answered(REVIV_CALL_ANSWER &answer, Call call) {
    return REVIV_Call([](void *context) { return (*static_cast<Call *>(context))(); }, &call, &answer);
}

// Waits until count callers hold or wait for the library's lock; no clock involved.
void WaitForCallers(unsigned long count) {
    while (g_exportLock.Callers() < count) std::this_thread::yield();
}

class PrivateInterface : public ::testing::Test {
protected:
    FakeToken fake;
    void SetUp() override { ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0); }
    void TearDown() override { PXAPI_HSM_UnloadHSM(); }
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

TEST_P(PrivateLogin, TheAnswerNamesTheFailedCallOfThatCallAlone) {
    const LoginCase &c = GetParam();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    if (c.faultCall) fake.arm_fault(c.faultCall, 1, c.fault);
    REVIV_CALL_ANSWER answer;
    std::memset(&answer, 0x5a, sizeof answer);  // every field is written
    EXPECT_EQ(Answered(answer, [&] { return PXAPI_HSM_Login(c.pin); }), c.failed == CKR_OK ? 0 : -1);
    EXPECT_EQ(answer.notes.failed, c.failed);
    EXPECT_STREQ(answer.notes.failedCall, c.failedCall);
    EXPECT_EQ(answer.notes.ending, c.ending);
    EXPECT_STREQ(answer.notes.endingCall, c.ending != CKR_OK ? c.failedCall : nullptr);
    EXPECT_EQ(answer.pinDialog, 0);  // a PIN was given
    EXPECT_EQ(answer.openResult, 0);
    EXPECT_EQ(answer.skippedCount, 0);
    EXPECT_STREQ(answer.loadFailure, "");
    // The next call has an answer of its own, whether an export or a private call.
    for (const bool exportCall : {true, false}) {
        REVIV_CALL_ANSWER next{};
        next.notes.failed = 1;
        Answered(next, [&] { return exportCall ? PXAPI_HSM_GetDnList(nullptr) : REVIV_TokenTakesPin(); });
        EXPECT_EQ(next.notes.failedCall, nullptr) << exportCall;
        EXPECT_EQ(next.notes.failed, 0u) << exportCall;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateLogin, ::testing::ValuesIn(kLoginCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrivateInterface, OpenResultAndPinOnTheToken) {
    EXPECT_EQ(REVIV_TokenTakesPin(), 0);  // no session
    fake.clear_slots();
    REVIV_CALL_ANSWER answer{};
    EXPECT_EQ(Answered(answer, [] { return PXAPI_HSM_Open(); }), -1);
    EXPECT_EQ(answer.openResult, HSM_ERR_NO_TOKEN);
    // Listing the slots, as the tool does to say what it saw, leaves that answer as it is.
    int count = -1;
    REVIV_CALL_ANSWER listing{};
    EXPECT_EQ(Answered(listing, [&] { return REVIV_ListSlots(nullptr, 0, &count); }), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(listing.openResult, 0);
    EXPECT_EQ(answer.openResult, HSM_ERR_NO_TOKEN);
    for (const bool pad : {false, true}) {
        fake.clear_slots();
        auto config = fake.slot_config(1);
        config.protected_auth_path = pad;
        fake.add_slot(config);
        ASSERT_EQ(Answered(answer, [] { return PXAPI_HSM_Open(); }), 0);
        EXPECT_EQ(answer.openResult, 0);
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
    REVIV_CALL_ANSWER answer{};
    EXPECT_EQ(Answered(answer, [] { return PXAPI_HSM_Open(); }), c.open);
    EXPECT_EQ(answer.openResult, c.openResult);
    if (c.open == 0) {
        EXPECT_EQ(OpenedSlot(), c.slot);
        unsigned long total = 0, free = 0, totalPublic = 0, freePublic = 0;
        fake.clear_log();
        EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&total, &free, &totalPublic, &freePublic), 0);
        EXPECT_EQ(fake.last("C_GetTokenInfo").slot, c.slot);
        PXAPI_HSM_Close();
    }
    // Forgotten: the library's own rule again.
    HSM_ForgetSlotChoice();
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
    REVIV_CALL_ANSWER answer{};
    EXPECT_EQ(Answered(answer, [] { return PXAPI_HSM_LoadHSM("/nonexistent/libnothere.so"); }), -1);
    const std::string text = answer.loadFailure;
    EXPECT_NE(text.find("/nonexistent/libnothere.so: cannot open shared object file"), std::string::npos) << text;
    int count = 0;
    EXPECT_EQ(REVIV_ListSlots(nullptr, 0, &count), -1);  // no driver

    // It loads, as it always did.
    ASSERT_EQ(Answered(answer, [] { return PXAPI_HSM_LoadHSM(PLAIN_LIBRARY_PATH); }), 0);
    EXPECT_STREQ(answer.loadFailure, "not a PKCS#11 module");
    PXAPI_HSM_UnloadHSM();

    FakeToken fake;
    ASSERT_EQ(Answered(answer, [] { return PXAPI_HSM_LoadHSM(FakeToken::path()); }), 0);
    EXPECT_STREQ(answer.loadFailure, "");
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

// What the password dialog of the last Login gave: none for a PIN given, else
// typed, cancelled or not shown, so that the tool can tell the three apart.
TEST_F(PrivateInterface, PinDialogResultTellsCancelledFromNotShown) {
    struct Case {
        const char *what;
        const char *pin;
        void (*script)();
        int result;
    } cases[] = {
        {"a PIN given", "1234", [] {}, 0},
        {"typed", nullptr,
         [] {
             DlgScript_Type(314, "1234");
             DlgScript_Command(1);
         },
         1},
        {"cancelled", nullptr, [] { DlgScript_Command(2); }, 2},
        {"not shown", nullptr, [] { DlgScript_Unavailable(); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DlgScript_Begin();
        c.script();
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        REVIV_CALL_ANSWER answer{};
        EXPECT_EQ(Answered(answer, [&] { return PXAPI_HSM_Login(c.pin); }), c.result >= 0 && c.result != 2 ? 0 : -1);
        EXPECT_EQ(answer.pinDialog, c.result);
        PXAPI_HSM_Logout();
        DlgScript_End();
    }
}

// A certificate object on the fake token, under a 20-byte identifier.
CK_OBJECT_HANDLE AddCert(FakeToken &fake, const Bytes &value, unsigned char id) {
    Bytes keyId(20, 0);
    keyId[0] = id;
    return fake.add_object({ulong_attr(CKA_CLASS, CKO_CERTIFICATE), ulong_attr(CKA_CERTIFICATE_TYPE, CKC_X_509),
                            bool_attr(CKA_TOKEN, true), bytes_attr(CKA_ID, keyId), bytes_attr(CKA_VALUE, value)});
}

// The certificates the listing set aside come with its answer, each with the
// handle its value is read back by.
TEST_F(PrivateInterface, SetAsideCertificatesAndTheirValues) {
    const Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x05};
    const CK_OBJECT_HANDLE cert = AddCert(fake, garbage, 1);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    HSM_DN_LIST list{};
    REVIV_CALL_ANSWER answer{};
    ASSERT_EQ(Answered(answer, [&] { return PXAPI_HSM_GetDnList(&list); }), 0);
    EXPECT_EQ(list.count, 0);
    ASSERT_EQ(answer.skippedCount, 1);
    EXPECT_EQ(answer.skipped[0].reason, 3);  // does not decode
    EXPECT_EQ(answer.skipped[0].item, -1);
    EXPECT_EQ(answer.skipped[0].object, cert);
    PX_BIN value{};
    ASSERT_EQ(REVIV_ObjectAttribute(answer.skipped[0].object, CKA_VALUE, &value), 0);
    EXPECT_EQ(Bytes(value.data, value.data + value.length), garbage);
    PXAPI_BIN_Reset(&value);
    // A read the module refuses gives its answer, with notes of its own.
    fake.arm_fault("C_GetAttributeValue", 1, CKR_DEVICE_MEMORY);
    REVIV_CALL_ANSWER read{};
    EXPECT_EQ(Answered(read, [&] { return REVIV_ObjectAttribute(cert, CKA_VALUE, &value); }),
              static_cast<int>(CKR_DEVICE_MEMORY));
    EXPECT_STREQ(read.notes.failedCall, "C_GetAttributeValue");
    EXPECT_EQ(answer.skippedCount, 1);
    // The next listing's answer is its own, and a call that lists nothing has none.
    ASSERT_EQ(Answered(answer, [] { return PXAPI_HSM_Logout(); }), 0);
    EXPECT_EQ(answer.skippedCount, 0);
}

// What a deletion found and destroyed, by kind.
TEST_F(PrivateInterface, DeleteCountsByKind) {
    AddCert(fake, Bytes{1}, 7);
    AddCert(fake, Bytes{2}, 7);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    const unsigned char id[] = {7};
    for (int kind : {8, 3}) {  // the second finds nothing
        SCOPED_TRACE(kind);
        REVIV_CALL_ANSWER answer{};
        ASSERT_EQ(Answered(answer, [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(id, sizeof id, kind); }), 0);
        for (int k = 1; k <= 7; ++k) {
            EXPECT_EQ(answer.deleted.found[k], kind == 8 && k == 3 ? 2 : 0) << k;
            EXPECT_EQ(answer.deleted.destroyed[k], answer.deleted.found[k]) << k;
        }
    }
    PXAPI_HSM_Logout();
}

// Another thread's call that follows at once, before the first caller could
// read anything, leaves that caller's answer as its own call gave it.
TEST_F(PrivateInterface, AnAnswerIsItsCallersWhateverCallFollows) {
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    REVIV_CALL_ANSWER login{}, logout{};
    int loginResult = 0;
    g_exportLock.lock();
    std::thread first([&] { loginResult = Answered(login, [] { return PXAPI_HSM_Login("0000"); }); });
    WaitForCallers(2);
    std::thread second([&] { Answered(logout, [] { return PXAPI_HSM_Close(); }); });
    WaitForCallers(3);
    g_exportLock.unlock();
    first.join();
    second.join();
    EXPECT_EQ(loginResult, -1);
    EXPECT_EQ(login.notes.failed, CKR_PIN_INCORRECT);
    EXPECT_STREQ(login.notes.failedCall, "C_Login");
    EXPECT_EQ(logout.notes.failedCall, nullptr);
}

// Every private call refuses a call from the thread that holds the library's
// lock (a host's window procedure run by a dialog's message loop) at once
// instead of waiting on itself; REVIV_Call refuses that and a call inside
// itself without running the call.
TEST_F(PrivateInterface, ACallFromInsideACallIsRefused) {
    int count = -1;
    REVIV_SLOT_INFO slots[4] = {};
    unsigned char bytes[1] = {1};
    char text[4] = "";
    PX_BIN out{};
    REVIV_CALL_ANSWER answer{};
    bool ran = false;
    struct Case {
        const char *name;
        std::function<int()> call;
        int refused;
    } cases[] = {
        {"REVIV_ListSlots", [&] { return REVIV_ListSlots(slots, 4, &count); }, -1},
        {"REVIV_ChooseSlot", [&] { return REVIV_ChooseSlot(1); }, -1},
        {"REVIV_TokenTakesPin", [&] { return REVIV_TokenTakesPin(); }, 0},
        {"REVIV_EndsSession", [&] { return REVIV_EndsSession(CKR_DEVICE_REMOVED); }, 0},
        {"REVIV_SetTrace", [&] { return REVIV_SetTrace("stderr"); }, -1},
        {"REVIV_HexEncode", [&] { return REVIV_HexEncode(bytes, 1, text, sizeof text); }, -1},
        {"REVIV_DnToDer", [&] { return REVIV_DnToDer(&out, "cn=a"); }, -1},
        {"REVIV_DestroyObject", [&] { return REVIV_DestroyObject(1); }, -1},
        {"REVIV_Call",
         [&] {
             return Answered(answer, [&] {
                 ran = true;
                 return 0;
             });
         },
         -1},
    };
    g_exportLock.lock();
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.refused) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(c.name) + ": called inside another call of the library\n");
    }
    g_exportLock.unlock();
    EXPECT_FALSE(ran);
    EXPECT_EQ(out.data, nullptr);
    // Not run inside another REVIV_Call either, nor without a record.
    EXPECT_EQ(Answered(answer,
                       [&] {
                           return Answered(answer, [&] {
                               ran = true;
                               return 0;
                           });
                       }),
              -1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(REVIV_Call(nullptr, nullptr, &answer), -1);
    EXPECT_EQ(REVIV_Call([](void *) { return 0; }, nullptr, nullptr), -1);
    EXPECT_EQ(REVIV_ListSlots(slots, 4, &count), 0);  // free again
}

namespace {

std::string Text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The import's stores and destroys by handle, and what it finds under a key
// identifier before it writes: every class, and the random value by its label.
TEST_F(PrivateInterface, ObjectsByHandle) {
    Bytes id7(20, 0), id9(20, 0);
    id7[0] = 7;
    id9[0] = 9;
    const CK_OBJECT_HANDLE cert = AddCert(fake, Bytes{0x30, 0x00}, 7);
    const CK_OBJECT_HANDLE pub = fake.add_object(
        {ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY), bool_attr(CKA_TOKEN, true), bytes_attr(CKA_ID, id7),
         bytes_attr(CKA_LABEL, {'o', 't', 'h', 'e', 'r'}), bytes_attr(CKA_MODULUS, {0, 0xc1, 0x05})});
    const std::string label7 = "R4VID=0700000000000000000000000000000000000000";
    const CK_OBJECT_HANDLE data = fake.add_object(
        {ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true), bool_attr(CKA_PRIVATE, true),
         bytes_attr(CKA_LABEL, Bytes(label7.begin(), label7.end())), bytes_attr(CKA_VALUE, {1, 2})});
    Bytes random(20, 0x5a);
    PX_BIN keyId{20, id9.data()}, value{20, random.data()};
    unsigned long handle = 99;
    REVIV_OBJECT_INFO found[4] = {};
    int count = -1;
    EXPECT_EQ(REVIV_PutObject("cn=Kim", &keyId, &value, 7, &handle), -1);  // no session
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(REVIV_DestroyObject(cert), -1);
    EXPECT_EQ(REVIV_FindObjectsOfKeyId(id7.data(), 20, found, 4, &count), -1);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);

    ASSERT_EQ(REVIV_PutObject("cn=Kim", &keyId, &value, 7, &handle), 0);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Text(*fake.attribute(handle, CKA_LABEL)), "R4VID=0900000000000000000000000000000000000000");
    EXPECT_EQ(fake.object_count(), 4u);

    ASSERT_EQ(REVIV_FindObjectsOfKeyId(id7.data(), 20, found, 4, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(found[0].handle, cert);
    EXPECT_EQ(found[0].objectClass, CKO_CERTIFICATE);
    EXPECT_EQ(found[1].handle, pub);
    EXPECT_STREQ(found[1].label, "other");
    EXPECT_EQ(found[2].handle, data);
    EXPECT_EQ(found[2].objectClass, CKO_DATA);
    EXPECT_EQ(std::string(found[2].label), label7);
    ASSERT_EQ(REVIV_FindObjectsOfKeyId(id9.data(), 20, found, 1, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(found[0].handle, handle);

    // Certificates' values, keys' moduli, subjects; never a data object's value.
    PX_BIN read{};
    ASSERT_EQ(REVIV_ObjectAttribute(cert, CKA_VALUE, &read), 0);
    EXPECT_EQ(Bytes(read.data, read.data + read.length), (Bytes{0x30, 0x00}));
    PXAPI_BIN_Reset(&read);
    ASSERT_EQ(REVIV_ObjectAttribute(pub, CKA_MODULUS, &read), 0);
    EXPECT_EQ(Bytes(read.data, read.data + read.length), (Bytes{0, 0xc1, 0x05}));
    PXAPI_BIN_Reset(&read);
    EXPECT_EQ(REVIV_ObjectAttribute(data, CKA_VALUE, &read), -1);
    EXPECT_EQ(REVIV_ObjectAttribute(pub, CKA_LABEL, &read), -1);
    EXPECT_EQ(read.data, nullptr);

    // One object goes, by its handle; the others stay.
    EXPECT_EQ(REVIV_DestroyObject(handle), 0);
    EXPECT_EQ(fake.object_count(), 3u);
    EXPECT_NE(REVIV_DestroyObject(handle), 0);

    // A refused store names no object, and its notes are its own.
    fake.arm_fault("C_CreateObject", 1, CKR_DEVICE_MEMORY);
    REVIV_CALL_ANSWER answer{};
    EXPECT_EQ(Answered(answer, [&] { return REVIV_PutObject("cn=Kim", &keyId, &value, 7, &handle); }),
              static_cast<int>(CKR_DEVICE_MEMORY));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(answer.notes.failed, CKR_DEVICE_MEMORY);
    EXPECT_STREQ(answer.notes.failedCall, "C_CreateObject");
    PXAPI_HSM_Logout();
}

}  // namespace
