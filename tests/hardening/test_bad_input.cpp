// Bad input at the exports: null and empty records, overlong names, cut
// certificates, key identifiers of odd lengths, kinds and selectors out of
// range. Each gives a clear result, writes nothing past a field (guard bytes
// around the caller's records; exact-size blocks for ASan), leaves the token's
// objects alone unless it is meant to create one, and holds nothing.
#include <climits>
#include <functional>

#include "hardening/hardening.h"
#include "support/guarded.h"
#include "token/object_search.h"

namespace hardening {
namespace {

using store_test::Bin;
using store_test::CertAttrs;
using store_test::Of;
using support::Guarded;
using support::kGuardPattern;

// Bytes in a block of exactly their size, so that ASan sees any read beyond.
class Exact {
public:
    explicit Exact(const Bytes &b) : block_(new unsigned char[b.size()]), size_(b.size()) {
        if (!b.empty()) std::memcpy(block_.get(), b.data(), b.size());
    }
    unsigned char *data() const { return block_.get(); }
    PX_BIN bin() const { return {static_cast<int>(size_), block_.get()}; }

private:
    std::unique_ptr<unsigned char[]> block_;
    size_t size_;
};

const std::string kLongCn = "cn=" + std::string(997, 'a');
const std::string kLongPlain(1000, 'a');

// A logged-in session with a signing pair in use, its certificate on the token
// and listed as "cn=Kim-00".
class BadInput : public token_test::FakeSession {
protected:
    void SetUp() override {
        std::memset(&g_dnTable, 0, sizeof g_dnTable);
        FakeSession::SetUp();
        PX_BIN id = {0, nullptr}, pub = {0, nullptr};
        ASSERT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &id, &pub), 0);
        keyId = Of(id);
        cert = UserCertFor(PublicKeyFromDer(Of(pub)).get(), "Kim", "digitalSignature", keyId);
        PXAPI_BIN_Reset(&id);
        PXAPI_BIN_Reset(&pub);
        ASSERT_EQ(PXAPI_HSM_SetKeyUse(keyId.data(), 1), 0);
        fake.add_object(CertAttrs(cert, keyId));
        HSM_DN_LIST list = {};
        ASSERT_EQ(PXAPI_HSM_GetDnList(&list), 0);
        ASSERT_EQ(list.count, 1);
        ASSERT_STREQ(list.items[0].name, "cn=Kim-00");
        // A name that only the first 300 characters of kLongCn match.
        store_test::Enter(kLongCn.substr(0, 300), keyId, keyId);
        PX_BIN in = Bin(data), sig = {0, nullptr};
        ASSERT_EQ(PXAPI_HSM_ComputeSign("cn=Kim-00", &in, &sig), 0);
        signature = Of(sig);
        PXAPI_BIN_Reset(&sig);
        fake.clear_log();
    }

