// The codec context's reference count, work buffers and runtime operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cert/asn_codec.h"
#include "cert_builder.h"
#include "support/cert_state.h"

using namespace certtest;
using support::FromHex;

// The first Begin builds the definitions, the second only raises the count, and they go when the
// last slot ends. The unchanged tree pointer shows that neither the second Begin nor the first End
// rebuilt them.
TEST(AsnSession, TwoSlotsInitialiseOnceTerminateOnce) {
    unsigned char *a = nullptr, *b = nullptr;
    ASSERT_EQ(ASN_Session_Begin(&a), 0);
    asn1_node tree = g_asnContext.definitions;
    ASSERT_NE(tree, nullptr);
    // A new work buffer must arrive zeroed over its whole length.
    for (int i = 0; i < ASN_WORK_BUFFER_SIZE; i++) ASSERT_EQ(a[i], 0);
    ASSERT_EQ(ASN_Session_Begin(&b), 0);
    EXPECT_EQ(certstate::OpenSessions(), 2);
    EXPECT_EQ(g_asnContext.definitions, tree);
    EXPECT_EQ(ASN_Session_End(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(certstate::OpenSessions(), 1);
    EXPECT_EQ(g_asnContext.definitions, tree);
    EXPECT_EQ(ASN_Session_End(&b), 0);
    EXPECT_EQ(certstate::OpenSessions(), 0);
    EXPECT_EQ(g_asnContext.definitions, nullptr);
}

// Begin wants an empty slot. One that already holds a buffer is refused with 28002, and neither
// the pointer nor the count moves, so the buffer is not lost. End on an empty slot succeeds
// without taking away a reference that another slot holds.
TEST(AsnSession, BusySlotAndEmptyEnd) {
    unsigned char *a = nullptr;
    ASSERT_EQ(ASN_Session_Begin(&a), 0);
    unsigned char *held = a;
    EXPECT_EQ(ASN_Session_Begin(&a), 28002);
    EXPECT_EQ(a, held);
    EXPECT_EQ(certstate::OpenSessions(), 1);
    unsigned char *none = nullptr;
    EXPECT_EQ(ASN_Session_End(&none), 0);
    EXPECT_EQ(certstate::OpenSessions(), 1);
    ASN_Session_End(&a);
    EXPECT_EQ(certstate::OpenSessions(), 0);
}

// Once the count has dropped to 0 the next Begin starts from nothing, so the rules and both sets
// of flags must be put in place again along with the definitions.
TEST(AsnSession, ReinitialisesWithItsSettings) {
    unsigned char *a = nullptr;
    ASSERT_EQ(ASN_Session_Begin(&a), 0);
    ASN_Session_End(&a);
    ASSERT_EQ(g_asnContext.definitions, nullptr);
    ASSERT_EQ(ASN_Session_Begin(&a), 0);
    EXPECT_NE(g_asnContext.definitions, nullptr);
    EXPECT_EQ(g_asnContext.encodingRules, ASN_RULES_DER);
    EXPECT_EQ(g_asnContext.flags, 2560u);
    EXPECT_EQ(g_asnContext.decodeFlags, unsigned(ASN1_DECODE_FLAG_STRICT_DER | ASN1_DECODE_FLAG_ALLOW_INCORRECT_TIME));
    // And the context works: a certificate decodes.
    Bytes der = MakeCert(CertSpec{});
    asn1_node cert = nullptr;
    EXPECT_EQ(ASN_Decode("Certificate", der.data(), int(der.size()), &cert), 0);
    ASN_FreeValue(&cert);
    ASN_Session_End(&a);
}

TEST(AsnSession, FailedInitialisationTakesNoReference) {
    // A table that names a type it does not define.
    static const asn1_static_node broken[] = {
        {"M", 536875024, nullptr}, {nullptr, 1073741836, nullptr}, {"A", 2, "Missing"}, {nullptr, 0, nullptr}};
    // The table is global, so it has to be put back below or every later test would fail to
    // initialise. The checks in between are EXPECT and not ASSERT, so a failure cannot return
    // before that happens.
    g_asnControlTable = broken;
    unsigned char *a = nullptr;
    EXPECT_EQ(ASN_Session_Begin(&a), 28003);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(certstate::OpenSessions(), 0);
    g_asnControlTable = pkix_asn1_tab;
    EXPECT_EQ(ASN_Session_Begin(&a), 0);
    ASN_Session_End(&a);
}

// Cut to 40 octets, the certificate's outer length promises far more than is there. The node must
// stay null after the failure, so there is nothing for the caller to free.
TEST(AsnCodec, FailedDecodeLeavesNoValueAndAnErrorText) {
    ASSERT_EQ(ASN_Session_Init(), 0);
    Bytes der = MakeCert(CertSpec{});
    der.resize(40);
    asn1_node cert = nullptr;
    EXPECT_NE(ASN_Decode("Certificate", der.data(), int(der.size()), &cert), 0);
    EXPECT_EQ(cert, nullptr);
    EXPECT_GT(std::string(ASN_LastError()).size(), 0u);
    ASN_Session_Term();
}

TEST(AsnCodec, OidToText) {
    ASSERT_EQ(ASN_Session_Init(), 0);
    // The first number packs two arcs as 40 * first + second, with first at most 2: 4f is 79, so
    // 1.39. In 8837 the two octets join to 8 * 128 + 55 = 1079, and 1079 - 80 = 999 gives 2.999.
    // The arc after 2.25 is wider than 64 bits, so ordinary integers cannot hold it.
    const struct {
        const char *hex, *text;
    } cases[] = {
        {"2a864886f70d010101", "1.2.840.113549.1.1.1"},
        {"551d0f", "2.5.29.15"},
        {"00", "0.0"},
        {"27", "0.39"},
        {"4f", "1.39"},
        {"8837", "2.999"},
        {"6983f09da7ebcfdee0c7a1a7b2c0948cc8f9d776", "2.25.329800735698586629295641978511506172918"},
        {"2a86", nullptr},    // cut inside an arc
        {"2a8001", nullptr},  // padded arc
        {"", nullptr},
    };
    for (const auto &c : cases) {
        Bytes content = FromHex(c.hex);
        char *text = nullptr;
        int length = 0;
        int rc = ASN_OidToText(content.data(), int(content.size()), &text, &length);
        // A null text marks content that must be refused. The output pointer then stays null, so
        // the loop moves on without freeing.
        if (c.text == nullptr) {
            EXPECT_NE(rc, 0) << c.hex;
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0) << c.hex;
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(length, int(std::string(c.text).size() + 1));
        ASN_FreeBuffer(reinterpret_cast<unsigned char *>(text));
    }
    ASN_Session_Term();
}

TEST(AsnCodec, HugeArcInACertificateStillDecodes) {
    // An extension whose identifier has a 128-bit arc, not critical.
    CertSpec spec;
    // The value 0500 is a DER NULL put in raw. What is tested is that an identifier too wide for
    // machine integers does not make the whole certificate undecodable.
    spec.exts = {{"2.25.329800735698586629295641978511506172918", "0500", true}};
    Bytes der = MakeCert(spec);
    ASSERT_EQ(ASN_Session_Init(), 0);
    asn1_node cert = nullptr;
    EXPECT_EQ(ASN_Decode("Certificate", der.data(), int(der.size()), &cert), 0);
    ASN_FreeValue(&cert);
    ASN_Session_Term();
}
