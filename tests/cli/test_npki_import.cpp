// Putting a certificate of disk and its keys onto a token, all or nothing:
// on the fake module (failing stores, a full token, an interruption) and on
// SoftHSM2 (listed, signing, the random value read back).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/import/npki_import.h"
#include "fake_token.h"
#include "npki/npki_context.h"
#include "npki/npki_key.h"
#include "npki/openssl_free.h"
#include "reviv.h"
#include "rudoz.h"
#include "support/freed_block_watch.h"
#include "support/hex.h"
#include "support/softhsm_fixture.h"

using Bytes = std::vector<unsigned char>;
using support::ToHex;

namespace {

const unsigned char kRandom[20] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xd2, 0x6b, 0x33, 0xf0,
                                   0x7c, 0x25, 0xa8, 0x1e, 0x64, 0xb9, 0x02, 0xdd, 0x4f, 0x91};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

void AddExtension(X509 *cert, int nid, const char *value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate of the test's own with a key identifier, and its key.
struct Made {
    Bytes certificate;
    NpkiPrivateKey key;
};

Made MakePair(OSSL_LIB_CTX *ctx, const char *commonName, const char *usage, bool random) {
    Made out;
    PkeyPtr pkey(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4660);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("KR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("yessign"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
    X509_set_pubkey(cert.get(), pkey.get());
    AddExtension(cert.get(), NID_key_usage, usage);
    AddExtension(cert.get(), NID_subject_key_identifier, "hash");
    X509_sign(cert.get(), pkey.get(), EVP_sha256());
    const int n = i2d_X509(cert.get(), nullptr);
    out.certificate.resize(static_cast<size_t>(n));
    unsigned char *p = out.certificate.data();
    i2d_X509(cert.get(), &p);

    P8Ptr p8(EVP_PKEY2PKCS8(pkey.get()));
    if (random) {
        ASN1_OBJECT *oid = OBJ_txt2obj(kNpkiRandomOid, 1);
        PKCS8_pkey_add1_attr_by_OBJ(p8.get(), oid, V_ASN1_BIT_STRING, kRandom, sizeof kRandom);
        ASN1_OBJECT_free(oid);
    }
    std::string error;
    EXPECT_EQ(NPKI_KeyFromPkcs8(ctx, p8.get(), out.key, error), NPKI_OK) << error;
    return out;
}

// Both pairs of one owner, and the plan that puts them on the token.
struct Owner {
    Owner(OSSL_LIB_CTX *ctx, const char *commonName) {
        sign = MakePair(ctx, commonName, "critical,digitalSignature,nonRepudiation", true);
        km = MakePair(ctx, commonName, "critical,keyEncipherment", false);
        plan.sign = {&sign.certificate, &sign.key, "signCert.der", "signPri.key", {}};
        plan.km = true;
        plan.kmPair = {&km.certificate, &km.key, "kmCert.der", "kmPri.key", {}};
    }
    Made sign, km;
    NpkiImportPlan plan;
};

class NpkiImportFake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        owner = std::make_unique<Owner>(ctx.get(), "Import Test");
        std::string error;
        ASSERT_TRUE(NPKI_PreparePlan(ctx.get(), owner->plan, error)) << error;
    }
    void Start() {
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    }
    void TearDown() override { PXAPI_HSM_UnloadHSM(); }

    NpkiContext ctx;
    FakeToken fake;
    std::unique_ptr<Owner> owner;
};

