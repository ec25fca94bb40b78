// The fault sweep: a whole typical run through the exports is recorded once on
// the fake module; then, for every module call of every export in that run, a
// run of its own in which that one call fails. Each checks the result, the
// session, the token's objects, and that nothing is left held.
#include <algorithm>
#include <functional>
#include <set>

#include "hardening/hardening.h"

namespace hardening {
namespace {

constexpr CK_RV kFault = CKR_FUNCTION_FAILED;
constexpr int kPassedOn = static_cast<int>(kFault);
const std::string kGenPri = "generated private key", kGenPub = "generated public key";

// What the steps of one run hand each other.
struct RunState {
    Bytes signId, signPub, kmId, kmPub;  // the generated pairs
    Bytes signature;
    HSM_DN_LIST list = {};
    std::string kim, lee;  // display names from the listing
};

struct Step {
    std::string name;
    std::string exportName;
    int failure;  // the result when one of its module calls fails, but for the exceptions below
    std::function<int(RunState &)> call;
};

// The identifiers and keys of the pairs imported from "files".
const Bytes kImportSignId = store_test::Id(0x40), kImportKmId = store_test::Id(0x60);
EVP_PKEY *ImportSignKey() { return FixedKey(0); }
EVP_PKEY *ImportKmKey() { return FixedKey(2); }
// A SHA-1 DigestInfo, as a caller signs it.
const Bytes kDigestInfo = [] {
    Bytes d = support::FromHex("3021300906052b0e03021a05000414");
    d.insert(d.end(), 20, 0x5A);
    return d;
}();

int Generate(RunState &s, int sign) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    const int rc = PXAPI_HSM_GenKeyPair(1024, sign, &id, &pub);
    (sign ? s.signId : s.kmId) = support::Of(id);
    (sign ? s.signPub : s.kmPub) = support::Of(pub);
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    return rc;
}

int Put(bool fromSkid, const char *dn, Bytes id, Bytes value, unsigned kind) {
    PX_BIN keyId = store_test::Bin(id), data = store_test::Bin(value);
    return fromSkid ? PXAPI_HSM_PutInfoFromSKID(dn, &keyId, &data, kind) : PXAPI_HSM_PutInfo(dn, &keyId, &data, kind);
}

int Read(const std::string &dn, const char *what) {
    PX_BIN out = {0, nullptr};
    const int rc = PXAPI_HSM_GetData(dn.c_str(), what, &out);
    PXAPI_BIN_Reset(&out);
    return rc;
}

Bytes SignCert(const RunState &s) {
    return UserCertFor(PublicKeyFromDer(s.signPub).get(), "Kim", "digitalSignature", s.signId);
}
Bytes KmCert(const RunState &s) {
    return UserCertFor(PublicKeyFromDer(s.kmPub).get(), "Kim", "keyEncipherment", s.kmId);
}
Bytes ImportSignCert() { return UserCertFor(ImportSignKey(), "Lee", "digitalSignature", kImportSignId); }
Bytes ImportKmCert() { return UserCertFor(ImportKmKey(), "Lee", "keyEncipherment", kImportKmId); }

// A client's day: a generated pair of each use taken into use and certified,
// an imported pair of each use, listing, signing, reading, deleting, ending.
// Key-management certificates are stored before the signing ones of the same
// subject, so that each name stands for both pairs.
const std::vector<Step> &Steps() {
    static const std::vector<Step> steps = {
        {"LoadHSM", "LoadHSM", -1, [](RunState &) { return PXAPI_HSM_LoadHSM(FakeToken::path()); }},
        {"Open", "Open", -1, [](RunState &) { return PXAPI_HSM_Open(); }},
        {"Login", "Login", -1, [](RunState &) { return PXAPI_HSM_Login("1234"); }},
        // A request given up: the next generation removes its pair.
        {"GenKeyPair_abandoned", "GenKeyPair", kPassedOn, [](RunState &s) { return Generate(s, 1); }},
        {"GenKeyPair_sign", "GenKeyPair", kPassedOn, [](RunState &s) { return Generate(s, 1); }},
        {"SetKeyUse_sign", "SetKeyUse", kPassedOn, [](RunState &s) { return PXAPI_HSM_SetKeyUse(s.signId.data(), 1); }},
        {"GenKeyPair_km", "GenKeyPair", kPassedOn, [](RunState &s) { return Generate(s, 0); }},
        {"SetKeyUse_km", "SetKeyUse", kPassedOn, [](RunState &s) { return PXAPI_HSM_SetKeyUse(s.kmId.data(), 0); }},
        {"PutInfoFromSKID_kind6", "PutInfoFromSKID", kPassedOn,
         [](RunState &s) { return Put(true, "cn=Kim", s.kmId, KmCert(s), HSM_OBJ_KM_CERT); }},
        {"PutInfo_kind3", "PutInfo", kPassedOn,
         [](RunState &s) { return Put(false, "cn=Kim", s.signId, SignCert(s), HSM_OBJ_SIGN_CERT); }},
        {"PutInfo_kind7", "PutInfo", kPassedOn,
         [](RunState &s) { return Put(false, "cn=Kim", s.signId, Bytes(20, 0x77), HSM_OBJ_RANDOM); }},
        {"PutInfo_kind4", "PutInfo", kPassedOn,
         [](RunState &) {
             return Put(false, "cn=Lee", kImportKmId, PrivateKeyDer(ImportKmKey()), HSM_OBJ_KM_PRIVATE_KEY);
         }},
        {"PutInfo_kind5", "PutInfo", kPassedOn,
         [](RunState &) { return Put(false, "cn=Lee", kImportKmId, ImportKmCert(), HSM_OBJ_KM_PUBLIC_KEY); }},
        {"PutInfo_kind6", "PutInfo", kPassedOn,
         [](RunState &) { return Put(false, "cn=Lee", kImportKmId, ImportKmCert(), HSM_OBJ_KM_CERT); }},
        {"PutInfo_kind1", "PutInfo", kPassedOn,
         [](RunState &) {
             return Put(false, "cn=Lee", kImportSignId, PrivateKeyDer(ImportSignKey()), HSM_OBJ_SIGN_PRIVATE_KEY);
         }},
        {"PutInfo_kind2", "PutInfo", kPassedOn,
         [](RunState &) { return Put(false, "cn=Lee", kImportSignId, ImportSignCert(), HSM_OBJ_SIGN_PUBLIC_KEY); }},
        {"PutInfo_kind3_imported", "PutInfo", kPassedOn,
         [](RunState &) { return Put(false, "cn=Lee", kImportSignId, ImportSignCert(), HSM_OBJ_SIGN_CERT); }},
        {"GetDnList", "GetDnList", kPassedOn,
         [](RunState &s) {
             s.list = {};
             const int rc = PXAPI_HSM_GetDnList(&s.list);
             if (s.list.count == 2) {
                 s.kim = s.list.items[0].name;
                 s.lee = s.list.items[1].name;
             }
             return rc;
         }},
        {"ComputeSign", "ComputeSign", kPassedOn,
         [](RunState &s) {
             Bytes data = kDigestInfo;
             PX_BIN in = store_test::Bin(data), sig = {0, nullptr};
             const int rc = PXAPI_HSM_ComputeSign(s.lee.c_str(), &in, &sig);
             s.signature = rc == 0 ? support::Of(sig) : Bytes{};
             PXAPI_BIN_Reset(&sig);
             return rc;
         }},
        {"VerifySign", "VerifySign", kPassedOn,
         [](RunState &s) {
             Bytes data = kDigestInfo;
             PX_BIN in = store_test::Bin(data), sig = store_test::Bin(s.signature);
             return PXAPI_HSM_VerifySign(s.lee.c_str(), &in, &sig);
         }},
        {"GetData_signCert", "GetData", kPassedOn, [](RunState &s) { return Read(s.lee, "signCert"); }},
        {"GetData_kmCert", "GetData", kPassedOn, [](RunState &s) { return Read(s.lee, "kmCert"); }},
        {"GetData_random", "GetData", kPassedOn, [](RunState &s) { return Read(s.kim, "random"); }},
        {"GetSpaceInfo", "GetSpaceInfo", -1,
         [](RunState &) {
             unsigned long v[4];
             return PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]);
         }},
        {"DeleteHSMInfo_all", "DeleteHSMInfo", kPassedOn,
         [](RunState &s) { return PXAPI_HSM_DeleteHSMInfo(s.lee.c_str(), HSM_OBJ_ALL); }},
        {"DeleteHSMInfoFromSKID_all", "DeleteHSMInfoFromSKID", kPassedOn,
         [](RunState &s) { return PXAPI_HSM_DeleteHSMInfoFromSKID(s.signId.data(), 20, HSM_OBJ_ALL); }},
        {"Logout", "Logout", kPassedOn, [](RunState &) { return PXAPI_HSM_Logout(); }},
        {"Open_again", "Open", -1, [](RunState &) { return PXAPI_HSM_Open(); }},
        {"Login_again", "Login", -1, [](RunState &) { return PXAPI_HSM_Login("1234"); }},
        {"Close", "Close", kPassedOn, [](RunState &) { return PXAPI_HSM_Close(); }},
        {"Open_before_unload", "Open", -1, [](RunState &) { return PXAPI_HSM_Open(); }},
        {"UnloadHSM", "UnloadHSM", 0, [](RunState &) { return PXAPI_HSM_UnloadHSM(); }},
    };
    return steps;
}

