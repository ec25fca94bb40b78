// Loading a driver, the session and the login, on the fake module.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api/state.h"
#include "dialog/dialog.h"
#include "fake_token.h"
#include "platform/messages.h"
#include "platform/module_loader.h"
#include "reviv.h"
#include "support/alloc_count.h"
#include "support/dialog_script.h"

using fakep11::Bytes;
using Calls = std::vector<std::string>;

namespace {

// The module calls of a first Open on a freshly loaded driver with one slot. C_GetSlotList comes
// twice because the first call only asks for the number of slots and the second fetches them.
// C_GetTokenInfo comes once per slot looked at, so with more slots the list can be longer.
const Calls kOpenCalls = {"C_GetFunctionList", "C_Initialize",   "C_GetSlotList",
                          "C_GetSlotList",     "C_GetTokenInfo", "C_OpenSession"};

// Each test starts with the fake driver loaded but no session open and no module function called
// yet: loading alone leaves the call log empty, and C_GetFunctionList waits for the first export
// that needs it.
class Session : public ::testing::Test {
protected:
    FakeToken fake;
    void SetUp() override { ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0); }
    // Runs after failed tests too, so neither a loaded driver nor a dialog script leaks into the
    // next test. Unloading ends a session still open and answers 0 when nothing is loaded, so a
    // test may unload by itself.
    void TearDown() override {
        PXAPI_HSM_UnloadHSM();
        DlgScript_End();
    }
    // Empties the log at the end, so a test that compares the calls afterwards sees only what came
    // after the login. A failed ASSERT here leaves this helper, not the test that called it.
    void OpenAndLogin() {
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        fake.clear_log();
    }
};

// With no session the exports that need one answer -1, while Close and Logout answer 0: having
// nothing to end counts as success. The empty log shows that the refusal comes from the library
// itself and not from the module.
TEST_F(Session, CallsBeforeOpenReachNoModuleFunction) {
    PX_BIN bin{}, data{3, (unsigned char *)"abc"};
    unsigned char id[20] = {};
    EXPECT_EQ(PXAPI_HSM_Login("1234"), -1);
    EXPECT_EQ(PXAPI_HSM_GenKeyPair(2048, 1, &bin, &bin), -1);
    EXPECT_EQ(PXAPI_HSM_SetKeyUse(id, 1), -1);
    EXPECT_EQ(PXAPI_HSM_ComputeSign(nullptr, &data, &bin), -1);
    EXPECT_EQ(PXAPI_HSM_VerifySign(nullptr, &data, &data), -1);
    EXPECT_EQ(PXAPI_HSM_PutInfo("cn=a-00", &data, &data, 3), -1);
    EXPECT_EQ(PXAPI_HSM_PutInfoFromSKID("cn=a-00", &data, &data, 3), -1);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=a-00", 8), -1);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(id, 20, 8), -1);
    EXPECT_EQ(PXAPI_HSM_Close(), 0);
    EXPECT_EQ(PXAPI_HSM_Logout(), 0);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_FALSE(fake.initialized());
}

// The call list fixes the direction of the search. Of slots 1, 2 and 3 only two are asked for
// token info: 3, which is uninitialised, then 2, which is taken. A search from the front would
// have needed all three.
TEST_F(Session, OpenUsesTheLastInitialisedTokenAndKeepsItsSession) {
    fake.clear_slots();
    for (CK_SLOT_ID id : {1, 2, 3}) {
        auto c = fake.slot_config(id);
        c.token_initialized = id != 3;  // a spare, uninitialised token comes last
        fake.add_slot(c);
    }
    fake.clear_log();
    // Any nonzero value does here; it stands for a key pair left from earlier work, whose handles
    // must not survive into the session being opened.
    g_hGenPriKey = g_hGenPubKey = 7;
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(fake.calls(), (Calls{"C_GetFunctionList", "C_Initialize", "C_GetSlotList", "C_GetSlotList",
                                   "C_GetTokenInfo", "C_GetTokenInfo", "C_OpenSession"}));
    const auto open = fake.last("C_OpenSession");
    EXPECT_EQ(open.slot, 2u);
    EXPECT_EQ(open.flags, CKF_RW_SESSION | CKF_SERIAL_SESSION);
    // The flag recorded for C_GetSlotList is its token-present argument, so empty slots are left
    // out by the module. The null list pointer marks this first call as the one that asks for the
    // count.
    EXPECT_EQ(fake.calls_of("C_GetSlotList")[0].flags, CK_TRUE);
    EXPECT_TRUE(fake.calls_of("C_GetSlotList")[0].out_null);
    EXPECT_EQ(g_hSession, open.session);
    EXPECT_EQ(g_hGenPriKey, 0u);

    // A second Open keeps the session, and forgets the generated pair again.
    g_hGenPriKey = g_hGenPubKey = 7;
    // Emptied so that the check below proves that the second Open answers from the library's own
    // state, without a single module call.
    fake.clear_log();
    EXPECT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(g_hSession, open.session);
    EXPECT_EQ(g_hGenPriKey, 0u);
    EXPECT_EQ(g_hGenPubKey, 0u);
}

