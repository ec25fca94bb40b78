// Every module call of GetDnList, PutInfo, GetData and DeleteHSMInfo fails once,
// in a run of its own: the result, the token's objects, and nothing left held.
#include <functional>
#include <map>

#include "token/store_test.h"

namespace store_test {
namespace {

constexpr int kFault = static_cast<int>(CKR_FUNCTION_FAILED);

struct Outcome {
    int rc;
    PX_BIN out = {7, nullptr};
    HSM_DN_LIST list = {};
};

// What a run with the call at `index` of the clean run failing must give.
struct Expect {
    int rc;
    CK_ULONG objects;
};

struct Scenario {
    const char *name;
    std::function<void(FakeToken &)> prepare;
    std::function<void(Outcome &)> run;
    std::function<Expect(const std::vector<std::string> &calls, size_t index)> expect;
};
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

Bytes CertOf(const std::string &usage) {
    UserCert spec;
    spec.keyUsage = usage;
    return MakeUserCert(spec);
}

// Searches begun up to and including the call at index.
size_t SearchesUpTo(const std::vector<std::string> &calls, size_t index) {
    size_t n = 0;
    for (size_t i = 0; i <= index; ++i) n += calls[i] == "C_FindObjectsInit";
    return n;
}

Scenario PutKind(unsigned kind) {
    return {"PutInfo", [](FakeToken &) {},
            [kind](Outcome &r) {
                static Bytes key = [] {
                    unsigned char *der = nullptr;
                    const int n = i2d_PrivateKey(certtest::Key(), &der);
                    Bytes out(der, der + n);
                    OPENSSL_free(der);
                    return out;
                }();
                static Bytes cert = CertOf("digitalSignature");
                Bytes value = kind == 1 ? key : kind == 7 ? Bytes{1, 2, 3} : cert;
                PX_BIN data = Bin(value);
                r.rc = PXAPI_HSM_PutInfo("cn=S-00", nullptr, &data, kind);
            },
            [](const std::vector<std::string> &, size_t) {
                return Expect{kFault, 0};
            }};
}

const Scenario kScenarios[] = {
    {"GetDnList",
     [](FakeToken &f) {
         f.add_object(CertAttrs(CertOf("digitalSignature"), Id(1)));
         f.add_object(CertAttrs(CertOf("keyEncipherment"), Id(2)));
     },
     [](Outcome &r) { r.rc = PXAPI_HSM_GetDnList(&r.list); },
     [](const std::vector<std::string> &calls, size_t index) {
         // The reads of the first value failing only drop that certificate.
         size_t reads = 0;
         for (size_t i = 0; i <= index; ++i) reads += calls[i] == "C_GetAttributeValue";
         const bool earlier = calls[index] == "C_GetAttributeValue" && reads <= 2;
         return Expect{earlier ? 0 : kFault, 2};
     }},
    PutKind(1),
    PutKind(2),
    PutKind(3),
    PutKind(7),
    {"GetData signCert", [](FakeToken &f) { f.add_object(CertAttrs(CertOf("digitalSignature"), Id(1))); },
     [](Outcome &r) { r.rc = PXAPI_HSM_GetData("cn=S-00", "signCert", &r.out); },
     [](const std::vector<std::string> &, size_t) {
         return Expect{kFault, 1};
     }},
    {"GetData random",
     [](FakeToken &f) {
         f.add_object(RandomAttrs(Label(Id(1), true), Bytes{5, 6}));
     },
     [](Outcome &r) { r.rc = PXAPI_HSM_GetData("cn=S-00", "random", &r.out); },
     [](const std::vector<std::string> &calls, size_t index) {
         // A failing first (lower-case) search falls back to the second, which
         // the module refuses while a search whose end failed is still open.
         if (SearchesUpTo(calls, index) != 1) return Expect{kFault, 1};
         return Expect{calls[index] == "C_FindObjectsFinal" ? static_cast<int>(CKR_OPERATION_ACTIVE) : 0, 1};
     }},
    {"DeleteHSMInfo all", [](FakeToken &f) { AddFullSet(f, Id(1), Id(2), CertOf("digitalSignature")); },
     [](Outcome &r) { r.rc = PXAPI_HSM_DeleteHSMInfo("cn=S-00", HSM_OBJ_ALL); },
     [](const std::vector<std::string> &calls, size_t index) {
         // Kinds 1 to 7 each search once and destroy one object; kind 7 searches twice.
         const size_t search = SearchesUpTo(calls, index);
         if (search == 7)
             return calls[index] == "C_FindObjectsFinal" ? Expect{static_cast<int>(CKR_OPERATION_ACTIVE), 1}
                                                         : Expect{0, 0};
         const size_t kind = std::min<size_t>(search, 7);
         return Expect{kFault, static_cast<CK_ULONG>(8 - kind)};
     }},
};

class StoreFaults : public StoreTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void Fresh() {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        fake.reset();
        std::memset(&g_dnTable, 0, sizeof g_dnTable);
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        Enter("cn=S-00", Id(1), Id(2));
        GetParam().prepare(fake);
        fake.clear_log();
    }
};

TEST_P(StoreFaults, EveryModuleCallFailingOnce) {
    const Scenario &sc = GetParam();
    Fresh();
    Outcome clean;
    sc.run(clean);
    ASSERT_EQ(clean.rc, 0) << "the run without fault fails";
    PXAPI_BIN_Reset(&clean.out);
    const std::vector<std::string> calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    std::map<std::string, unsigned long> seen;
    for (size_t i = 0; i < calls.size(); ++i) {
        const unsigned long nth = ++seen[calls[i]];
        Fresh();
        const long live = alloc_count::Outstanding();
        const CK_ULONG objectsBefore = fake.object_count();
        fake.arm_fault(calls[i], nth, CKR_FUNCTION_FAILED);
        Outcome r;
        ::testing::internal::CaptureStderr();
        sc.run(r);
        ::testing::internal::GetCapturedStderr();
        // The check that the session is still the module's fails closed: the
        // module's answer, nothing done, the session dropped.
        const bool check = calls[i] == "C_GetSessionInfo" || calls[i] == "C_GetSlotInfo";
        const Expect want = check ? Expect{static_cast<int>(CKR_FUNCTION_FAILED), objectsBefore} : sc.expect(calls, i);
        if (check) EXPECT_FALSE(HSM_HaveSession()) << calls[i];
        const std::string where = calls[i] + " #" + std::to_string(nth);
        EXPECT_EQ(r.rc, want.rc) << where;
        EXPECT_EQ(fake.object_count(), want.objects) << where;
        // An injected failure of C_FindObjectsFinal leaves that search open.
        if (calls[i] != "C_FindObjectsFinal") EXPECT_EQ(fake.active_search_count(), 0u) << where;
        if (r.rc != 0) EXPECT_EQ(r.out.length, 7) << where << ": a failed read sets no length";
        PXAPI_BIN_Reset(&r.out);
        EXPECT_EQ(alloc_count::Outstanding(), live) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFaults, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return "n" + std::to_string(info.index); });

}  // namespace
}  // namespace store_test