    // Runs one case: its result, and what it may leave: `created` new objects
    // (removed again afterwards), nothing else changed, nothing held.
    void Check(const std::string &name, const std::function<int()> &call, int expected, size_t created = 0) {
        SCOPED_TRACE(name);
        const Objects before = Picture(fake);
        const long live = alloc_count::Outstanding();
        const CK_SESSION_HANDLE session = g_hSession;
        testing::internal::CaptureStderr();
        const int rc = call();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, expected);
        const Objects after = Picture(fake);
        size_t added = 0;
        for (const auto &[h, attrs] : after) {
            if (!before.count(h)) {
                ++added;
                last = attrs;
                fake.destroy(h);
            } else {
                EXPECT_EQ(attrs, before.at(h)) << "object " << h << " changed";
            }
        }
        for (const auto &[h, attrs] : before) EXPECT_TRUE(after.count(h)) << "object " << h << " destroyed";
        EXPECT_EQ(added, created);
        EXPECT_EQ(alloc_count::Outstanding(), live);
        EXPECT_EQ(g_hSession, session);
        EXPECT_EQ(fake.active_search_count(), 0u);
        EXPECT_EQ(fake.active_operation_count(), 0u);
    }

    // Calls an export that fills a PX_BIN, inside guards; releases what it got.
    int WithOutput(const std::function<int(PX_BIN *)> &call) {
        Guarded<PX_BIN> out;
        out.value = {7, nullptr};
        const int rc = call(&out.value);
        EXPECT_TRUE(out.Intact()) << "written past the output record";
        PXAPI_BIN_Reset(&out.value);
        return rc;
    }

    int Sign(const char *dn, const PX_BIN *in) {
        return WithOutput([&](PX_BIN *sig) { return PXAPI_HSM_ComputeSign(dn, in, sig); });
    }
    int Put(const char *dn, const PX_BIN *id, const PX_BIN *value, unsigned kind, bool fromSkid = false) {
        return fromSkid ? PXAPI_HSM_PutInfoFromSKID(dn, id, value, kind) : PXAPI_HSM_PutInfo(dn, id, value, kind);
    }
    int GetData(const char *dn, const char *what) {
        return WithOutput([&](PX_BIN *out) { return PXAPI_HSM_GetData(dn, what, out); });
    }

    Bytes keyId, cert, signature;
    Bytes data = Bytes(35, 0x5A);
    Attributes last;  // the object the last case created
};

