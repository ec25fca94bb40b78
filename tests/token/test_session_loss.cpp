// A token that goes away (pulled, or its reader restarted), comes back or
// leaves an operation active: after every failed export the next Open, Login
// and call work on the token in the slot now, with nothing of the old token
// and no handle of the old session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "api/state.h"
#include "store_test.h"
#include "token/noted_calls.h"
#include "token/state.h"

namespace store_test {
namespace {

struct Row {
    const char *name;
    std::function<int(const std::string &dn)> call;
    bool checksFirst;  // asks whether the session and its token are still there before anything else
};

int Sign(const char *dn) {
    unsigned char digest[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    PX_BIN data = {sizeof digest, digest}, sig = {0, nullptr};
    const int rc = PXAPI_HSM_ComputeSign(dn, &data, &sig);
    PXAPI_BIN_Reset(&sig);
    return rc;
}

int Verify(const char *dn, int signatureLength) {
    unsigned char digest[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    unsigned char signature[128] = {1};
    PX_BIN data = {sizeof digest, digest}, sig = {signatureLength, signature};
    return PXAPI_HSM_VerifySign(dn, &data, &sig);
}

const Row kRows[] = {
    {"GetDnList",
     [](const std::string &) {
         HSM_DN_LIST list{};
         return PXAPI_HSM_GetDnList(&list);
     },
     true},
    {"GetData",
     [](const std::string &dn) {
         PX_BIN value = {0, nullptr};
         const int rc = PXAPI_HSM_GetData(dn.c_str(), "signCert", &value);
         PXAPI_BIN_Reset(&value);
         return rc;
     },
     true},
    {"ComputeSignByName", [](const std::string &dn) { return Sign(dn.c_str()); }, true},
    {"ComputeSignRemembered", [](const std::string &) { return Sign(nullptr); }, true},
    {"VerifySignByName", [](const std::string &dn) { return Verify(dn.c_str(), 128); }, true},
    {"VerifySignRemembered", [](const std::string &) { return Verify(nullptr, 128); }, true},
    {"GenKeyPair",
     [](const std::string &) {
         PX_BIN id = {0, nullptr}, pub = {0, nullptr};
         const int rc = PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub);
         PXAPI_BIN_Reset(&id);
         PXAPI_BIN_Reset(&pub);
         return rc;
     },
     false},
    {"SetKeyUse", [](const std::string &) { return PXAPI_HSM_SetKeyUse(g_lastKeyId, 1); }, false},
    {"PutInfo",
     [](const std::string &dn) {
         unsigned char random[20] = {5};
         PX_BIN value = {sizeof random, random};
         return PXAPI_HSM_PutInfo(dn.c_str(), nullptr, &value, HSM_OBJ_RANDOM);
     },
     false},
    {"DeleteHSMInfo", [](const std::string &dn) { return PXAPI_HSM_DeleteHSMInfo(dn.c_str(), HSM_OBJ_ALL); }, false},
    {"DeleteHSMInfoFromSKID",
     [](const std::string &) { return PXAPI_HSM_DeleteHSMInfoFromSKID(g_lastKeyId, 20, HSM_OBJ_ALL); }, false},
    {"Login", [](const std::string &) { return PXAPI_HSM_Login("1234"); }, false},
    {"Logout", [](const std::string &) { return PXAPI_HSM_Logout(); }, false},
    {"Close", [](const std::string &) { return PXAPI_HSM_Close(); }, false},
};

// How the token goes: pulled (CKR_DEVICE_REMOVED from every call), or as
// OpenSC shows a reader daemon that restarted (CKR_GENERAL_ERROR but for what
// it keeps of the session, until a fresh C_Initialize) or a card pulled (the
// session, searches and verification answered from memory, the slot without
// a token).
enum class Kind { Removed, Restarted, CardOut };
struct Outage {
    const char *name;
    Kind kind;
    CK_RV ending;       // what the session was dropped on
    CK_RV checkEnding;  // the same for an export that checks first
};
const Outage kOutages[] = {
    {"Removed", Kind::Removed, CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
    {"Restarted", Kind::Restarted, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
    {"CardOut", Kind::CardOut, CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT},
};

class SessionLoss : public StoreTest, public ::testing::WithParamInterface<std::tuple<Row, Outage>> {
protected:
    // A signing pair of the token's own, its certificate, and the listing that names it.
    std::string Prepare(const std::string &cn) {
        PX_BIN id = {0, nullptr}, pub = {0, nullptr};
        EXPECT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
        const Bytes keyId = Of(id);
        PXAPI_BIN_Reset(&id);
        PXAPI_BIN_Reset(&pub);
        UserCert spec;
        spec.subject = {{"CN", cn}};
        spec.skid = keyId;  // the name stands for the pair
        fake.add_object(CertAttrs(MakeUserCert(spec), keyId));
        HSM_DN_LIST list{};
        EXPECT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        EXPECT_EQ(list.count, 1);
        return list.items[0].name;
    }
};

TEST_P(SessionLoss, TheNextSessionWorksOnTheTokenInTheSlotNow) {
    const auto &[row, outage] = GetParam();
    const std::string oldName = Prepare("Kim");
    const CK_SESSION_HANDLE oldSession = g_hSession;

    switch (outage.kind) {
        case Kind::Removed: fake.remove_token(); break;
        case Kind::Restarted: fake.restart_reader(); break;
        case Kind::CardOut: fake.pull_card(); break;
    }
    testing::internal::CaptureStderr();
    const int rc = row.call(oldName);
    const std::string trace = testing::internal::GetCapturedStderr();
    const CK_RV ending = row.checksFirst ? outage.checkEnding : outage.ending;
    EXPECT_NE(rc, 0);
    // Nothing answered from the module's memory: the token's own answer.
    if (row.checksFirst) EXPECT_EQ(rc, static_cast<int>(ending));
    // Nothing of the session is kept; the driver stays loaded.
    EXPECT_EQ(g_hSession, 0u);
    EXPECT_EQ(g_tokenFlags, 0u);
    EXPECT_EQ(g_hGenPriKey, 0u);
    EXPECT_EQ(g_hGenPubKey, 0u);
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Zero());
    EXPECT_EQ(g_dnTable.count, 0);
    EXPECT_NE(g_hModule, nullptr);
    EXPECT_FALSE(fake.initialized());
    EXPECT_EQ(g_callNotes.ending, ending);
    // Every export that ends the session says so, Login, Logout and Close too.
    char line[80];
    std::snprintf(line, sizeof line, " answered %s (0x%lx)\n", HSM_EndingName(ending),
                  static_cast<unsigned long>(ending));
    EXPECT_NE(trace.find("session dropped: "), std::string::npos) << trace;
    EXPECT_NE(trace.find(line), std::string::npos) << trace;

    if (outage.kind == Kind::Restarted) {
        // The reader is back with the same card: the next Open initialises the
        // module afresh, which reconnects, and the card signs again.
        fake.clear_log();
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        EXPECT_EQ(fake.calls().front(), "C_Initialize");
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        HSM_DN_LIST list{};
        ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(list.items[0].name, oldName);
        EXPECT_EQ(Sign(oldName.c_str()), 0);
        const CK_SESSION_HANDLE newSession = fake.last("C_OpenSession").session;
        EXPECT_NE(newSession, oldSession);
        for (const auto &c : fake.log())
            if (c.session != 0) EXPECT_EQ(c.session, newSession) << c.function;
        return;
    }

    // Another token in the slot: the next Open and Login do real work, and only its objects are seen.
    fake.insert_token(true);
    fake.clear_log();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    const std::string newName = Prepare("Lee");
    EXPECT_NE(newName, oldName);
    PX_BIN value = {0, nullptr};
    EXPECT_EQ(PXAPI_HSM_GetData(oldName.c_str(), "signCert", &value), -1);
    PXAPI_BIN_Reset(&value);
    EXPECT_EQ(Sign(nullptr), 0);
    const CK_SESSION_HANDLE newSession = fake.last("C_OpenSession").session;
    EXPECT_NE(newSession, oldSession);
    for (const auto &c : fake.log())
        if (c.session != 0) EXPECT_EQ(c.session, newSession) << c.function;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, SessionLoss,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kOutages)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A reader daemon that restarts while no session is open: the next Open
// initialises the module afresh, which reconnects, and signs.
TEST_F(StoreTest, OpenAfterTheReaderRestartedReconnects) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    ASSERT_EQ(PXAPI_HSM_Close(), 0);
    fake.restart_reader();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    EXPECT_EQ(PXAPI_HSM_Login("1234"), 0);
    EXPECT_EQ(Sign(""), 0);  // the pair of the last generation, found again
}

// CKR_GENERAL_ERROR from any call may be a lost device: the session and its
// slot are asked at once, and the session dropped unless both answer with the
// token there; a session that passes stays.
TEST_F(StoreTest, AGeneralErrorEndsTheSessionOnlyWhenTheCheckFails) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(g_lastKeyId, 1), 0);
    const std::string name = [&] {
        UserCert spec;
        spec.subject = {{"CN", "Kim"}};
        spec.skid = Bytes(g_lastKeyId, g_lastKeyId + 20);
        fake.add_object(CertAttrs(MakeUserCert(spec), spec.skid));
        HSM_DN_LIST list{};
        EXPECT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        return std::string(list.items[0].name);
    }();
    struct Case {
        const char *call;     // answers CKR_GENERAL_ERROR once
        const char *asked;    // then the check's question that answers otherwise, or null
        CK_RV answer;         // what it answers
        const char *dropped;  // the call the session is dropped on, or null
    } cases[] = {
        {"C_SignInit", nullptr, CKR_OK, nullptr},
        {"C_SignInit", "C_GetSessionInfo", CKR_GENERAL_ERROR, "C_GetSessionInfo"},
        {"C_SignInit", "C_GetSessionInfo", CKR_SESSION_HANDLE_INVALID, "C_GetSessionInfo"},
        {"C_SignInit", "C_GetSessionInfo", CKR_FUNCTION_FAILED, "C_GetSessionInfo"},
        {"C_SignInit", "C_GetSessionInfo", CKR_FUNCTION_NOT_SUPPORTED, nullptr},  // the module cannot tell
        // The session answers from memory, the slot does not (OpenSC after its reader daemon restarted).
        {"C_SignInit", "C_GetSlotInfo", CKR_GENERAL_ERROR, "C_GetSlotInfo"},
        {"C_SignInit", "C_GetSlotInfo", CKR_TOKEN_NOT_PRESENT, "C_GetSlotInfo"},
        {"C_SignInit", "C_GetSlotInfo", CKR_FUNCTION_NOT_SUPPORTED, nullptr},
        {"C_Sign", nullptr, CKR_OK, nullptr},
        {"C_Sign", "C_GetSessionInfo", CKR_DEVICE_ERROR, "C_GetSessionInfo"},
        {"C_Sign", "C_GetSlotInfo", CKR_GENERAL_ERROR, "C_GetSlotInfo"},
        {"C_FindObjectsInit", nullptr, CKR_OK, nullptr},
        {"C_FindObjectsInit", "C_GetSessionInfo", CKR_GENERAL_ERROR, "C_GetSessionInfo"},
        {"C_FindObjectsInit", "C_GetSlotInfo", CKR_GENERAL_ERROR, "C_GetSlotInfo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " then " + (c.asked ? c.asked : "-") + " " + std::to_string(c.answer));
        if (!HSM_HaveSession()) {
            ASSERT_EQ(PXAPI_HSM_Open(), 0);
            ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
            HSM_DN_LIST list{};
            ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        }
        fake.clear_faults();
        fake.clear_log();
        fake.arm_fault(c.call, 1, CKR_GENERAL_ERROR);
        // The signature's own check before its first call asks each question once.
        if (c.asked != nullptr) fake.arm_fault(c.asked, 2, c.answer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Sign(name.c_str()), static_cast<int>(CKR_GENERAL_ERROR));
        const std::string trace = testing::internal::GetCapturedStderr();
        // The session was asked right after the failing call.
        const auto calls = fake.calls();
        const auto failed = std::find(calls.begin(), calls.end(), c.call);
        ASSERT_NE(failed, calls.end());
        ASSERT_NE(failed + 1, calls.end());
        EXPECT_EQ(*(failed + 1), "C_GetSessionInfo");
        const bool dropped = c.dropped != nullptr;
        EXPECT_EQ(HSM_HaveSession(), !dropped);
        EXPECT_EQ(fake.initialized(), !dropped);
        EXPECT_EQ(g_dnTable.count, dropped ? 0 : 1);
        if (dropped)
            EXPECT_NE(trace.find(std::string("session dropped: ") + c.dropped + " answered "), std::string::npos)
                << trace;
        else
            EXPECT_EQ(trace.find("session dropped"), std::string::npos) << trace;
    }
}

// The check before a listing or a read fails closed: whatever error
// C_GetSessionInfo or C_GetSlotInfo gives ends the export with it and drops
// the session; nothing is listed or read from what the module remembers.
TEST_F(StoreTest, TheSessionCheckFailsClosed) {
    const std::string name = [&] {
        UserCert spec;
        spec.subject = {{"CN", "Kim"}};
        spec.skid = Id(1);
        fake.add_object(CertAttrs(MakeUserCert(spec), Id(1)));
        HSM_DN_LIST list{};
        EXPECT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        return std::string(list.items[0].name);
    }();
    struct Case {
        const char *call;
        CK_RV rv;
        int result;  // of the export
    } cases[] = {
        {"C_GetSessionInfo", CKR_GENERAL_ERROR, static_cast<int>(CKR_GENERAL_ERROR)},
        {"C_GetSessionInfo", CKR_FUNCTION_FAILED, static_cast<int>(CKR_FUNCTION_FAILED)},
        {"C_GetSessionInfo", CKR_DEVICE_REMOVED, static_cast<int>(CKR_DEVICE_REMOVED)},
        {"C_GetSlotInfo", CKR_GENERAL_ERROR, static_cast<int>(CKR_GENERAL_ERROR)},
        {"C_GetSlotInfo", CKR_FUNCTION_FAILED, static_cast<int>(CKR_FUNCTION_FAILED)},
        {"C_GetSlotInfo", CKR_SLOT_ID_INVALID, static_cast<int>(CKR_SLOT_ID_INVALID)},
        // A module that cannot tell passes.
        {"C_GetSessionInfo", CKR_FUNCTION_NOT_SUPPORTED, 0},
        {"C_GetSlotInfo", CKR_FUNCTION_NOT_SUPPORTED, 0},
    };
    for (const bool listing : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(listing ? "GetDnList " : "GetData ") + c.call + " " + std::to_string(c.rv));
            if (!HSM_HaveSession()) {
                ASSERT_EQ(PXAPI_HSM_Open(), 0);
                ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
            }
            HSM_DN_LIST list{};
            ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
            fake.clear_faults();
            fake.clear_log();
            fake.arm_fault(c.call, 1, c.rv);
            PX_BIN value = {0, nullptr};
            list = {};
            testing::internal::CaptureStderr();
            const int rc = listing ? PXAPI_HSM_GetDnList(&list) : PXAPI_HSM_GetData(name.c_str(), "signCert", &value);
            const std::string trace = testing::internal::GetCapturedStderr();
            const int read = value.length;
            PXAPI_BIN_Reset(&value);
            EXPECT_EQ(rc, c.result);
            const bool closed = c.result != 0;
            EXPECT_EQ(HSM_HaveSession(), !closed);
            EXPECT_EQ(fake.initialized(), !closed);
            if (closed) {
                EXPECT_EQ(list.count, 0);
                EXPECT_EQ(read, 0);
                EXPECT_EQ(g_dnTable.count, 0);
                EXPECT_TRUE(fake.calls_of("C_FindObjectsInit").empty());
                EXPECT_NE(trace.find(std::string("session dropped: ") + c.call + " answered "), std::string::npos)
                    << trace;
            } else {
                EXPECT_EQ(listing ? list.count : (read > 0 ? 1 : 0), 1);
            }
        }
    }
}

