// Key pair generation and key usage, on the fake module.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>

#include "support/alloc_count.h"
#include "support/generate_pair.h"
#include "token/fake_session.h"
#include "token/keygen.h"

namespace token_test {
namespace {

using Pair = support::GeneratedPair;
using support::Generate;

// The labels record the state of a pair. Generation gives both halves the "generated" labels, and
// PXAPI_HSM_SetKeyUse renames them to the "object" labels. The next generation removes what still
// has a generated label, so the rename is what protects a pair from deletion.
const std::string kGenPri = "generated private key", kGenPub = "generated public key";
const std::string kPri = "private key object", kPub = "public key object";

Bytes Sha1(const Bytes &b) {
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(b.data(), b.size(), d.data());
    return d;
}

class KeyGen : public FakeSession {
protected:
    std::vector<CK_OBJECT_HANDLE> Labelled(const std::string &label) const {
        return fake.find({text_attr(CKA_LABEL, label)});
    }
    // A missing attribute reads as false, just like one set to zero, so a false result does not
    // show that the attribute exists.
    bool Flag(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE t) const {
        auto v = fake.attribute(h, t);
        return v && v->size() == 1 && (*v)[0] == 1;
    }
};

// The designed generation templates.
std::vector<Attr> DesignedPublic(CK_ULONG bits, bool s) {
    // The attributes are listed in the order in which they must be sent. A signing pair gets
    // VERIFY on the public half, and a key management pair gets WRAP and ENCRYPT. The identifier
    // 1, 1, 1 is temporary, since the real one is a digest of the public key and cannot be known
    // before the module has made it. The exponent bytes 1, 0, 1 are 65537.
    return {ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY),
            ulong_attr(CKA_KEY_TYPE, CKK_RSA),
            bool_attr(CKA_TOKEN, true),
            text_attr(CKA_LABEL, kGenPub),
            bytes_attr(CKA_ID, {1, 1, 1}),
            bool_attr(CKA_WRAP, !s),
            bool_attr(CKA_ENCRYPT, !s),
            ulong_attr(CKA_MODULUS_BITS, bits),
            bool_attr(CKA_PRIVATE, false),
            bool_attr(CKA_VERIFY, s),
            bytes_attr(CKA_PUBLIC_EXPONENT, {1, 0, 1})};
}
// The private half mirrors the public one, with SIGN for a signing pair and DECRYPT with UNWRAP
// otherwise. Both kinds are sensitive and not extractable, so the module does not give out the key
// value.
std::vector<Attr> DesignedPrivate(bool s) {
    return {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY),
            ulong_attr(CKA_KEY_TYPE, CKK_RSA),
            bool_attr(CKA_TOKEN, true),
            text_attr(CKA_LABEL, kGenPri),
            bytes_attr(CKA_ID, {1, 1, 1}),
            bool_attr(CKA_SENSITIVE, true),
            bool_attr(CKA_DECRYPT, !s),
            bool_attr(CKA_SIGN, s),
            bool_attr(CKA_UNWRAP, !s),
            bool_attr(CKA_PRIVATE, true),
            bool_attr(CKA_EXTRACTABLE, false)};
}

bool IsUsage(CK_ATTRIBUTE_TYPE t) {
    return t == CKA_ENCRYPT || t == CKA_DECRYPT || t == CKA_SIGN || t == CKA_VERIFY || t == CKA_WRAP || t == CKA_UNWRAP;
}
// Drops a usage only if it is a single zero byte. Other attributes set FALSE stay, such as
// CKA_PRIVATE on the public half and CKA_EXTRACTABLE on the private half. Each signing template
// goes from 11 attributes to 9, and each key management template from 11 to 10.
std::vector<Attr> WithoutFalseUsages(const std::vector<Attr> &attrs) {
    std::vector<Attr> out;
    for (const auto &a : attrs)
        if (!IsUsage(a.type) || a.value != Bytes{0}) out.push_back(a);
    return out;
}

// The comparison goes by position, so a changed order fails too. The size check returns early,
// which keeps the loop from reading past a shorter template.
void ExpectTemplate(const std::vector<Attr> &got, const std::vector<Attr> &expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].value, expected[i].value) << i;
    }
}