TEST_F(NpkiImportFake, StoresBothPairsAndTheRandomValueThenListsAndSigns) {
    Start();
    NpkiImportReport report;
    ASSERT_TRUE(NPKI_Store(owner->plan, report)) << report.failure;
    ASSERT_EQ(report.stored.size(), 7u);
    const int kinds[] = {6, 4, 5, 3, 1, 2, 7};
    for (size_t i = 0; i < report.stored.size(); ++i) {
        EXPECT_EQ(report.stored[i].kind, kinds[i]);
        const NpkiImportPair &pair = i < 3 ? owner->plan.kmPair : owner->plan.sign;
        EXPECT_EQ(ToHex(report.stored[i].keyId), ToHex(pair.info.keyId));
    }
    EXPECT_EQ(fake.object_count(), 7u);
    std::string name, error;
    ASSERT_TRUE(NPKI_CheckStored(ctx.get(), owner->plan, name, error)) << error;
    // One entry for both pairs.
    auto list = std::make_unique<HSM_DN_LIST>();
    ASSERT_EQ(PXAPI_HSM_GetDnList(list.get()), 0);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(name, "cn=Import Test,o=yessign,c=KR-00");

    std::vector<std::string> names;
    EXPECT_TRUE(NPKI_FindOnToken(owner->plan, names));
    EXPECT_EQ(names, std::vector<std::string>{name});
    // Another owner is not found under these identifiers.
    Owner other(ctx.get(), "Other");
    ASSERT_TRUE(NPKI_PreparePlan(ctx.get(), other.plan, error)) << error;
    EXPECT_FALSE(NPKI_FindOnToken(other.plan, names));

    // --replace: every object under the identifiers is the listed entry's, and goes.
    NpkiSurvey survey;
    ASSERT_TRUE(NPKI_SurveyToken(ctx.get(), owner->plan, survey, error)) << error;
    EXPECT_EQ(survey.listed, std::vector<std::string>{name});
    EXPECT_TRUE(survey.strangers.empty());
    EXPECT_EQ(survey.entryObjects.size(), 7u);
    EXPECT_EQ(NPKI_DestroyAll(survey.entryObjects, nullptr), 0u);
    EXPECT_EQ(fake.object_count(), 0u);
}

// Objects under the plan's identifiers that are no listed entry's (a
// certificate the list sets aside, a key of another modulus) are strangers;
// the listed entry's own objects are what --replace replaces.
TEST_F(NpkiImportFake, SurveyTellsTheEntrysObjectsFromStrangers) {
    Start();
    NpkiImportReport report;
    ASSERT_TRUE(NPKI_Store(owner->plan, report)) << report.failure;
    // No key usage the list shows: set aside, under the signing identifier.
    const Made bystander = MakePair(ctx.get(), "Bystander", "critical,keyCertSign", false);
    const Bytes &id = owner->plan.sign.info.keyId;
    fake.add_object({fakep11::ulong_attr(CKA_CLASS, CKO_CERTIFICATE),
                     fakep11::ulong_attr(CKA_CERTIFICATE_TYPE, CKC_X_509), fakep11::bool_attr(CKA_TOKEN, true),
                     fakep11::bytes_attr(CKA_ID, id), fakep11::bytes_attr(CKA_LABEL, {'b', 'y'}),
                     fakep11::bytes_attr(CKA_VALUE, bystander.certificate)});
    fake.add_object({fakep11::ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY), fakep11::ulong_attr(CKA_KEY_TYPE, CKK_RSA),
                     fakep11::bool_attr(CKA_TOKEN, true), fakep11::bytes_attr(CKA_ID, id),
                     fakep11::bytes_attr(CKA_MODULUS, {0xc3, 0x01})});
    NpkiSurvey survey;
    std::string error;
    ASSERT_TRUE(NPKI_SurveyToken(ctx.get(), owner->plan, survey, error)) << error;
    EXPECT_EQ(survey.listed.size(), 1u);
    EXPECT_EQ(survey.entryObjects.size(), 7u);
    ASSERT_EQ(survey.strangers.size(), 2u);
    EXPECT_EQ(survey.strangerKeyIdHex, ToHex(id));
    EXPECT_EQ(NPKI_DescribeObject(survey.strangers[0]),
              "a certificate (label 'by', subject CN=Bystander,O=yessign,C=KR)");
    EXPECT_EQ(NPKI_DescribeObject(survey.strangers[1]), "a public key (no label, no subject)");
}

