// The certificate directory on the fake module: pairing, item numbers, the
// caller's record, failures, and the two text helpers.
#include <functional>

#include "cert/cert_info.h"
#include "token/cert_directory.h"
#include "token/object_search.h"
#include "token/store_test.h"

namespace store_test {
namespace {

// Key usage texts for UserCert::keyUsage. The listing enters a certificate made with the first
// under signKeyId and one made with the second under kmKeyId; one that carries both usages counts
// as signing.
const std::string kSign = "digitalSignature,nonRepudiation";
const std::string kKm = "keyEncipherment";

struct CertRow {
    std::string cn;  // empty: an empty subject
    std::string usage;
    unsigned char seed;  // subject key identifier Id(seed); 0: none
};

// Builds the DER for one row. The subject is cleared first so that an empty cn gives an empty
// subject whatever UserCert starts with, and seed 0 leaves skid as UserCert sets it.
Bytes MakeRowCert(const CertRow &row) {
    UserCert spec;
    spec.subject.clear();
    if (!row.cn.empty()) spec.subject = {{"CN", row.cn, MBSTRING_UTF8}};
    spec.keyUsage = row.usage;
    if (row.seed != 0) spec.skid = Id(row.seed);
    return MakeUserCert(spec);
}

// One expected row of g_dnTable. A seed stands for the 20 octets Id(seed), and a zero seed means
// the field must be zero throughout, that is, no certificate of that usage was paired with the
// name.
struct EntryRow {
    std::string name;
    unsigned char signSeed, kmSeed;  // 0: zero identifier
};

// One token content and what listing it must give. The certificates go onto the token in the order
// of certs; items are the names returned to the caller, entries the rows left in g_dnTable.
struct PairCase {
    const char *what;
    std::vector<CertRow> certs;
    std::vector<std::string> items;
    std::vector<EntryRow> entries;
    size_t describedBy = 0;  // the certificate item 0 describes
};

// GoogleTest finds this by argument-dependent lookup and prints the case's text instead of its raw
// bytes when a test fails.
void PrintTo(const PairCase &c, std::ostream *os) { *os << c.what; }

class Pairing : public StoreTest, public ::testing::WithParamInterface<PairCase> {};

// Lists the case's certificates once, then compares three views of the result: the caller's
// record, the rows of g_dnTable, and what HSM_FindSkidByDn reads back from those rows by name.
TEST_P(Pairing, ListsAndEntersAsTheRulesPair) {
    const PairCase &c = GetParam();
    std::vector<Bytes> ders;
    for (const auto &row : c.certs) {
        ders.push_back(MakeRowCert(row));
        // CKA_ID is set even for seed 0, where it is 00 01 up to 13 while the certificate is meant
        // to have no identifier of its own. The last case relies on this: its entry must keep
        // identifier 2, so a listing that took identifiers from CKA_ID would fail it.
        fake.add_object(CertAttrs(ders.back(), Id(row.seed)));
        // Objects of other classes between the certificates play no part.
        fake.add_object({ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true), text_attr(CKA_LABEL, "x")});
    }
    // The listing adds to the count it is given, so the record starts at zero for count to equal
    // the number of items.
    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);

    ASSERT_EQ(list.count, static_cast<int>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); ++i) {
        EXPECT_STREQ(list.items[i].name, c.items[i].c_str()) << i;
        EXPECT_STREQ(list.items[i].keyState, "exist");
        EXPECT_EQ(list.items[i].kind, 10);
    }
    ASSERT_EQ(g_dnTable.count, static_cast<int>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const auto &want = c.entries[i];
        const HSM_DN_ENTRY &e = g_dnTable.entries[i];
        EXPECT_STREQ(e.name, want.name.c_str());
        // The identifier fields are 21 octets wide. All 21 are compared, so a 20-octet identifier
        // must be followed by a zero, which is why a zero is appended to both expected values
        // below.
        Bytes sign(e.signKeyId, e.signKeyId + 21), km(e.kmKeyId, e.kmKeyId + 21);
        Bytes wantSign = want.signSeed ? Id(want.signSeed) : Zero(), wantKm = want.kmSeed ? Id(want.kmSeed) : Zero();
        wantSign.push_back(0);
        wantKm.push_back(0);
        EXPECT_EQ(sign, wantSign) << want.name;
        EXPECT_EQ(km, wantKm) << want.name;
        unsigned char s[20], k[20];
        // The lookup hands back 20 octets, without the trailing zero, hence the shorter range
        // compared here.
        ASSERT_EQ(HSM_FindSkidByDn(want.name.c_str(), s, k), 0);
        EXPECT_EQ(Bytes(s, s + 20), Bytes(wantSign.begin(), wantSign.begin() + 20));
    }
    // The first item describes the certificate that opened it.
    ASSERT_FALSE(ders.empty());
    // The expected date comes from decoding the same DER with the library, so the test depends on
    // which certificate was described and not on how a date is written.
    ASN_CERT_INFO info = {};
    const PX_BIN der = Bin(ders[c.describedBy]);
    ASSERT_EQ(PXAPI_CSP_GetCertInfo(&info, &der), 0);
    EXPECT_STREQ(list.items[0].notBefore, info.szNotBefore);
}