// The exports that may change g_hSession; every other one leaves it alone.
const std::set<std::string> kSessionExports = {"Open", "Login", "GetSpaceInfo", "Close", "Logout", "UnloadHSM"};

// One module call of the recorded run: the nth call of function within step.
struct Triple {
    size_t step;
    std::string function;
    unsigned long nth;
    size_t position;  // index among the step's calls
};

void PrintTo(const Triple &t, std::ostream *os) { *os << t.function << " #" << t.nth << " of step " << t.step; }

struct Recording {
    std::vector<Triple> triples;
    std::vector<std::vector<std::string>> calls;  // per step
    std::vector<Objects> before, after;           // per step, clean
    std::string error;
};

Recording Record() {
    Recording r;
    FakeToken fake;
    Fresh(fake);
    RunState s;
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < Steps().size() && r.error.empty(); ++i) {
        const Step &step = Steps()[i];
        r.before.push_back(Picture(fake));
        fake.clear_log();
        const int rc = step.call(s);
        r.calls.push_back(fake.calls());
        r.after.push_back(Picture(fake));
        if (rc != 0) r.error = step.name + " fails without fault: " + std::to_string(rc);
        std::map<std::string, unsigned long> seen;
        for (size_t p = 0; p < r.calls.back().size(); ++p) {
            const std::string &fn = r.calls.back()[p];
            r.triples.push_back({i, fn, ++seen[fn], p});
        }
    }
    testing::internal::GetCapturedStderr();
    Fresh(fake);
    if (!r.error.empty()) r.triples.clear();
    return r;
}

