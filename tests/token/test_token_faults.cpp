// Every module call of GenKeyPair, SetKeyUse, ComputeSign and VerifySign fails
// once, in a run of its own: the result, the library state afterwards, and
// nothing left held (blocks, searches, operations).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "support/alloc_count.h"
#include "token/fake_session.h"

namespace token_test {
namespace {

// Expected back unchanged as the result wherever the library passes on a module error; its own
// failures give -1 instead.
constexpr CK_RV kFault = CKR_FUNCTION_FAILED;
// GenKeyPair creates objects under the first two labels and SetKeyUse changes them to the second
// two, so counting labels shows how far a run got.
const std::string kGenPri = "generated private key", kGenPub = "generated public key";
const std::string kPri = "private key object", kPub = "public key object";

// What a run left behind, for the checks of a row.
struct Outcome {
    int rc = 0;
    PX_BIN out1 = {0, nullptr}, out2 = {0, nullptr};  // records an export filled
};

// One table of faults. Table calls prepare anew for each row, and may call run twice on the same
// session, so run must be repeatable. The check comes before the exported records are released and
// may still read them.
struct Scenario {
    const char *name;
    std::function<void()> prepare;  // on a fresh logged-in session
    std::function<Outcome()> run;
    // Checks after a run whose module call `failed` (its name) at `index` failed.
    std::function<void(const Outcome &, const std::string &failed, size_t index)> check;
};

class Faults : public FakeSession {
protected:
    void Fresh() {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        fake.reset();
        // These globals belong to the library, not to the fake, so they are cleared by hand;
        // otherwise a row would begin with the identifier and the names of the row before.
        std::memset(g_lastKeyId, 0, sizeof g_lastKeyId);
        std::memset(&g_dnTable, 0, sizeof g_dnTable);
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    }

    // A run without fault first records the module calls, then each of them fails in a row of its
    // own. This works only if run makes the same calls in the same order every time.
    void Table(const Scenario &sc) {
        Fresh();
        sc.prepare();
        // Drops the calls made by prepare, so that index 0 is the first call of the run itself.
        fake.clear_log();
        Outcome clean = sc.run();
        ASSERT_EQ(clean.rc, 0) << sc.name << ": the run without fault fails";
        PXAPI_BIN_Reset(&clean.out1);
        PXAPI_BIN_Reset(&clean.out2);
        const std::vector<std::string> calls = Calls();
        ASSERT_FALSE(calls.empty());
        std::map<std::string, unsigned long> seen;
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string &fn = calls[i];
            // Faults are armed by function name and occurrence, so the position is turned into a
            // count per name: Init, Find, Init becomes Init #1, Find #1, Init #2.
            const unsigned long nth = ++seen[fn];
            SCOPED_TRACE(std::string(sc.name) + ": call " + std::to_string(i) + " " + fn + " #" + std::to_string(nth));
            Fresh();
            sc.prepare();
            fake.clear_log();
            // Armed only after prepare, whose calls must all succeed. The session and the block
            // count are likewise taken now, so that what prepare left behind belongs to the
            // baseline.
            fake.arm_fault(fn, nth, kFault);
            const CK_SESSION_HANDLE session = g_hSession;
            const long before = alloc_count::Outstanding();
            testing::internal::CaptureStderr();
            Outcome r = sc.run();
            testing::internal::GetCapturedStderr();
            const auto made = fake.calls_of(fn);
            // Without this check a row whose fault was never reached could pass as a run that went
            // well.
            ASSERT_TRUE(std::any_of(made.begin(), made.end(), [](const fakep11::Call &c) { return c.injected; }))
                << "the fault did not hit";
            sc.check(r, fn, i);
            // The check that the session and its token are still there fails
            // closed: the session ends on its answer.
            if (fn == "C_GetSessionInfo" || fn == "C_GetSlotInfo") {
                EXPECT_EQ(r.rc, static_cast<int>(kFault));
                // The handle is zeroed and the module finalized, so there is no session left for
                // the checks further down; the row ends here.
                EXPECT_EQ(g_hSession, 0u);
                EXPECT_FALSE(fake.initialized());
                PXAPI_BIN_Reset(&r.out1);
                PXAPI_BIN_Reset(&r.out2);
                EXPECT_EQ(alloc_count::Outstanding(), before);
                continue;
            }
            // The session stays, but for a failed signature or verification,
            // which moves to a fresh one; nothing is held but what the caller was given.
            if (fn == "C_Sign" || fn == "C_Verify")
                EXPECT_NE(g_hSession, session);
            else
                EXPECT_EQ(g_hSession, session);
            // Holds for the switch to a fresh session too: the old one must have been closed.
            EXPECT_EQ(fake.session_count(), 1u);
            // The records given to the caller are released first, so that anything still counted
            // was kept by the library.
            PXAPI_BIN_Reset(&r.out1);
            PXAPI_BIN_Reset(&r.out2);
            EXPECT_EQ(alloc_count::Outstanding(), before);
            // An injected failure does no work: failing the call that ends a search
            // or an operation leaves it open in the fake, and nothing the library
            // could call would end it there.
            if (fn == "C_FindObjectsFinal" || fn == "C_Sign" || fn == "C_Verify") continue;
            EXPECT_EQ(fake.active_search_count(), 0u);
            EXPECT_EQ(fake.active_operation_count(), 0u);
            fake.clear_faults();
            // The same session and objects must carry a full run once the fault is disarmed,
            // whatever the failed run had already changed.
            Outcome again = sc.run();
            EXPECT_EQ(again.rc, 0) << "the session is not usable after the fault";
            PXAPI_BIN_Reset(&again.out1);
            PXAPI_BIN_Reset(&again.out2);
        }
    }