// Two ways to have no usable token: the slot is empty, or it holds a token that was never
// initialised. Both give the same trace and result, and both leave the module finalised, so the
// second pass starts as cleanly as the first.
TEST_F(Session, NoUsableTokenFailsOpenAndFinalises) {
    for (bool present : {false, true}) {
        fake.clear_slots();
        auto c = fake.slot_config(1);
        c.token_present = present;
        c.token_initialized = false;
        fake.add_slot(c);
        testing::internal::CaptureStderr();
        EXPECT_EQ(PXAPI_HSM_Open(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open fail: no slot has an initialised token\n");
        // Open itself answers only -1; the reason is kept in g_openResult for callers that want to
        // tell this case from a module error.
        EXPECT_EQ(g_openResult, HSM_ERR_NO_TOKEN);
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_FALSE(fake.initialized());
        EXPECT_EQ(fake.session_count(), 0u);
    }
}

// Only a missing initialised token gives that trace line and result.
TEST_F(Session, OpenResultIsKeptForTheTool) {
    // The 1 means the first C_OpenSession after arming. The fault hits that one call only, which
    // is why the second Open below succeeds without clear_faults.
    fake.arm_fault("C_OpenSession", 1, CKR_DEVICE_ERROR);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Open(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_openResult, static_cast<int>(CKR_DEVICE_ERROR));
    // A successful Open overwrites the kept error with 0, so g_openResult speaks of the latest
    // attempt and not of the last failure.
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(g_openResult, 0);
}

// The trace gives the module's answer in hex and then in decimal: CKR_PIN_INCORRECT is 0xa0, which
// is 160. The PIN itself must reach the token unchanged but never the trace.
TEST_F(Session, RefusedPinEndsTheSessionAndTracesNoPin) {
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Login("98765"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "C_Login fail(a0:160)\n");
    EXPECT_EQ(err.find("98765"), std::string::npos);
    EXPECT_EQ(fake.last("C_Login").flags, CKU_USER);
    EXPECT_EQ(fake.last("C_Login").data, Bytes({'9', '8', '7', '6', '5'}));
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_FALSE(fake.initialized());
    // The refused login has already closed the session, so signing is turned down as it is before
    // any Open.
    PX_BIN sig{}, data{3, (unsigned char *)"abc"};
    EXPECT_EQ(PXAPI_HSM_ComputeSign(nullptr, &data, &sig), -1);
}

// Login answers -1 for each of these; what the toolkit reads in the trace
// tells them apart (a cancel and a dialog not shown alike: no C_Login line).
TEST_F(Session, RefusedLoginsAreToldApartByTheirTrace) {
    struct Case {
        const char *what;
        // A null PIN makes Login ask through the dialog, so the rows with nullptr depend on what
        // their script types or presses.
        const char *pin;
        void (*script)();
        CK_RV fault;  // C_Login's answer instead of the token's own; 0 none
        const char *trace;
    } cases[] = {
        {"wrong PIN given", "98765", [] {}, 0, "C_Login fail(a0:160)\n"},
        {"wrong PIN typed", nullptr,
         [] {
             DlgScript_Type(DLG_PASSWORD_EDIT, "98765");
             DlgScript_Command(DLG_IDOK);
         },
         0, "C_Login fail(a0:160)\n"},
        {"PIN locked", "1234", [] {}, CKR_PIN_LOCKED, "C_Login fail(a4:164)\n"},
        {"cancelled", nullptr, [] { DlgScript_Command(DLG_IDCANCEL); }, 0, ""},
        {"not shown", nullptr, [] { DlgScript_Unavailable(); }, 0, ""},
        {"token gone", "1234", [] {}, CKR_DEVICE_REMOVED,
         "C_Login fail(32:50)\nsession dropped: C_Login answered CKR_DEVICE_REMOVED (0x32)\n"},
    };
    // All rows share one fake and one load. Each pass needs an Open of its own because the refused
    // login of the pass before ended the session.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DlgScript_Begin();
        c.script();
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        // Armed after Open and counted from here, so the 1 is this row's C_Login whatever earlier
        // rows called. CKR_OK is 0, so a row with 0 leaves the answer to the token.
        if (c.fault != CKR_OK) fake.arm_fault("C_Login", 1, c.fault);
        testing::internal::CaptureStderr();
        EXPECT_EQ(PXAPI_HSM_Login(c.pin), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.trace);
        EXPECT_EQ(g_hSession, 0u);  // the next try starts with Open
        DlgScript_End();
    }
}

// CKR_USER_ALREADY_LOGGED_IN is the one refusal shown here that Login turns into success. Treated
// like the others, it would close a session that is in working order.
TEST_F(Session, LoginTwiceKeepsTheSession) {
    OpenAndLogin();
    const CK_SESSION_HANDLE session = g_hSession;
    EXPECT_EQ(PXAPI_HSM_Login("1234"), 0);  // the token answers "already logged in"
    EXPECT_EQ(fake.last("C_Login").rv, CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(g_hSession, session);
    EXPECT_TRUE(fake.initialized());
}

TEST_F(Session, DialogAsksWhenNoPinIsGivenAndIsWipedAfterwards) {
    // Null and the empty string both mean that no PIN was given. The cast is needed because the
    // loop variable's braced list must have one element type, and a bare nullptr beside a string
    // literal gives two.
    for (const char *pin : {static_cast<const char *>(nullptr), ""}) {
        DlgScript_Begin();
        // 129 characters are typed: 128 times x and a y. The token gets 127 times x, so the y and
        // the last x are cut off, and the login fails because that is not the token's PIN.
        DlgScript_Type(314, std::string(128, 'x') + "y");
        DlgScript_Command(1);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        fake.clear_log();
        // A PIN of 128 characters or more reaches the token as its first 127.
        EXPECT_EQ(PXAPI_HSM_Login(pin), -1);
        EXPECT_EQ(fake.last("C_Login").data, Bytes(127, 'x'));
        EXPECT_EQ(DlgScript_Log().dialogs, std::vector<int>{102});
        EXPECT_EQ(DlgScript_Log().titles, std::vector<std::string>{MEDIA_MSG(2003)});
        EXPECT_EQ(DlgScript_Log().prompts, std::vector<std::string>{MEDIA_MSG(2002)});
        // Compares the whole buffer and not just the string up to its first NUL, so PIN characters
        // left further back would show. This is the wipe after a failed login; the part below
        // checks it after a successful one.
        EXPECT_EQ(std::string(g_pinBuffer, sizeof g_pinBuffer), std::string(sizeof g_pinBuffer, '\0'));
    }

    DlgScript_Begin();
    DlgScript_Type(314, "1234");
    DlgScript_Command(1);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login(nullptr), 0);
    EXPECT_TRUE(fake.logged_in());
    EXPECT_EQ(std::string(g_pinBuffer, sizeof g_pinBuffer), std::string(sizeof g_pinBuffer, '\0'));
}

// The script is started but given no input. It serves only to record dialogs, and its list must
// stay empty.
TEST_F(Session, GivenPinNeverShowsTheDialog) {
    DlgScript_Begin();
    OpenAndLogin();
    EXPECT_TRUE(DlgScript_Log().dialogs.empty());
}

// Without a PIN there is nothing to send, so C_Login must not be called, yet the session is ended
// as after a refused PIN. The log is not emptied between the passes, so the check in the second
// covers both.
TEST_F(Session, CancelledOrUnavailableDialogFailsLoginWithoutCallingIt) {
    for (int unavailable : {0, 1}) {
        DlgScript_Begin();
        if (unavailable)
            DlgScript_Unavailable();
        else
            DlgScript_Command(2);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        EXPECT_EQ(PXAPI_HSM_Login(nullptr), -1);
        EXPECT_TRUE(fake.calls_of("C_Login").empty());
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_FALSE(fake.initialized());
    }
}

// Logout hands back the module's own code here and not -1, so a caller can see why it was refused
// although the session is gone either way.
TEST_F(Session, LogoutWhenNotLoggedInClearsTheSession) {
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    fake.clear_log();
    EXPECT_EQ(PXAPI_HSM_Logout(), static_cast<int>(CKR_USER_NOT_LOGGED_IN));
    // The refused logout does not keep the session open or the module initialised.
    EXPECT_EQ(fake.calls(), (Calls{"C_Logout", "C_CloseSession", "C_Finalize"}));
    EXPECT_FALSE(fake.initialized());
    EXPECT_EQ(g_hSession, 0u);
}

// Logout and Close differ by one module call: Close skips C_Logout and goes straight to closing
// the session. After either, the next Open works without a new load, since only the module is
// finalised and the driver stays in place.
TEST_F(Session, LogoutAndCloseEndTheSessionAndFinalise) {
    OpenAndLogin();
    EXPECT_EQ(PXAPI_HSM_Logout(), 0);
    EXPECT_EQ(fake.calls(), (Calls{"C_Logout", "C_CloseSession", "C_Finalize"}));
    EXPECT_EQ(g_hSession, 0u);
    OpenAndLogin();
    EXPECT_EQ(PXAPI_HSM_Close(), 0);
    EXPECT_EQ(fake.calls(), (Calls{"C_CloseSession", "C_Finalize"}));
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_FALSE(fake.initialized());
    EXPECT_NE(g_hModule, nullptr);  // the driver stays loaded
}

// The four outputs are total private, free private, total public and free public memory, in that
// order. The figures all differ, so two swapped outputs would show.
TEST_F(Session, SpaceInfoReadsTheTokenFiguresAndKeepsAnOpenSession) {
    fake.clear_slots();
    auto c = fake.slot_config(4);
    c.total_private_memory = 1000;
    c.free_private_memory = 600;
    c.total_public_memory = 2000;
    c.free_public_memory = 1500;
    fake.add_slot(c);
    unsigned long v[4] = {};
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(std::vector<unsigned long>(v, v + 4), (std::vector<unsigned long>{1000, 600, 2000, 1500}));
    EXPECT_TRUE(fake.initialized());  // no finalise after success
    // The module is already initialised: Open goes on and opens.
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    const CK_SESSION_HANDLE session = g_hSession;
    // Asked with a session open, the figures must come without closing it or opening a second one;
    // the unchanged handle and the count of 1 check both.
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(g_hSession, session);
    EXPECT_EQ(fake.session_count(), 1u);
}

// The function list is taken once per load, and the library initialises the
// module only when it has not: GetSpaceInfo with a session open, and Open
// after GetSpaceInfo, call the token alone.
TEST_F(Session, OneFunctionListPerLoadAndOneInitialisation) {
    unsigned long v[4] = {};
    ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(fake.calls(),
              (Calls{"C_GetFunctionList", "C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_GetTokenInfo"}));
    fake.clear_log();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(fake.calls(), (Calls{"C_GetSlotList", "C_GetSlotList", "C_GetTokenInfo", "C_OpenSession"}));
    fake.clear_log();
    ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(fake.calls(), (Calls{"C_GetSlotList", "C_GetSlotList", "C_GetTokenInfo"}));
    // Close finalises the module but keeps the function list, so the Open below starts with
    // C_Initialize and has no C_GetFunctionList. Only unloading drops the list.
    ASSERT_EQ(PXAPI_HSM_Close(), 0);
    fake.clear_log();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(fake.calls(),
              (Calls{"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_GetTokenInfo", "C_OpenSession"}));
    // A new load asks for the list again.
    PXAPI_HSM_UnloadHSM();
    ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
    fake.clear_log();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(fake.calls(), kOpenCalls);
}

// A module that hands out a new function list, with sessions of its own, from
// every C_GetFunctionList call (p11-kit's client): the session stays usable
// through GetSpaceInfo, Close and the next Open, every call going through the
// one list of the load.
TEST_F(Session, AModuleGivingANewListPerCallKeepsItsSessions) {
    // SetUp has already loaded the driver. That load is dropped so that the mode is set before the
    // load whose list the whole test uses.
    PXAPI_HSM_UnloadHSM();
    fake.instance_per_list();
    ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
    unsigned long v[4] = {};
    // Two rounds on one load: the first ends with Close and the second with Logout, and the second
    // also shows that the list still works after the module was finalised and initialised again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]), 0);
        EXPECT_EQ(v[0], 32768u);
        PX_BIN id{}, pub{};
        EXPECT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
        PXAPI_BIN_Reset(&id);
        PXAPI_BIN_Reset(&pub);
        unsigned char digest[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                    0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
        PX_BIN data{sizeof digest, digest}, sig{};
        EXPECT_EQ(PXAPI_HSM_ComputeSign(nullptr, &data, &sig), 0);
        PXAPI_BIN_Reset(&sig);
        if (round == 0)
            EXPECT_EQ(PXAPI_HSM_Close(), 0);
        else
            EXPECT_EQ(PXAPI_HSM_Logout(), 0);
    }
    EXPECT_EQ(fake.instances(), 1);
    // Every call but the one taking the list went through it.
    for (const auto &c : fake.log()) {
        EXPECT_EQ(c.rv, CKR_OK) << c.function;
        // The call that fetches the list is logged as instance 0, since it belongs to no list yet.
        // Everything else must carry 1, the only instance handed out; a 2 would mean that the list
        // was taken again.
        EXPECT_EQ(c.instance, c.function == "C_GetFunctionList" ? 0 : 1) << c.function;
    }
    EXPECT_FALSE(fake.initialized());
}

// A single null output is enough to refuse the call. The log is checked once at the end and must
// still be empty, so that refusal too came before any module call.
TEST_F(Session, NullOutputsAndMissingDriverAreRefused) {
    unsigned long v = 0;
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&v, &v, nullptr, &v), -1);
    PXAPI_HSM_UnloadHSM();
    EXPECT_EQ(PXAPI_HSM_LoadHSM(nullptr), -1);
    EXPECT_EQ(PXAPI_HSM_Open(), -1);
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&v, &v, &v, &v), -1);
    EXPECT_TRUE(fake.calls().empty());
}