// The cases fix these rules. A signing certificate joins an entry with the same subject, while a
// key-management certificate opens an item of its own. So key management 1 then signing 2 gives
// one entry {2, 1}, but signing 1 then key management 2 gives cn=S-00 {1, 0} and cn=S-01 {0, 2}.
// The suffix counts listed items, not objects: with A, CA, B, N, C on the token, CA and N take no
// number and C becomes cn=C-02.
INSTANTIATE_TEST_SUITE_P(
    Directory, Pairing,
    ::testing::Values(
        PairCase{"signing then key management",
                 {{"S", kSign, 1}, {"S", kKm, 2}},
                 {"cn=S-00", "cn=S-01"},
                 {{"cn=S-00", 1, 0}, {"cn=S-01", 0, 2}}},
        PairCase{"key management then signing", {{"S", kKm, 1}, {"S", kSign, 2}}, {"cn=S-00"}, {{"cn=S-00", 2, 1}}},
        PairCase{"two signing", {{"S", kSign, 1}, {"S", kSign, 2}}, {"cn=S-00"}, {{"cn=S-00", 2, 0}}},
        PairCase{"two key management",
                 {{"S", kKm, 1}, {"S", kKm, 2}},
                 {"cn=S-00", "cn=S-01"},
                 {{"cn=S-00", 0, 1}, {"cn=S-01", 0, 2}}},
        // Pairing takes the whole subject: an empty one pairs with an empty one only.
        PairCase{"empty subject pairs with no other subject",
                 {{"", kKm, 1}, {"T", kSign, 2}, {"U", kSign, 3}},
                 {"-00", "cn=T-01", "cn=U-02"},
                 {{"-00", 0, 1}, {"cn=T-01", 2, 0}, {"cn=U-02", 3, 0}}},
        PairCase{"both usages list as signing",
                 {{"S", "digitalSignature,keyEncipherment", 1}, {"S", kKm, 2}},
                 {"cn=S-00", "cn=S-01"},
                 {{"cn=S-00", 1, 0}, {"cn=S-01", 0, 2}}},
        PairCase{"a subject that only begins with an entry's base name does not pair",
                 {{"Kim", kKm, 1}, {"Kim2", kSign, 2}},
                 {"cn=Kim-00", "cn=Kim2-01"},
                 {{"cn=Kim-00", 0, 1}, {"cn=Kim2-01", 2, 0}}},
        PairCase{"items count listed certificates only",
                 {{"A", kSign, 1}, {"CA", "keyCertSign,cRLSign", 2}, {"B", kSign, 3}, {"N", "", 4}, {"C", kKm, 5}},
                 {"cn=A-00", "cn=B-01", "cn=C-02"},
                 {{"cn=A-00", 1, 0}, {"cn=B-01", 3, 0}, {"cn=C-02", 0, 5}}},
        PairCase{"a signing certificate without identifier keeps the paired one",
                 {{"S", kKm, 1}, {"S", kSign, 2}, {"S", kSign, 0}},
                 {"cn=S-00"},
                 {{"cn=S-00", 2, 1}}}));