// A store that fails half way: what was written is deleted again.
// The stores, the listing and the signature of an import release no block
// that holds the private key or the random value (the fake module keeps its
// objects until it is unloaded, after the watch).
TEST_F(NpkiImportFake, NoKeyOrRandomValueInFreedMemoryAfterAnImport) {
    const NpkiSecret &pkcs1 = owner->sign.key.pkcs1, &kmPkcs1 = owner->km.key.pkcs1;
    ASSERT_GT(pkcs1.size(), 332u);
    ASSERT_GT(kmPkcs1.size(), 332u);
    // Inside the private exponents.
    const freed_block_watch::Marker markers[] = {
        {pkcs1.data() + 300, 32}, {kmPkcs1.data() + 300, 32}, {kRandom, sizeof kRandom}};
    Start();
    freed_block_watch::Start(markers, std::size(markers));
    NpkiImportReport report;
    const bool stored = NPKI_Store(owner->plan, report);
    std::string name, error;
    const bool checked = stored && NPKI_CheckStored(ctx.get(), owner->plan, name, error);
    freed_block_watch::Stop();
    ASSERT_TRUE(stored) << report.failure;
    ASSERT_TRUE(checked) << error;
    EXPECT_EQ(freed_block_watch::MarkerFound(), -1);
}

// A token port that keeps what it was asked: stores fail from the failAt-th
// on (0: none); the destroy of failDestroy fails, as that of the invalid handle 0 does.
struct RecordingPort {
    size_t failAt = 0;
    unsigned long failDestroy = 0;
    bool noHandle = false;  // the failing store says it stored, naming no object
    std::vector<int> kinds;
    std::vector<unsigned long> destroyed;
    NpkiTokenPort port() {
        return {[this](const std::string &, const PX_BIN &, const PX_BIN &, int kind, unsigned long &handle) {
                    kinds.push_back(kind);
                    const bool fail = failAt != 0 && kinds.size() >= failAt;
                    handle = fail ? 0 : 100 + kinds.size();
                    return LibraryCall{"PXAPI_HSM_PutInfoFromSKID", fail && !noHandle ? 0x30 : 0, {}};
                },
                [this](unsigned long handle) {
                    destroyed.push_back(handle);
                    return handle == 0 || handle == failDestroy ? 0x82 : 0;
                }};
    }
};

// Off any token: the order of the stores, and the undo of each failure point
// destroying exactly what was stored, newest first, counting what stayed.
TEST_F(NpkiImportFake, OnAPortEveryFailedStoreUndoesWhatWasStoredNewestFirst) {
    RecordingPort all;
    NpkiImportReport report;
    ASSERT_TRUE(NPKI_Store(owner->plan, report, all.port())) << report.failure;
    const std::vector<int> order{HSM_OBJ_KM_CERT,   HSM_OBJ_KM_PRIVATE_KEY,   HSM_OBJ_KM_PUBLIC_KEY,
                                 HSM_OBJ_SIGN_CERT, HSM_OBJ_SIGN_PRIVATE_KEY, HSM_OBJ_SIGN_PUBLIC_KEY};
    ASSERT_GE(all.kinds.size(), order.size());
    EXPECT_EQ(std::vector<int>(all.kinds.begin(), all.kinds.begin() + order.size()), order);
    EXPECT_TRUE(all.destroyed.empty());
    EXPECT_EQ(report.stored.size(), all.kinds.size());

    for (size_t failAt = 1; failAt <= all.kinds.size(); ++failAt) {
        for (const bool noHandle : {false, true}) {
            for (const bool destroyFails : {false, true}) {
                SCOPED_TRACE("store " + std::to_string(failAt) + (noHandle ? ", no handle" : "") +
                             (destroyFails ? ", a destroy failing" : ""));
                RecordingPort port;
                port.failAt = failAt;
                port.noHandle = noHandle;
                // Stored objects are 101, 102, ...: the first one's destroy fails.
                port.failDestroy = destroyFails && failAt > 1 ? 101 : 0;
                NpkiImportReport failed;
                EXPECT_FALSE(NPKI_Store(owner->plan, failed, port.port()));
                EXPECT_EQ(port.kinds.size(), failAt);  // nothing stored after the failure
                // An object stored without a handle is tried too, and counts as left.
                std::vector<unsigned long> newestFirst;
                if (noHandle) newestFirst.push_back(0);
                for (unsigned long h = 100 + failAt - 1; h > 100; --h) newestFirst.push_back(h);
                EXPECT_EQ(port.destroyed, newestFirst);
                EXPECT_TRUE(failed.undone);
                EXPECT_TRUE(failed.stored.empty());
                const size_t left = (noHandle ? 1 : 0) + (port.failDestroy != 0 ? 1 : 0);
                EXPECT_EQ(failed.undoLeft, left);
                EXPECT_EQ(failed.undoFailed, left != 0);
                EXPECT_NE(failed.failure.find("PXAPI_HSM_PutInfoFromSKID"), std::string::npos) << failed.failure;
            }
        }
    }
}