const Recording &Recorded() {
    static const Recording r = Record();
    return r;
}

// Searches begun in the step up to and including the call at position.
size_t SearchNumber(const Triple &t) {
    const auto &calls = Recorded().calls[t.step];
    size_t n = 0;
    for (size_t i = 0; i <= t.position; ++i) n += calls[i] == "C_FindObjectsInit";
    return n;
}
bool Generated(const Attributes &attrs) {
    const auto label = attrs.find(CKA_LABEL);
    if (label == attrs.end()) return false;
    const std::string text(label->second.begin(), label->second.end());
    return text == kGenPri || text == kGenPub;
}
bool IsSearchCall(const std::string &fn) { return fn.rfind("C_FindObjects", 0) == 0; }

// Where a failing call does not give the step's failure result.
struct Exception {
    const char *exportName;
    const char *why;
    std::function<bool(const Triple &)> applies;
    int result;
};

const std::vector<Exception> &Exceptions() {
    static const std::vector<Exception> table = {
        {"GenKeyPair", "the clean-up of unused pairs before the generation ignores its failures",
         [](const Triple &t) {
             const auto &calls = Recorded().calls[t.step];
             const auto gen = std::find(calls.begin(), calls.end(), "C_GenerateKeyPair") - calls.begin();
             return static_cast<long>(t.position) < gen;
         },
         0},
        {"GetDnList", "a failed value read of an object other than the last leaves that object out",
         [](const Triple &t) {
             const auto &calls = Recorded().calls[t.step];
             size_t reads = 0;
             for (const auto &c : calls) reads += c == "C_GetAttributeValue";
             return t.function == "C_GetAttributeValue" && t.nth + 2 <= reads;
         },
         0},
        {"VerifySign", "a failed key search gives -1, not its code",
         [](const Triple &t) { return IsSearchCall(t.function); }, -1},
        {"GetData", "a failed search for the lower-case random label falls back to the upper-case one",
         [](const Triple &t) {
             return Steps()[t.step].name == "GetData_random" && SearchNumber(t) == 1 &&
                    t.function != "C_FindObjectsFinal";
         },
         0},
        {"DeleteHSMInfo", "kind 7 of all: a failed lower-case label search falls back to the upper-case one",
         [](const Triple &t) { return SearchNumber(t) == 7 && t.function != "C_FindObjectsFinal"; }, 0},
        // By the signing identifier alone, kinds 4 and 5 find nothing and search
        // again by usage: the lower-case label search is the ninth.
        {"DeleteHSMInfoFromSKID", "the same fallback",
         [](const Triple &t) { return SearchNumber(t) == 9 && t.function != "C_FindObjectsFinal"; }, 0},
        // An injected failure does nothing, so the fake keeps a search whose end
        // failed open, and the fallback search is refused.
        {"GetData", "a failed end of the lower-case search: the fallback finds the search still open",
         [](const Triple &t) {
             return Steps()[t.step].name == "GetData_random" && SearchNumber(t) == 1 &&
                    t.function == "C_FindObjectsFinal";
         },
         static_cast<int>(CKR_OPERATION_ACTIVE)},
        {"DeleteHSMInfo", "the same, kind 7 of all",
         [](const Triple &t) { return SearchNumber(t) == 7 && t.function == "C_FindObjectsFinal"; },
         static_cast<int>(CKR_OPERATION_ACTIVE)},
        {"DeleteHSMInfoFromSKID", "the same",
         [](const Triple &t) { return SearchNumber(t) == 9 && t.function == "C_FindObjectsFinal"; },
         static_cast<int>(CKR_OPERATION_ACTIVE)},
    };
    return table;
}

