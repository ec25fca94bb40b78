// Reading back and deleting on the fake module.
#include "token/object_search.h"
#include "token/read_delete.h"
#include "token/store_test.h"

namespace store_test {
namespace {

// The names entered in SetUp map to a signing and a key-management identifier, and
// PXAPI_HSM_GetData goes from name to identifier to token object. cn=S-00 has objects for its
// identifiers, while cn=T-00 has a signing identifier without objects and no key-management one.
class ReadDelete : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        signCert = MakeUserCert({});
        UserCert km;
        // A different key usage makes the two certificates differ, so reading the wrong one shows
        // in the content.
        km.keyUsage = "keyEncipherment";
        kmCert = MakeUserCert(km);
        // Longer than the 20 that is reported as its length, so the tests can tell the reported
        // length from the bytes really copied.
        random = Bytes(64);
        for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>(i * 3);
        fake.add_object(CertAttrs(signCert, Id(1)));
        fake.add_object(CertAttrs(kmCert, Id(2)));
        // Stored under the upper-case label only, which the second of the two label searches
        // finds.
        fake.add_object(RandomAttrs(Label(Id(1), true), random));
        Enter("cn=S-00", Id(1), Id(2));
        Enter("cn=T-00", Id(3), Zero());
        // Forgets the calls logged so far, so the tests count only their own.
        fake.clear_log();
    }
    Bytes signCert, kmCert, random;
};

TEST_F(ReadDelete, GetDataBySelector) {
    // The certificate selectors match by their beginning: "signCertificate" and "kmCertX" are
    // accepted, "sign" is too short. Case counts, so "Random" is refused. For cn=T-00 a missing
    // key-management identifier or random value gives 0 with the length untouched, while a missing
    // signing certificate is an error.
    const struct {
        const char *dn, *what;
        int rc;
        int length;  // -1: as it was (7)
        const Bytes *content;
    } cases[] = {
        {"cn=S-00", "signCert", 0, 0, &signCert},
        {"cn=S-00", "signCertificate", 0, 0, &signCert},
        {"cn=S-00", "kmCert", 0, 0, &kmCert},
        {"cn=S-00", "kmCertX", 0, 0, &kmCert},
        {"cn=S-00", "random", 0, 20, &random},
        {"cn=S-00", "sign", -1, -1, nullptr},
        {"cn=S-00", "", -1, -1, nullptr},
        {"cn=S-00", "Random", -1, -1, nullptr},
        {"cn=T-00", "kmCert", 0, -1, nullptr},
        {"cn=T-00", "random", 0, -1, nullptr},
        {"cn=T-00", "signCert", CKR_OBJECT_HANDLE_INVALID, -1, nullptr},
    };
    for (const auto &c : cases) {
        // 7 is a marker: if it is still there afterwards, the call did not set the length.
        PX_BIN out = {7, nullptr};
        fake.clear_log();
        EXPECT_EQ(PXAPI_HSM_GetData(c.dn, c.what, &out), c.rc) << c.dn << " " << c.what;
        ASSERT_NE(out.data, nullptr) << c.what << ": the block is the caller's in every case";
        // Three cases: -1 expects the marker 7, 0 expects the size of the content, and any other
        // value is taken as it is, such as 20 for the random value.
        const int wantLength = c.length == -1 ? 7 : c.length == 0 ? static_cast<int>(c.content->size()) : c.length;
        EXPECT_EQ(out.length, wantLength) << c.dn << " " << c.what;
        Bytes block(out.data, out.data + HSM_DATA_BLOCK);
        // The whole block is compared, so the bytes after the content must be zero. For the random
        // value all 64 bytes are there although the length says 20.
        Bytes want(HSM_DATA_BLOCK, 0);
        if (c.content) std::copy(c.content->begin(), c.content->end(), want.begin());
        EXPECT_EQ(block, want) << c.dn << " " << c.what;
        PXAPI_BIN_Reset(&out);
    }
    // A certificate search without result reads handle 0, which the module refuses.
    EXPECT_EQ(fake.last("C_GetAttributeValue").object, 0u);

    PX_BIN out = {7, nullptr};
    // An unknown name is refused before a block is allocated, so there is nothing to reset here,
    // unlike the refused selectors above.
    EXPECT_EQ(PXAPI_HSM_GetData("cn=U-00", "signCert", &out), -1);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(alloc_count::Outstanding(), 0);
}