// The session must be closed and the module finalised while the driver is still mapped, because
// both calls run code inside it. Afterwards the handles and function pointers are null, so later
// calls are refused instead of jumping into unloaded code, and a second unload answers 0.
TEST_F(Session, UnloadEndsAnOpenSessionFirst) {
    OpenAndLogin();
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
    EXPECT_EQ(fake.calls(), (Calls{"C_CloseSession", "C_Finalize"}));
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_EQ(g_hModule, nullptr);
    EXPECT_EQ(p_CKFunctionList, nullptr);
    EXPECT_EQ(g_pfnGetFunctionList, nullptr);
    EXPECT_EQ(PXAPI_HSM_Login("1234"), -1);
    EXPECT_EQ(PXAPI_HSM_Open(), -1);
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
    EXPECT_EQ(fake.session_count(), 0u);
}

// With a driver loaded, LoadHSM answers 0 without trying the path: the file does not exist, and
// still there is no trace, not even the line naming the path. To change drivers a caller has to
// unload first.
TEST_F(Session, SecondLoadKeepsTheFirstDriver) {
    PLT_MODULE first = g_hModule;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_LoadHSM("/nonexistent/other.so"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_hModule, first);
}

// Uses no fixture, since it needs to start with no driver loaded; the fixture's TearDown leaves
// that state behind. The code in the trace is hex and then decimal again, 7d02 being 32002.
TEST(Load, MissingFileAndFileWithoutEntryPoint) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_LoadHSM("/nonexistent/driver.so"), -1);
    // The system's words for it follow the code (dlerror's here, FormatMessage's on Windows).
    const std::string words = PLT_LastLoadError();
    EXPECT_NE(words, "");
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Path : /nonexistent/driver.so\nLoad Library fail\nPXCK_HSM_LoadDLL fail(7d02:32002)\nLoad Library error: " +
            words + "\n");
    EXPECT_EQ(g_hModule, nullptr);

    // A shared object without C_GetFunctionList loads, but no session can open on it.
    const std::string other = PLAIN_LIBRARY_PATH;
    testing::internal::CaptureStderr();
    // Loading does not insist on the entry point, so success here says only that the library could
    // be mapped. The lack shows at the first export that needs the function list.
    EXPECT_EQ(PXAPI_HSM_LoadHSM(other.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Path : " + other + "\nLoad Library OK\n");
    EXPECT_EQ(PXAPI_HSM_Open(), -1);
    unsigned long v = 0;
    EXPECT_EQ(PXAPI_HSM_GetSpaceInfo(&v, &v, &v, &v), -1);
    EXPECT_EQ(PXAPI_HSM_UnloadHSM(), 0);
}

// Every module call of the session exports fails in turn.
struct Fault {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    const char *name;
    void (*before)();  // brings the library into the state the export needs
    int (*call)();
    const char *function;
    // Which call of the function fails, counted from the arming in the test, so calls made by
    // before do not count.
    unsigned long nth;
    int expected;    // what the export returns
    bool finalised;  // the export left the module finalised
};

// GoogleTest finds this by the argument's type and prints the row's name in its messages; without
// it a failing row would appear as raw bytes.
void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

// The figures are thrown away, as the table looks only at the return value.
int SpaceInfo() {
    unsigned long v[4];
    return PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]);
}
void Nothing() {}
// Like LoggedIn, returns void because ASSERT_EQ needs that; a failure is recorded but ends only
// this function.
void Opened() { ASSERT_EQ(PXAPI_HSM_Open(), 0); }
void LoggedIn() {
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
}