// A Close the module answers with success, or with a failure that leaves the
// session answering, keeps the name table for the next session; only a fault
// that ends the session clears it.
TEST_F(StoreTest, OnlyASessionEndingFaultOfCloseClearsTheNameTable) {
    UserCert spec;
    spec.subject = {{"CN", "Kim"}};
    spec.skid = Id(1);
    fake.add_object(CertAttrs(MakeUserCert(spec), Id(1)));
    struct Fault {
        const char *call;
        CK_RV rv;
    };
    struct Case {
        const char *name;
        std::vector<Fault> faults;
        int result;
        bool kept;
    } cases[] = {
        {"plain", {}, 0, true},
        {"close refused", {{"C_CloseSession", CKR_FUNCTION_FAILED}}, static_cast<int>(CKR_FUNCTION_FAILED), true},
        {"general error, session answers",
         {{"C_CloseSession", CKR_GENERAL_ERROR}},
         static_cast<int>(CKR_GENERAL_ERROR),
         true},
        {"device removed", {{"C_CloseSession", CKR_DEVICE_REMOVED}}, static_cast<int>(CKR_DEVICE_REMOVED), false},
        {"general error, session gone",
         {{"C_CloseSession", CKR_GENERAL_ERROR}, {"C_GetSessionInfo", CKR_GENERAL_ERROR}},
         static_cast<int>(CKR_GENERAL_ERROR),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!HSM_HaveSession()) {
            ASSERT_EQ(PXAPI_HSM_Open(), 0);
            ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        }
        HSM_DN_LIST list{};
        ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        const std::string name = list.items[0].name;
        fake.clear_faults();
        for (const Fault &f : c.faults) fake.arm_fault(f.call, 1, f.rv);
        testing::internal::CaptureStderr();
        EXPECT_EQ(PXAPI_HSM_Close(), c.result);
        testing::internal::GetCapturedStderr();
        fake.clear_faults();
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_EQ(g_dnTable.count, c.kept ? 1 : 0);
        // The next session finds the name without a new listing, or not at all.
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        PX_BIN value = {0, nullptr};
        EXPECT_EQ(PXAPI_HSM_GetData(name.c_str(), "signCert", &value), c.kept ? 0 : -1);
        PXAPI_BIN_Reset(&value);
    }
}