TEST_F(ReadDelete, KeyManagementIdentifierBeginningWithZeroIsRead) {
    // One digest in 256 begins with a zero byte; only twenty zero bytes mean "no pair".
    Bytes id = Id(9);
    // Only the first byte becomes zero. A check that looked at that byte alone would take the
    // identifier for an absent one and read nothing.
    id[0] = 0;
    fake.add_object(CertAttrs(kmCert, id));
    Enter("cn=V-00", Id(8), id);
    PX_BIN out = {0, nullptr};
    EXPECT_EQ(PXAPI_HSM_GetData("cn=V-00", "kmCert", &out), 0);
    EXPECT_EQ(out.length, static_cast<int>(kmCert.size()));
    PXAPI_BIN_Reset(&out);
}

TEST_F(ReadDelete, RandomIsSearchedLowerCaseFirstThenUpperCase) {
    PX_BIN out = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GetData("cn=S-00", "random", &out), 0);
    PXAPI_BIN_Reset(&out);
    auto inits = fake.calls_of("C_FindObjectsInit");
    // The value lies under the upper-case label, so the lower-case search comes back empty and a
    // second one follows.
    ASSERT_EQ(inits.size(), 2u);
    // text_attr serves only to turn the label into bytes, so its type argument 0 plays no part.
    EXPECT_EQ(inits[0].attr(CKA_LABEL)->value, text_attr(0, Label(Id(1), false)).value);
    EXPECT_EQ(inits[1].attr(CKA_LABEL)->value, text_attr(0, Label(Id(1), true)).value);
    EXPECT_EQ(inits[0].types(), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL}));

    // A value under the lower-case label is found by the first search.
    const Bytes other = {1, 2, 3};
    // Both labels now exist. The single search and the content 1, 2, 3 show that the lower-case
    // one wins.
    fake.add_object(RandomAttrs(Label(Id(1), false), other));
    fake.clear_log();
    ASSERT_EQ(PXAPI_HSM_GetData("cn=S-00", "random", &out), 0);
    EXPECT_EQ(fake.calls_of("C_FindObjectsInit").size(), 1u);
    EXPECT_EQ(Bytes(out.data, out.data + 4), (Bytes{1, 2, 3, 0}));
    // The length is 20 for a value of 3 bytes just as for one of 64. The fourth byte compared
    // above is zero because the block is cleared, not because it was stored.
    EXPECT_EQ(out.length, 20);
    PXAPI_BIN_Reset(&out);
}

TEST_F(ReadDelete, CertificateSearchTemplate) {
    PX_BIN out = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GetData("cn=S-00", "kmCert", &out), 0);
    PXAPI_BIN_Reset(&out);
    const auto init = fake.last("C_FindObjectsInit");
    EXPECT_EQ(init.types(), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_TOKEN, CKA_ID}));
    // The kmCert selector searches by the second identifier of the name. The template carries no
    // label, so a certificate is found whatever its label is.
    EXPECT_EQ(init.attr(CKA_ID)->value, Id(2));
}

TEST_F(ReadDelete, ValuesOverTheBlockAreRefused) {
    // One value is a single byte over the block and the other fills it exactly, which tests both
    // sides of the limit.
    const Bytes big(HSM_DATA_BLOCK + 1, 0x41), fits(HSM_DATA_BLOCK, 0x42);
    fake.add_object(CertAttrs(big, Id(5)));
    fake.add_object(CertAttrs(fits, Id(6)));
    fake.add_object(RandomAttrs(Label(Id(5), true), big));
    Enter("cn=B-00", Id(5), Zero());
    Enter("cn=F-00", Id(6), Zero());
    PX_BIN out = {7, nullptr};
    EXPECT_EQ(PXAPI_HSM_GetData("cn=B-00", "signCert", &out), -1);
    EXPECT_EQ(out.length, 7);
    // Even when refused, the caller gets a block, all zero and with the length untouched, and has
    // to release it.
    EXPECT_EQ(Bytes(out.data, out.data + HSM_DATA_BLOCK), Bytes(HSM_DATA_BLOCK, 0));
    PXAPI_BIN_Reset(&out);
    // The marker is set again after the reset, so that a 7 below means this call left the length
    // alone.
    out.length = 7;
    EXPECT_EQ(PXAPI_HSM_GetData("cn=B-00", "random", &out), -1);
    EXPECT_EQ(out.length, 7);
    PXAPI_BIN_Reset(&out);
    // A value of exactly HSM_DATA_BLOCK bytes is still accepted, and its length is reported in
    // full.
    EXPECT_EQ(PXAPI_HSM_GetData("cn=F-00", "signCert", &out), 0);
    EXPECT_EQ(Of(out), fits);
    PXAPI_BIN_Reset(&out);
    EXPECT_EQ(alloc_count::Outstanding(), 0);
}