TEST_F(NpkiImportFake, FailingStoreLeavesNothingBehind) {
    Start();
    for (unsigned long nth = 1; nth <= 7; ++nth) {
        SCOPED_TRACE(nth);
        const int fault = fake.arm_fault("C_CreateObject", nth, CKR_DEVICE_MEMORY);
        NpkiImportReport report;
        EXPECT_FALSE(NPKI_Store(owner->plan, report));
        EXPECT_NE(report.failure.find("failed"), std::string::npos) << report.failure;
        EXPECT_TRUE(report.stored.empty());
        EXPECT_EQ(report.undone, true);
        EXPECT_FALSE(report.undoFailed);
        EXPECT_EQ(fake.object_count(), 0u);
        fake.disarm_fault(fault);
    }
    NpkiImportReport report;
    EXPECT_TRUE(NPKI_Store(owner->plan, report)) << report.failure;
    EXPECT_EQ(fake.object_count(), 7u);
}

TEST_F(NpkiImportFake, InterruptionUndoesTheStores) {
    Start();
    NpkiInterruptScope scope;
    // The signal is noted, not fatal.
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(NpkiInterruptScope::Noted(), SIGINT);
    NpkiImportReport report;
    EXPECT_FALSE(NPKI_Store(owner->plan, report));
    EXPECT_TRUE(report.interrupted);
    EXPECT_EQ(report.signal, SIGINT);
    EXPECT_NE(report.failure.find("interrupted"), std::string::npos) << report.failure;
    EXPECT_EQ(fake.object_count(), 0u);
}

TEST_F(NpkiImportFake, TerminationUndoesTheStoresAndKeepsItsSignal) {
    Start();
    NpkiInterruptScope scope;
    // The signal is noted, not fatal.
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(NpkiInterruptScope::Noted(), SIGTERM);
    NpkiImportReport report;
    EXPECT_FALSE(NPKI_Store(owner->plan, report));
    EXPECT_TRUE(report.interrupted);
    EXPECT_EQ(report.signal, SIGTERM);  // the tool ends by this signal
    EXPECT_NE(report.failure.find("interrupted"), std::string::npos) << report.failure;
    EXPECT_EQ(fake.object_count(), 0u);
}

