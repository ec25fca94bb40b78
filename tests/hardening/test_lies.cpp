// A driver that lies: each row runs a sequence of exports on the fake module
// while one of its calls answers CKR_OK but reports what is not so (a length
// above the room, a count above the places, a length of its choosing, nothing
// written), or while the token holds something hostile or merely unusual. Each
// row checks the result, that nothing outside the caller's records was written
// (guard bytes; the sanitizer build sees the library's own blocks), that no
// object was destroyed that a search did not hand out, and the trace line.
// Only the public exports and the fake's control API are used.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cert/cert_builder.h"
#include "fake_token.h"
#include "reviv.h"
#include "support/guarded.h"
#include "support/px_bin.h"

namespace {

using fakep11::Attr;
using fakep11::bool_attr;
using fakep11::Bytes;
using fakep11::bytes_attr;
using fakep11::ulong_attr;
using support::Guarded;
using support::Of;

// Past any room: 2^32 + 5, or the largest a 32-bit CK_ULONG holds.
constexpr CK_ULONG kHuge = sizeof(CK_ULONG) > 4 ? CK_ULONG((1ull << 32) + 5) : CK_ULONG(0xFFFFFFFFul);

// Gives twenty consecutive byte values counting up from the seed, so Id(0x60) runs from 0x60 to
// 0x73. Two seeds give different identifiers because the first bytes differ, even where the ranges
// overlap, as with Id(0) and Id(16). The length matches the 20 passed with a subject key
// identifier.
Bytes Id(unsigned char seed) {
    Bytes id(20);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(seed + i);
    return id;
}

// A user certificate: subject entries in encoding order, key usage, subject key identifier.
Bytes UserCert(std::vector<certtest::NameEntry> subject, const std::string &usage, const Bytes &skid,
               std::vector<certtest::Ext> more = {}) {
    certtest::CertSpec spec;
    spec.subject = std::move(subject);
    spec.issuer = {{"CN", "Test CA"}};
    // The identifier goes in as hex text. Callers pass the same bytes as CKA_ID of the object, so
    // certificate and key can be matched by either.
    spec.exts = {{"keyUsage", usage}, {"subjectKeyIdentifier", support::ToHex(skid.data(), skid.size())}};
    spec.exts.insert(spec.exts.end(), more.begin(), more.end());
    return certtest::MakeCert(spec);
}

// Wraps arbitrary bytes as a certificate object. The value is not checked, so a row can store
// something that is no certificate at all. The subject attribute is always an empty SEQUENCE, so a
// name that a row expects in the list has to come out of the value itself.
std::vector<Attr> CertObject(const Bytes &value, const Bytes &id, CK_CERTIFICATE_TYPE type = CKC_X_509) {
    return {ulong_attr(CKA_CLASS, CKO_CERTIFICATE),
            ulong_attr(CKA_CERTIFICATE_TYPE, type),
            bool_attr(CKA_TOKEN, true),
            bytes_attr(CKA_SUBJECT, Bytes{0x30, 0x00}),
            bytes_attr(CKA_ID, id),
            bool_attr(CKA_PRIVATE, false),
            bytes_attr(CKA_VALUE, value)};
}

// One arming of the fake, its fields handed to arm_lie in this order. The rows rely on nth
// counting from the arming: several list first, which already searches, and still ask for search
// number 1. With repeat set the lie goes on past that call, and attribute narrows it to reads of
// one attribute.
struct Lie {
    const char *function;
    unsigned long nth;
    int kind;
    CK_ULONG value = 0;
    bool repeat = false;
    CK_ATTRIBUTE_TYPE attribute = FAKE_NONE;
};

// Declared ahead because Row's callbacks take a World by reference, while the fixture itself is
// defined further down.
class World;

// One line of the table. The test uses it in a fixed order: prepare, arm the lies, call, the
// checks common to all rows, then check. prepare, trace and check may be null and are then
// skipped; call must be set. An empty lies list means that the token's content alone is the
// oddity.
struct Row {
    std::string name;                      // mend: what happens
    std::function<void(World &)> prepare;  // before the lies are armed
    std::vector<Lie> lies;
    std::function<int(World &)> call;  // the exports under the lie
    int expected;
    const char *trace = nullptr;  // text a trace line must hold
    std::function<void(World &)> check = nullptr;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

// A logged-in session on the fake token holding Kim's signing pair (generated,
// taken into use) with its signing certificate, and a key-management
// certificate of Lee: listed as "cn=Kim-00" and "cn=Lee-01".
class World : public ::testing::Test {
protected:
    // The order matters: the pair has to exist before its certificate can be made, since the
    // generated identifier becomes both the certificate's subject key identifier and its CKA_ID.
    // Lee gets a certificate only, with no key behind it. The log is cleared last, so that rows
    // counting calls do not see those made here.
    void SetUp() override {
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        PX_BIN id = {0, nullptr}, pub = {0, nullptr};
        ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
        // The identifier is taken over before the Reset calls, because the record's block is given
        // back there.
        kimId = Of(id);
        PXAPI_BIN_Reset(&id);
        PXAPI_BIN_Reset(&pub);
        ASSERT_EQ(PXAPI_HSM_SetKeyUse(kimId.data(), 1), 0);
        kimCert = UserCert({{"CN", "Kim"}}, "digitalSignature", kimId);
        fake.add_object(CertObject(kimCert, kimId));
        fake.add_object(CertObject(UserCert({{"CN", "Lee"}}, "keyEncipherment", leeId), leeId));
        fake.clear_log();
    }
    // Results are ignored on purpose: a row may have closed the module already, or ended with it
    // finalised. GoogleTest runs this after a failed SetUp too.
    void TearDown() override {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
    }

public:
    // The export calls of the rows, each on guarded caller records.
    int List() {
        Guarded<HSM_DN_LIST> g;
        // Zeroing first is what lets ListUntouched tell a refused listing from a partly filled
        // one: the count and the first name must still be zero afterwards.
        std::memset(&g.value, 0, sizeof g.value);
        g.value.count = startCount;
        const int rc = PXAPI_HSM_GetDnList(&g.value);
        // Kept as a running "and": once one call has damaged a guard, later clean calls in the
        // same row cannot hide it.
        guardsIntact = guardsIntact && g.Intact();
        // Copied whatever the result, so that a check can look at what a failed call left in the
        // record.
        list = g.value;
        return rc;
    }
    // The default message is 35 bytes, the same length as kDigestInfo. The signature record enters
    // with length 7 and no data; 7 is a marker, and finding it again after a failure shows that
    // the export did not report a length.
    int Sign(const char *dn, Bytes data = Bytes(35, 0x5A)) {
        Guarded<PX_BIN> in, sig;
        in.value = {static_cast<int>(data.size()), data.data()};
        sig.value = {7, nullptr};
        const int rc = PXAPI_HSM_ComputeSign(dn, &in.value, &sig.value);
        guardsIntact = guardsIntact && in.Intact() && sig.Intact();
        signatureLength = sig.value.length;
        // Only a success hands over a signature: a failure's length is not to be read.
        signature = rc == 0 && sig.value.length <= 1024 ? Of(sig.value) : Bytes{};
        // Runs after failures as well, so an export that fails must leave the data pointer null or
        // pointing to a block that Reset can release.
        PXAPI_BIN_Reset(&sig.value);
        return rc;
    }
    int Verify(const char *dn, Bytes data, Bytes sig) {
        PX_BIN in = {static_cast<int>(data.size()), data.data()};
        PX_BIN s = {static_cast<int>(sig.size()), sig.data()};
        return PXAPI_HSM_VerifySign(dn, &in, &s);
    }
    // Runs one generation and keeps copies of both outputs for the checks. The sign argument
    // chooses the kind of pair: rows pass 1 for signing and one passes 0.
    int Generate(int sign) {
        Guarded<PX_BIN> id, pub;
        id.value = pub.value = {0, nullptr};
        const int rc = PXAPI_HSM_GenKeyPair(1024, sign, &id.value, &pub.value);
        guardsIntact = guardsIntact && id.Intact() && pub.Intact();
        generatedId = Of(id.value);
        publicKey = Of(pub.value);
        // Must be worked out before the Reset calls below, to record what the export itself left:
        // after a failure both data pointers have to be null. A success counts as true, since the
        // blocks then belong to the caller.
        releasedOnFailure = rc == 0 || (id.value.data == nullptr && pub.value.data == nullptr);
        PXAPI_BIN_Reset(&id.value);
        PXAPI_BIN_Reset(&pub.value);
        return rc;
    }
    int GetData(const char *dn, const char *what) {
        Guarded<PX_BIN> out;
        out.value = {7, nullptr};
        const int rc = PXAPI_HSM_GetData(dn, what, &out.value);
        guardsIntact = guardsIntact && out.Intact();
        // Emptied on failure, so a check cannot mistake bytes from an earlier call for the result
        // of this one.
        data = rc == 0 ? Of(out.value) : Bytes{};
        PXAPI_BIN_Reset(&out.value);
        return rc;
    }
    // All four outputs start at 77. After a failure each must still be 77, so a call that fills
    // two values and then gives up is caught. That test is folded into guardsIntact and is
    // therefore reported by the same message as a damaged guard.
    int SpaceInfo() {
        Guarded<unsigned long> v[4];
        for (auto &g : v) g.value = 77;
        const int rc = PXAPI_HSM_GetSpaceInfo(&v[0].value, &v[1].value, &v[2].value, &v[3].value);
        for (auto &g : v) guardsIntact = guardsIntact && g.Intact() && (rc == 0 || g.value == 77);
        return rc;
    }
    // Every C_DestroyObject of the log names a handle that a search of the log handed out.
    void ExpectOnlyFoundObjectsDestroyed() const {
        // Gathers the handles of every logged search first and compares afterwards, so the order
        // of searching and destroying is not checked, only that each destroyed handle was handed
        // out at some time since the log was last cleared.
        std::set<CK_OBJECT_HANDLE> found;
        for (const auto &c : fake.calls_of("C_FindObjects")) found.insert(c.handles.begin(), c.handles.end());
        for (const auto &c : fake.calls_of("C_DestroyObject"))
            EXPECT_TRUE(found.count(c.object)) << "destroyed object " << c.object << ", which no search handed out";
    }
    // Every object has a class, so an absent CKA_CLASS means that the object is gone.
    bool Exists(CK_OBJECT_HANDLE h) const { return fake.attribute(h, CKA_CLASS).has_value(); }
    // An empty template matches every object, as in a PKCS#11 search.
    std::vector<CK_OBJECT_HANDLE> AllObjects() const { return fake.find({}); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        // Bounded by the array size as well as by the count, because the count comes from the
        // library under test: a wrong one must fail a comparison, not read past the items.
        for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) out.push_back(list.items[i].name);
        return out;
    }
    // Uses one identifier for both the subject key identifier and CKA_ID, as SetUp does for Kim
    // and Lee.
    void AddCert(std::vector<certtest::NameEntry> subject, const std::string &usage, const Bytes &id) {
        fake.add_object(CertObject(UserCert(std::move(subject), usage, id), id));
    }