// Records: absent, empty, pointing nowhere, and of negative length.
TEST_F(BadInput, NullAndEmptyRecords) {
    unsigned char byte = 1;
    const PX_BIN emptyNull = {0, nullptr}, empty = {0, &byte}, dangling = {5, nullptr}, negative = {-1, &byte},
                 lowest = {INT_MIN, &byte};
    PX_BIN in = Bin(data), sig = Bin(signature), certBin = Bin(cert), id = Bin(keyId);
    const int kNoInput = HSM_ERR_NO_INPUT;
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
        size_t created;
    };
    const Case cases[] = {
        {"ComputeSign data null", [&] { return Sign("cn=Kim-00", nullptr); }, -1, 0},
        // Nothing empty reaches the module, which might leave its operation active.
        {"ComputeSign data empty", [&] { return Sign("cn=Kim-00", &emptyNull); }, -1, 0},
        {"ComputeSign data dangling", [&] { return Sign("cn=Kim-00", &dangling); }, -1, 0},
        {"ComputeSign data negative", [&] { return Sign("cn=Kim-00", &negative); }, -1, 0},
        {"ComputeSign data INT_MIN", [&] { return Sign("cn=Kim-00", &lowest); }, -1, 0},
        {"ComputeSign signature null", [&] { return PXAPI_HSM_ComputeSign("cn=Kim-00", &in, nullptr); }, -1, 0},
        {"VerifySign data null", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", nullptr, &sig); }, -1, 0},
        {"VerifySign data dangling", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &dangling, &sig); }, -1, 0},
        {"VerifySign data negative", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &negative, &sig); }, -1, 0},
        {"VerifySign signature null", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &in, nullptr); }, -1, 0},
        {"VerifySign signature empty", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &in, &empty); }, -1, 0},
        {"VerifySign data empty", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &emptyNull, &sig); }, -1, 0},
        {"VerifySign signature dangling", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &in, &dangling); }, -1, 0},
        {"VerifySign signature negative", [&] { return PXAPI_HSM_VerifySign("cn=Kim-00", &in, &negative); }, -1, 0},
        {"GenKeyPair key identifier null",
         [&] {
             PX_BIN pub = {0, nullptr};
             return PXAPI_HSM_GenKeyPair(1024, 1, nullptr, &pub);
         },
         -1, 0},
        {"GenKeyPair public key null",
         [&] {
             PX_BIN kid = {0, nullptr};
             return PXAPI_HSM_GenKeyPair(1024, 1, &kid, nullptr);
         },
         -1, 0},
        {"SetKeyUse identifier null", [&] { return PXAPI_HSM_SetKeyUse(nullptr, 1); }, -1, 0},
        {"PutInfo value null", [&] { return Put("cn=Kim-00", &id, nullptr, 3); }, kNoInput, 0},
        {"PutInfo value empty and null", [&] { return Put("cn=Kim-00", &id, &emptyNull, 3); }, kNoInput, 0},
        {"PutInfo value dangling", [&] { return Put("cn=Kim-00", &id, &dangling, 3); }, kNoInput, 0},
        {"PutInfo value negative, certificate", [&] { return Put("cn=Kim", &id, &negative, 3); }, kNoInput, 0},
        {"PutInfo value negative, private key", [&] { return Put("cn=Kim", &id, &negative, 1); }, kNoInput, 0},
        {"PutInfo value negative, public key", [&] { return Put("cn=Kim", &id, &negative, 2); }, 18001, 0},
        {"PutInfo value negative, random", [&] { return Put("cn=Kim", &id, &negative, 7); }, kNoInput, 0},
        {"PutInfo value empty, private key", [&] { return Put("cn=Kim", &id, &empty, 1); }, -1, 0},
        {"PutInfo value empty, public key", [&] { return Put("cn=Kim", &id, &empty, 5); }, 18001, 0},
        // Kinds 3 and 6 store the certificate as given.
        {"PutInfo value empty, certificate", [&] { return Put("cn=Kim", &id, &empty, 6); }, 0, 1},
        {"PutInfo value empty, random", [&] { return Put("cn=Kim", &id, &empty, 7); }, 0, 1},
        // Without a usable identifier the name's entry gives it.
        {"PutInfo identifier null", [&] { return Put("cn=Kim-00", nullptr, &certBin, 3); }, 0, 1},
        {"PutInfo identifier empty", [&] { return Put("cn=Kim-00", &empty, &certBin, 3); }, 0, 1},
        {"PutInfo identifier dangling", [&] { return Put("cn=Kim-00", &dangling, &certBin, 3); }, 0, 1},
        {"PutInfo identifier negative", [&] { return Put("cn=Kim-00", &negative, &certBin, 3); }, 0, 1},
        {"PutInfo identifier null, name unknown", [&] { return Put("cn=Lee-00", nullptr, &certBin, 3); }, -1, 0},
        {"PutInfo name null", [&] { return Put(nullptr, &id, &certBin, 3); }, -1, 0},
        {"PutInfo name empty", [&] { return Put("", &id, &certBin, 3); }, -1, 0},
        {"PutInfoFromSKID identifier null", [&] { return Put("cn=Kim", nullptr, &certBin, 3, true); }, -1, 0},
        {"PutInfoFromSKID identifier empty", [&] { return Put("cn=Kim", &empty, &certBin, 3, true); }, -1, 0},
        {"PutInfoFromSKID identifier dangling", [&] { return Put("cn=Kim", &dangling, &certBin, 3, true); }, -1, 0},
        {"PutInfoFromSKID identifier negative", [&] { return Put("cn=Kim", &negative, &certBin, 3, true); }, -1, 0},
        {"PutInfoFromSKID value null", [&] { return Put("cn=Kim", &id, nullptr, 3, true); }, kNoInput, 0},
        {"PutInfoFromSKID value dangling", [&] { return Put("cn=Kim", &id, &dangling, 3, true); }, kNoInput, 0},
        {"PutInfoFromSKID name null", [&] { return Put(nullptr, &id, &certBin, 3, true); }, -1, 0},
        {"GetData output null", [&] { return PXAPI_HSM_GetData("cn=Kim-00", "signCert", nullptr); }, -1, 0},
        {"GetData selector null", [&] { return GetData("cn=Kim-00", nullptr); }, -1, 0},
        {"GetData name null", [&] { return GetData(nullptr, "signCert"); }, -1, 0},
        {"GetDnList list null", [&] { return PXAPI_HSM_GetDnList(nullptr); }, -1, 0},
        {"DeleteHSMInfo name null", [&] { return PXAPI_HSM_DeleteHSMInfo(nullptr, 8); }, -1, 0},
        {"DeleteHSMInfo name empty", [&] { return PXAPI_HSM_DeleteHSMInfo("", 8); }, -1, 0},
        {"DeleteHSMInfoFromSKID identifier null", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(nullptr, 20, 8); },
         kNoInput, 0},
        {"DeleteHSMInfoFromSKID length negative", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(keyId.data(), -1, 8); },
         -1, 0},
        {"DeleteHSMInfoFromSKID length INT_MIN",
         [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(keyId.data(), INT_MIN, 8); }, -1, 0},
        {"GetSpaceInfo output null",
         [&] {
             unsigned long v = 0;
             return PXAPI_HSM_GetSpaceInfo(&v, nullptr, &v, &v);
         },
         -1, 0},
    };
    for (const Case &c : cases) {
        Check(c.name, c.call, c.expected, c.created);
        if (c.created && std::string(c.name).find("identifier") != std::string::npos)
            EXPECT_EQ(last[CKA_ID], keyId) << c.name;
    }
}