// The check that the session is still the module's and its token there
// (before a listing, a read, a signature and a verification) fails closed:
// whatever the module answers to it ends the export with that answer and
// drops the session.
bool DropsTheSession(const Triple &t) {
    const std::string &exportName = Steps()[t.step].exportName;
    return (exportName == "GetDnList" || exportName == "GetData" || exportName == "ComputeSign" ||
            exportName == "VerifySign") &&
           (t.function == "C_GetSessionInfo" || t.function == "C_GetSlotInfo");
}

int ExpectedResult(const Triple &t) {
    const Step &step = Steps()[t.step];
    for (const Exception &e : Exceptions())
        if (step.exportName == e.exportName && e.applies(t)) return e.result;
    return step.failure;
}

class FaultSweep : public ::testing::TestWithParam<Triple> {
protected:
    void TearDown() override { Fresh(fake); }
    FakeToken fake;
};

TEST(FaultSweepRun, IsRecordedCleanAndReachesEveryExport) {
    const Recording &r = Recorded();
    ASSERT_EQ(r.error, "");
    std::set<std::string> reached;
    for (const Triple &t : r.triples) reached.insert(Steps()[t.step].exportName);
    // LoadHSM makes no module call; every other export of the run does.
    EXPECT_EQ(reached,
              (std::set<std::string>{"Open", "Login", "GenKeyPair", "SetKeyUse", "PutInfo", "PutInfoFromSKID",
                                     "GetDnList", "ComputeSign", "VerifySign", "GetData", "GetSpaceInfo",
                                     "DeleteHSMInfo", "DeleteHSMInfoFromSKID", "Logout", "Close", "UnloadHSM"}));
    EXPECT_TRUE(r.calls[0].empty());
    // The listing paired each subject's two certificates under one name.
    FakeToken fake;
    Fresh(fake);
    RunState s;
    testing::internal::CaptureStderr();
    for (size_t i = 0; Steps()[i].name != "ComputeSign"; ++i) EXPECT_EQ(Steps()[i].call(s), 0) << Steps()[i].name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.kim, "cn=Kim-00");
    EXPECT_EQ(s.lee, "cn=Lee-01");
    Fresh(fake);
    // Every exception row is used by some call of the run.
    for (const Exception &e : Exceptions()) {
        bool used = false;
        for (const Triple &t : r.triples) used = used || (Steps()[t.step].exportName == e.exportName && e.applies(t));
        EXPECT_TRUE(used) << e.exportName << ": " << e.why;
    }
}

