// The whole cycle on a SoftHSM2 token: generate, certify with libcrypto, store,
// list, sign by name, read back, import a key, delete; pkcs11-tool as witness.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include "cert/cert_info.h"
#include "support/hex.h"
#include "support/rsa_sha256.h"
#include "support/softhsm_fixture.h"
#include "token/object_search.h"
#include "token/store_test.h"

namespace store_test {
namespace {

// 김철수 in UTF-8 for the certificate, in EUC-KR for the name texts.
const std::string kKimUtf8 = "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98";
const std::string kKimText = "cn=\xb1\xe8\xc3\xb6\xbc\xf6,o=Test,c=KR";
const std::string kLeeText = "cn=Lee,o=Test,c=KR";

class Cycle : public softhsm::SoftHsmTest {
protected:
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT leaves the test body early, so the session
        // and the module are given up before the base fixture does its own teardown.
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        softhsm::SoftHsmTest::TearDown();
    }
};

// Both fields are copies that outlive the exported records. The id doubles as CKA_ID on the token
// and as subject key identifier in the certificates; publicKey is the DER form that
// FromRsaPublicKey parses.
struct Pair {
    Bytes id, publicKey;
};

// A sign of 1 makes a signing pair, 0 a key management pair. The checks are EXPECTs because a
// function that returns a value cannot use ASSERT.
Pair Generate(int sign) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    EXPECT_EQ(PXAPI_HSM_GenKeyPair(2048, sign, &id, &pub), 0);
    Pair p{Of(id), Of(pub)};
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    // Puts the pair to use. Left as merely generated, it would be taken for an unused one and
    // destroyed by the clean-up of the next GenKeyPair of its kind, and Renewal makes two signing
    // pairs in a row.
    EXPECT_EQ(PXAPI_HSM_SetKeyUse(p.id.data(), sign), 0);
    return p;
}

PKey FromRsaPublicKey(const Bytes &der) {
    // d2i_PublicKey moves the pointer it is given, so it gets a local one. The key type must be
    // named because a bare RSAPublicKey carries no algorithm identifier.
    const unsigned char *p = der.data();
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr) throw std::runtime_error("RSAPublicKey");
    return PKey(key, EVP_PKEY_free);
}

// The skid passed in is the identifier under which the key lies on the token, which ties
// certificate and key together. The key stays owned by the caller's PKey.
Bytes Certify(EVP_PKEY *publicKey, const std::vector<certtest::NameEntry> &subject, const std::string &usage,
              const Bytes &skid) {
    UserCert spec;
    spec.subject = subject;
    spec.keyUsage = usage;
    spec.skid = skid;
    spec.publicKey = publicKey;
    return MakeUserCert(spec);
}

using rsa_sha256::DigestInfo;
using rsa_sha256::Verifies;

// The library gets the DigestInfo of the message, not the message itself, while Verifies is later
// given the plain message and hashes on its own side.
Bytes SignByName(const std::string &name, const std::string &message) {
    Bytes data = DigestInfo(message);
    PX_BIN in = Bin(data), sig = {0, nullptr};
    EXPECT_EQ(PXAPI_HSM_ComputeSign(name.c_str(), &in, &sig), 0) << name;
    Bytes out = Of(sig);
    PXAPI_BIN_Reset(&sig);
    return out;
}

// Without rc a failed read fails the test; with rc the caller judges the result, as the read after
// the deletion does. On failure the returned value is empty.
Bytes GetData(const std::string &name, const char *what, int *rc = nullptr) {
    PX_BIN out = {0, nullptr};
    const int r = PXAPI_HSM_GetData(name.c_str(), what, &out);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0) << name << " " << what;
    Bytes value = r == 0 ? Of(out) : Bytes{};
    PXAPI_BIN_Reset(&out);
    return value;
}

// A null id reaches the library as a null record, which leaves it to find the identifier by the
// name. The inputs are copied because Bin needs bytes it may point to as non-const; the copies
// live until the call returns.
int Put(const std::string &dn, const Bytes *id, const Bytes &value, unsigned kind) {
    Bytes idCopy = id ? *id : Bytes{}, valueCopy = value;
    PX_BIN keyId = Bin(idCopy), data = Bin(valueCopy);
    return PXAPI_HSM_PutInfo(dn.c_str(), id ? &keyId : nullptr, &data, kind);
}