// A renewal leaves two signing certificates of one subject. The entry uses the
// one valid longer, whichever the token gives first (the later found on a
// tie), the item opened by a signing certificate describes it, and the other
// is noted as set aside for that item. A key-management certificate found
// first keeps its item.
struct RenewalCase {
    // Also the test's name suffix through the lambda at the instantiation, so it must be unique
    // and made of letters, digits or underscores.
    const char *what;
    std::vector<int> order;  // 0 expired, 1 renewed, 2 key management, 3 renewed's twin (same notAfter)
    int used;                // the signing certificate the entry uses
    int described;           // the certificate the item describes
    // The certificate expected in g_dnSkipped, numbered as in order.
    int setAside;
};
void PrintTo(const RenewalCase &c, std::ostream *os) { *os << c.what; }

class Renewal : public StoreTest, public ::testing::WithParamInterface<RenewalCase> {};

// Makes the four certificates, puts those named in order on the token, and checks that the item,
// the entry, the set-aside record and the certificate read back by name agree on which one won.
TEST_P(Renewal, TheEntryUsesAndTheItemShowsTheCertificateValidLonger) {
    const RenewalCase &c = GetParam();
    UserCert specs[4];
    // One subject for all four, so that whichever are added meet in a single entry.
    for (UserCert &spec : specs) spec.subject = {{"CN", "S"}};
    // Validity is written YYMMDDhhmmssZ: certificate 0 runs from 2015 to 2020, certificate 1 from
    // 2020 to 2030. The policies differ as well, so the item's fields show which certificate
    // filled them.
    specs[0].notBefore = "150101000000Z";
    specs[0].notAfter = "200101000000Z";
    specs[0].policies = "1.2.410.200004.5.2.1.1";
    specs[0].digest = EVP_sha1();
    specs[1].notBefore = "200101000000Z";
    specs[1].notAfter = "300101000000Z";
    specs[1].policies = "1.2.410.200004.5.2.1.2";
    specs[2].keyUsage = kKm;
    // The copy has to follow the settings of certificate 1, because it takes over its notAfter and
    // so makes the tie. The start, policy and digest are then changed to keep the two
    // distinguishable in the item.
    specs[3] = specs[1];
    specs[3].notBefore = "210101000000Z";
    specs[3].policies = "1.2.410.200004.5.2.1.3";
    specs[3].digest = EVP_sha512();
    Bytes ders[4];
    ASN_CERT_INFO infos[4] = {};
    for (int i = 0; i < 4; ++i) {
        // Seeds 10, 20, 30 and 40 give four different identifiers, so the one found in the entry
        // names its certificate.
        specs[i].skid = Id(static_cast<unsigned char>(10 * (i + 1)));
        ders[i] = MakeUserCert(specs[i]);
        const PX_BIN der = Bin(ders[i]);
        ASSERT_EQ(PXAPI_CSP_GetCertInfo(&infos[i], &der), 0);
    }
    CK_OBJECT_HANDLE handles[4] = {};
    // Handles are kept by certificate number, not by position on the token, so c.setAside can
    // index them directly. Those not added stay 0.
    for (int i : c.order) handles[i] = fake.add_object(CertAttrs(ders[i], specs[i].skid));

    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    ASSERT_EQ(list.count, 1);
    const HSM_DN_ITEM &item = list.items[0];
    EXPECT_STREQ(item.name, "cn=S-00");
    const ASN_CERT_INFO &shown = infos[c.described];
    EXPECT_STREQ(item.notBefore, shown.szNotBefore);
    EXPECT_STREQ(item.notAfter, shown.szNotAfter);
    EXPECT_STREQ(item.policyOid, shown.szPolicyOID);
    // The item holds a numeric code where the decoder gives a text, so the text goes through the
    // same conversion before comparing.
    EXPECT_EQ(item.signAlg, HSM_SignAlgToCode(shown.szSignAlg));

    unsigned char sign[20], km[20];
    ASSERT_EQ(HSM_FindSkidByDn("cn=S-00", sign, km), 0);
    EXPECT_EQ(Bytes(sign, sign + 20), specs[c.used].skid);
    // One certificate lost its place, and the record ties it to item 0, the item whose entry it
    // would otherwise have served.
    ASSERT_EQ(g_dnSkipped.count, 1);
    EXPECT_EQ(g_dnSkipped.certs[0].object, handles[c.setAside]);
    EXPECT_EQ(g_dnSkipped.certs[0].reason, HSM_SKIP_SUPERSEDED);
    EXPECT_EQ(g_dnSkipped.certs[0].item, 0);
    // What the name reads back is the certificate it signs with.
    PX_BIN out = {0, nullptr};
    // This separates the entry from the item: in the key-management cases the item describes
    // certificate 2, yet the same name reads back certificate 1.
    ASSERT_EQ(PXAPI_HSM_GetData("cn=S-00", "signCert", &out), 0);
    EXPECT_EQ(Of(out), ders[c.used]);
    PXAPI_BIN_Reset(&out);
}