TEST_F(KeyGen, SigningPairTemplatesAreExact) {
    for (int sign : {1, 0}) {
        SCOPED_TRACE(sign);
        // Without this the log would still hold the call of the previous round, and the count of
        // one would fail.
        fake.clear_log();
        ASSERT_EQ(Generate(1024, sign).rc, 0);
        ASSERT_EQ(fake.calls_of("C_GenerateKeyPair").size(), 1u);
        const auto gen = fake.last("C_GenerateKeyPair");
        EXPECT_EQ(gen.mechanism, static_cast<CK_MECHANISM_TYPE>(CKM_RSA_PKCS_KEY_PAIR_GEN));
        EXPECT_FALSE(gen.mechanism_has_param);
        ExpectTemplate(gen.tmpl, DesignedPublic(1024, sign != 0));
        ExpectTemplate(gen.tmpl2, DesignedPrivate(sign != 0));
    }
}

// A token whose keys tie usages together, as a TPM's do: a template with a
// usage set FALSE is refused with g_refusal, after leaving a half-made key
// behind; an accepted pair gets every usage TRUE.
FakeToken *g_tied = nullptr;
// PKCS #11 functions are plain C pointers with no room for context, so the replacement reaches its
// token and settings through globals. This table is a copy of the fake's with one entry replaced,
// and it has to outlive every call made through p_CKFunctionList.
CK_FUNCTION_LIST g_tiedList;
CK_RV g_refusal = CKR_GENERAL_ERROR;
// Refuses even a template with no usage set FALSE, which is how a second refusal is produced.
// TearDown sets it back so that later tests start from the normal behaviour.
bool g_refuseAlways = false;
CK_RV TiedGenerate(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pt, CK_ULONG pn, CK_ATTRIBUTE_PTR qt,
                   CK_ULONG qn, CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR pri) {
    // The value is read as a CK_BBOOL only after IsUsage has accepted the type, because other
    // attributes hold numbers or text of other sizes.
    bool falseUsage = g_refuseAlways;
    for (CK_ULONG i = 0; i < pn; ++i)
        falseUsage |= IsUsage(pt[i].type) && *static_cast<CK_BBOOL *>(pt[i].pValue) == CK_FALSE;
    for (CK_ULONG i = 0; i < qn; ++i)
        falseUsage |= IsUsage(qt[i].type) && *static_cast<CK_BBOOL *>(qt[i].pValue) == CK_FALSE;
    // The refusal goes through the fake as an injected result, so that the call is logged.
    if (falseUsage) g_tied->arm_fault("C_GenerateKeyPair", 1, g_refusal);
    // The call goes to the fake's own table. Through p_CKFunctionList it would come back to this
    // function and never end.
    const CK_RV rv = g_tied->functions()->C_GenerateKeyPair(s, m, pt, pn, qt, qn, pub, pri);
    // The half-made key is added after the refused call, with the generated label that the
    // clean-up searches for.
    if (falseUsage)
        g_tied->add_object({ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), bool_attr(CKA_TOKEN, true),
                            text_attr(CKA_LABEL, kGenPri), bool_attr(CKA_PRIVATE, true)});
    if (rv != CKR_OK) return rv;
    // The handles are valid only after success. Both halves get the signing and the encryption
    // flags, so a search by either usage finds them.
    for (CK_OBJECT_HANDLE h : {*pub, *pri})
        for (CK_ATTRIBUTE_TYPE t : {CKA_SIGN, CKA_VERIFY, CKA_ENCRYPT, CKA_DECRYPT}) g_tied->set_attribute(h, t, {1});
    return rv;
}

class TiedKeyGen : public KeyGen {
protected:
    void SetUp() override {
        // The base class goes first because the steps below build on its prepared fake and replace
        // the function table.
        KeyGen::SetUp();
        g_tied = &fake;
        g_tiedList = *fake.functions();
        g_tiedList.C_GenerateKeyPair = TiedGenerate;
        p_CKFunctionList = &g_tiedList;
    }
    void TearDown() override {
        // The plain table is put back before the base class cleans up, so nothing in that clean-up
        // runs through the replacement.
        p_CKFunctionList = fake.functions();
        g_refuseAlways = false;
        KeyGen::TearDown();
    }
};