// Each answer that says the device or the session is gone ends the session.
TEST_F(StoreTest, EveryEndingCodeEndsTheSession) {
    for (const CK_RV code : {CKR_DEVICE_REMOVED, CKR_DEVICE_ERROR, CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED,
                             CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_CRYPTOKI_NOT_INITIALIZED}) {
        SCOPED_TRACE(code);
        fake.arm_fault("C_FindObjectsInit", 1, code);
        HSM_DN_LIST list{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(PXAPI_HSM_GetDnList(&list), static_cast<int>(code));
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_NE(trace.find("session dropped: C_FindObjectsInit answered CKR_"), std::string::npos) << trace;
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_FALSE(fake.initialized());
        fake.clear_faults();
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    }
    // Another refusal keeps the session.
    fake.arm_fault("C_FindObjectsInit", 1, CKR_FUNCTION_FAILED);
    HSM_DN_LIST list{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_GetDnList(&list), static_cast<int>(CKR_FUNCTION_FAILED));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(g_hSession, 0u);
    EXPECT_TRUE(fake.initialized());
}

// A driver that keeps a failed verification active: the session is replaced,
// the login stays, and the deletes that follow work.
TEST_F(StoreTest, AFailedVerificationLeavesNoOperationActive) {
    fake.keep_operations_on_error();
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    const CK_SESSION_HANDLE before = g_hSession;
    fake.clear_log();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Verify(nullptr, 3), static_cast<int>(CKR_SIGNATURE_LEN_RANGE));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.active_operation_count(), 0u);
    EXPECT_NE(g_hSession, before);
    EXPECT_EQ(fake.session_count(), 1u);
    EXPECT_TRUE(fake.logged_in());
    // The new session opened before the old one closed.
    const auto calls = fake.calls();
    const auto opened = std::find(calls.begin(), calls.end(), "C_OpenSession");
    ASSERT_NE(opened, calls.end());
    EXPECT_NE(std::find(opened, calls.end(), "C_CloseSession"), calls.end());
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(g_lastKeyId, 20, HSM_OBJ_ALL), 0);
    EXPECT_EQ(fake.object_count(), 0u);
}