// Lengths no signature and no CKM_RSA_PKCS input can have, claimed over a
// 64-byte block: refused with a trace line before the token sees anything.
// 1024 octets, the largest signature, still go to the token.
TEST_F(BadInput, LengthsNoSignatureHas) {
    const Exact block(Bytes(64, 0x5A)), full(Bytes(1024, 0x5A));
    PX_BIN in = Bin(data), sig = Bin(signature);
    struct Case {
        const char *name;
        int length;  // claimed by the record over the block
        bool data;   // the data record claims it; else the signature record
        bool verify;
        int expected;  // -1, or the token's answer to a length it was shown
    };
    const Case cases[] = {
        {"ComputeSign data 1025", 1025, true, false, -1},
        {"ComputeSign data 0x40000000", 0x40000000, true, false, -1},
        {"ComputeSign data 0x7fffffff", 0x7fffffff, true, false, -1},
        {"VerifySign data 1025", 1025, true, true, -1},
        {"VerifySign data 0x40000000", 0x40000000, true, true, -1},
        {"VerifySign data 0x7fffffff", 0x7fffffff, true, true, -1},
        {"VerifySign signature 1025", 1025, false, true, -1},
        {"VerifySign signature 0x40000000", 0x40000000, false, true, -1},
        {"VerifySign signature 0x7fffffff", 0x7fffffff, false, true, -1},
        // The token's own refusals of a 1024-octet input for a 1024-bit key.
        {"ComputeSign data 1024", 1024, true, false, static_cast<int>(CKR_DATA_LEN_RANGE)},
        {"VerifySign signature 1024", 1024, false, true, static_cast<int>(CKR_SIGNATURE_LEN_RANGE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PX_BIN claimed = {c.length, (c.length <= 1024 ? full : block).data()};
        const long live = alloc_count::Outstanding();
        fake.clear_log();
        testing::internal::CaptureStderr();
        int rc;
        if (c.verify)
            rc = PXAPI_HSM_VerifySign("cn=Kim-00", c.data ? &claimed : &in, c.data ? &sig : &claimed);
        else
            rc = Sign("cn=Kim-00", &claimed);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.expected);
        const bool refused = c.expected == -1;
        EXPECT_EQ(trace.find("can not be") != std::string::npos, refused) << trace;
        for (const char *call : {"C_SignInit", "C_Sign", "C_VerifyInit", "C_Verify"})
            if (refused) EXPECT_TRUE(fake.calls_of(call).empty()) << call;
        if (!refused) EXPECT_FALSE(fake.calls_of(c.verify ? "C_Verify" : "C_Sign").empty());
        EXPECT_EQ(alloc_count::Outstanding(), live);
        EXPECT_EQ(fake.active_operation_count(), 0u);
    }
}

// One record as both data and signature: the signature is over the caller's data.
TEST_F(BadInput, OneRecordForDataAndSignature) {
    const Exact block(data);
    PX_BIN both = block.bin();
    ASSERT_EQ(PXAPI_HSM_ComputeSign("cn=Kim-00", &both, &both), 0);
    EXPECT_NE(both.data, block.data());
    EXPECT_EQ(Of(both), signature);
    PX_BIN in = Bin(data);
    EXPECT_EQ(PXAPI_HSM_VerifySign("cn=Kim-00", &in, &both), 0);
    PXAPI_BIN_Reset(&both);
}

// Names of 1000 characters, at every export that takes one.
TEST_F(BadInput, NamesOfAThousandCharacters) {
    PX_BIN in = Bin(data), sig = Bin(signature), certBin = Bin(cert), id = Bin(keyId);
    Bytes random(20, 7);
    PX_BIN randomBin = Bin(random);
    for (const std::string &name : {kLongCn, kLongPlain}) {
        const char *dn = name.c_str();
        Check(
            name.substr(0, 4) + " ComputeSign", [&] { return Sign(dn, &in); }, -1);
        Check(
            name.substr(0, 4) + " VerifySign", [&] { return PXAPI_HSM_VerifySign(dn, &in, &sig); }, -1);
        Check(
            name.substr(0, 4) + " GetData", [&] { return GetData(dn, "signCert"); }, -1);
        Check(
            name.substr(0, 4) + " DeleteHSMInfo", [&] { return PXAPI_HSM_DeleteHSMInfo(dn, 8); }, -1);
        // The lookup fails first; with an identifier the name does not convert.
        for (unsigned kind : {1u, 2u, 3u, 5u, 6u, 7u}) {
            const std::string k = std::to_string(kind);
            Check(
                name.substr(0, 4) + " PutInfo by name, kind " + k, [&] { return Put(dn, nullptr, &certBin, kind); },
                -1);
            Check(
                name.substr(0, 4) + " PutInfo kind " + k,
                [&] { return Put(dn, &id, kind == 7 ? &randomBin : &certBin, kind); }, -1);
            Check(
                name.substr(0, 4) + " PutInfoFromSKID kind " + k,
                [&] { return Put(dn, &id, kind == 7 ? &randomBin : &certBin, kind, true); }, -1);
        }
    }
    // A name that converts but whose DER is larger than the subject areas is refused, not cut.
    std::string large;
    for (char c : {'w', 'x', 'y', 'z'}) large += (large.empty() ? "ou=" : ",ou=") + std::string(58, c);
    ASSERT_LE(large.size(), 254u);
    for (unsigned kind : {1u, 2u, 3u, 6u})
        Check(
            "large subject, kind " + std::to_string(kind), [&] { return Put(large.c_str(), &id, &certBin, kind); },
            HSM_ERR_NO_INPUT);
}

TEST_F(BadInput, LongPinAndPath) {
    // The token refuses the PIN; the session ends as after any refused PIN.
    const std::string pin(1000, '9');
    ASSERT_EQ(PXAPI_HSM_Close(), 0);
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Login(pin.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.last("C_Login").data, Bytes(pin.begin(), pin.end()));
    EXPECT_EQ(g_hSession, 0u);
    PXAPI_HSM_UnloadHSM();
    const std::string path = "/nonexistent/" + std::string(1000, 'p') + ".so";
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_LoadHSM(path.c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(path), std::string::npos);
    EXPECT_EQ(g_hModule, nullptr);
}

// A certificate cut at every length, stored and listed.
TEST_F(BadInput, CertificateCutAtEveryLength) {
    PX_BIN id = Bin(keyId);
    for (size_t n = 0; n < cert.size(); ++n) {
        const Bytes cut(cert.begin(), cert.begin() + n);
        const Exact block(cut);
        const PX_BIN value = block.bin();
        const std::string at = " cut at " + std::to_string(n);
        for (unsigned kind : {2u, 5u}) {
            const long live = alloc_count::Outstanding();
            const int rc = Put("cn=Kim", &id, &value, kind);
            EXPECT_TRUE(rc == 18001 || rc == 18002) << rc << at;
            EXPECT_EQ(alloc_count::Outstanding(), live) << at;
        }
        // The certificate kinds store what they are given, exactly.
        for (unsigned kind : {3u, 6u}) {
            ASSERT_EQ(Put("cn=Kim", &id, &value, kind), 0) << at;
            const auto stored = fake.find({fakep11::ulong_attr(CKA_CLASS, CKO_CERTIFICATE)});
            ASSERT_EQ(stored.size(), 2u) << at;
            EXPECT_EQ(fake.attribute(stored[1], CKA_VALUE), cut) << at;
            fake.destroy(stored[1]);
        }
    }
    EXPECT_EQ(fake.object_count(), 3u);
    EXPECT_EQ(fake.active_search_count(), 0u);

    // Listing a token that holds a cut certificate after a sound one: the cut
    // one is left out, the sound one is listed and keeps its entry, and nothing
    // of the caller's record past that one item is written.
    for (size_t n = 0; n < cert.size(); ++n) {
        const std::string at = "cut at " + std::to_string(n);
        const CK_OBJECT_HANDLE h = fake.add_object(CertAttrs(Bytes(cert.begin(), cert.begin() + n), keyId));
        Guarded<HSM_DN_LIST> list;
        list.value.count = 0;
        const long live = alloc_count::Outstanding();
        testing::internal::CaptureStderr();
        EXPECT_EQ(PXAPI_HSM_GetDnList(&list.value), 0) << at;
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(list.Intact()) << at;
        EXPECT_EQ(list.value.count, 1) << at;
        EXPECT_STREQ(list.value.items[0].name, "cn=Kim-00") << at;
        const Guarded<HSM_DN_LIST> untouched;
        EXPECT_EQ(std::memcmp(&list.value.items[1], &untouched.value.items[1], sizeof(HSM_DN_ITEM) * 19), 0) << at;
        EXPECT_EQ(alloc_count::Outstanding(), live) << at;
        unsigned char sign[20], km[20];
        EXPECT_EQ(HSM_FindSkidByDn("cn=Kim-00", sign, km), 0) << at;
        fake.destroy(h);
    }
    EXPECT_EQ(fake.active_search_count(), 0u);
}

// A private key cut at every length: the reader refuses it before the token sees it.
TEST_F(BadInput, PrivateKeyCutAtEveryLength) {
    PX_BIN id = Bin(keyId);
    const Bytes key = PrivateKeyDer(FixedKey(3));
    for (size_t n = 0; n < key.size(); ++n) {
        const Exact block(Bytes(key.begin(), key.begin() + n));
        const PX_BIN value = block.bin();
        const long live = alloc_count::Outstanding();
        EXPECT_EQ(Put("cn=Kim", &id, &value, n % 2 ? 1 : 4), -1) << "cut at " << n;
        EXPECT_EQ(alloc_count::Outstanding(), live) << "cut at " << n;
    }
    EXPECT_TRUE(fake.calls_of("C_CreateObject").empty());
    EXPECT_EQ(fake.object_count(), 3u);
}

// Key identifiers of no byte, of 21 (the largest area) and of 64 bytes.
TEST_F(BadInput, KeyIdentifierLengths) {
    PX_BIN certBin = Bin(cert);
    Bytes id21 = keyId, id64 = keyId;
    id21.push_back(0x21);
    id64.resize(64, 0x64);
    const Exact none(Bytes{}), long21(id21), long64(id64);
    const PX_BIN bin0 = none.bin(), bin21 = long21.bin(), bin64 = long64.bin();
    const int kNoInput = HSM_ERR_NO_INPUT;
    // PutInfo takes 20 bytes into CKA_ID; no identifier means the name's.
    Check(
        "PutInfo 0", [&] { return Put("cn=Kim-00", &bin0, &certBin, 3); }, 0, 1);
    EXPECT_EQ(last[CKA_ID], keyId);
    Check(
        "PutInfo 21", [&] { return Put("cn=Kim-00", &bin21, &certBin, 3); }, 0, 1);
    EXPECT_EQ(last[CKA_ID], keyId);
    Check(
        "PutInfo 64", [&] { return Put("cn=Kim-00", &bin64, &certBin, 3); }, kNoInput);
    // PutInfoFromSKID stores the caller's length.
    Check(
        "PutInfoFromSKID 0", [&] { return Put("cn=Kim", &bin0, &certBin, 3, true); }, -1);
    Check(
        "PutInfoFromSKID 21", [&] { return Put("cn=Kim", &bin21, &certBin, 3, true); }, 0, 1);
    EXPECT_EQ(last[CKA_ID], id21);
    Check(
        "PutInfoFromSKID 64", [&] { return Put("cn=Kim", &bin64, &certBin, 3, true); }, kNoInput);
    // Deleting by an identifier of no byte means twenty zero bytes: nothing of Kim's goes.
    Check(
        "DeleteHSMInfoFromSKID 0", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(none.data(), 0, 8); }, 0);
    Check(
        "DeleteHSMInfoFromSKID 64", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(long64.data(), 64, 8); }, kNoInput);
    Check(
        "DeleteHSMInfoFromSKID 22", [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(long64.data(), 22, 8); }, kNoInput);
    // SetKeyUse reads 20 bytes, however many follow; twenty zero bytes name no key.
    Check(
        "SetKeyUse 64", [&] { return PXAPI_HSM_SetKeyUse(long64.data(), 1); }, 0);
    const Exact zeros(Bytes(20, 0));
    Check(
        "SetKeyUse zeros", [&] { return PXAPI_HSM_SetKeyUse(zeros.data(), 1); },
        static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
}