// Handles of the objects left, by kind, for the delete cases.
class Delete : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        cert = MakeUserCert({});
        // A full set is seven objects: private key, public key and certificate for each of the two
        // identifiers, and one random value for the signing one. Two sets make the 14 that the
        // counts below start from.
        AddFullSet(fake, Id(1), Id(2), cert);
        AddFullSet(fake, Id(3), Id(4), cert);  // another name's objects stay
        Enter("cn=S-00", Id(1), Id(2));
        // This name has a signing identifier with no objects on the token and no key-management
        // identifier, for the deletes that find nothing.
        Enter("cn=O-00", Id(7), Zero());
        fake.clear_log();
    }
    // Does not include the random value, which is found by its label. That is why the sums below
    // add Randoms.
    size_t Count(const Bytes &id) const { return fake.find({bytes_attr(CKA_ID, id)}).size(); }
    size_t Randoms(const Bytes &id) const { return fake.find({text_attr(CKA_LABEL, Label(id, true))}).size(); }
    Bytes cert;
};

TEST_F(Delete, EachKindRemovesItsObjectsOnly) {
    // Kinds 1 to 3 are the private key, public key and certificate of the signing identifier, and
    // 4 to 6 the same for key management. Kind 7 is the random value and 8 stands for all of them.
    const struct {
        int kind;
        CK_OBJECT_CLASS cls;
        const Bytes id;
    } cases[] = {
        {1, CKO_PRIVATE_KEY, Id(1)}, {2, CKO_PUBLIC_KEY, Id(1)}, {3, CKO_CERTIFICATE, Id(1)},
        {4, CKO_PRIVATE_KEY, Id(2)}, {5, CKO_PUBLIC_KEY, Id(2)}, {6, CKO_CERTIFICATE, Id(2)},
    };
    for (const auto &c : cases) {
        const CK_ULONG before = fake.object_count();
        ASSERT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", c.kind), 0) << c.kind;
        // Exactly one object goes per kind, so an object of the other identifier or of another
        // class is not taken along.
        EXPECT_EQ(fake.object_count(), before - 1) << c.kind;
        EXPECT_TRUE(fake.find({ulong_attr(CKA_CLASS, c.cls), bytes_attr(CKA_ID, c.id)}).empty()) << c.kind;
    }
    ASSERT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 7), 0);
    EXPECT_EQ(Randoms(Id(1)), 0u);
    EXPECT_EQ(fake.object_count(), 7u);
    // The set of the other name is complete: 3 + 3 + 1 = 7.
    EXPECT_EQ(Count(Id(3)) + Count(Id(4)) + Randoms(Id(3)), 7u);
}

TEST_F(Delete, KindEightRemovesEveryKindAndTheNameStillResolves) {
    ASSERT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 8), 0);
    EXPECT_EQ(fake.object_count(), 7u);
    EXPECT_EQ(Count(Id(1)) + Count(Id(2)) + Randoms(Id(1)), 0u);
    PX_BIN out = {0, nullptr};
    // The objects are gone, so reading fails, but the lookup below still finds the name. Deleting
    // touches the token and leaves the entry of the name in place.
    EXPECT_NE(PXAPI_HSM_GetData("cn=S-00", "signCert", &out), 0);
    PXAPI_BIN_Reset(&out);
    unsigned char s[20], k[20];
    EXPECT_EQ(HSM_FindSkidByDn("cn=S-00", s, k), 0);

    // A name without key-management identifier: kinds 4 to 6 find nothing.
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=O-00", 8), 0);
    // Here a single identifier is given, so the delete cannot reach the other one of the pair. It
    // takes three objects and the random value: 7 - 4 = 3 remain, and these need a call with
    // identifier 4.
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(Id(3).data(), 20, 8), 0);
    EXPECT_EQ(fake.object_count(), 3u) << "the key-management objects of identifier 4 stay";
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(Id(4).data(), 20, 8), 0);
    EXPECT_EQ(fake.object_count(), 0u);
}