// The refused designed templates once more without their FALSE usages, with a
// trace line; nothing of the refused attempt stays, and the pair then works
// through every lookup.
TEST_F(TiedKeyGen, RefusedUsagesAreTriedOnceMoreWithoutTheFalseOnes) {
    // These four results are answered with a second attempt. Each is tried with a signing and a
    // key management pair, which makes eight rounds.
    for (CK_RV rv :
         {CKR_TEMPLATE_INCONSISTENT, CKR_ATTRIBUTE_VALUE_INVALID, CKR_ATTRIBUTE_TYPE_INVALID, CKR_GENERAL_ERROR}) {
        for (int sign : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "rv " << rv << " sign " << sign);
            // Each round starts from an empty token, because the object counts below are exact.
            for (CK_OBJECT_HANDLE h : fake.find({})) fake.destroy(h);
            g_refusal = rv;
            fake.clear_log();
            testing::internal::CaptureStderr();
            const Pair p = Generate(1024, sign);
            // The trace shows the result in hexadecimal and then in decimal, so
            // CKR_TEMPLATE_INCONSISTENT reads as d1:209.
            char fail[64];
            std::snprintf(fail, sizeof fail, "C_GenerateKeyPair fail(%lx:%d)\n", static_cast<unsigned long>(rv),
                          static_cast<int>(rv));
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      std::string(fail) + "C_GenerateKeyPair again without the usages set FALSE\n");
            ASSERT_EQ(p.rc, 0);
            const auto gens = fake.calls_of("C_GenerateKeyPair");
            ASSERT_EQ(gens.size(), 2u);
            ExpectTemplate(gens[0].tmpl, DesignedPublic(1024, sign != 0));
            ExpectTemplate(gens[0].tmpl2, DesignedPrivate(sign != 0));
            ExpectTemplate(gens[1].tmpl, WithoutFalseUsages(DesignedPublic(1024, sign != 0)));
            ExpectTemplate(gens[1].tmpl2, WithoutFalseUsages(DesignedPrivate(sign != 0)));
            // Only the new pair is on the token.
            EXPECT_EQ(fake.object_count(), 2u);
            // Both halves carry the final identifier, which shows that the steps after generation
            // also ran for the second attempt.
            EXPECT_EQ(fake.find({bytes_attr(CKA_ID, p.keyId)}).size(), 2u);

            // With tied usages the flags no longer tell the two kinds of pair apart, so finding
            // and renaming the right objects depends on the identifier and the object class.
            ASSERT_EQ(PXAPI_HSM_SetKeyUse(p.keyId.data(), sign), 0);
            EXPECT_EQ(Labelled(kPri).size(), 1u);
            EXPECT_EQ(Labelled(kPub).size(), 1u);
            EXPECT_EQ(PXAPI_HSM_DeleteHSMInfoFromSKID(p.keyId.data(), 20, HSM_OBJ_ALL), 0);
            EXPECT_EQ(fake.object_count(), 0u);
        }
    }
}

// A second attempt is made only for a refusal that concerns the template, so a device error ends
// after one. A second refusal is final: there is no third attempt, its code becomes the result,
// and the last identifier is left zeroed.
TEST_F(TiedKeyGen, OtherRefusalsAndASecondRefusalEndTheGeneration) {
    struct Case {
        const char *label;
        CK_RV rv;
        bool always;
        size_t attempts;
    } cases[] = {{"device error", CKR_DEVICE_ERROR, false, 1},
                 {"refused twice", CKR_GENERAL_ERROR, true, 2},
                 {"template refused twice", CKR_TEMPLATE_INCONSISTENT, true, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        for (CK_OBJECT_HANDLE h : fake.find({})) fake.destroy(h);
        g_refusal = c.rv;
        g_refuseAlways = c.always;
        fake.clear_log();
        testing::internal::CaptureStderr();
        const Pair p = Generate(1024, 1);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.rc, static_cast<int>(c.rv));
        EXPECT_EQ(fake.calls_of("C_GenerateKeyPair").size(), c.attempts);
        // The trace line about trying again must appear exactly when there was a second call.
        EXPECT_EQ(trace.find("again") != std::string::npos, c.attempts == 2) << trace;
        EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Bytes(20, 0));
        // The leftover of the first attempt went before the second; a lone
        // first attempt leaves its leftover to the next generation's clean-up.
        EXPECT_EQ(Labelled(kGenPri).size(), 1u);
    }
}