TEST_F(NpkiImportFake, FullTokenIsRefusedBeforeAnyStore) {
    fake.clear_slots();
    fake_slot_config c = fake.slot_config(1);
    c.total_private_memory = 32768;
    c.free_private_memory = 500;
    fake.add_slot(c);
    Start();
    std::string error;
    std::vector<std::string> causes;
    EXPECT_FALSE(NPKI_HasRoom(owner->plan, error, nullptr, causes));
    EXPECT_NE(error.find("private memory"), std::string::npos) << error;

    // Figures the token does not report stop nothing.
    fake.clear_slots();
    c.total_private_memory = CK_UNAVAILABLE_INFORMATION;
    c.free_private_memory = CK_UNAVAILABLE_INFORMATION;
    fake.add_slot(c);
    PXAPI_HSM_UnloadHSM();
    Start();
    EXPECT_TRUE(NPKI_HasRoom(owner->plan, error, nullptr, causes)) << error;
}

TEST_F(NpkiImportFake, KeyOfAnotherCertificateIsRefused) {
    Owner other(ctx.get(), "Other");
    NpkiImportPlan plan = owner->plan;
    plan.sign.key = &other.sign.key;
    std::string error;
    EXPECT_FALSE(NPKI_PreparePlan(ctx.get(), plan, error));
    EXPECT_EQ(error, "signPri.key does not belong to signCert.der");
    plan = owner->plan;
    plan.kmPair.key = &owner->sign.key;
    EXPECT_FALSE(NPKI_PreparePlan(ctx.get(), plan, error));
    EXPECT_EQ(error, "kmPri.key does not belong to kmCert.der");
    // The key-management pair given as the signing one.
    plan = owner->plan;
    plan.sign = owner->plan.kmPair;
    EXPECT_FALSE(NPKI_PreparePlan(ctx.get(), plan, error));
    EXPECT_NE(error.find("key-management certificate"), std::string::npos) << error;
}

class NpkiImportSoftHsm : public softhsm::SoftHsmTest {
protected:
    void TearDown() override {
        PXAPI_HSM_UnloadHSM();
        softhsm::SoftHsmTest::TearDown();
    }
    NpkiContext ctx;
};

TEST_F(NpkiImportSoftHsm, ImportedEntryListsSignsAndKeepsTheRandomValue) {
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    Owner owner(ctx.get(), "홍길동()0001234567890123");
    std::string error;
    ASSERT_TRUE(NPKI_PreparePlan(ctx.get(), owner.plan, error)) << error;
    ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    std::vector<std::string> causes;
    ASSERT_TRUE(NPKI_HasRoom(owner.plan, error, nullptr, causes)) << error;
    std::vector<std::string> names;
    ASSERT_FALSE(NPKI_FindOnToken(owner.plan, names));

    NpkiImportReport report;
    ASSERT_TRUE(NPKI_Store(owner.plan, report)) << report.failure;
    std::string name;
    ASSERT_TRUE(NPKI_CheckStored(ctx.get(), owner.plan, name, error)) << error;
    // One entry when SoftHSM2 happens to find the key-management certificate
    // first (it keeps no order), two otherwise; the signing one signs either way.
    auto list = std::make_unique<HSM_DN_LIST>();
    ASSERT_EQ(PXAPI_HSM_GetDnList(list.get()), 0);
    EXPECT_TRUE(list->count == 1 || list->count == 2) << list->count;
    PX_BIN random{0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GetData(name.c_str(), "random", &random), 0);
    EXPECT_EQ(ToHex(random.data, 20), ToHex(kRandom, sizeof kRandom));
    PX_free(random.data);
    // The key-management certificate under the last entry, joined or not.
    PX_BIN km{0, nullptr};
    ASSERT_EQ(PXAPI_HSM_GetData(list->items[list->count - 1].name, "kmCert", &km), 0);
    EXPECT_EQ(ToHex(km.data, static_cast<size_t>(km.length)), ToHex(owner.km.certificate));
    PX_free(km.data);
    EXPECT_TRUE(NPKI_FindOnToken(owner.plan, names));

    auto objects = pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"});
    EXPECT_EQ(objects.status, 0) << objects.output;
    EXPECT_NE(objects.output.find("R4VID="), std::string::npos) << objects.output;
}

}  // namespace