// Traced for order {2, 0, 1}: certificate 2 opens the item, 0 fills the empty signing half, and 1
// replaces 0 because 2030 is later than 2020. The item still describes 2 and 0 is set aside. For
// {1, 3} both end in 2030, so the later found, 3, takes over both entry and item and 1 is set
// aside.
INSTANTIATE_TEST_SUITE_P(Directory, Renewal,
                         ::testing::Values(RenewalCase{"ExpiredFirst", {0, 1}, 1, 1, 0},
                                           RenewalCase{"RenewedFirst", {1, 0}, 1, 1, 0},
                                           RenewalCase{"KeyManagementThenExpiredFirst", {2, 0, 1}, 1, 2, 0},
                                           RenewalCase{"KeyManagementThenRenewedFirst", {2, 1, 0}, 1, 2, 0},
                                           RenewalCase{"TieGoesToTheLaterFound", {1, 3}, 3, 3, 1},
                                           RenewalCase{"TieGoesToTheLaterFoundReversed", {3, 1}, 1, 1, 3}),
                         [](const auto &info) { return std::string(info.param.what); });

// Every certificate object the listing sets aside is noted with its reason.
TEST_F(StoreTest, CertificatesSetAsideAreNotedWithTheirReason) {
    // Its usages cover neither signing data nor key encipherment, so it decodes but has no place
    // in the listing.
    const CK_OBJECT_HANDLE ca = fake.add_object(CertAttrs(MakeRowCert({"CA", "keyCertSign,cRLSign", 1}), Id(1)));
    // The header announces three octets of content and two follow, so decoding must fail.
    const CK_OBJECT_HANDLE cut = fake.add_object(CertAttrs(Bytes{0x30, 0x03, 0x02, 0x01}, Id(2)));
    // One octet over the limit, the smallest size that is refused for its length.
    const CK_OBJECT_HANDLE large = fake.add_object(CertAttrs(Bytes(ASN_CERT_MAX_LENGTH + 1, 0x30), Id(3)));
    fake.add_object(CertAttrs(MakeRowCert({"A", kSign, 4}), Id(4)));
    HSM_DN_LIST list = {};
    // The listing reports skipped objects on standard error. The text is captured to keep it out
    // of the test log; the exact lines are checked by DirectoryFailure.
    testing::internal::CaptureStderr();
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(list.count, 1);
    ASSERT_EQ(g_dnSkipped.count, 3);
    // In the order the objects were added. Their item is -1 because, unlike a superseded
    // certificate, they belong to no item.
    const struct {
        CK_OBJECT_HANDLE object;
        int reason;
    } want[] = {{ca, HSM_SKIP_NO_USAGE}, {cut, HSM_SKIP_UNDECODABLE}, {large, HSM_SKIP_TOO_LARGE}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_dnSkipped.certs[i].object, want[i].object) << i;
        EXPECT_EQ(g_dnSkipped.certs[i].reason, want[i].reason) << i;
        EXPECT_EQ(g_dnSkipped.certs[i].item, -1) << i;
    }
    // The next listing starts its own record.
    fake.destroy(ca);
    fake.destroy(cut);
    fake.destroy(large);
    testing::internal::CaptureStderr();
    // list still carries count 1 from the first call and is added to, so its count says nothing
    // about this listing alone; the assertion below looks at g_dnSkipped instead.
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_dnSkipped.count, 0);
}

// Starting from count 3, two certificates give count 5, but they are written to items 0 and 1, not
// 3 and 4. A caller who wants count to bound the items must therefore pass in 0.
TEST_F(StoreTest, ItemsAreWrittenFromTheStartAndAddToTheCallersCount) {
    fake.add_object(CertAttrs(MakeRowCert({"A", kSign, 1}), Id(1)));
    fake.add_object(CertAttrs(MakeRowCert({"B", kKm, 2}), Id(2)));
    HSM_DN_LIST list = {};
    list.count = 3;
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    EXPECT_EQ(list.count, 5);
    EXPECT_STREQ(list.items[0].name, "cn=A-00");
    EXPECT_STREQ(list.items[1].name, "cn=B-01");
    EXPECT_STREQ(list.items[2].name, "");
}