// A card whose login another program reset refuses the signature with
// CKR_FUNCTION_FAILED under a session still open: the session's state tells.
TEST_F(StoreTest, ASignatureRefusedAfterTheLoginWentIsNoted) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    fake.logout_token();
    fake.arm_fault("C_SignInit", 1, CKR_FUNCTION_FAILED);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Sign(nullptr), static_cast<int>(CKR_FUNCTION_FAILED));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_callNotes.loginLost);
    EXPECT_NE(g_hSession, 0u);
}

// The generation again without the FALSE usages only on a token still there.
TEST_F(StoreTest, TheGenerationRetryNeedsTheTokenStillThere) {
    struct Case {
        const char *label;
        CK_RV sessionInfo;  // CKR_OK: the session answers
        int rc;
        size_t attempts;
        bool sessionKept;
    } cases[] = {{"token there", CKR_OK, 0, 2, true},
                 {"token gone", CKR_DEVICE_REMOVED, static_cast<int>(CKR_GENERAL_ERROR), 1, false},
                 {"connection broken", CKR_GENERAL_ERROR, static_cast<int>(CKR_GENERAL_ERROR), 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (!HSM_HaveSession()) {
            ASSERT_EQ(PXAPI_HSM_Open(), 0);
            ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        }
        fake.clear_faults();
        fake.clear_log();
        fake.arm_fault("C_GenerateKeyPair", 1, CKR_GENERAL_ERROR);
        if (c.sessionInfo != CKR_OK) fake.arm_fault("C_GetSessionInfo", 1, c.sessionInfo);
        PX_BIN id = {0, nullptr}, pub = {0, nullptr};
        testing::internal::CaptureStderr();
        EXPECT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), c.rc);
        testing::internal::GetCapturedStderr();
        PXAPI_BIN_Reset(&id);
        PXAPI_BIN_Reset(&pub);
        EXPECT_EQ(fake.calls_of("C_GenerateKeyPair").size(), c.attempts);
        EXPECT_EQ(HSM_HaveSession(), c.sessionKept);
    }
}

// Nothing empty reaches the module: no operation begins.
TEST_F(StoreTest, AnEmptySignatureOrDataIsRefusedBeforeTheModule) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    fake.clear_log();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Verify(nullptr, 0), -1);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace, "no data or no signature to verify\nPXCK_HSM_Verify fail(-1)\n");
    EXPECT_TRUE(fake.calls_of("C_VerifyInit").empty());
}

// A module whose C_FindObjects repeats its answer: the search keeps each handle once.
TEST_F(StoreTest, ARepeatingSearchGivesEachObjectOnce) {
    UserCert spec;
    fake.add_object(CertAttrs(MakeUserCert(spec), Id(1)));
    fake.arm_lie("C_FindObjects", 1, FAKE_LIE_REPEAT, 0, true);
    HSM_DN_LIST list{};
    EXPECT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(fake.active_search_count(), 0u);
}

}  // namespace
}  // namespace store_test