    FakeToken fake;
    Bytes kimId, kimCert;
    const Bytes leeId = Id(0x60);
    // The count that the record carries into List. Two rows set it to 19 and INT_MAX and expect
    // HSM_DN_MAX_ITEMS back, though the token holds only two certificates; INT_MAX would overflow
    // if anything were added to it unchecked.
    int startCount = 0;
    bool guardsIntact = true;
    HSM_DN_LIST list = {};
    // Holds what the record said after Sign, even on failure, so 7 means "not touched".
    int signatureLength = 0;
    Bytes signature, generatedId, publicKey, data;
    bool releasedOnFailure = true;
};

// For calls that fail without costing the caller the session: exactly the one opened in SetUp is
// left, and the module is still initialised.
void SessionStays(World &w) {
    EXPECT_EQ(w.fake.session_count(), 1u);
    EXPECT_TRUE(w.fake.initialized());
}
// For failures in the slot list, after which the library is expected to have shut the module down
// again, leaving no session behind.
void ModuleFinalised(World &w) {
    EXPECT_FALSE(w.fake.initialized());
    EXPECT_EQ(w.fake.session_count(), 0u);
}
// Besides the untouched length, no signing operation may stay open: PKCS#11 refuses a new
// C_SignInit on a session while one is active, so a leftover would break the next signature.
void SignatureNotReported(World &w) {
    EXPECT_EQ(w.signatureLength, 7) << "a failed signing reported a length";
    SessionStays(w);
    EXPECT_EQ(w.fake.active_operation_count(), 0u);
}
// Holds only for rows that leave startCount at 0, since List puts that value in the record before
// the call.
void ListUntouched(World &w) {
    EXPECT_EQ(w.list.count, 0);
    EXPECT_EQ(w.list.items[0].name[0], '\0');
}
// Reads the flag that Generate set before it released the records.
void GenerationReleased(World &w) {
    EXPECT_TRUE(w.releasedOnFailure) << "a failed generation kept its output blocks";
    SessionStays(w);
}
void NothingDestroyed(World &w) { EXPECT_TRUE(w.fake.calls_of("C_DestroyObject").empty()); }

// Fifteen prefix bytes and twenty of 0x5A make 35. It serves the row that signs and then verifies,
// so both calls see exactly the same message.
const Bytes kDigestInfo = [] {
    Bytes d = support::FromHex("3021300906052b0e03021a05000414");
    d.insert(d.end(), 20, 0x5A);
    return d;
}();

// The entries of the function list that the library calls.
const std::vector<std::string> kCalledEntries = {"C_Initialize",
                                                 "C_Finalize",
                                                 "C_GetSlotList",
                                                 "C_GetTokenInfo",
                                                 "C_OpenSession",
                                                 "C_CloseSession",
                                                 "C_Login",
                                                 "C_Logout",
                                                 "C_FindObjectsInit",
                                                 "C_FindObjects",
                                                 "C_FindObjectsFinal",
                                                 "C_GetAttributeValue",
                                                 "C_SetAttributeValue",
                                                 "C_CreateObject",
                                                 "C_DestroyObject",
                                                 "C_GenerateKeyPair",
                                                 "C_SignInit",
                                                 "C_Sign",
                                                 "C_VerifyInit",
                                                 "C_Verify"};

// Builds the table. Fields follow the order of Row, and nullptr stands where a row needs no
// preparation, trace text or check. In the signing rows C_Sign is called twice, first to ask for
// the length and then to sign, so a lie on call 2 hits the signature itself and a lie on call 1
// the length question. Reads of an attribute work in the same two steps.
std::vector<Row> Rows() {
    auto list = [](World &w) { return w.List(); };
    // Rows that use a name such as "cn=Kim-00" list first, because the number at its end is the
    // place in the list. ASSERT_EQ leaves only this lambda; the test body looks for the fatal
    // failure afterwards.
    auto listFirst = [](World &w) { ASSERT_EQ(w.List(), 0); };
    auto signKim = [](World &w) { return w.Sign("cn=Kim-00"); };
    // For rows about opening: SetUp has opened the module already, so it is closed here to let the
    // call under the lie do the opening.
    auto close = [](World &) { ASSERT_EQ(PXAPI_HSM_Close(), 0); };
    std::vector<Row> rows = {
        // 1: signatures
        {"Sign_LengthAboveTheRoom",
         listFirst,
         {{"C_Sign", 2, FAKE_LIE_ABOVE_ROOM, 4000 - 128}},
         signKim,
         -1,
         "C_Sign lied",
         SignatureNotReported},
        {"Sign_EmptySignature",
         listFirst,
         {{"C_Sign", 2, FAKE_LIE_LENGTH, 0}},
         signKim,
         -1,
         "C_Sign lied",
         SignatureNotReported},
        {"Sign_LengthOf2To32Plus5",
         listFirst,
         {{"C_Sign", 2, FAKE_LIE_LENGTH, kHuge}},
         signKim,
         -1,
         "C_Sign lied",
         SignatureNotReported},
        {"Sign_NothingWritten",
         listFirst,
         {{"C_Sign", 2, FAKE_LIE_NOTHING_WRITTEN}},
         signKim,
         -1,
         "C_Sign lied",
         SignatureNotReported},
        // A length question answered generously is no lie: 1024 octets are offered.
        {"Sign_LengthQuestionAbove1024",
         listFirst,
         {{"C_Sign", 1, FAKE_LIE_LENGTH, 4000}},
         [](World &w) {
             // Returns the first result that is not zero, so the expected 0 means that the
             // signature was made and also verifies.
             const int rc = w.Sign("cn=Kim-00", kDigestInfo);
             return rc != 0 ? rc : w.Verify("cn=Kim-00", kDigestInfo, w.signature);
         },
         0,
         nullptr,
         [](World &w) {
             // A 1024-bit RSA key signs to 1024 / 8 = 128 bytes.
             EXPECT_EQ(w.signature.size(), 128u);
             // Index 1 is the second call, the one that signs. The question was answered with
             // 4000, yet the room offered must be held at 1024.
             EXPECT_EQ(w.fake.calls_of("C_Sign")[1].in_len, 1024u);
         }},
        // 2: counts above the places
        {"Delete_CountAboveThePlaces",
         listFirst,
         {{"C_FindObjects", 1, FAKE_LIE_ABOVE_ROOM, 1}},
         [](World &w) { return PXAPI_HSM_DeleteHSMInfo("cn=Kim-00", HSM_OBJ_ALL); },
         -1,
         "C_FindObjects lied",
         NothingDestroyed},
        {"DeleteFromSkid_CountAboveThePlaces",
         nullptr,
         {{"C_FindObjects", 1, FAKE_LIE_ABOVE_ROOM, 5}},
         [](World &w) { return PXAPI_HSM_DeleteHSMInfoFromSKID(w.kimId.data(), 20, HSM_OBJ_ALL); },
         -1,
         "C_FindObjects lied",
         NothingDestroyed},
        {"Delete_HandlesNotWritten",
         listFirst,
         {{"C_FindObjects", 1, FAKE_LIE_NOTHING_WRITTEN}},
         [](World &w) { return PXAPI_HSM_DeleteHSMInfo("cn=Kim-00", HSM_OBJ_SIGN_PRIVATE_KEY); },
         -1,
         "C_FindObjects lied",
         NothingDestroyed},
        {"List_CountOf25",
         nullptr,
         {{"C_FindObjects", 1, FAKE_LIE_LENGTH, 25}},
         list,
         -1,
         "C_FindObjects lied",
         ListUntouched},
        {"Sign_KeySearchCountAboveThePlaces",
         listFirst,
         {{"C_FindObjects", 1, FAKE_LIE_ABOVE_ROOM, 5}},
         signKim,
         -1,
         "C_FindObjects lied",
         SignatureNotReported},
        {"SetKeyUse_KeySearchCountOf2To32Plus5",
         nullptr,
         {{"C_FindObjects", 1, FAKE_LIE_LENGTH, kHuge}},
         [](World &w) { return PXAPI_HSM_SetKeyUse(w.kimId.data(), 1); },
         -1,
         "C_FindObjects lied",
         [](World &w) { EXPECT_TRUE(w.fake.calls_of("C_SetAttributeValue").empty()); }},
        // The clean-up before a generation ignores a failed search, but destroys nothing it was not handed.
        {"Generate_CleanUpSearchCountAboveThePlaces",
         [](World &w) { ASSERT_EQ(w.Generate(1), 0); },
         {{"C_FindObjects", 1, FAKE_LIE_ABOVE_ROOM, 1}},
         [](World &w) { return w.Generate(1); },
         0,
         "C_FindObjects lied",
         nullptr},
        // 3: the modulus and the exponent of a new key
        {"Generate_SecondModulusLengthAboveTheRoom",
         nullptr,
         {{"C_GetAttributeValue", 2, FAKE_LIE_ABOVE_ROOM, 513, false, CKA_MODULUS}},
         [](World &w) { return w.Generate(1); },
         -1,
         "C_GetAttributeValue lied",
         GenerationReleased},
        {"Generate_SecondModulusLengthOf2To32Plus5",
         nullptr,
         {{"C_GetAttributeValue", 2, FAKE_LIE_LENGTH, kHuge, false, CKA_MODULUS}},
         [](World &w) { return w.Generate(1); },
         -1,
         "C_GetAttributeValue lied",
         GenerationReleased},
        {"Generate_SecondModulusLengthBelowTheFirst",
         nullptr,
         {{"C_GetAttributeValue", 2, FAKE_LIE_LENGTH, 100, false, CKA_MODULUS}},
         [](World &w) { return w.Generate(1); },
         -1,
         "C_GetAttributeValue lied",
         GenerationReleased},
        {"Generate_FirstModulusLengthOf2To32Plus5",
         nullptr,
         {{"C_GetAttributeValue", 1, FAKE_LIE_LENGTH, kHuge, false, CKA_MODULUS}},
         [](World &w) { return w.Generate(0); },
         -1,
         nullptr,
         GenerationReleased},
        {"Generate_ModulusNotWritten",
         nullptr,
         {{"C_GetAttributeValue", 2, FAKE_LIE_NOTHING_WRITTEN, 0, false, CKA_MODULUS}},
         [](World &w) { return w.Generate(1); },
         -1,
         "C_GetAttributeValue lied",
         GenerationReleased},
        {"Generate_ExponentLengthAboveTheRoom",
         nullptr,
         {{"C_GetAttributeValue", 2, FAKE_LIE_ABOVE_ROOM, 100, false, CKA_PUBLIC_EXPONENT}},
         [](World &w) { return w.Generate(1); },
         -1,
         "C_GetAttributeValue lied",
         GenerationReleased},
        // A token that makes its keys with exponent 3: the public key says 3.
        {"Generate_ExponentThree",
         [](World &w) { w.fake.set_generated_exponent({3}); },
         {},
         [](World &w) { return w.Generate(1); },
         0,
         nullptr,
         [](World &w) {
             // Guards the iterator arithmetic on the next line, which needs at least three bytes.
             ASSERT_GE(w.publicKey.size(), 3u);
             // The exponent is the last element of an RSA public key in DER. As an INTEGER the
             // value 3 is tag 02, length 01, content 03.
             EXPECT_EQ(Bytes(w.publicKey.end() - 3, w.publicKey.end()), (Bytes{0x02, 0x01, 0x03}));
             const auto pub = w.fake.find({bytes_attr(CKA_ID, w.generatedId), ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY)});
             // Fatal, because pub[0] is read next.
             ASSERT_EQ(pub.size(), 1u);
             const Bytes modulus = *w.fake.attribute(pub[0], CKA_MODULUS);
             // Searching for the modulus as a run of bytes works even though DER puts a zero byte
             // before a number whose top bit is set: that byte comes ahead of the match.
             EXPECT_NE(std::search(w.publicKey.begin(), w.publicKey.end(), modulus.begin(), modulus.end()),
                       w.publicKey.end());
         }},
        // 4: the slot list
        {"Open_SlotListGrows",
         close,
         {{"C_GetSlotList", 2, FAKE_LIE_ABOVE_ROOM, 3}},
         [](World &) { return PXAPI_HSM_Open(); },
         -1,
         "C_GetSlotList lied",
         ModuleFinalised},
        {"SpaceInfo_SlotListGrows",
         nullptr,
         {{"C_GetSlotList", 2, FAKE_LIE_ABOVE_ROOM, 3}},
         [](World &w) { return w.SpaceInfo(); },
         -1,
         "C_GetSlotList lied",
         ModuleFinalised},
        // A count no token comes near is not a size to allocate.
        {"Open_SlotCountOf2To31",
         close,
         {{"C_GetSlotList", 1, FAKE_LIE_LENGTH, 0x80000000ul}},
         [](World &) { return PXAPI_HSM_Open(); },
         -1,
         "C_GetSlotList",
         ModuleFinalised},
        {"Open_SlotIdsNotWritten",
         close,
         {{"C_GetSlotList", 2, FAKE_LIE_NOTHING_WRITTEN}},
         [](World &) { return PXAPI_HSM_Open(); },
         -1,
         nullptr,
         ModuleFinalised},
        // A token gone between the two calls is no lie: the list is taken as it comes.
        {"Open_SlotListShrinks",
         [](World &w) {
             ASSERT_EQ(PXAPI_HSM_Close(), 0);
             // The added slot, configured like slot 2, keeps the true count above the 1 that the
             // second call will report. The session is then expected on slot 1, the one entry
             // left.
             w.fake.add_slot(w.fake.slot_config(2));
         },
         {{"C_GetSlotList", 2, FAKE_LIE_LENGTH, 1}},
         [](World &) { return PXAPI_HSM_Open(); },
         0,
         nullptr,
         [](World &w) { EXPECT_EQ(w.fake.last("C_OpenSession").slot, 1u); }},
        // 6: one handle per call, as PKCS#11 allows
        {"List_OneHandlePerCall",
         nullptr,
         {{"C_FindObjects", 1, FAKE_LIE_ONE_PER_CALL, 0, true}},
         list,
         0,
         nullptr,
         [](World &w) {
             // PKCS#11 ends a search with a count of zero, not with a short answer. Code that
             // stopped at the first short answer would list Kim and miss Lee.
             EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01"}));
         }},
        {"Delete_OneHandlePerCall",
         [](World &w) {
             // A second certificate with Kim's identifier gives the deletion two objects to find.
             // Taking only the first handle would leave one behind.
             w.fake.add_object(CertObject(w.kimCert, w.kimId));
             ASSERT_EQ(w.List(), 0);
         },
         {{"C_FindObjects", 1, FAKE_LIE_ONE_PER_CALL, 0, true}},
         [](World &) { return PXAPI_HSM_DeleteHSMInfo("cn=Kim-00", HSM_OBJ_SIGN_CERT); },
         0,
         nullptr,
         [](World &w) {
             EXPECT_TRUE(w.fake.find({ulong_attr(CKA_CLASS, CKO_CERTIFICATE), bytes_attr(CKA_ID, w.kimId)}).empty());
             // One destroy call for each of the two certificates, and none for the keys.
             EXPECT_EQ(w.fake.calls_of("C_DestroyObject").size(), 2u);
         }},
        {"List_TwentyCertificatesOnePerCall",
         [](World &w) {
             // Eighteen copies with Kim and Lee make 20, one more than the 19 of the next row,
             // which still succeeds. The copies share a subject and an identifier and count singly
             // all the same.
             for (int i = 0; i < 18; ++i) w.fake.add_object(CertObject(w.kimCert, w.kimId));
         },
         {{"C_FindObjects", 1, FAKE_LIE_ONE_PER_CALL, 0, true}},
         list,
         HSM_ERR_TOO_MANY_OBJECTS,
         nullptr,
         ListUntouched},
        {"List_NineteenCertificatesOnePerCall",
         [](World &w) {
             // Seventeen with Kim and Lee make 19, the largest number that a row lists
             // successfully.
             for (int i = 0; i < 17; ++i) w.AddCert({{"CN", "P" + std::to_string(i)}}, "keyEncipherment", Id(i));
         },
         {{"C_FindObjects", 1, FAKE_LIE_ONE_PER_CALL, 0, true}},
         list,
         0,
         nullptr,
         [](World &w) {
             EXPECT_EQ(w.list.count, 19);
             // Kim has place 0, Lee 1 and P0 2, so P16 has place 18.
             EXPECT_STREQ(w.list.items[18].name, "cn=P16-18");
         }},
        // 7: one object does not spoil the list
        {"List_AValueThatIsNoCertificate",
         [](World &w) {
             w.fake.add_object(CertObject(Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'}, Id(0x70)));
             // Added after the bad object to show that the listing carries on behind it. Park is
             // expected as number 02, so a skipped object uses up no number.
             w.AddCert({{"CN", "Park"}}, "keyEncipherment", Id(0x80));
         },
         {},
         list,
         0,
         "skipped",
         [](World &w) {
             EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01", "cn=Park-02"}));
         }},
        {"List_AnAttributeCertificate",
         [](World &w) {
             // It has the same object class as an ordinary certificate, so a search by class hands
             // it out too; only the certificate type sets it apart.
             w.fake.add_object(CertObject(support::FromHex("3003020100"), Id(0x70), CKC_X_509_ATTR_CERT));
             w.AddCert({{"CN", "Park"}}, "keyEncipherment", Id(0x80));
         },
         {},
         list,
         0,
         "skipped",
         [](World &w) {
             EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01", "cn=Park-02"}));
         }},
        {"List_ACriticalExtensionTheRecordDoesNotRead",
         [](World &w) {
             // The key usage is an ordinary one for signing, so the critical extension is what
             // must keep this certificate out of the list.
             w.fake.add_object(CertObject(
                 UserCert({{"CN", "Odd"}}, "digitalSignature", Id(0x70), {{"1.2.3.4.5", "0500", true, true}}),
                 Id(0x70)));
             w.AddCert({{"CN", "Park"}}, "keyEncipherment", Id(0x80));
         },
         {},
         list,
         0,
         "skipped",
         [](World &w) {
             EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01", "cn=Park-02"}));
         }},
        {"List_AValueOver64KiB",
         [](World &w) {
             // The header declares 0x010001 = 65537 content bytes. With the five header bytes that
             // is 65542, or 65536 + 6, the size set on the next line, so the declared length and
             // the real one agree.
             Bytes big = support::FromHex("3083010001");
             big.resize(65536 + 6, 0x00);
             w.fake.add_object(CertObject(big, Id(0x70)));
             w.AddCert({{"CN", "Park"}}, "keyEncipherment", Id(0x80));
         },
         {},
         list,
         0,
         "skipped",
         [](World &w) {
             EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01", "cn=Park-02"}));
             // Its value is never fetched.
             for (const auto &c : w.fake.calls_of("C_GetAttributeValue"))
                 if (!c.tmpl.empty()) EXPECT_LE(c.tmpl[0].value.size(), 65536u);
         }},
        // A value read that lies leaves that object out; the list goes on.
        {"List_ValueLengthAboveTheRoom",
         nullptr,
         {{"C_GetAttributeValue", 2, FAKE_LIE_ABOVE_ROOM, 10}},
         list,
         0,
         "C_GetAttributeValue lied",
         [](World &w) { EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Lee-00"})); }},
        {"GetData_ValueLengthAboveTheRoom",
         listFirst,
         {{"C_GetAttributeValue", 2, FAKE_LIE_ABOVE_ROOM, 10}},
         [](World &w) { return w.GetData("cn=Kim-00", "signCert"); },
         -1,
         "C_GetAttributeValue lied",
         SessionStays},
        {"GetData_ValueNotWritten",
         listFirst,
         {{"C_GetAttributeValue", 2, FAKE_LIE_NOTHING_WRITTEN}},
         [](World &w) { return w.GetData("cn=Kim-00", "signCert"); },
         0,
         nullptr,
         [](World &w) { EXPECT_EQ(w.data, Bytes(w.kimCert.size(), 0)) << "heap bytes handed out as a value"; }},
        // 8: pairing by the whole subject
        {"List_AKeyManagementNameThatBeginsASigningSubject",
         [](World &w) {
             ASSERT_EQ(w.Generate(1), 0);
             // Copied because generatedId is overwritten by any later Generate.
             const Bytes evilId = w.generatedId;
             ASSERT_EQ(PXAPI_HSM_SetKeyUse(evilId.data(), 1), 0);
             w.AddCert({{"CN", "evil"}}, "keyEncipherment", Id(0x90));
             // The entries are given in encoding order and listed in reverse, so this subject
             // reads "cn=evil user,o=Example,c=KR". The other one, "cn=evil", is a plain prefix of
             // it, and a comparison over the shorter length would pair the two.
             w.AddCert({{"C", "KR"}, {"O", "Example"}, {"CN", "evil user"}}, "digitalSignature", evilId);
         },
         {},
         [](World &w) {
             // Signing under the key-management name must fail with an invalid key handle, and not
             // use the key of the longer name.
             const int rc = w.List();
             return rc != 0 ? rc : w.Sign("cn=evil-02");
         },
         static_cast<int>(CKR_KEY_HANDLE_INVALID),
         nullptr,
         [](World &w) {
             EXPECT_EQ(w.Names(), (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01", "cn=evil-02",
                                                            "cn=evil user,o=Example,c=KR-03"}));
             // The same separation for certificates: the short name has no signing certificate,
             // while the full name below still finds its own.
             EXPECT_EQ(w.GetData("cn=evil-02", "signCert"), static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
             EXPECT_EQ(w.GetData("cn=evil user,o=Example,c=KR-03", "signCert"), 0);
         }},
        // 9: the caller's count
        {"List_ARecordReusedWithCount19",
         [](World &w) { w.startCount = 19; },
         {},
         list,
         0,
         nullptr,
         [](World &w) { EXPECT_EQ(w.list.count, HSM_DN_MAX_ITEMS); }},
        {"List_ARecordReusedWithCountIntMax",
         [](World &w) { w.startCount = INT_MAX; },
         {},
         list,
         0,
         nullptr,
         [](World &w) { EXPECT_EQ(w.list.count, HSM_DN_MAX_ITEMS); }},
    };
    // 5: a function list without an entry the library calls, met when a new
    // load takes the list
    for (const std::string &entry : kCalledEntries)
        rows.push_back({"Open_Without_" + entry,
                        [entry](World &w) {
                            // SetUp has loaded the module with a complete list, so it has to be
                            // unloaded before the entry is nulled and then loaded afresh;
                            // otherwise the library could go on with the list it already has.
                            ASSERT_EQ(PXAPI_HSM_Close(), 0);
                            PXAPI_HSM_UnloadHSM();
                            ASSERT_TRUE(w.fake.null_entry(entry));
                            ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
                            // Cleared after the load, so that the single C_GetFunctionList the
                            // check expects is the one made during Open.
                            w.fake.clear_log();
                        },
                        {},
                        [](World &) { return PXAPI_HSM_Open(); },
                        -1,
                        "missing",
                        [](World &w) {
                            // Nothing else may be called, not even C_Initialize: the gap is to be
                            // noticed before the module is started, which leaves nothing to
                            // finalise.
                            EXPECT_EQ(w.fake.calls(), std::vector<std::string>{"C_GetFunctionList"});
                            EXPECT_FALSE(w.fake.initialized());
                        }});
    rows.push_back({"SpaceInfo_Without_C_GetTokenInfo",
                    [](World &w) {
                        // The same steps as in the rows above, but here the space query is the
                        // first export to meet the incomplete list. The helper also checks that
                        // its four outputs are left at 77.
                        ASSERT_EQ(PXAPI_HSM_Close(), 0);
                        PXAPI_HSM_UnloadHSM();
                        ASSERT_TRUE(w.fake.null_entry("C_GetTokenInfo"));
                        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
                    },
                    {},
                    [](World &w) { return w.SpaceInfo(); },
                    -1,
                    "missing",
                    nullptr});
    return rows;
}

// Adds the table parameter to the fixture. Row callbacks are not members, which is why World keeps
// its helpers and fields public, and they receive the running test as a World.
class Lies : public World, public ::testing::WithParamInterface<Row> {};

// The checks here apply to every row; those particular to one are left to its own check.
TEST_P(Lies, AreRefusedAndTouchNothing) {
    const Row &row = GetParam();
    if (row.prepare) row.prepare(*this);
    // A fatal assertion in prepare returns only from that callback. Without this line the row
    // would go on from a state that was never set up.
    if (HasFatalFailure()) return;
    // Armed after prepare, so that the calls made there are neither falsified nor counted.
    for (const Lie &l : row.lies) fake.arm_lie(l.function, l.nth, l.kind, l.value, l.repeat, l.attribute);
    // Taken after prepare and before the call, so objects that prepare added are covered as well.
    const auto before = AllObjects();
    // Capturing starts only now, so a trace line written during prepare cannot satisfy the row's
    // expected text.
    testing::internal::CaptureStderr();
    const int rc = row.call(*this);
    const std::string trace = testing::internal::GetCapturedStderr();

    EXPECT_EQ(rc, row.expected) << trace;
    for (const Lie &l : row.lies) {
        bool told = false;
        // Makes sure that the lie was really reached. If the library stopped making that call, the
        // row could pass without testing anything.
        for (const auto &c : fake.calls_of(l.function)) told = told || c.lie == l.kind;
        EXPECT_TRUE(told) << l.function << " never told its lie";
    }
    EXPECT_TRUE(guardsIntact) << "written past a caller's record";
    ExpectOnlyFoundObjectsDestroyed();
    // Only destroy calls that succeeded count. An object from before the call must either still
    // exist or appear here, so one that vanished in any other way is reported.
    std::set<CK_OBJECT_HANDLE> destroyed;
    for (const auto &c : fake.calls_of("C_DestroyObject"))
        if (c.rv == CKR_OK) destroyed.insert(c.object);
    for (CK_OBJECT_HANDLE h : before) EXPECT_TRUE(Exists(h) || destroyed.count(h)) << "object " << h << " is gone";
    if (row.trace)
        EXPECT_NE(trace.find(row.trace), std::string::npos) << "no trace line with \"" << row.trace << "\": " << trace;
    // A session can hold one search at a time, so a search left open after an error would make the
    // next one fail.
    EXPECT_EQ(fake.active_search_count(), 0u);
    // Comes last because a check may call exports itself, as the one for "cn=evil-02" does with
    // GetData, and would add to the log that the common checks read.
    if (row.check) row.check(*this);
}

// The row's name becomes part of the test's name, so names must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Lies, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

// Two threads listing and one reading at once: every call's result is the one
// it has alone.
TEST_F(World, TwoListingThreadsAndAReaderGetWhatEachGetsAlone) {
    ASSERT_EQ(List(), 0);
    const std::vector<std::string> names = Names();
    // Fatal, because the threads index names[0] and names[1].
    ASSERT_EQ(names, (std::vector<std::string>{"cn=Kim-00", "cn=Lee-01"}));
    ASSERT_EQ(GetData("cn=Kim-00", "signCert"), 0);
    ASSERT_EQ(data, kimCert);

    constexpr int kRounds = 200;
    // Threads only count mismatches here and the main thread asserts once they are joined. Being
    // atomic, the counter can be raised by all three at once.
    std::atomic<int> wrong{0};
    auto lister = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // A record of its own for each round instead of World::List, which writes the shared
            // fields list and guardsIntact and would itself be a data race.
            HSM_DN_LIST l = {};
            const int rc = PXAPI_HSM_GetDnList(&l);
            bool same = rc == 0 && l.count == 2;
            // Relies on the count of 2 tested just before, and stops at the first name that
            // differs.
            for (int k = 0; same && k < 2; ++k) same = names[k] == l.items[k].name;
            if (!same) ++wrong;
        }
    };
    auto reader = [&] {
        for (int i = 0; i < kRounds; ++i) {
            PX_BIN out = {0, nullptr};
            const int rc = PXAPI_HSM_GetData("cn=Kim-00", "signCert", &out);
            // The bytes are compared only when the call succeeded, as the test for rc comes first.
            if (rc != 0 || Of(out) != kimCert) ++wrong;
            PXAPI_BIN_Reset(&out);
        }
    };
    // Redirects stderr for the whole process, so it starts before the threads do and is read after
    // all three have ended.
    testing::internal::CaptureStderr();
    std::thread a(lister), b(lister), c(reader);
    a.join();
    b.join();
    c.join();
    const std::string trace = testing::internal::GetCapturedStderr();
    // Cut to 2000 characters, since 600 calls can leave a very long trace.
    EXPECT_EQ(wrong.load(), 0) << trace.substr(0, 2000);
    // Overlapping listings must not leave a search open behind them.
    EXPECT_EQ(fake.active_search_count(), 0u);
}

}  // namespace