// Pins the binary layout of one item by building the expected 560 octets by hand. Moving or
// resizing a field breaks this test even when code that uses the field names still compiles and
// works.
TEST_F(StoreTest, ItemBytesSitAtTheirOffsets) {
    UserCert spec;
    spec.subject = {{"CN", "Kim"}, {"O", "Org"}};
    spec.policies = "1.2.410.200004.5.2.1.2,1.2.3.4";
    spec.skid = Id(9);
    spec.digest = EVP_sha1();
    const Bytes der = MakeUserCert(spec);
    fake.add_object(CertAttrs(der, Id(9)));
    ASN_CERT_INFO info = {};
    // PX_BIN takes a non-const pointer, hence the cast. bin points into der, so der must outlive
    // it.
    const PX_BIN bin = {static_cast<int>(der.size()), const_cast<unsigned char *>(der.data())};
    ASSERT_EQ(PXAPI_CSP_GetCertInfo(&info, &bin), 0);

    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    // Starts zeroed, so the gaps between the fields must be zero in the item too.
    unsigned char want[560] = {};
    std::string name = std::string(info.szSubjectDN) + "-00";
    // The subject text runs in the reverse of the order given above: CN was set first and O
    // second, yet o= comes first.
    EXPECT_EQ(name, "o=Org,cn=Kim-00");
    std::memcpy(want + 0, name.data(), name.size());
    std::memcpy(want + 312, info.szNotBefore, 19);
    std::memcpy(want + 333, info.szNotAfter, 19);
    std::memcpy(want + 354, "exist", 5);
    std::memcpy(want + 483, "1.2.410.200004.5.2.1.2,1.2.3.4", 30);
    // Copied as ints so that the expected octets have the machine's own byte order, as the struct
    // members do.
    const int kind = 10, alg = 0x50000;
    std::memcpy(want + 540, &kind, 4);
    std::memcpy(want + 556, &alg, 4);
    // Skips the 4-octet count that precedes the first item.
    const auto *got = reinterpret_cast<const unsigned char *>(&list) + 4;
    EXPECT_EQ(Bytes(got, got + 560), Bytes(want, want + 560));
    // Backs the length of 19 used for both date copies above.
    EXPECT_EQ(std::strlen(info.szNotBefore), 19u);
}

// Gives the name, the policy list and the identifier more text than their fields hold, and checks
// where each is cut and that the neighbouring fields stay zero.
TEST_F(StoreTest, LongTextsAreCutAtTheirFields) {
    UserCert spec;
    spec.subject.clear();
    // Six values of 60 characters make 360 before any attribute names or commas, more than the 297
    // left for the subject.
    for (char c : std::string("abcdef")) spec.subject.push_back({"OU", std::string(60, c), MBSTRING_UTF8});
    // Eight policies of 14 characters and seven commas make 119 characters. The cut at 52 falls
    // inside the fourth: three with their commas take 45, and 7 characters of the next remain.
    for (int i = 0; i < 8; ++i) spec.policies += (i ? ",1.2.3.4.5.6." : "1.2.3.4.5.6.") + std::to_string(10 + i);
    Bytes skid(30);
    for (size_t i = 0; i < skid.size(); ++i) skid[i] = static_cast<unsigned char>(0xA0 + i);
    spec.skid = skid;
    fake.add_object(CertAttrs(MakeUserCert(spec), Id(1)));
    spec.keyUsage = kKm;  // the same long subject again: a name of its own
    fake.add_object(CertAttrs(MakeUserCert(spec), Id(2)));

    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    ASSERT_EQ(list.count, 2);
    const std::string first = list.items[0].name, second = list.items[1].name;
    // The subject is cut to 297 characters before the three-character suffix is added. Cutting the
    // finished name instead would lose the suffix, and these two items, equal in their first 297
    // characters, would share one name.
    EXPECT_EQ(first.size(), 300u);
    EXPECT_EQ(first.substr(297), "-00");
    EXPECT_EQ(second.substr(297), "-01");
    EXPECT_EQ(first.substr(0, 297), second.substr(0, 297));
    EXPECT_EQ(list.items[0].reserved1[0], 0) << "nothing runs past the name";
    EXPECT_EQ(std::strlen(list.items[0].policyOid), 52u);
    EXPECT_EQ(std::string(list.items[0].policyOid), spec.policies.substr(0, 52));
    EXPECT_EQ(list.items[0].reserved2, 0);
    // The field takes the first 21 of the 30 octets, A0 to B4, so here it is full and no zero
    // follows the identifier.
    EXPECT_EQ(Bytes(g_dnTable.entries[0].signKeyId, g_dnTable.entries[0].signKeyId + 21),
              Bytes(skid.begin(), skid.begin() + 21));
    unsigned char s[20], k[20];
    // The number is part of the lookup: the full 300-character name must be found in the table.
    EXPECT_EQ(HSM_FindSkidByDn(second.c_str(), s, k), 0);
}

