// Storing on the fake module: templates by kind, key identifiers, key material,
// and the inputs that are refused before anything is created.
#include <climits>

#include "cert/dn.h"
#include "token/store.h"
#include "token/store_test.h"

namespace store_test {
namespace {

// The subject as DER, converted once from the name that the Templates test stores under. The two
// texts have to stay equal, or the comparison with CKA_SUBJECT fails.
const Bytes kSubject = [] {
    PX_BIN der = {0, nullptr};
    PXAPI_CSP_DnToDer(&der, "cn=Kim,o=Org,c=KR-00");
    Bytes out = Of(der);
    PXAPI_BIN_Reset(&der);
    return out;
}();

// What one kind must put into its template. types is compared as a whole list, so the order and
// the absence of further attributes count too. flags holds just the values worth checking for that
// kind.
struct KindCase {
    unsigned kind;
    std::vector<CK_ATTRIBUTE_TYPE> types;
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, bool>> flags;
};
// Found by GoogleTest through the argument's namespace. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const KindCase &c, std::ostream *os) { *os << "kind " << c.kind; }

class Templates : public StoreTest, public ::testing::WithParamInterface<KindCase> {};

// Shared by kinds 1 and 4, which differ in their flags and not in the attributes. A change of
// order in the stored template has to be made here as well.
const std::vector<CK_ATTRIBUTE_TYPE> kPrivateTypes = {CKA_CLASS,
                                                      CKA_KEY_TYPE,
                                                      CKA_TOKEN,
                                                      CKA_SUBJECT,
                                                      CKA_ID,
                                                      CKA_SENSITIVE,
                                                      CKA_SIGN,
                                                      CKA_UNWRAP,
                                                      CKA_DECRYPT,
                                                      CKA_PRIVATE,
                                                      CKA_MODULUS,
                                                      CKA_PUBLIC_EXPONENT,
                                                      CKA_PRIVATE_EXPONENT,
                                                      CKA_PRIME_1,
                                                      CKA_PRIME_2,
                                                      CKA_EXPONENT_1,
                                                      CKA_EXPONENT_2,
                                                      CKA_COEFFICIENT,
                                                      CKA_EXTRACTABLE};
const std::vector<CK_ATTRIBUTE_TYPE> kPublicTypes = {CKA_CLASS,  CKA_KEY_TYPE, CKA_TOKEN,          CKA_SUBJECT,
                                                     CKA_ID,     CKA_WRAP,     CKA_ENCRYPT,        CKA_MODULUS,
                                                     CKA_VERIFY, CKA_PRIVATE,  CKA_PUBLIC_EXPONENT};
const std::vector<CK_ATTRIBUTE_TYPE> kCertTypes = {CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_TOKEN, CKA_SUBJECT,
                                                   CKA_ID,    CKA_PRIVATE,          CKA_VALUE};

TEST_P(Templates, EachKindCreatesItsObject) {
    const KindCase &c = GetParam();
    // The first identifier is for signing, the second for key management. PutInfo gets no
    // identifier below, so the one it stores must come from this entry.
    Enter("cn=Kim,o=Org,c=KR-00", Id(1), Id(101));
    EVP_PKEY *key = certtest::Key();
    // Only the private kinds take a key. The public kinds 2 and 5 get a certificate too, and the
    // key has to be taken out of it.
    Bytes value = c.kind == 1 || c.kind == 4 ? PrivateKeyDer(key)
                  : c.kind == 7              ? Bytes{1, 2, 3, 4, 5}
                                             : MakeUserCert({});
    PX_BIN data = Bin(value);
    ASSERT_EQ(PXAPI_HSM_PutInfo("cn=Kim,o=Org,c=KR-00", nullptr, &data, c.kind), 0);
    // The full log is compared: storing makes this one module call, with no search for an older
    // object before it.
    ASSERT_EQ(fake.calls(), (std::vector<std::string>{"C_CreateObject"}));
    const auto create = fake.last("C_CreateObject");
    EXPECT_EQ(create.types(), c.types);
    for (auto [type, on] : c.flags) EXPECT_EQ(create.attr(type)->value, Bytes{on}) << std::hex << type;
    ASSERT_EQ(fake.object_count(), 1u);
    const CK_OBJECT_HANDLE h = fake.find({}).at(0);
    // Kinds 4 to 6 belong to key management, so kind 5 must carry Id(101) where kind 2 carries
    // Id(1).
    const bool km = c.kind >= 4 && c.kind <= 6;
    if (c.kind != 7) {
        EXPECT_EQ(create.attr(CKA_SUBJECT)->value, kSubject);
        EXPECT_EQ(create.attr(CKA_ID)->value, km ? Id(101) : Id(1));
    }
    switch (c.kind) {
        case 1:
        case 4:
            // A DER INTEGER has a zero octet in front when its top bit is set, while CKA_MODULUS
            // is a plain unsigned number. With the zero left in, a 128-octet modulus would be 129
            // long.
            EXPECT_EQ(create.attr(CKA_MODULUS)->value, BnParam(key, "n")) << "the sign octet is dropped";
            EXPECT_EQ(create.attr(CKA_PUBLIC_EXPONENT)->value, (Bytes{1, 0, 1}));
            EXPECT_EQ(create.attr(CKA_PRIVATE_EXPONENT)->value, BnParam(key, "d"));
            EXPECT_EQ(create.attr(CKA_PRIME_1)->value, BnParam(key, "rsa-factor1"));
            EXPECT_EQ(create.attr(CKA_PRIME_2)->value, BnParam(key, "rsa-factor2"));
            EXPECT_EQ(create.attr(CKA_EXPONENT_1)->value, BnParam(key, "rsa-exponent1"));
            EXPECT_EQ(create.attr(CKA_EXPONENT_2)->value, BnParam(key, "rsa-exponent2"));
            EXPECT_EQ(create.attr(CKA_COEFFICIENT)->value, BnParam(key, "rsa-coefficient1"));
            break;
        case 2:
        case 5: EXPECT_EQ(create.attr(CKA_MODULUS)->value, BnParam(key, "n")); break;
        case 3:
        // Read back from the stored object and not from the logged call, so this also shows that
        // the certificate arrived whole.
        case 6: EXPECT_EQ(Attribute(h, CKA_VALUE), value); break;
        case 7:
            EXPECT_EQ(create.attr(CKA_LABEL)->value, fakep11::text_attr(0, Label(Id(1), true)).value);
            EXPECT_EQ(create.attr(CKA_VALUE)->value, value);
            // A random value has no CKA_ID. Its label is the only link to the identifier, which is
            // why the label is compared in full.
            EXPECT_EQ(create.attr(CKA_ID), nullptr);
            break;
    }
    EXPECT_EQ(alloc_count::Outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Templates,
    ::testing::Values(
        KindCase{1,
                 kPrivateTypes,
                 {{CKA_SIGN, true},
                  {CKA_UNWRAP, false},
                  {CKA_DECRYPT, false},
                  {CKA_SENSITIVE, true},
                  {CKA_PRIVATE, true},
                  {CKA_TOKEN, true},
                  {CKA_EXTRACTABLE, false}}},
        KindCase{
            4, kPrivateTypes, {{CKA_SIGN, false}, {CKA_UNWRAP, true}, {CKA_DECRYPT, true}, {CKA_EXTRACTABLE, false}}},
        KindCase{2, kPublicTypes, {{CKA_WRAP, false}, {CKA_ENCRYPT, false}, {CKA_VERIFY, true}, {CKA_PRIVATE, false}}},
        KindCase{5, kPublicTypes, {{CKA_WRAP, true}, {CKA_ENCRYPT, true}, {CKA_VERIFY, false}}},
        KindCase{3, kCertTypes, {{CKA_PRIVATE, false}, {CKA_TOKEN, true}}},
        KindCase{6, kCertTypes, {{CKA_PRIVATE, false}}},
        KindCase{
            7, {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_VALUE}, {{CKA_PRIVATE, true}, {CKA_TOKEN, true}}}));

TEST_F(StoreTest, AnEightByteIdentifierIsPaddedByPutInfoAndKeptByPutInfoFromSkid) {
    Bytes id = {1, 2, 3, 4, 5, 6, 7, 8}, cert = MakeUserCert({});
    PX_BIN keyId = Bin(id), data = Bin(cert);
    ASSERT_EQ(PXAPI_HSM_PutInfo("cn=Kim", &keyId, &data, 3), 0) << "a given identifier needs no table entry";
    Bytes padded = id;
    // Twelve zero octets go behind the eight given ones, up to the 20 that PutInfo stores.
    padded.resize(20);
    EXPECT_EQ(fake.last("C_CreateObject").attr(CKA_ID)->value, padded);
    ASSERT_EQ(PXAPI_HSM_PutInfoFromSKID("cn=Kim", &keyId, &data, 6), 0);
    // The same eight octets come back without padding, so an object stored by one function does
    // not match a search for the identifier as the other stores it.
    EXPECT_EQ(fake.last("C_CreateObject").attr(CKA_ID)->value, id);
    // The label is padded even here: 16 digits of identifier and 24 zeros make 40, though CKA_ID
    // kept its eight octets.
    ASSERT_EQ(PXAPI_HSM_PutInfoFromSKID("cn=Kim", &keyId, &data, 7), 0);
    EXPECT_EQ(fake.last("C_CreateObject").attr(CKA_LABEL)->value,
              fakep11::text_attr(0, "R4VID=0102030405060708000000000000000000000000").value);
}

TEST_F(StoreTest, RandomLabelIsTheIdentifierInUpperCaseHex) {
    Bytes id(20), value(64, 0xC3);
    // The octets 1 to 20 include 0x0A to 0x0F, so the label contains letters and a lower-case one
    // would be noticed.
    for (int i = 0; i < 20; ++i) id[i] = static_cast<unsigned char>(i + 1);
    PX_BIN keyId = Bin(id), data = Bin(value);
    ASSERT_EQ(PXAPI_HSM_PutInfo("cn=Kim", &keyId, &data, 7), 0);
    const auto label = fake.last("C_CreateObject").attr(CKA_LABEL)->value;
    EXPECT_EQ(std::string(label.begin(), label.end()), "R4VID=0102030405060708090A0B0C0D0E0F1011121314");
}

// The certificate's own exponent: a fixed 65537 would store another public
// key, which refuses the key's own signatures. 65537 stays 01 00 01.
TEST_F(StoreTest, PublicKeysGetTheExponentTheCertificateHolds) {
    const Bytes n = BnParam(certtest::Key(), "n");
    // The modulus is the usual one and only the exponent differs, so a stored 01 00 01 can only
    // come from a fixed value.
    PKey three = PublicKeyOf(support::ToHex(n.data(), n.size()), "03");
    UserCert spec;
    spec.publicKey = three.get();
    Bytes cert = MakeUserCert(spec);
    Bytes id = Id(1);
    PX_BIN keyId = Bin(id), data = Bin(cert);
    ASSERT_EQ(PXAPI_HSM_PutInfo("cn=Kim", &keyId, &data, 2), 0);
    const auto create = fake.last("C_CreateObject");
    EXPECT_EQ(create.attr(CKA_PUBLIC_EXPONENT)->value, (Bytes{3}));
    EXPECT_EQ(create.attr(CKA_MODULUS)->value, n);
    // The encryption key and the other store function have to read the exponent from the
    // certificate too.
    ASSERT_EQ(PXAPI_HSM_PutInfoFromSKID("cn=Kim", &keyId, &data, 5), 0);
    EXPECT_EQ(fake.last("C_CreateObject").attr(CKA_PUBLIC_EXPONENT)->value, (Bytes{3}));

    Bytes usual = MakeUserCert({});
    data = Bin(usual);
    ASSERT_EQ(PXAPI_HSM_PutInfo("cn=Kim", &keyId, &data, 5), 0);
    EXPECT_EQ(fake.last("C_CreateObject").attr(CKA_PUBLIC_EXPONENT)->value, (Bytes{1, 0, 1}));
}

TEST_F(StoreTest, KindsOutsideOneToSevenCreateNothingButTheNameIsLookedUpFirst) {
    Enter("cn=Kim-00", Id(1), Id(2));
    Bytes value = {1, 2, 3};
    PX_BIN data = Bin(value);
    // The neighbours of the valid range, 0 and 8, and one value far outside it. A known name gives
    // 0 although nothing is stored, an unknown one -1, so the lookup comes before the kind is
    // looked at.
    for (unsigned kind : {0u, 8u, 99u}) {
        EXPECT_EQ(PXAPI_HSM_PutInfo("cn=Kim-00", nullptr, &data, kind), 0) << kind;
        EXPECT_EQ(PXAPI_HSM_PutInfo("cn=Lee-00", nullptr, &data, kind), -1) << kind;
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(fake.object_count(), 0u);
}

struct Refusal {
    const char *what;
    std::function<int()> call;
    int rc;
};

TEST_F(StoreTest, RefusedInputsCreateNothing) {
    Enter("cn=Kim-00", Id(1), Id(2));
    // These are static so that the lambdas without a capture below can use them.
    static Bytes key = PrivateKeyDer(certtest::Key());
    static Bytes cert = MakeUserCert({});
    // Each limit is tried on both sides: 21 and 22 octets for an identifier, 3000 and 3001 for a
    // certificate. The smaller ones are stored at the end of the test.
    static Bytes id = Id(1), longId(22, 7), id21(21, 7), big3000(3000, 0x30), big3001(3001, 0x30);
    // Always passes an identifier, so the name needs no table entry and a refusal comes from the
    // value, the kind or the name's conversion.
    auto put = [](Bytes &value, unsigned kind, const char *dn = "cn=Kim-00") {
        PX_BIN data = Bin(value), keyId = Bin(id);
        return PXAPI_HSM_PutInfo(dn, &keyId, &data, kind);
    };
    // Keeps the first cut octets. The outer length still announces the whole key, so the decoder
    // runs out of data.
    auto damaged = [&](size_t cut) {
        Bytes k(key.begin(), key.begin() + cut);
        return put(k, 1);
    };
    // A subject DER of exactly 201 octets: room for it with public keys only.
    std::string at201;
    // Lengthens the last part until the DER has the wanted size. With one octet per character the
    // parts take 71, 71 and 11 + n octets and the outer header 3, so n = 45 gives 201.
    for (int n = 1; n < 64 && at201.empty(); ++n) {
        std::string text = "cn=" + std::string(60, 'a') + ",ou=" + std::string(60, 'b') + ",o=" + std::string(n, 'c');
        PX_BIN der = {0, nullptr};
        if (PXAPI_CSP_DnToDer(&der, text.c_str()) == 0 && der.length == 201) at201 = text;
        // Released in every turn, including those where the conversion fails or the size is wrong.
        PXAPI_BIN_Reset(&der);
    }
    // Without this stop an empty name would be used, and the cases for 201 octets would be refused
    // for another reason.
    ASSERT_FALSE(at201.empty());

    PKey ecKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    UserCert ecSpec;
    ecSpec.publicKey = ecKey.get();
    static Bytes ecCert = MakeUserCert(ecSpec);
    // An RSA key whose DER RSAPublicKey is over 1024 octets.
    static PKey huge = PublicKeyOf("C" + std::string(2070, '5') + "1", "010001");
    UserCert hugeSpec;
    hugeSpec.publicKey = huge.get();
    static Bytes hugeCert = MakeUserCert(hugeSpec);
    // Correct DER, a SEQUENCE with the single INTEGER 0, but neither a private key nor a
    // certificate. What is refused is the structure, not the encoding.
    static Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};

    const Refusal cases[] = {
        {"no data",
         [] {
             PX_BIN keyId = Bin(id);
             return PXAPI_HSM_PutInfo("cn=Kim-00", &keyId, nullptr, 3);
         },
         32001},
        {"data pointer null",
         [] {
             PX_BIN keyId = Bin(id), data = {5, nullptr};
             return PXAPI_HSM_PutInfo("cn=Kim-00", &keyId, &data, 3);
         },
         32001},
        {"name not in the table",
         [] {
             PX_BIN data = Bin(cert);
             return PXAPI_HSM_PutInfo("cn=Lee-00", nullptr, &data, 3);
         },
         -1},
        {"empty identifier and name not in the table",
         [] {
             // The pointer is set but the length is 0, which counts as no identifier. PutInfo then
             // turns to the table, and the name is missing there.
             PX_BIN data = Bin(cert), keyId = {0, id.data()};
             return PXAPI_HSM_PutInfo("cn=Lee-00", &keyId, &data, 3);
         },
         -1},
        {"FromSKID without identifier",
         [] {
             // The name is in the table, yet this function does not fall back to it: the
             // identifier has to come from the caller.
             PX_BIN data = Bin(cert);
             return PXAPI_HSM_PutInfoFromSKID("cn=Kim-00", nullptr, &data, 3);
         },
         -1},
        {"FromSKID with an empty identifier",
         [] {
             PX_BIN data = Bin(cert), keyId = {0, id.data()};
             return PXAPI_HSM_PutInfoFromSKID("cn=Kim-00", &keyId, &data, 3);
         },
         -1},
        {"a name that does not convert", [&] { return put(cert, 3, "nonsense"); }, -1},
        {"identifier of 22 octets",
         [] {
             PX_BIN data = Bin(cert), keyId = Bin(longId);
             return PXAPI_HSM_PutInfo("cn=Kim-00", &keyId, &data, 3);
         },
         32001},
        {"FromSKID identifier of 22 octets",
         [] {
             PX_BIN data = Bin(cert), keyId = Bin(longId);
             return PXAPI_HSM_PutInfoFromSKID("cn=Kim-00", &keyId, &data, 3);
         },
         32001},
        {"certificate of 3001 octets", [&] { return put(big3001, 3); }, 32001},
        {"subject of 201 octets for a certificate", [&] { return put(cert, 6, at201.c_str()); }, 32001},
        {"subject of 201 octets for a private key", [&] { return put(key, 1, at201.c_str()); }, 32001},
        {"public key over 1024 octets", [&] { return put(hugeCert, 2); }, 32001},
        {"private key cut in its coefficient", [&] { return damaged(key.size() - 1); }, -1},
        {"private key cut after the version", [&] { return damaged(7); }, -1},
        {"private key with a wrong outer tag",
         [&] {
             // Works on a copy, because key is shared with other cases. 0x31 is the tag of a SET
             // where a SEQUENCE, 0x30, is required.
             Bytes k = key;
             k[0] = 0x31;
             return put(k, 4);
         },
         -1},
        {"private key of one INTEGER", [&] { return put(garbage, 1); }, -1},
        {"public key that is not RSA", [&] { return put(ecCert, 5); }, -1},
        {"public key from a value that does not decode", [&] { return put(garbage, 2); }, 18002},
        // The copy of a random value of INT_MAX octets is refused; its size must not overflow.
        {"random value of INT_MAX octets",
         [] {
             PX_BIN keyId = Bin(id), data = {1, id.data()};
             alloc_count::FailNth(0);
             // Kind 0 creates nothing, so this run counts the blocks that the subject needs. If
             // there are N, the next run fails at block N + 1, the copy of the value.
             PXAPI_HSM_PutInfo("cn=Kim-00", &keyId, &data, 0);  // the subject's blocks alone
             alloc_count::FailNth(alloc_count::Allocations() + 1);
             // Only the length is raised, the buffer behind it stays small. The copy must
             // therefore fail before one octet of it is read.
             data.length = INT_MAX;
             const int rc = PXAPI_HSM_PutInfo("cn=Kim-00", &keyId, &data, 7);
             // Disarmed before the return, so that the cases and the stores after this one can
             // allocate again.
             alloc_count::FailNth(0);
             return rc;
         },
         -1},
    };
    for (const auto &c : cases) {
        fake.clear_log();
        const int rc = c.call();
        EXPECT_EQ(rc, c.rc) << c.what;
        // Checked for each case on a fresh log, so a failure names the case that reached the
        // token. The object count after the loop covers them all together.
        EXPECT_TRUE(fake.calls_of("C_CreateObject").empty()) << c.what;
    }
    EXPECT_EQ(fake.object_count(), 0u);
    EXPECT_EQ(alloc_count::Outstanding(), 0);

    // The largest values that fit are stored.
    EXPECT_EQ(put(big3000, 3), 0);
    EXPECT_EQ(put(cert, 2, at201.c_str()), 0);
    PX_BIN data = Bin(cert), keyId = Bin(id21);
    EXPECT_EQ(PXAPI_HSM_PutInfoFromSKID("cn=Kim-00", &keyId, &data, 3), 0);
    EXPECT_EQ(fake.last("C_CreateObject").attr(CKA_ID)->value, id21);
    // Exactly the three stores above, so none of the refused cases has left an object behind.
    EXPECT_EQ(fake.object_count(), 3u);
}

TEST_F(StoreTest, TheTokensRefusalIsTheResult) {
    Bytes cert = MakeUserCert({}), id = Id(1);
    PX_BIN data = Bin(cert), keyId = Bin(id);
    // The fault hits the create call itself, after the template has been built. The buffers taken
    // for it have to be released on this path as well.
    fake.arm_fault("C_CreateObject", 1, CKR_DEVICE_MEMORY);
    EXPECT_EQ(PXAPI_HSM_PutInfo("cn=Kim", &keyId, &data, 3), static_cast<int>(CKR_DEVICE_MEMORY));
    EXPECT_EQ(fake.object_count(), 0u);
    EXPECT_EQ(alloc_count::Outstanding(), 0);
}

}  // namespace
}  // namespace store_test