// Open, Login and GetSpaceInfo turn a module error into -1, while Logout and Close pass its code
// on. A failing C_Logout or C_CloseSession does not stop the steps after it, so the module still
// ends finalised; only a failing C_Finalize leaves it initialised. The two C_GetSlotList rows of
// an export are its count call, 1, and its list call, 2.
const Fault kFaults[] = {
    {"Open_GetFunctionList", Nothing, [] { return PXAPI_HSM_Open(); }, "C_GetFunctionList", 1, -1, true},
    {"Open_Initialize", Nothing, [] { return PXAPI_HSM_Open(); }, "C_Initialize", 1, -1, true},
    {"Open_SlotCount", Nothing, [] { return PXAPI_HSM_Open(); }, "C_GetSlotList", 1, -1, true},
    {"Open_SlotList", Nothing, [] { return PXAPI_HSM_Open(); }, "C_GetSlotList", 2, -1, true},
    {"Open_TokenInfo", Nothing, [] { return PXAPI_HSM_Open(); }, "C_GetTokenInfo", 1, -1, true},
    {"Open_OpenSession", Nothing, [] { return PXAPI_HSM_Open(); }, "C_OpenSession", 1, -1, true},
    {"Login_Login", Opened, [] { return PXAPI_HSM_Login("1234"); }, "C_Login", 1, -1, true},
    {"Logout_Logout", LoggedIn, [] { return PXAPI_HSM_Logout(); }, "C_Logout", 1, CKR_DEVICE_ERROR, true},
    {"Logout_CloseSession", LoggedIn, [] { return PXAPI_HSM_Logout(); }, "C_CloseSession", 1, CKR_DEVICE_ERROR, true},
    {"Logout_Finalize", LoggedIn, [] { return PXAPI_HSM_Logout(); }, "C_Finalize", 1, CKR_DEVICE_ERROR, false},
    {"Close_CloseSession", LoggedIn, [] { return PXAPI_HSM_Close(); }, "C_CloseSession", 1, CKR_DEVICE_ERROR, true},
    {"Close_Finalize", LoggedIn, [] { return PXAPI_HSM_Close(); }, "C_Finalize", 1, CKR_DEVICE_ERROR, false},
    {"Space_GetFunctionList", Nothing, SpaceInfo, "C_GetFunctionList", 1, -1, true},
    {"Space_Initialize", Nothing, SpaceInfo, "C_Initialize", 1, -1, true},
    {"Space_SlotCount", Nothing, SpaceInfo, "C_GetSlotList", 1, -1, true},
    {"Space_SlotList", Nothing, SpaceInfo, "C_GetSlotList", 2, -1, true},
    {"Space_TokenInfo", Nothing, SpaceInfo, "C_GetTokenInfo", 1, -1, true},
};