TEST_F(KeyGen, SigningPairGivesDerKeyAndItsDigestAsId) {
    ASSERT_EQ(Calls().size(), 0u);
    const Pair p = Generate(2048, 7);  // any non-zero flag is a signing pair
    ASSERT_EQ(p.rc, 0);
    const auto gen = fake.last("C_GenerateKeyPair");
    ASSERT_EQ(gen.handles.size(), 2u);
    const CK_OBJECT_HANDLE pub = gen.handles[0], pri = gen.handles[1];
    // The first six calls are the clean-up, one search for each generated label, and they find
    // nothing here. After the generation the modulus is read in two calls, length and then value,
    // and the identifier is written to both halves.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                                                 "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                                                 "C_GenerateKeyPair", "C_GetAttributeValue", "C_GetAttributeValue",
                                                 "C_SetAttributeValue", "C_SetAttributeValue"}));
    // The searches of the clean-up ask for the generated labels alone.
    const auto finds = fake.calls_of("C_FindObjectsInit");
    ASSERT_EQ(finds[0].tmpl.size(), 1u);
    EXPECT_EQ(finds[0].tmpl[0].value, Bytes(kGenPri.begin(), kGenPri.end()));
    EXPECT_EQ(finds[1].tmpl[0].value, Bytes(kGenPub.begin(), kGenPub.end()));

    const Bytes modulus = *fake.attribute(pub, CKA_MODULUS);
    ASSERT_EQ(modulus.size(), 256u);
    // With the top bit set, DER needs a leading zero byte to keep the number positive. The header
    // bytes below count on that byte.
    ASSERT_GE(modulus[0], 0x80);
    // The lengths follow from the 256-byte modulus. With its zero byte the integer has 257 octets,
    // 0x0101. Its four header bytes and the five of the exponent bring the sequence to 266,
    // 0x010A.
    Bytes der = {0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00};
    der.insert(der.end(), modulus.begin(), modulus.end());
    der.insert(der.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
    EXPECT_EQ(p.publicKey, der);
    // The identifier is the SHA-1 of the whole encoded key, headers and exponent included, not of
    // the modulus alone.
    EXPECT_EQ(p.keyId, Sha1(der));
    EXPECT_EQ(fake.attribute(pub, CKA_ID), p.keyId);
    EXPECT_EQ(fake.attribute(pri, CKA_ID), p.keyId);
    EXPECT_EQ(fake.attribute(pub, CKA_LABEL), Bytes(kGenPub.begin(), kGenPub.end()));
    EXPECT_EQ(fake.attribute(pri, CKA_LABEL), Bytes(kGenPri.begin(), kGenPri.end()));
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), p.keyId);
    EXPECT_EQ(g_hGenPriKey, pri);
    EXPECT_EQ(g_hGenPubKey, pub);
}

TEST_F(KeyGen, KeyManagementPairLeavesTheSigningGlobalsAlone) {
    // The globals get recognisable values first, so any write by a key management generation
    // shows. They belong to the signing pair, which signing falls back to when no name is given.
    const Bytes last = IdBytes(0x40);
    std::memcpy(g_lastKeyId, last.data(), 20);
    g_hGenPriKey = 1234;
    g_hGenPubKey = 5678;
    const Pair p = Generate(1024, 0);
    ASSERT_EQ(p.rc, 0);
    const auto gen = fake.last("C_GenerateKeyPair");
    const CK_OBJECT_HANDLE pub = gen.handles[0], pri = gen.handles[1];
    EXPECT_TRUE(Flag(pri, CKA_DECRYPT));
    EXPECT_TRUE(Flag(pri, CKA_UNWRAP));
    EXPECT_FALSE(Flag(pri, CKA_SIGN));
    EXPECT_TRUE(Flag(pub, CKA_ENCRYPT));
    EXPECT_TRUE(Flag(pub, CKA_WRAP));
    EXPECT_FALSE(Flag(pub, CKA_VERIFY));
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), last);
    EXPECT_EQ(g_hGenPriKey, 1234u);
    EXPECT_EQ(g_hGenPubKey, 5678u);
    // Found again with the same usage, not with the other.
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(p.keyId.data(), 1), static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(p.keyId.data(), 0x100), 0);  // only the low octet counts
    EXPECT_EQ(fake.attribute(pri, CKA_LABEL), Bytes(kPri.begin(), kPri.end()));
    EXPECT_EQ(fake.attribute(pub, CKA_LABEL), Bytes(kPub.begin(), kPub.end()));
}