    // The pair stays labelled as generated; a scenario that needs it in use calls SetKeyUse
    // itself.
    Bytes Generate(int sign) {
        PX_BIN id = {0, nullptr}, pub = {0, nullptr};
        EXPECT_EQ(PXAPI_HSM_GenKeyPair(1024, sign, &id, &pub), 0);
        Bytes keyId = Of(id);
        PXAPI_BIN_Reset(&id);
        PXAPI_BIN_Reset(&pub);
        return keyId;
    }
    size_t Labelled(const std::string &label) { return fake.find({text_attr(CKA_LABEL, label)}).size(); }

    Bytes data = Bytes(35, 0x5A);
};

TEST_F(Faults, GenKeyPairSigning) {
    CK_OBJECT_HANDLE prevPri = 0, prevPub = 0;
    Scenario sc = {"GenKeyPair signing",
                   [&] {
                       Generate(1);  // an unused pair for the clean-up to destroy
                       // Taken anew in each row, because Fresh resets the fake and the pair is
                       // made again.
                       prevPri = g_hGenPriKey;
                       prevPub = g_hGenPubKey;
                   },
                   [&] {
                       Outcome r;
                       r.rc = PXAPI_HSM_GenKeyPair(1024, 1, &r.out1, &r.out2);
                       return r;
                   },
                   [&](const Outcome &r, const std::string &fn, size_t index) {
                       // The clean-up (first 10 calls: two searches of four, two destroys) ignores its failures.
                       if (index < 10) {
                           EXPECT_EQ(r.rc, 0);
                           ASSERT_EQ(r.out1.length, 20);
                           // Despite the fault the new pair takes over completely: its identifier
                           // is remembered, and the kept handle leads to the object that carries
                           // it.
                           EXPECT_EQ(std::memcmp(g_lastKeyId, r.out1.data, 20), 0);
                           EXPECT_NE(g_hGenPriKey, prevPri);
                           EXPECT_EQ(fake.attribute(g_hGenPriKey, CKA_ID), Of(r.out1));
                           // A private key that failed to go does not keep the public one.
                           if (fn == "C_DestroyObject" && index == 4) {
                               // Calls 0 to 3 are the first search and call 4 destroys the old
                               // private key. When that fails, the old and the new private key are
                               // both there, while the old public key has gone, leaving just the
                               // new one.
                               EXPECT_EQ(Labelled(kGenPri), 2u);
                               EXPECT_EQ(Labelled(kGenPub), 1u);
                           }
                           return;
                       }
                       // From the tenth index on nothing is destroyed, so every destroy belongs to
                       // the clean-up.
                       EXPECT_NE(fn.rfind("C_Destroy", 0), 0u);
                       EXPECT_EQ(r.rc, static_cast<int>(kFault));
                       EXPECT_EQ(r.out1.data, nullptr);
                       EXPECT_EQ(r.out2.data, nullptr);
                       EXPECT_EQ(r.out2.length, 0);
                       // The first pair had set this identifier, so the zeros show that a failed
                       // generation clears it. The two handles checked next are not cleared and
                       // keep their earlier values.
                       EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Bytes(20, 0));
                       EXPECT_EQ(g_hGenPriKey, prevPri);
                       EXPECT_EQ(g_hGenPubKey, prevPub);
                   }};
    Table(sc);
}