// CKA_ID of the certificates in the order the token returns them.
std::vector<Bytes> CertificateOrder() {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl = {CKA_CLASS, &cls, sizeof cls};
    // Twenty places are ample here: both tests have stored just two certificates when they ask for
    // the order.
    CK_OBJECT_HANDLE handles[20];
    CK_ULONG found = 0;
    EXPECT_EQ(PXCK_HSM_FindObject(g_hSession, &tmpl, 1, handles, &found), 0);
    std::vector<Bytes> ids;
    for (CK_ULONG i = 0; i < found; ++i) {
        unsigned char id[64];
        // The length goes in as the room in the buffer and comes back as the true length of the
        // identifier, which the copy below relies on.
        CK_ATTRIBUTE a = {CKA_ID, id, sizeof id};
        EXPECT_EQ(p_CKFunctionList->C_GetAttributeValue(g_hSession, handles[i], &a, 1), CKR_OK);
        ids.emplace_back(id, id + a.ulValueLen);
    }
    return ids;
}

TEST_F(Cycle, StoreListSignReadImportAndDelete) {
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);

    const Pair sign = Generate(1), km = Generate(0);
    PKey signPub = FromRsaPublicKey(sign.publicKey), kmPub = FromRsaPublicKey(km.publicKey);
    // The certificates hold the common name in UTF-8, while the names put and expected below use
    // the EUC-KR text.
    const std::vector<certtest::NameEntry> kim = {{"C", "KR"}, {"O", "Test"}, {"CN", kKimUtf8, MBSTRING_UTF8}};
    const Bytes signCert = Certify(signPub.get(), kim, "digitalSignature,nonRepudiation", sign.id);
    const Bytes kmCert = Certify(kmPub.get(), kim, "keyEncipherment", km.id);
    // Both certificates go in under one name; the identifier and the kind are what tell them
    // apart.
    ASSERT_EQ(Put(kKimText, &sign.id, signCert, HSM_OBJ_SIGN_CERT), 0);
    ASSERT_EQ(Put(kKimText, &km.id, kmCert, HSM_OBJ_KM_CERT), 0);

    // The listing follows the token's order of the two certificates.
    const std::vector<Bytes> order = CertificateOrder();
    ASSERT_EQ(order.size(), 2u);
    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    const std::string s00 = kKimText + "-00", s01 = kKimText + "-01";
    // Two outcomes are right. Signing certificate first: two items, signing under -00 and key
    // management under -01. Key management first: one item, and both certificates are read through
    // -00.
    std::string signName = s00, kmName = s00;
    if (order[0] == sign.id) {
        ASSERT_EQ(list.count, 2);
        EXPECT_STREQ(list.items[1].name, s01.c_str());
        kmName = s01;
    } else {
        ASSERT_EQ(order[0], km.id);
        ASSERT_EQ(list.count, 1);
    }
    EXPECT_STREQ(list.items[0].name, s00.c_str());
    EXPECT_EQ(list.items[0].signAlg, 0x50001);

    const std::string message = "sign me by name";
    // The check uses the public key exported at generation and libcrypto, so it does not depend on
    // the token's own verification.
    EXPECT_TRUE(Verifies(signPub.get(), message, SignByName(signName, message)));
    EXPECT_EQ(GetData(signName, "signCert"), signCert);
    EXPECT_EQ(GetData(kmName, "kmCert"), kmCert);

    // The identity random value, under the signing identifier of the name.
    Bytes random(20);
    RAND_bytes(random.data(), 20);
    // No identifier is given, so the listed name with its suffix is used instead of the bare one.
    // The label looked for below shows that it led to the signing pair's identifier.
    ASSERT_EQ(Put(signName, nullptr, random, HSM_OBJ_RANDOM), 0);
    // A separate process reads the token, which proves the object is stored there and is not just
    // state inside the library. It logs in so that private objects are listed too.
    auto objects = pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"});
    ASSERT_EQ(objects.status, 0) << objects.output;
    // The quotes and the line end pin the whole label, so a longer one that merely contains this
    // text does not match.
    EXPECT_NE(objects.output.find("'R4VID=" + support::ToUpperHex(sign.id) + "'\n"), std::string::npos)
        << objects.output;
    EXPECT_EQ(GetData(signName, "random"), random);

    // A PKCS#1 private key made elsewhere, with its public key and certificate.
    PKey lee(EVP_RSA_gen(2048), EVP_PKEY_free);
    // A null pointer makes i2d_PrivateKey allocate the buffer itself, hence OPENSSL_free after the
    // copy. For an RSA key the output is the PKCS#1 structure.
    unsigned char *der = nullptr;
    const int derLength = i2d_PrivateKey(lee.get(), &der);
    const Bytes leeKey(der, der + derLength);
    OPENSSL_free(der);
    // This identifier is chosen by the test, not returned by GenKeyPair. The three Puts below
    // share it, so that private key, public key and certificate belong together.
    const Bytes leeId = Id(0x40);
    const Bytes leeCert = Certify(lee.get(), {{"C", "KR"}, {"O", "Test"}, {"CN", "Lee"}},
                                  "digitalSignature,nonRepudiation", leeId);
    ASSERT_EQ(Put(kLeeText, &leeId, leeKey, HSM_OBJ_SIGN_PRIVATE_KEY), 0);
    // The public key is handed over inside the certificate, not as a bare key.
    ASSERT_EQ(Put(kLeeText, &leeId, leeCert, HSM_OBJ_SIGN_PUBLIC_KEY), 0);
    ASSERT_EQ(Put(kLeeText, &leeId, leeCert, HSM_OBJ_SIGN_CERT), 0);
    HSM_DN_LIST again = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&again), 0);
    std::string leeName;
    // The suffix depends on the order in which the token returns its objects, so the name is
    // looked up by its start; rfind with position 0 matches only at the beginning. An empty
    // leeName means the imported key was not listed.
    for (int i = 0; i < again.count; ++i)
        if (std::string(again.items[i].name).rfind(kLeeText + "-", 0) == 0) leeName = again.items[i].name;
    ASSERT_FALSE(leeName.empty());
    const Bytes leeSignature = SignByName(leeName, message);
    EXPECT_TRUE(Verifies(lee.get(), message, leeSignature));
    Bytes data = DigestInfo(message), sigCopy = leeSignature;
    PX_BIN in = Bin(data), sig = Bin(sigCopy);
    // The token must accept the signature as well, which exercises the imported public key after
    // libcrypto has checked the private one.
    EXPECT_EQ(PXAPI_HSM_VerifySign(leeName.c_str(), &in, &sig), 0);

    // Deleting every kind of every name leaves the token empty.
    for (int i = 0; i < again.count; ++i) EXPECT_EQ(PXAPI_HSM_DeleteHSMInfo(again.items[i].name, HSM_OBJ_ALL), 0);
    objects = pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"});
    ASSERT_EQ(objects.status, 0) << objects.output;
    // Leaving off the first letter matches both "Object" and "object", so no kind of entry in the
    // listing slips past.
    EXPECT_EQ(objects.output.find("bject"), std::string::npos) << objects.output;
    int rc = 0;
    GetData(signName, "signCert", &rc);
    EXPECT_NE(rc, 0);
    unsigned char s[20], k[20];
    // The token is empty by now, yet the name still resolves: the answer comes from the list the
    // library keeps, which the deletions leave in place until the next listing.
    EXPECT_EQ(HSM_FindSkidByDn(signName.c_str(), s, k), 0);
    EXPECT_EQ(Bytes(s, s + 20), sign.id);
}

