// Signing and verification: the key choice, the trace lines and the results,
// on the fake module.
#include <gtest/gtest.h>

#include <cstring>

#include "support/alloc_count.h"
#include "token/fake_session.h"

namespace token_test {
namespace {

// DigestInfo of SHA-1 over "abc".
const Bytes kDigestInfo = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                           0x00, 0x04, 0x14, 0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba,
                           0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
// A key search that finds its key: the module is asked again and has no more.
const std::vector<std::string> kFind = {"C_FindObjectsInit", "C_FindObjects", "C_FindObjects", "C_FindObjectsFinal"};

// Takes a by value and extends that copy, so kFind and the other expected lists stay as they are
// for the next row. Join(check, Join(kFind, sign)) gives 2 + 4 + 3 = 9 calls in order.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds two pairs set up so that each way of choosing a key shows in the handle used. The
// remembered handles and the table entry lead to b, the last identifier leads to a. Sign and
// Verify clear the log first, so what a test reads from the fake afterwards belongs to the latest
// of the two calls.
class Signing : public FakeSession {
protected:
    struct Keys {
        CK_OBJECT_HANDLE pri, pub;
    };
    // A signing pair taken into use, with the identifier id.
    Keys MakePair(const Bytes &id) {
        PX_BIN keyId = {0, nullptr}, pub = {0, nullptr};
        EXPECT_EQ(PXAPI_HSM_GenKeyPair(1024, 1, &keyId, &pub), 0);
        // The handles are copied at once, because the next generation puts its own pair into these
        // globals.
        const Keys k = {g_hGenPriKey, g_hGenPubKey};
        EXPECT_EQ(PXAPI_HSM_SetKeyUse(keyId.data, 1), 0);
        PXAPI_BIN_Reset(&keyId);
        PXAPI_BIN_Reset(&pub);
        // The identifier is replaced only after SetKeyUse, which is still given the generated one.
        // From here on a search finds the pair by id alone.
        fake.set_attribute(k.pri, CKA_ID, id);
        fake.set_attribute(k.pub, CKA_ID, id);
        return k;
    }
    void SetUp() override {
        FakeSession::SetUp();
        // The order matters: b has to come second, so that g_hGenPriKey and g_hGenPubKey are left
        // holding b.
        a = MakePair(idA);
        b = MakePair(idB);  // the pair remembered
        std::memset(&g_dnTable, 0, sizeof g_dnTable);
        std::strcpy(g_dnTable.entries[0].name, "cn=b-01");
        std::memcpy(g_dnTable.entries[0].signKeyId, idB.data(), 20);
        // Pair a's identifier makes a mix-up visible: a search by this field would carry idA and
        // end at a.pri instead of b.pri.
        std::memcpy(g_dnTable.entries[0].kmKeyId, idA.data(), 20);  // never used for signing
        g_dnTable.count = 1;
        // Names the older pair on purpose. A null name gives b while the handles are set and a
        // once they are 0.
        std::memcpy(g_lastKeyId, idA.data(), 20);
        fake.clear_log();
    }

    struct Outcome {
        int rc;
        std::string trace;
        std::vector<std::string> calls;
        Bytes signature;
    };
    // Runs one signature and gathers the result, the trace and the module calls. The data is
    // copied into a local buffer that outlives the call, since the PX_BIN only points at it.
    Outcome Sign(const char *dn, const Bytes &data = kDigestInfo) {
        fake.clear_log();
        Bytes in = data;
        // -7 is a length no signature has, so finding it again after a failure proves that the
        // length was not written.
        PX_BIN d = Bin(in), sig = {-7, nullptr};
        testing::internal::CaptureStderr();
        Outcome o;
        o.rc = PXAPI_HSM_ComputeSign(dn, &d, &sig);
        o.trace = testing::internal::GetCapturedStderr();
        o.calls = Calls();
        EXPECT_NE(sig.data, nullptr);  // the caller's on every outcome
        if (o.rc == 0)
            o.signature = Of(sig);
        else
            EXPECT_EQ(sig.length, -7);
        // The outcome keeps its own bytes by now. The block is released after a failed call as
        // well, because it is handed out there too.
        PXAPI_BIN_Reset(&sig);
        return o;
    }
    // The counterpart of Sign. It has no output to collect, so the signature of its outcome stays
    // empty.
    Outcome Verify(const char *dn, const Bytes &signature, const Bytes &data = kDigestInfo) {
        fake.clear_log();
        Bytes in = data, s = signature;
        PX_BIN d = Bin(in), sig = Bin(s);
        testing::internal::CaptureStderr();
        Outcome o;
        o.rc = PXAPI_HSM_VerifySign(dn, &d, &sig);
        o.trace = testing::internal::GetCapturedStderr();
        o.calls = Calls();
        return o;
    }