TEST_F(Faults, GenKeyPairKeyManagement) {
    const Bytes last = IdBytes(0x31);
    Scenario sc = {"GenKeyPair key management",
                   [&] {
                       // Leaves an unused key management pair, so that the run again begins with
                       // ten clean-up calls.
                       Generate(0);
                       std::memcpy(g_lastKeyId, last.data(), 20);
                       // Arbitrary markers, set after Generate. Making a key management pair must
                       // leave the remembered signing identifier and handles alone, whether or not
                       // it succeeds.
                       g_hGenPriKey = 11;
                       g_hGenPubKey = 12;
                   },
                   [&] {
                       Outcome r;
                       r.rc = PXAPI_HSM_GenKeyPair(1024, 0, &r.out1, &r.out2);
                       return r;
                   },
                   [&](const Outcome &r, const std::string &, size_t index) {
                       EXPECT_EQ(r.rc, index < 10 ? 0 : static_cast<int>(kFault));
                       // Both sides are booleans: the identifier is null exactly in the rows that
                       // fail, from index 10 on.
                       EXPECT_EQ(r.out1.data == nullptr, index >= 10);
                       EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), last);
                       EXPECT_EQ(g_hGenPriKey, 11u);
                       EXPECT_EQ(g_hGenPubKey, 12u);
                   }};
    Table(sc);
}

TEST_F(Faults, SetKeyUse) {
    Bytes id;
    Scenario sc = {"SetKeyUse", [&] { id = Generate(1); },
                   [&] {
                       Outcome r;
                       r.rc = PXAPI_HSM_SetKeyUse(id.data(), 1);
                       return r;
                   },
                   [&](const Outcome &r, const std::string &, size_t index) {
                       // Unlike the clean-up in GenKeyPair, no call here may fail unnoticed.
                       EXPECT_EQ(r.rc, static_cast<int>(kFault));
                       // Calls 0-7 search, 8 relabels the private key, 9 the public key.
                       EXPECT_EQ(Labelled(kPri), index == 9 ? 1u : 0u);
                       // With a fault at 9 the private key already has its new label and is not
                       // changed back. The repeated run in Table must then succeed from this
                       // half-done state.
                       EXPECT_EQ(Labelled(kGenPri), index == 9 ? 0u : 1u);
                       EXPECT_EQ(Labelled(kGenPub), 1u);
                       EXPECT_EQ(Labelled(kPub), 0u);
                   }};
    Table(sc);
}

// Every block the generation and the signing take, refused in turn.
TEST_F(Faults, AllocationFailures) {
    Fresh();
    // Zero refuses nothing, so this generation goes through and shows how many blocks there are to
    // refuse.
    alloc_count::FailNth(0);
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    const unsigned long allocations = alloc_count::Allocations();
    // The lower bound keeps the loop below from passing without having refused a block.
    ASSERT_GE(allocations, 4u);  // two records, the modulus, the digest, the writer's levels
    for (unsigned long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        const long before = alloc_count::Outstanding();
        alloc_count::FailNth(n);
        EXPECT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), -1);
        // Disarmed right after the call, so that no later allocation is refused.
        alloc_count::FailNth(0);
        EXPECT_EQ(id.data, nullptr);
        EXPECT_EQ(pub.data, nullptr);
        EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Bytes(20, 0));
        EXPECT_EQ(alloc_count::Outstanding(), before);
    }
    // A complete pair is needed again, since signing without a name uses the pair remembered from
    // the last generation.
    ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
    PX_BIN d = Bin(data), sig = {0, nullptr};
    alloc_count::FailNth(1);
    EXPECT_EQ(PXAPI_HSM_ComputeSign(nullptr, &d, &sig), -1);
    alloc_count::FailNth(0);
    EXPECT_EQ(sig.data, nullptr);
    // The signature's block is taken before the operation starts, so a refusal leaves no signing
    // operation open on the session.
    EXPECT_TRUE(fake.calls_of("C_SignInit").empty());
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
}