TEST_F(BadInput, KindsOutOfRange) {
    PX_BIN certBin = Bin(cert), id = Bin(keyId);
    for (int kind : {0, 9, -1, 0x7fffffff, INT_MIN}) {
        const std::string k = " kind " + std::to_string(kind);
        // Storing an unknown kind creates nothing and reports no failure.
        Check(
            "PutInfo" + k, [&] { return Put("cn=Kim-00", &id, &certBin, static_cast<unsigned>(kind)); }, 0);
        Check(
            "PutInfoFromSKID" + k, [&] { return Put("cn=Kim", &id, &certBin, static_cast<unsigned>(kind), true); }, 0);
        Check(
            "DeleteHSMInfo" + k, [&] { return PXAPI_HSM_DeleteHSMInfo("cn=Kim-00", kind); }, -1);
        Check(
            "DeleteHSMInfoFromSKID" + k, [&] { return PXAPI_HSM_DeleteHSMInfoFromSKID(keyId.data(), 20, kind); }, -1);
    }
    Check(
        "PutInfo kind 8", [&] { return Put("cn=Kim-00", &id, &certBin, HSM_OBJ_ALL); }, 0);
    // Modulus sizes the token does not make.
    for (int bits : {0, -1, 100, 0x7fffffff, INT_MIN}) {
        Check(
            "GenKeyPair bits " + std::to_string(bits),
            [&] {
                PX_BIN kid = {0, nullptr}, pub = {0, nullptr};
                const int rc = PXAPI_HSM_GenKeyPair(bits, 0, &kid, &pub);
                EXPECT_EQ(kid.data, nullptr);
                EXPECT_EQ(pub.data, nullptr);
                return rc;
            },
            static_cast<int>(CKR_KEY_SIZE_RANGE));
    }
}