// Session already derives from Test, so the parameter comes through WithParamInterface. Every row
// thus gets a fresh fake and a fresh load, and no fault carries over.
class SessionFault : public Session, public ::testing::WithParamInterface<Fault> {};

TEST_P(SessionFault, FailsCleanly) {
    const Fault &f = GetParam();
    f.before();
    // Taken after f.before(), so whatever the preparation leaves allocated is part of the baseline
    // and only a leak on the failing path shows as a difference.
    const long live = alloc_count::Outstanding();
    fake.clear_log();
    fake.arm_fault(f.function, f.nth, CKR_DEVICE_ERROR);
    // Captured to keep the expected error lines out of the test output and then dropped; the
    // wording is checked in the tests above.
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.call(), f.expected);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_EQ(alloc_count::Outstanding(), live);
    EXPECT_EQ(fake.active_search_count(), 0u);
    EXPECT_EQ(fake.initialized(), !f.finalised);
    // The library recovers: a new session opens and logs in.
    fake.clear_faults();
    // Has to work from both end states, including the rows where C_Finalize failed and the module
    // is still initialised.
    EXPECT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login("1234"), 0);
}

// The row's name replaces the default index, giving names such as
// EveryCall/SessionFault.FailsCleanly/Open_Initialize, so a single fault can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(EveryCall, SessionFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