TEST_F(KeyGen, UnusedPairIsReplacedAndPairInUseKept) {
    const Pair first = Generate(1024, 1);
    ASSERT_EQ(first.rc, 0);
    const Pair second = Generate(1024, 1);
    ASSERT_EQ(second.rc, 0);
    // The identifiers must differ, or the check that the first one is gone from the token would
    // say nothing.
    ASSERT_NE(first.keyId, second.keyId);
    EXPECT_EQ(Labelled(kGenPri).size(), 1u);
    EXPECT_EQ(Labelled(kGenPub).size(), 1u);
    EXPECT_TRUE(fake.find({bytes_attr(CKA_ID, first.keyId)}).empty());
    EXPECT_EQ(fake.object_count(), 2u);

    // The rename takes the second pair out of reach of the clean-up. The third generation
    // therefore adds to it, and two pairs make four objects.
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(second.keyId.data(), 1), 0);
    EXPECT_EQ(Labelled(kPri).size(), 1u);
    EXPECT_EQ(Labelled(kPub).size(), 1u);
    const Pair third = Generate(1024, 1);
    ASSERT_EQ(third.rc, 0);
    EXPECT_EQ(fake.find({bytes_attr(CKA_ID, second.keyId)}).size(), 2u);
    EXPECT_EQ(fake.object_count(), 4u);
}

// A failed search must leave the labels as they are. If a pair were renamed by mistake, the next
// generation would no longer remove it.
TEST_F(KeyGen, SetKeyUseThatFindsNoKeyChangesNoLabel) {
    const Pair p = Generate(1024, 1);
    ASSERT_EQ(p.rc, 0);
    const Bytes other = IdBytes(3);
    struct Case {
        const char *label;
        const unsigned char *id;
        int sign;
    } cases[] = {{"unknown id", other.data(), 1}, {"wrong usage", p.keyId.data(), 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clear_log();
        EXPECT_NE(PXAPI_HSM_SetKeyUse(c.id, c.sign), 0);
        EXPECT_EQ(Labelled(kGenPri).size(), 1u);
        EXPECT_EQ(Labelled(kGenPub).size(), 1u);
        EXPECT_TRUE(Labelled(kPri).empty());
        // The handle of an empty search reaches the module as CK_INVALID_HANDLE.
        EXPECT_EQ(fake.last("C_SetAttributeValue").object, CK_INVALID_HANDLE);
    }
    EXPECT_EQ(PXAPI_HSM_SetKeyUse(nullptr, 1), -1);
}

TEST_F(KeyGen, RefusedGenerationReleasesBothRecordsAndZeroesTheLastId) {
    const Pair good = Generate(1024, 1);
    ASSERT_EQ(good.rc, 0);
    const CK_OBJECT_HANDLE pri = g_hGenPriKey, pub = g_hGenPubKey;
    // Counted after the good pair exists, so the comparison below covers the refused call alone.
    const long before = alloc_count::Outstanding();
    testing::internal::CaptureStderr();
    // The refused size is not a template refusal, so it is traced once and not tried again. The
    // last identifier is zeroed, while the two handle globals keep their values.
    const Pair bad = Generate(100, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "C_GenerateKeyPair fail(62:98)\n");
    EXPECT_EQ(bad.rc, static_cast<int>(CKR_KEY_SIZE_RANGE));
    EXPECT_EQ(alloc_count::Outstanding(), before);
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Bytes(20, 0));
    EXPECT_EQ(g_hGenPriKey, pri);
    EXPECT_EQ(g_hGenPubKey, pub);
    // The refused call still removed the unused pair of the first.
    EXPECT_TRUE(Labelled(kGenPri).empty());
}