TEST_F(BadInput, SelectorsOutOfRange) {
    const std::string thousand(1000, 's');
    for (const char *what :
         {"", "sign", "signcert", "SIGNCERT", "kmCer", "rand", "randoM", " signCert", thousand.c_str()})
        Check(
            std::string("GetData \"") + std::string(what).substr(0, 10) + "\"",
            [&] { return GetData("cn=Kim-00", what); }, -1);
}

// Values at and beyond the library's fixed areas.
TEST_F(BadInput, ValuesAtAndBeyondTheirAreas) {
    PX_BIN id = Bin(keyId);
    for (size_t n : {size_t{3000}, size_t{3001}, size_t{100000}}) {
        const Exact big(Bytes(n, 0x30));
        const PX_BIN value = big.bin();
        Check(
            "certificate of " + std::to_string(n), [&] { return Put("cn=Kim", &id, &value, 3); },
            n <= 3000 ? 0 : HSM_ERR_NO_INPUT, n <= 3000 ? 1 : 0);
    }
    // A value on the token larger than the 4096-byte output block is refused.
    for (size_t n : {size_t{4096}, size_t{4097}, size_t{70000}}) {
        const Bytes other = store_test::Id(0x70);
        store_test::Enter("cn=Big-00", other, other);
        const CK_OBJECT_HANDLE h = fake.add_object(CertAttrs(Bytes(n, 0x42), other));
        Check(
            "read of " + std::to_string(n), [&] { return GetData("cn=Big-00", "signCert"); }, n <= 4096 ? 0 : -1);
        fake.destroy(h);
        --g_dnTable.count;
    }
}