TEST_P(FaultSweep, OneModuleCallFails) {
    const Triple &t = GetParam();
    const Recording &rec = Recorded();
    ASSERT_EQ(rec.error, "");
    const Step &step = Steps()[t.step];
    Fresh(fake);
    RunState s;
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < t.step; ++i) {
        if (Steps()[i].call(s) != 0) {
            testing::internal::GetCapturedStderr();
            FAIL() << "step " << Steps()[i].name << " fails without fault";
        }
    }
    testing::internal::GetCapturedStderr();

    const Objects before = Picture(fake);
    ASSERT_EQ(before, rec.before[t.step]) << "the run before the fault is not the recorded one";
    const Objects &cleanAfter = rec.after[t.step];
    const CK_SESSION_HANDLE session = g_hSession;
    const long live = alloc_count::Outstanding();

    fake.clear_log();
    fake.arm_fault(t.function, t.nth, kFault);
    testing::internal::CaptureStderr();
    const int rc = step.call(s);
    testing::internal::GetCapturedStderr();
    const auto hit = fake.calls_of(t.function);
    ASSERT_GE(hit.size(), t.nth);
    ASSERT_TRUE(hit[t.nth - 1].injected) << "the fault did not hit";

    // The result.
    EXPECT_EQ(rc, ExpectedResult(t));

    // The session: only the session exports change it, and a failed check of
    // the session; a failing Open, Login or GetSpaceInfo, and that check, also
    // finalise the module. A failed signature or verification moves to a fresh
    // session, where no operation is left.
    if (DropsTheSession(t)) {
        EXPECT_EQ(g_hSession, 0u);
        EXPECT_FALSE(fake.initialized());
        EXPECT_EQ(fake.session_count(), 0u);
    } else if (kSessionExports.count(step.exportName)) {
        EXPECT_EQ(g_hSession, 0u);
        if (step.exportName == "Open" || step.exportName == "Login" || step.exportName == "GetSpaceInfo") {
            EXPECT_FALSE(fake.initialized());
            EXPECT_EQ(fake.session_count(), 0u);
        }
    } else {
        if (t.function == "C_Sign" || t.function == "C_Verify")
            EXPECT_NE(g_hSession, session);
        else
            EXPECT_EQ(g_hSession, session);
        EXPECT_NE(g_hSession, 0u);
        EXPECT_EQ(fake.session_count(), 1u);
        EXPECT_EQ(fake.active_operation_count(), 0u);
        EXPECT_TRUE(fake.initialized());
    }

    // The token's objects.
    const Objects after = Picture(fake);
    if (rc == 0) {
        // A success did the work of the clean run; only the clean-up before a
        // generation may leave unused pairs, which the next one removes.
        Objects done = after;
        if (step.exportName == "GenKeyPair")
            std::erase_if(done, [&](const auto &o) {
                return before.count(o.first) && !cleanAfter.count(o.first) && Generated(o.second);
            });
        EXPECT_EQ(Contents(done), Contents(cleanAfter)) << "a success did not do the work of the clean run";
    } else {
        for (const auto &[h, attrs] : before) {
            const auto now = after.find(h);
            const auto clean = cleanAfter.find(h);
            if (now == after.end()) {
                EXPECT_EQ(clean, cleanAfter.end()) << "object " << h << " destroyed, which the clean run keeps";
                continue;
            }
            // Each attribute has its value from before, or the one the clean run gives it.
            for (const auto &[type, value] : now->second) {
                const bool kept = attrs.count(type) && attrs.at(type) == value;
                const bool done = clean != cleanAfter.end() && clean->second.count(type) &&
                                  clean->second.at(type) == value;
                EXPECT_TRUE(kept || done) << "object " << h << " attribute 0x" << std::hex << type << " half-written";
            }
        }
        for (const auto &[h, attrs] : after) {
            if (before.count(h)) continue;
            // Only a generation leaves new objects behind, under its temporary labels.
            EXPECT_EQ(step.exportName, "GenKeyPair") << "a failed " << step.exportName << " created object " << h;
            EXPECT_TRUE(Generated(attrs)) << "object " << h << " without a generated label";
        }
    }

    // Nothing held: blocks, searches, operations. An injected failure of the
    // call that ends a search or an operation leaves it open in the fake.
    EXPECT_EQ(alloc_count::Outstanding(), live);
    EXPECT_LE(fake.active_search_count(), t.function == "C_FindObjectsFinal" ? 1u : 0u);
    EXPECT_LE(fake.active_operation_count(), t.function == "C_Sign" || t.function == "C_Verify" ? 1u : 0u);
}

std::string TripleName(const ::testing::TestParamInfo<Triple> &info) {
    const Triple &t = info.param;
    char index[8];
    std::snprintf(index, sizeof index, "%02zu", t.step);
    return std::string("s") + index + "_" + Steps()[t.step].name + "_" + t.function + "_" + std::to_string(t.nth);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweep, ::testing::ValuesIn(Recorded().triples), TripleName);

}  // namespace
}  // namespace hardening