// Failures: result, trace lines, the caller's record, the table.
struct FailCase {
    const char *what;
    // Runs after login with the fake to fill and, where wanted, a fault to arm, so the login
    // itself is not disturbed.
    std::function<void(FakeToken &)> setup;
    int rc;
    // Without a "%" the captured text must match exactly, and an empty string means that nothing
    // may be printed.
    std::string traces;  // the lines, with "%" standing for the decoder's code
    // Checked on failure as well: entries made before the failing read stay in g_dnTable, although
    // the caller gets no items.
    std::vector<std::string> tableNames;
    std::vector<std::string> listed;  // items on success
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.what; }

class DirectoryFailure : public StoreTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DirectoryFailure, ResultTracesRecordAndTable) {
    const FailCase &c = GetParam();
    c.setup(fake);
    HSM_DN_LIST list;
    // A fill that the library would hardly write by itself, so that a change to the record shows
    // in the comparison with before. Only count needs a real value, as the listing adds to it.
    std::memset(&list, 0x5A, sizeof list);
    list.count = 0;
    HSM_DN_LIST before = list;

    ::testing::internal::CaptureStderr();
    const int rc = PXAPI_HSM_GetDnList(&list);
    const std::string traces = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    const size_t mark = c.traces.find('%');
    if (mark == std::string::npos) {
        EXPECT_EQ(traces, c.traces);
    } else {
        // The text before the mark must open the output and the text after it must occur somewhere
        // in it. What stands in between, such as a decoder code or an object number, is not
        // compared.
        EXPECT_EQ(traces.substr(0, mark), c.traces.substr(0, mark));
        EXPECT_NE(traces.find(c.traces.substr(mark + 1)), std::string::npos) << traces;
    }
    if (c.rc != 0) {
        EXPECT_EQ(std::memcmp(&list, &before, sizeof list), 0) << "the caller's record changed";
    } else {
        ASSERT_EQ(list.count, static_cast<int>(c.listed.size()));
        for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_STREQ(list.items[i].name, c.listed[i].c_str());
    }
    ASSERT_EQ(g_dnTable.count, static_cast<int>(c.tableNames.size()));
    for (size_t i = 0; i < c.tableNames.size(); ++i) EXPECT_STREQ(g_dnTable.entries[i].name, c.tableNames[i].c_str());
    // No path, failing or not, may leave a search open: PKCS#11 allows one per session, and the
    // next C_FindObjectsInit would be refused.
    EXPECT_EQ(fake.active_search_count(), 0u);
}

// Two subjects, so nothing pairs and a full listing gives cn=A-00 and cn=B-01.
void TwoCerts(FakeToken &fake) {
    fake.add_object(CertAttrs(MakeRowCert({"A", kSign, 1}), Id(1)));
    fake.add_object(CertAttrs(MakeRowCert({"B", kKm, 2}), Id(2)));
}