    const Bytes idA = IdBytes(0x50), idB = IdBytes(0x60);
    Keys a{}, b{};
};

TEST_F(Signing, KeyChoiceTableRowByRow) {
    const std::vector<std::string> sign = {"C_SignInit", "C_Sign", "C_Sign"};
    const std::vector<std::string> verify = {"C_VerifyInit", "C_Verify"};
    struct Row {
        const char *label;
        const char *dn;
        bool remembered;        // keep g_hGenPriKey / g_hGenPubKey
        unsigned char lastId0;  // 0: g_lastKeyId is twenty zero bytes
        int rc;
        const char *signTrace, *verifyTrace;
        bool searched;
        char key;  // 'a', 'b', or 0 for none
    } rows[] = {
        {"null name, remembered handle", nullptr, true, 1, 0, "", "", false, 'b'},
        {"null name, no handle", nullptr, false, 1, 0, "", "", true, 'a'},
        {"empty name, remembered handle unused", "", true, 1, 0, "", "", true, 'a'},
        {"name in the table", "cn=b-01", false, 1, 0, "", "", true, 'b'},
        {"name in the table, handle set", "cn=b-01", true, 0, 0, "", "", true, 'b'},
        {"name not in the table", "cn=b-02", true, 1, -1, "can not find SKID\n", "find skid fail\n", false, 0},
        {"null name, no handle, last id absent", nullptr, false, 0, -1, "DN is null\n", "not found skid\n", false, 0},
        {"empty name, last id absent", "", true, 0, -1, "DN is null\n", "not found skid\n", false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        // Both handles are set again in every row, so no row depends on what the one before it
        // left. 0 is the value for no handle.
        g_hGenPriKey = r.remembered ? b.pri : 0;
        g_hGenPubKey = r.remembered ? b.pub : 0;
        // lastId0 is only a switch: 1 loads the whole of idA, and the 1 itself is not stored.
        if (r.lastId0)
            std::memcpy(g_lastKeyId, idA.data(), sizeof g_lastKeyId);
        else
            std::memset(g_lastKeyId, 0, sizeof g_lastKeyId);
        const Outcome s = Sign(r.dn);
        EXPECT_EQ(s.rc, r.rc);
        EXPECT_EQ(s.trace, r.signTrace);
        // Where no signature was made, 128 octets of 1 stand in. That is the right length for a
        // 1024-bit key, so the refusal comes from the key choice and not from the input.
        const Outcome v = Verify(r.dn, s.rc == 0 ? s.signature : Bytes(128, 1));
        EXPECT_EQ(v.rc, r.rc);
        EXPECT_EQ(v.trace, r.verifyTrace);
        if (r.key == 0) {
            EXPECT_TRUE(s.calls.empty());
            EXPECT_TRUE(v.calls.empty());
            continue;
        }
        // A signature and a verification first check that the session and its token are still there.
        const std::vector<std::string> check = {"C_GetSessionInfo", "C_GetSlotInfo"};
        // For "cn=b-01" this is the check of 2 calls, the search of 4, then C_SignInit and C_Sign
        // twice. With a remembered handle the search drops out and 5 calls remain.
        EXPECT_EQ(s.calls, Join(check, r.searched ? Join(kFind, sign) : sign));
        EXPECT_EQ(v.calls, Join(check, r.searched ? Join(kFind, verify) : verify));
        const Keys &k = r.key == 'a' ? a : b;
        EXPECT_EQ(fake.last("C_VerifyInit").object, k.pub);
        EXPECT_EQ(s.signature.size(), 128u);
        if (r.searched) {
            // Signing keys of the entry, or of the last generation, always.
            EXPECT_EQ(fake.last("C_FindObjectsInit").attr(CKA_ID)->value, r.key == 'a' ? idA : idB);
            // Verify has cleared the log since the signature, so the search seen here is the one
            // for the public key.
            EXPECT_EQ(fake.last("C_FindObjectsInit").attr(CKA_VERIFY)->value, Bytes{1});
        }
    }
}

TEST_F(Signing, SignInitGetsTheChosenKeyAndPlainRsaPkcs) {
    const Outcome s = Sign("cn=b-01");
    ASSERT_EQ(s.rc, 0);
    const auto init = fake.last("C_SignInit");
    EXPECT_EQ(init.object, b.pri);
    EXPECT_EQ(init.mechanism, static_cast<CK_MECHANISM_TYPE>(CKM_RSA_PKCS));
    EXPECT_FALSE(init.mechanism_has_param);
    const auto signs = fake.calls_of("C_Sign");
    ASSERT_EQ(signs.size(), 2u);
    // The first C_Sign passes no buffer and only asks for the length. The second offers 1024 / 8 =
    // 128 octets of room.
    EXPECT_TRUE(signs[0].out_null);
    EXPECT_EQ(signs[0].in_len, 0u);
    EXPECT_EQ(signs[1].in_len, 128u);
    // CKM_RSA_PKCS pads and computes but does not hash, so the caller has to bring the full
    // DigestInfo: 15 octets of header and 20 of hash.
    EXPECT_EQ(signs[1].data, kDigestInfo);  // handed over unchanged
    EXPECT_EQ(s.signature, signs[1].data2);
}

TEST_F(Signing, SameSearchFailureGivesItsCodeFromSignAndMinusOneFromVerify) {
    struct Case {
        const char *label;
        int code;
    } cases[] = {{"module refusal", static_cast<int>(CKR_FUNCTION_FAILED)}, {"full result", HSM_ERR_TOO_MANY_OBJECTS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<CK_OBJECT_HANDLE> extra;
        if (c.code == HSM_ERR_TOO_MANY_OBJECTS) {
            // With b's own key each search now matches 21 objects, more than one result takes.
            // Both key classes are filled, as Sign searches for the private and Verify for the
            // public key.
            for (int i = 0; i < 20; ++i) {
                extra.push_back(fake.add_object(PrivateKeyAttrs(idB, true)));
                extra.push_back(fake.add_object(PublicKeyAttrs(idB, true)));
            }
        } else {
            // The fault has to outlast the search made by Sign, because Verify starts its own and
            // must meet it too. It ends at clear_faults.
            fake.arm_fault("C_FindObjectsInit", 1, CKR_FUNCTION_FAILED, true);
        }
        const Outcome s = Sign("cn=b-01");
        EXPECT_EQ(s.rc, c.code);
        EXPECT_EQ(s.trace, "PXCK_HSM_GetPriHandle fail(" + std::to_string(c.code) + ")\n");
        const Outcome v = Verify("cn=b-01", Bytes(128, 1));
        EXPECT_EQ(v.rc, -1);
        EXPECT_EQ(v.trace, "PXCK_HSM_GetPubHandle fail(" + std::to_string(c.code) + ")\n");
        // A search left open would make the module refuse the next C_FindObjectsInit.
        EXPECT_EQ(fake.active_search_count(), 0u);
        fake.clear_faults();
        for (auto h : extra) fake.destroy(h);
    }
}

TEST_F(Signing, AlteredSignatureGetsTheModuleRefusal) {
    const Outcome s = Sign("cn=b-01");
    ASSERT_EQ(s.rc, 0);
    Bytes altered = s.signature;
    // One flipped bit keeps the length at 128, so the refusal is about the content: 0xc0, which is
    // 192. The copy one octet shorter gets 0xc1, 193, for its length.
    altered[10] ^= 0x01;
    Bytes shorter(s.signature.begin(), s.signature.end() - 1);
    Outcome v = Verify("cn=b-01", altered);
    EXPECT_EQ(v.rc, static_cast<int>(CKR_SIGNATURE_INVALID));
    EXPECT_EQ(v.trace, "PXCK_HSM_Verify fail2(c0:192)\n");
    v = Verify("cn=b-01", shorter);
    EXPECT_EQ(v.rc, static_cast<int>(CKR_SIGNATURE_LEN_RANGE));
    EXPECT_EQ(v.trace, "PXCK_HSM_Verify fail2(c1:193)\n");
    Bytes otherData = kDigestInfo;
    otherData.back() ^= 0xFF;
    v = Verify(nullptr, s.signature, otherData);  // remembered handle: the other line
    EXPECT_EQ(v.rc, static_cast<int>(CKR_SIGNATURE_INVALID));
    EXPECT_EQ(v.trace, "PXCK_HSM_Verify fail(192)\n");
    // The untouched signature still passes, so the three refusals before it left no verification
    // open.
    EXPECT_EQ(Verify("cn=b-01", s.signature).rc, 0);
}

TEST_F(Signing, TokenRefusalIsPassedOnWithItsTrace) {
    // PKCS #1 v1.5 padding takes at least 11 octets, so a 128-octet block holds at most 117 of
    // data. 200 gives 0x21, which is 33.
    const Outcome s = Sign(nullptr, Bytes(200, 0x01));  // longer than a 1024-bit key can format
    EXPECT_EQ(s.rc, static_cast<int>(CKR_DATA_LEN_RANGE));
    EXPECT_EQ(s.trace, "PXCK_HSM_Sign fail(21:33)\n");
    g_hGenPriKey = 99999;  // a remembered handle that no longer exists
    const Outcome t = Sign(nullptr);
    EXPECT_EQ(t.rc, static_cast<int>(CKR_KEY_HANDLE_INVALID));
    EXPECT_EQ(t.trace, "PXCK_HSM_Sign fail(60:96)\n");
    // An operation still active would block the next C_SignInit on this session.
    EXPECT_EQ(fake.active_operation_count(), 0u);
}

TEST_F(Signing, SignatureLongerThanTheBlockIsRefusedAndTheOperationEnded) {
    // A key whose modulus claims 1100 octets: its signature cannot fit the block.
    Bytes modulus(1100, 0xC3);
    const Bytes idC = IdBytes(0x70);
    fake.add_object(With(PrivateKeyAttrs(idC, true), bytes_attr(CKA_MODULUS, modulus)));
    // 8 octets are the seven characters and the closing zero. Entry 0 stays in place for the
    // signature at the end.
    std::memcpy(g_dnTable.entries[1].name, "cn=c-02", 8);
    std::memcpy(g_dnTable.entries[1].signKeyId, idC.data(), 20);
    g_dnTable.count = 2;
    const long before = alloc_count::Outstanding();
    const Outcome s = Sign("cn=c-02");
    EXPECT_EQ(s.rc, static_cast<int>(CKR_BUFFER_TOO_SMALL));
    EXPECT_EQ(s.trace, "PXCK_HSM_Sign fail(150:336)\n");
    const auto signs = fake.calls_of("C_Sign");
    // At least two and not exactly two: in PKCS #11 a buffer that is too small leaves the
    // operation active, so ending it can take further calls.
    ASSERT_GE(signs.size(), 2u);
    EXPECT_EQ(signs[0].out_len, 1100u);
    EXPECT_EQ(signs[1].in_len, 1024u);  // never more room than the block has
    EXPECT_EQ(fake.active_operation_count(), 0u);
    EXPECT_EQ(alloc_count::Outstanding(), before);
    // The session is free for the next signature.
    EXPECT_EQ(Sign("cn=b-01").rc, 0);
}

TEST_F(Signing, RefusedWithoutSessionOrInput) {
    PXAPI_HSM_Close();
    fake.clear_log();
    Bytes in = kDigestInfo;
    PX_BIN d = Bin(in), sig = {0, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_ComputeSign(nullptr, &d, &sig), -1);
    // The data also serves as the signature: both inputs are well formed, which leaves the missing
    // session as the only reason to refuse.
    EXPECT_EQ(PXAPI_HSM_VerifySign(nullptr, &d, &d), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Session is null\nSession is null\n");
    EXPECT_EQ(sig.data, nullptr);
    EXPECT_TRUE(Calls().empty());

    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    fake.clear_log();
    // One has a pointer but a negative length, the other a length but no pointer. Each has to be
    // refused by itself.
    PX_BIN bad = {-1, in.data()}, none = {4, nullptr};
    EXPECT_EQ(PXAPI_HSM_ComputeSign("cn=b-01", nullptr, &sig), -1);
    EXPECT_EQ(PXAPI_HSM_ComputeSign("cn=b-01", &bad, &sig), -1);
    EXPECT_EQ(PXAPI_HSM_ComputeSign("cn=b-01", &none, &sig), -1);
    EXPECT_EQ(PXAPI_HSM_ComputeSign("cn=b-01", &d, nullptr), -1);
    EXPECT_EQ(PXAPI_HSM_VerifySign("cn=b-01", &d, nullptr), -1);
    EXPECT_EQ(PXAPI_HSM_VerifySign("cn=b-01", &d, &bad), -1);
    // Refused input never gets as far as the output block, unlike a refusal by the token, after
    // which Sign expects a block to release.
    EXPECT_EQ(sig.data, nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Signing, AfterReopenTheLastIdStillNamesThePair) {
    PXAPI_HSM_Close();
    ASSERT_EQ(PXAPI_HSM_Open(), 0);
    ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
    // Closing forgets the remembered handles, so the null name below goes through the search by
    // g_lastKeyId. Before the reopening the same call would have used b.
    EXPECT_EQ(g_hGenPriKey, 0u);
    const Outcome s = Sign(nullptr);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.calls.at(2), "C_FindObjectsInit");     // after the session check
    EXPECT_EQ(fake.last("C_SignInit").object, a.pri);  // g_lastKeyId names pair a
    EXPECT_EQ(Verify(nullptr, s.signature).rc, 0);
}

}  // namespace
}  // namespace token_test