// A renewal on a real token: an expired and a renewed signing certificate of
// one subject, each with its own pair, stored in either order. The one item
// shows the renewed certificate, its name reads back the renewed certificate
// and signs with the renewed key; the expired one is noted as set aside.
class Renewal : public Cycle, public ::testing::WithParamInterface<bool> {};

TEST_P(Renewal, TheRenewedCertificateIsListedAndUsed) {
    const bool renewedFirst = GetParam();
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);

    // Both are signing pairs with different keys, so a signature shows which of the two
    // certificates the name led to.
    const Pair expired = Generate(1), renewed = Generate(1);
    PKey expiredPub = FromRsaPublicKey(expired.publicKey), renewedPub = FromRsaPublicKey(renewed.publicKey);
    UserCert old;
    old.subject = {{"C", "KR"}, {"O", "Test"}, {"CN", "Park"}};
    old.keyUsage = "digitalSignature,nonRepudiation";
    old.skid = expired.id;
    old.publicKey = expiredPub.get();
    // UTCTime with a two-digit year first: the old certificate runs from 2015 to 2020, and the
    // renewal starts at the moment the old one ends.
    old.notBefore = "150101000000Z";
    old.notAfter = "200101000000Z";
    old.policies = "1.2.410.200004.5.2.1.1";
    old.digest = EVP_sha1();
    // Subject and key usage are carried over, which makes the two rivals for one item. Validity,
    // policy and digest differ, so that each field of the listed item tells which certificate it
    // was filled from.
    UserCert renewal = old;
    renewal.skid = renewed.id;
    renewal.publicKey = renewedPub.get();
    renewal.notBefore = "200101000000Z";
    renewal.notAfter = "300101000000Z";
    renewal.policies = "1.2.410.200004.5.2.1.2";
    renewal.digest = EVP_sha256();
    const Bytes oldCert = MakeUserCert(old), newCert = MakeUserCert(renewal);
    const std::string dn = "cn=Park,o=Test,c=KR";
    const Bytes *first = renewedFirst ? &newCert : &oldCert, *second = renewedFirst ? &oldCert : &newCert;
    ASSERT_EQ(Put(dn, renewedFirst ? &renewed.id : &expired.id, *first, HSM_OBJ_SIGN_CERT), 0);
    ASSERT_EQ(Put(dn, renewedFirst ? &expired.id : &renewed.id, *second, HSM_OBJ_SIGN_CERT), 0);
    const std::vector<Bytes> order = CertificateOrder();
    ASSERT_EQ(order.size(), 2u);
    // The order of storing does not settle the order in which the token returns objects, so a
    // failure message states the order actually met.
    SCOPED_TRACE(order[0] == renewed.id ? "the token gives the renewed one first"
                                        : "the token gives the expired one first");

    HSM_DN_LIST list = {};
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
    ASSERT_EQ(list.count, 1);
    // The expired certificate is the one set aside (noted for the listing's own call).
    ASSERT_EQ(g_dnSkipped.count, 1);
    EXPECT_EQ(g_dnSkipped.certs[0].reason, HSM_SKIP_SUPERSEDED);
    EXPECT_EQ(g_dnSkipped.certs[0].item, 0);
    unsigned char id[64];
    CK_ATTRIBUTE a = {CKA_ID, id, sizeof id};
    // Reads the identifier back through the recorded object handle, to prove that it is the
    // expired certificate and not the renewed one that was set aside.
    ASSERT_EQ(p_CKFunctionList->C_GetAttributeValue(g_hSession, g_dnSkipped.certs[0].object, &a, 1), CKR_OK);
    EXPECT_EQ(Bytes(id, id + a.ulValueLen), expired.id);
    const std::string name = dn + "-00";
    EXPECT_STREQ(list.items[0].name, name.c_str());
    ASN_CERT_INFO info = {};
    Bytes newCopy = newCert;
    const PX_BIN der = Bin(newCopy);
    // The expected dates are taken from the library's own certificate reader, so both sides have
    // the same text format.
    ASSERT_EQ(PXAPI_CSP_GetCertInfo(&info, &der), 0);
    EXPECT_STREQ(list.items[0].notBefore, info.szNotBefore);
    EXPECT_STREQ(list.items[0].notAfter, info.szNotAfter);
    EXPECT_STREQ(list.items[0].policyOid, "1.2.410.200004.5.2.1.2");
    EXPECT_EQ(list.items[0].signAlg, HSM_SIGN_ALG_SHA256_RSA);

    EXPECT_EQ(GetData(name, "signCert"), newCert);
    const std::string message = "signed with the renewed key";
    const Bytes signature = SignByName(name, message);
    EXPECT_TRUE(Verifies(renewedPub.get(), message, signature));
    // The opposite check: a signature made with the expired key would verify here.
    EXPECT_FALSE(Verifies(expiredPub.get(), message, signature));
}

// Bool() gives one run with false and one with true; the lambda names them after the storing
// order.
INSTANTIATE_TEST_SUITE_P(SoftHsm, Renewal, ::testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "RenewedStoredFirst" : "ExpiredStoredFirst");
});

}  // namespace
}  // namespace store_test