// Reading a value takes two C_GetAttributeValue calls, length first and then content. With
// TwoCerts, calls 1 and 2 belong to A and 3 and 4 to B, which is how the fault numbers below
// choose their step.
INSTANTIATE_TEST_SUITE_P(
    Directory, DirectoryFailure,
    ::testing::Values(FailCase{"search fails",
                               [](FakeToken &f) {
                                   TwoCerts(f);
                                   // Fails the search before any value is read, so no entry is
                                   // made. The traces print codes in decimal.
                                   f.arm_fault("C_FindObjects", 1, CKR_FUNCTION_FAILED);
                               },
                               CKR_FUNCTION_FAILED,
                               "PXCK_HSM_FindObject fail(6)\nPXCK_HSM_GetDnList fail(6)\n",
                               {},
                               {}},
                      FailCase{"twenty certificates",
                               [](FakeToken &f) {
                                   // Twenty matches already end the search with an error, before a
                                   // certificate is entered in the table.
                                   for (unsigned char i = 1; i <= 20; ++i)
                                       f.add_object(CertAttrs(MakeRowCert({"A", kSign, i}), Id(i)));
                               },
                               HSM_ERR_TOO_MANY_OBJECTS,
                               "PXCK_HSM_FindObject fail(32004)\nPXCK_HSM_GetDnList fail(32004)\n",
                               {},
                               {}},
                      // One object that does not decode is left out and the listing goes on.
                      FailCase{
                          "a value that does not decode is skipped",
                          [](FakeToken &f) {
                              TwoCerts(f);
                              // Well-formed DER, a SEQUENCE holding the INTEGER 0, but not a
                              // certificate. It takes no number, so D becomes cn=D-02.
                              f.add_object(CertAttrs(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, Id(3)));
                              f.add_object(CertAttrs(MakeRowCert({"D", kSign, 4}), Id(4)));
                          },
                          0,
                          "PXAPI_CSP_GetCertInfo fail(%)\ncertificate object 3 skipped: its value does not decode\n",
                          {"cn=A-00", "cn=B-01", "cn=D-02"},
                          {"cn=A-00", "cn=B-01", "cn=D-02"}},
                      FailCase{"an empty value is skipped",
                               [](FakeToken &f) { f.add_object(CertAttrs(Bytes{}, Id(3))); },
                               0,
                               "PXAPI_CSP_GetCertInfo fail(18001)\n%skipped: its value does not decode\n",
                               {},
                               {}},
                      FailCase{"a value over 64 KiB is skipped unread",
                               [](FakeToken &f) {
                                   // The header announces 0x010000, or 65536, octets of content.
                                   // With its own 5 octets the value is 65541 long and its length
                                   // is consistent, so size alone is the reason for skipping it.
                                   Bytes big = {0x30, 0x83, 0x01, 0x00, 0x00};
                                   big.resize(65536 + 5);
                                   f.add_object(CertAttrs(big, Id(3)));
                                   TwoCerts(f);
                               },
                               0,
                               "certificate object %skipped: its value of 65541 octets is larger than 65536\n",
                               {"cn=A-00", "cn=B-01"},
                               {"cn=A-00", "cn=B-01"}},
                      FailCase{"the read of the last value fails",
                               [](FakeToken &f) {
                                   TwoCerts(f);
                                   // Call 4 reads B's content. A is already in the table by then
                                   // and stays there, while the caller's record is left untouched.
                                   f.arm_fault("C_GetAttributeValue", 4, CKR_FUNCTION_FAILED);
                               },
                               CKR_FUNCTION_FAILED,
                               "PXCK_HSM_GetDnList fail(6)\n",
                               {"cn=A-00"},
                               {}},
                      FailCase{"the length of the last value is refused",
                               [](FakeToken &f) {
                                   TwoCerts(f);
                                   // Call 3 asks for B's length. The code is 0x11, which the trace
                                   // shows as 17.
                                   f.arm_fault("C_GetAttributeValue", 3, CKR_ATTRIBUTE_SENSITIVE);
                               },
                               CKR_ATTRIBUTE_SENSITIVE,
                               "PXCK_HSM_GetDnList fail(17)\n",
                               {"cn=A-00"},
                               {}},
                      FailCase{"the read of an earlier value fails",
                               [](FakeToken &f) {
                                   TwoCerts(f);
                                   // Call 1 asks for A's length. The failure leaves A out without
                                   // a trace and the result is 0, unlike a failure on the last
                                   // certificate; B is then the first listed and gets number 00.
                                   f.arm_fault("C_GetAttributeValue", 1, CKR_FUNCTION_FAILED);
                               },
                               0,
                               "",
                               {"cn=B-00"},
                               {"cn=B-00"}},
                      FailCase{"no certificate", [](FakeToken &) {}, 0, "", {}, {}}));