// The dn picks the way to the key: null for the remembered pair, a name for the table entry, an
// empty string for the last identifier. searchFailure counts only in rows where a C_FindObjects
// call fails: by name or last identifier, signing passes the module error on and verifying gives
// -1.
struct SignCase {
    const char *name;
    const char *dn;
    bool verify;
    int searchFailure;  // result when the search fails
};

class SignFaults : public Faults, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignFaults, EveryCall) {
    const SignCase c = GetParam();
    Bytes signature;
    Scenario sc = {c.name,
                   [&] {
                       const Bytes id = Generate(1);
                       ASSERT_EQ(PXAPI_HSM_SetKeyUse(id.data(), 1), 0);
                       // The table entry is written by hand, so the name resolves without a
                       // certificate or a listing. Fresh clears the table before each row.
                       std::strcpy(g_dnTable.entries[0].name, "cn=me-01");
                       std::memcpy(g_dnTable.entries[0].signKeyId, id.data(), 20);
                       g_dnTable.count = 1;
                       if (c.verify) {
                           PX_BIN d = Bin(data), sig = {0, nullptr};
                           // Signed during prepare, so these calls are neither logged nor faulted,
                           // and with the key of this very row, since each row has a new pair.
                           ASSERT_EQ(PXAPI_HSM_ComputeSign(nullptr, &d, &sig), 0);
                           signature = Of(sig);
                           PXAPI_BIN_Reset(&sig);
                       }
                   },
                   [&] {
                       Outcome r;
                       PX_BIN d = Bin(data);
                       if (c.verify) {
                           PX_BIN s = Bin(signature);
                           r.rc = PXAPI_HSM_VerifySign(c.dn, &d, &s);
                       } else {
                           // A marker that a successful call overwrites; the check uses it to see
                           // whether the length was touched.
                           r.out1.length = -3;
                           r.rc = PXAPI_HSM_ComputeSign(c.dn, &d, &r.out1);
                       }
                       return r;
                   },
                   [&](const Outcome &r, const std::string &fn, size_t) {
                       // The prefix covers the start, the fetching and the end of a search alike.
                       const bool search = fn.rfind("C_FindObjects", 0) == 0;
                       EXPECT_EQ(r.rc, search ? c.searchFailure : static_cast<int>(kFault));
                       if (!c.verify) {
                           EXPECT_NE(r.out1.data, nullptr);  // the caller releases it
                           // On failure the record has its block but the length still holds the
                           // marker. As this is checked for every failed call, including the
                           // first, the block must be taken before the module is called.
                           EXPECT_EQ(r.out1.length, -3);
                       }
                   }};
    Table(sc);
}

// Three ways to name the key, each for signing and for verifying; every case gets a table of its
// own, built from the calls it makes.
INSTANTIATE_TEST_SUITE_P(Exports, SignFaults,
                         ::testing::Values(SignCase{"ComputeSignRemembered", nullptr, false, 0},
                                           SignCase{"ComputeSignByName", "cn=me-01", false, static_cast<int>(kFault)},
                                           SignCase{"ComputeSignByLastId", "", false, static_cast<int>(kFault)},
                                           SignCase{"VerifySignRemembered", nullptr, true, 0},
                                           SignCase{"VerifySignByName", "cn=me-01", true, -1},
                                           SignCase{"VerifySignByLastId", "", true, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace token_test