TEST_F(KeyGen, NothingWithoutSession) {
    PXAPI_HSM_Close();
    fake.clear_log();
    // The address 1 is a marker and must not be read or released. Without a session the function
    // has to return before it touches either record.
    PX_BIN id = {5, reinterpret_cast<unsigned char *>(0x1)}, pub = {5, reinterpret_cast<unsigned char *>(0x1)};
    EXPECT_EQ(PXAPI_HSM_GenKeyPair(2048, 1, &id, &pub), -1);
    EXPECT_EQ(id.length, 5);
    EXPECT_EQ(id.data, reinterpret_cast<unsigned char *>(0x1));
    const Bytes some = IdBytes(1);
    EXPECT_EQ(PXAPI_HSM_SetKeyUse(some.data(), 1), -1);
    EXPECT_TRUE(Calls().empty());
}

// A module whose public key reports a modulus of a chosen length, to reach the
// edge of the 1024-octet area.
FakeToken *g_fake = nullptr;
CK_FUNCTION_LIST g_wrapped;
// The modulus that the next generated public key will report. The test sets it before each call to
// choose both its length and its first byte.
Bytes g_modulus;
// The modulus is replaced only after success, when the public handle is valid, and before the
// caller reads it back.
CK_RV LongModulusGenerate(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pt, CK_ULONG pn,
                          CK_ATTRIBUTE_PTR qt, CK_ULONG qn, CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR pri) {
    const CK_RV rv = g_fake->functions()->C_GenerateKeyPair(s, m, pt, pn, qt, qn, pub, pri);
    if (rv == CKR_OK) g_fake->set_attribute(*pub, CKA_MODULUS, g_modulus);
    return rv;
}

// The encoded key may take at most 1024 octets. A 1010-octet modulus starting with 0xC5 gets a
// zero byte, then 4 octets of integer header, 5 of exponent and 4 of sequence header: 1011 + 4 + 5
// + 4 = 1024, which fits. One octet more makes 1025 and is refused, unless the first byte is below
// 0x80 and needs no zero byte, as with 1011 and 0x45.
TEST_F(KeyGen, PublicKeyMustFitItsArea) {
    g_fake = &fake;
    g_wrapped = *fake.functions();
    g_wrapped.C_GenerateKeyPair = LongModulusGenerate;
    p_CKFunctionList = &g_wrapped;
    struct Case {
        size_t length;
        unsigned char first;
        int rc;
        int derLength;
    } cases[] = {
        {1010, 0xC5, 0, 1024},                                              // 00 prefix: exactly the area
        {1011, 0xC5, -1, 0},   {1011, 0x45, 0, 1024},                       // no prefix needed
        {1012, 0x45, -1, 0},   {1024, 0x45, -1, 0},   {1100, 0x45, -1, 0},  // longer than the area: not even fetched
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        g_modulus.assign(c.length, 0x11);
        g_modulus[0] = c.first;
        // A filler other than zero, so the zeroed identifier after a refusal is known to come from
        // this call.
        std::memset(g_lastKeyId, 0x77, 20);
        const long before = alloc_count::Outstanding();
        const Pair p = Generate(1024, 1);
        EXPECT_EQ(p.rc, c.rc);
        EXPECT_EQ(static_cast<int>(p.publicKey.size()), c.derLength);
        EXPECT_EQ(alloc_count::Outstanding(), before);
        if (c.rc == 0) {
            // The exponent is written last, so at exactly 1024 octets it is the part that would be
            // cut first.
            EXPECT_EQ(Bytes(p.publicKey.end() - 5, p.publicKey.end()), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
            EXPECT_EQ(p.keyId, Sha1(p.publicKey));
        } else {
            EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Bytes(20, 0));
        }
    }
    // The replacement table is used by this test alone, so the pointer goes back to the fake's
    // table before the fixture cleans up.
    p_CKFunctionList = fake.functions();
}

}  // namespace
}  // namespace token_test