// First shows that the name can be listed and read, so that the refusals afterwards come from the
// missing session or driver and not from an unknown name.
TEST_F(StoreTest, WithoutSessionOrDriverNoModuleIsAsked) {
    fake.add_object(CertAttrs(MakeRowCert({"A", kSign, 1}), Id(1)));
    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    PX_BIN out = {7, nullptr};
    ASSERT_EQ(PXAPI_HSM_GetData("cn=A-00", "signCert", &out), 0);
    PXAPI_BIN_Reset(&out);

    PXAPI_HSM_Close();
    // Cleared after the close, whose own module calls would otherwise be in the log that must be
    // empty below.
    fake.clear_log();
    // Length 7 is a marker: a refused call has to leave the output as it was.
    out = {7, nullptr};
    EXPECT_EQ(PXAPI_HSM_GetData("cn=A-00", "signCert", &out), -1);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 7);
    HSM_DN_LIST again = {};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_GetDnList(&again), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "PXCK_HSM_GetDnList fail(-1)\n");
    EXPECT_EQ(again.count, 0);
    EXPECT_TRUE(fake.calls().empty());

    // A session handle left behind a driver that is gone.
    Enter("cn=A-00", Id(1), Zero());
    PXAPI_HSM_UnloadHSM();
    // A made-up handle, so that a check of the session alone would pass. With the driver unloaded,
    // these functions must also notice that there is no module to call.
    g_hSession = 1;
    EXPECT_EQ(PXAPI_HSM_GetData("cn=A-00", "signCert", &out), -1);
    EXPECT_EQ(PXAPI_HSM_GetDnList(&again), -1);
    EXPECT_EQ(PXAPI_HSM_PutInfo("cn=A-00", nullptr, &out, 3), -1);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=A-00", 8), -1);
    // TearDown closes the session again, so the made-up handle must be gone before then.
    g_hSession = 0;
    EXPECT_EQ(alloc_count::Outstanding(), 0);
}

// Octets are scanned in pairs of characters, and a last single digit makes an octet of its own:
// "abc" gives AB and then 0C. In "12zz34" the middle pair does not scan, so 12 is repeated before
// 34.
TEST(HexToBin, Cases) {
    const struct {
        const char *text;
        const char *bytes;  // hex
    } cases[] = {
        {"0a1b", "0a1b"},     {"abc", "ab0c"}, {"", ""},
        {"0A1B", "0a1b"},     {"7", "07"},     {"zz12", "0012"},  // a first position that does not scan is 0
        {"12zz34", "121234"},                                     // one that does not scan repeats the byte before
        {"1z", "01"},                                             // one digit before a non-digit scans alone
    };
    for (const auto &c : cases) {
        unsigned char out[8];
        // The fill makes a write beyond the result visible. The longest case gives three octets,
        // so out[n] stays inside the buffer.
        std::memset(out, 0xEE, sizeof out);
        // Starts at -1 so that the empty text has to set the count to 0 itself.
        int n = -1;
        ASSERT_EQ(HSM_HexToBin(c.text, out, &n), 0);
        const Bytes want = FromHex(c.bytes);
        EXPECT_EQ(n, static_cast<int>(want.size())) << c.text;
        EXPECT_EQ(Bytes(out, out + n), want) << c.text;
        EXPECT_EQ(out[n], 0xEE) << c.text << ": written past the count";
    }
}

// Names match without regard to case but must match as a whole: a trailing space is enough to give
// -1, as do an unlisted algorithm, an empty text and a null pointer.
TEST(SignAlgToCode, Cases) {
    const struct {
        const char *text;
        int code;
    } cases[] = {
        {"sha1WithRSAEncryption", 0x50000},
        {"sha256WithRSAEncryption", 0x50001},
        {"SHA256WITHRSAENCRYPTION", 0x50001},
        {"sha384WithRSAEncryption", 0x50002},
        {"sha512withrsaencryption", 0x50003},
        {"md5WithRSAEncryption", -1},
        {"kcdsaWithHAS160", -1},
        {"sha256WithRSAEncryption ", -1},
        {"", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(HSM_SignAlgToCode(c.text), c.code) << c.text;
    EXPECT_EQ(HSM_SignAlgToCode(nullptr), -1);
}

}  // namespace
}  // namespace store_test