TEST_F(Delete, KindEightStopsAtTheFirstFailure) {
    // Kind 8 goes through the kinds in order with one search each for the first three, so the
    // third C_FindObjectsInit belongs to kind 3.
    fake.arm_fault("C_FindObjectsInit", 3, CKR_FUNCTION_FAILED);  // the certificate search
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 8), static_cast<int>(CKR_FUNCTION_FAILED));
    EXPECT_TRUE(fake.find({ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), bytes_attr(CKA_ID, Id(1))}).empty());
    EXPECT_TRUE(fake.find({ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY), bytes_attr(CKA_ID, Id(1))}).empty());
    // What was deleted before the failure stays deleted. The certificate, the three key-management
    // objects and the random value remain, so a failed kind 8 can leave a set half removed.
    EXPECT_EQ(Count(Id(1)), 1u) << "the certificate stays";
    EXPECT_EQ(Count(Id(2)), 3u);
    EXPECT_EQ(Randoms(Id(1)), 1u);
}

TEST_F(Delete, AFailingSearchIsTheResultForEveryKind) {
    for (int kind = 1; kind <= 6; ++kind) {
        const CK_ULONG before = fake.object_count();
        // Counting starts when the fault is armed, so the first search of each round fails. It is
        // disarmed by its number before the next round.
        const int id = fake.arm_fault("C_FindObjects", 1, CKR_FUNCTION_FAILED);
        EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", kind), static_cast<int>(CKR_FUNCTION_FAILED)) << kind;
        EXPECT_EQ(fake.object_count(), before) << kind;
        fake.disarm_fault(id);
    }
    // Kind 7: a failing first search falls back to the second; a failing second is the result.
    int id = fake.arm_fault("C_FindObjects", 2, CKR_FUNCTION_FAILED);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 7), static_cast<int>(CKR_FUNCTION_FAILED));
    EXPECT_EQ(Randoms(Id(1)), 1u);
    fake.disarm_fault(id);
    // Now the lower-case search fails. The error is dropped, the upper-case search still runs, and
    // its success is the result.
    id = fake.arm_fault("C_FindObjects", 1, CKR_FUNCTION_FAILED);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 7), 0);
    EXPECT_EQ(Randoms(Id(1)), 0u);
}

TEST_F(Delete, AFailingDestroyIsReportedAndTheOthersStillGo) {
    // With the certificate of the set this makes three matches, enough to have one delete before
    // and one after the failing second one.
    fake.add_object(CertAttrs(cert, Id(1)));
    fake.add_object(CertAttrs(cert, Id(1)));
    fake.arm_fault("C_DestroyObject", 2, CKR_DEVICE_REMOVED);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 3), static_cast<int>(CKR_DEVICE_REMOVED));
    // All three are tried and one certificate is left. The error of the second is still returned,
    // although the third delete succeeded after it.
    EXPECT_EQ(fake.calls_of("C_DestroyObject").size(), 3u);
    EXPECT_EQ(fake.find({ulong_attr(CKA_CLASS, CKO_CERTIFICATE), bytes_attr(CKA_ID, Id(1))}).size(), 1u);
}

TEST_F(Delete, PublicKeysMustMatchTheTemplateExactly) {
    // This key differs from the designed public key in CKA_ENCRYPT alone. PXCK_HSM_GetPubHandle
    // would find it by its usage, but the delete has no such second search.
    fake.add_object(token_test::With(token_test::PublicKeyAttrs(Id(1), true), bool_attr(CKA_ENCRYPT, true)));
    ASSERT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", 2), 0);
    auto left = fake.find({ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY), bytes_attr(CKA_ID, Id(1))});
    ASSERT_EQ(left.size(), 1u);
    // The survivor is the added key that may also encrypt; the designed one has been deleted.
    EXPECT_EQ(fake.attribute(left[0], CKA_ENCRYPT), (Bytes{1}));
    const auto init = fake.last("C_FindObjectsInit");
    EXPECT_EQ(init.types(), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_ID, CKA_KEY_TYPE, CKA_VERIFY,
                                                            CKA_WRAP, CKA_ENCRYPT, CKA_PRIVATE}));
}

TEST_F(Delete, Refusals) {
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=U-00", 8), -1);
    // Values just outside the range 1 to 8, and a negative one, are refused by both functions.
    for (int kind : {0, 9, -1}) {
        EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo("cn=S-00", kind), -1) << kind;
        EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(Id(1).data(), 20, kind), -1) << kind;
    }
    Bytes longId(22, 1);
    // An identifier of 22 bytes and a null pointer get their own result code, not the -1 of an
    // unknown name or kind.
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(longId.data(), 22, 8), HSM_ERR_NO_INPUT);
    EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(nullptr, 20, 8), HSM_ERR_NO_INPUT);
    // The arguments are checked before the module is used: no call was logged and the 14 objects
    // are all there.
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(fake.object_count(), 14u);
}

}  // namespace
}  // namespace store_test