// The caller's list, inside a larger buffer: a listed certificate whose subject
// and policies are longer than their fields fills them and writes nothing past.
TEST_F(BadInput, ListingWritesNothingPastAField) {
    store_test::UserCert spec;
    // The common name first in the encoding is last in the text.
    spec.subject = {{"CN", "Kim"}};
    for (int i = 0; i < 10; ++i) spec.subject.push_back({"OU", std::string(60, static_cast<char>('A' + i))});
    spec.keyUsage = "digitalSignature";
    spec.skid = store_test::Id(0x50);
    spec.policies = "1.2.410.200004.5.2.1.1,1.2.410.200004.5.2.1.2,1.2.410.200004.5.4.1.1,1.2.3.4.5.6.7";
    spec.publicKey = FixedKey(0);
    spec.issuerKey = IssuerKey();
    fake.add_object(CertAttrs(store_test::MakeUserCert(spec), spec.skid));

    Guarded<HSM_DN_LIST> list;
    list.value.count = 0;
    ASSERT_EQ(PXAPI_HSM_GetDnList(&list.value), 0);
    EXPECT_TRUE(list.Intact());
    ASSERT_EQ(list.value.count, 2);
    const HSM_DN_ITEM &item = list.value.items[1];
    auto terminated = [](const char *field, size_t width) { return strnlen(field, width) < width; };
    EXPECT_TRUE(terminated(item.name, sizeof item.name));
    EXPECT_EQ(std::strlen(item.name), 300u);
    EXPECT_EQ(std::string(item.name).substr(297), "-01");
    EXPECT_TRUE(terminated(item.notBefore, sizeof item.notBefore));
    EXPECT_TRUE(terminated(item.notAfter, sizeof item.notAfter));
    EXPECT_TRUE(terminated(item.policyOid, sizeof item.policyOid));
    EXPECT_EQ(std::strlen(item.policyOid), 52u);
    EXPECT_STREQ(item.keyState, "exist");
    EXPECT_EQ(item.kind, 10);
    // The alignment bytes after reserved3 are not written, nor are the unused items.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&item);
    for (size_t i = 553; i < 556; ++i) EXPECT_EQ(bytes[i], kGuardPattern) << i;
    const auto *rest = reinterpret_cast<const unsigned char *>(&list.value.items[2]);
    const size_t restSize = sizeof list.value.items - 2 * sizeof(HSM_DN_ITEM);
    EXPECT_EQ(std::count(rest, rest + restSize, kGuardPattern), static_cast<long>(restSize));
    // The cut name still designates the certificate.
    unsigned char sign[20], km[20];
    ASSERT_EQ(HSM_FindSkidByDn(item.name, sign, km), 0);
    EXPECT_EQ(Bytes(sign, sign + 20), spec.skid);
}

// The four figures of the token, each inside guards.
TEST_F(BadInput, SpaceInfoWritesOnlyItsOutputs) {
    Guarded<unsigned long> v[4];
    ASSERT_EQ(PXAPI_HSM_GetSpaceInfo(&v[0].value, &v[1].value, &v[2].value, &v[3].value), 0);
    for (auto &g : v) EXPECT_TRUE(g.Intact());
    EXPECT_EQ(v[0].value, 32768u);
    EXPECT_EQ(v[3].value, 40960u);
}

}  // namespace
}  // namespace hardening
