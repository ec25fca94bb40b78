// Key pairs, signatures and verification on a real token (SoftHSM2), with
// pkcs11-tool and libcrypto as witnesses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/state.h"
#include "reviv.h"
#include "support/generate_pair.h"
#include "support/hex.h"
#include "support/px_bin.h"
#include "support/softhsm_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Pair = support::GeneratedPair;
using support::Generate;
using support::Of;
using support::ToHex;

// DigestInfo of SHA-1 over the given digest.
Bytes DigestInfo(const Bytes &digest) {
    // The fixed header ends in the length byte 0x14, so the digest must be 20 bytes long. 15 + 20
    // gives the 35 bytes handed to the token for signing.
    Bytes d = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    d.insert(d.end(), digest.begin(), digest.end());
    return d;
}

Bytes Sha1(const Bytes &b) {
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(b.data(), b.size(), d.data());
    return d;
}

// libcrypto's verdict on an RSA PKCS#1 v1.5 SHA-1 signature, with the DER RSAPublicKey.
bool LibcryptoVerifies(const Bytes &rsaPublicKey, const Bytes &digest, const Bytes &signature) {
    const unsigned char *p = rsaPublicKey.data();
    // d2i_PublicKey moves the pointer it is given, hence the separate p. The key it returns
    // belongs to this function, which frees it below.
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(rsaPublicKey.size()));
    if (key == nullptr) return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    // With the signature digest set to SHA-1, libcrypto builds the DigestInfo itself, so this
    // takes the bare digest while the token is given the full DigestInfo. EVP_PKEY_verify answers
    // 1 for a match and 0 or a negative value otherwise, so only a comparison with 1 will do.
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
              EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// One object as pkcs11-tool --list-objects shows it.
struct Listed {
    // kind is the heading up to its semicolon. The other fields stay empty when the tool prints no
    // such line.
    std::string kind, label, id, usage;
};

// Each test talks to the token through the PXAPI calls, while List reads the same token through
// pkcs11-tool, so that what the library stored is judged by another program.
class KeysOnSoftHsm : public softhsm::SoftHsmTest {
protected:
    void SetUp() override {
        SoftHsmTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the module is loaded.
        if (IsSkipped()) return;
        // The order matters: the module is loaded, then a session opened, then the login done on
        // it. A failed assertion leaves SetUp and the test body does not run.
        ASSERT_EQ(PXAPI_HSM_LoadHSM(softhsm::kModule), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login(softhsm::kPin), 0);
    }
    void TearDown() override {
        // This also runs after a skip or a half-finished SetUp, so the results are not checked.
        // The session is closed before the module goes.
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
        SoftHsmTest::TearDown();
    }

    std::vector<Listed> List() {
        auto r = pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"});
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<Listed> out;
        std::istringstream in(r.output);
        std::string line;
        auto field = [](const std::string &l, const char *name) -> const char * {
            // rfind with position 0 is a test for a prefix. For "  ID:   ab12" the key is "  ID:",
            // the search for a non-blank starts at offset 5 and the result is "ab12". It points
            // into the line, so the caller copies it before the next line is read.
            const std::string key = std::string("  ") + name + ":";
            return l.rfind(key, 0) == 0 ? l.c_str() + l.find_first_not_of(' ', key.size()) : nullptr;
        };
        while (std::getline(in, line)) {
            // An unindented line naming a key object starts a new entry, and the indented lines
            // after it fill that entry. "Private Key Object; RSA" gives the kind "Private Key
            // Object". Lines ahead of the first heading are dropped.
            if (line.find("Key Object") != std::string::npos && line[0] != ' ') {
                out.push_back({line.substr(0, line.find(';')), "", "", ""});
            } else if (!out.empty()) {
                if (auto v = field(line, "label")) out.back().label = v;
                if (auto v = field(line, "ID")) out.back().id = v;
                if (auto v = field(line, "Usage")) out.back().usage = v;
            }
        }
        return out;
    }
};

TEST_F(KeysOnSoftHsm, SigningPairFromGenerationToVerifiedSignature) {
    const Pair p = Generate(2048, 1);
    ASSERT_EQ(p.rc, 0);
    // For 2048 bits the modulus takes 256 bytes and a leading zero, 257 in all. With its 4-byte
    // header and the 5-byte exponent that is 266 (0x010A), and the outer 4-byte header makes 270.
    ASSERT_EQ(p.publicKey.size(), 270u);
    EXPECT_EQ(Bytes(p.publicKey.begin(), p.publicKey.begin() + 9),
              (Bytes{0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00}));
    EXPECT_EQ(Bytes(p.publicKey.end() - 5, p.publicKey.end()), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
    ASSERT_EQ(p.keyId.size(), 20u);
    // The identifier is the SHA-1 of the whole DER key, not of the modulus alone. The same 20
    // bytes are left in g_lastKeyId.
    EXPECT_EQ(p.keyId, Sha1(p.publicKey));
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), p.keyId);
    EXPECT_NE(g_hGenPriKey, 0u);
    EXPECT_NE(g_hGenPubKey, 0u);

    std::vector<Listed> objects = List();
    ASSERT_EQ(objects.size(), 2u);
    for (const auto &o : objects) {
        EXPECT_EQ(o.id, ToHex(p.keyId));
        // These labels hold until PXAPI_HSM_SetKeyUse is called. The second listing below expects
        // different ones under the same identifier.
        EXPECT_EQ(o.label, o.kind == "Private Key Object" ? "generated private key" : "generated public key");
        EXPECT_EQ(o.usage, o.kind == "Private Key Object" ? "sign" : "verify");
    }

    // A signature over a DigestInfo, checked by libcrypto with the returned key.
    const Bytes digest = Sha1(Bytes{'h', 'e', 'l', 'l', 'o'});
    Bytes data = DigestInfo(digest);
    // d only points into data, so data must live as long as d is in use. sig starts empty and is
    // filled by the call, then released with PXAPI_BIN_Reset once its bytes are copied.
    PX_BIN d = {static_cast<int>(data.size()), data.data()}, sig = {0, nullptr};
    ASSERT_EQ(PXAPI_HSM_ComputeSign(nullptr, &d, &sig), 0);
    const Bytes signature = Of(sig);
    PXAPI_BIN_Reset(&sig);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_TRUE(LibcryptoVerifies(p.publicKey, digest, signature));

    // The null name and the empty name must both lead to the generated key. The cast lets the two
    // list elements agree on one type.
    for (const char *dn : {static_cast<const char *>(nullptr), ""}) {
        Bytes s = signature;
        PX_BIN sb = {static_cast<int>(s.size()), s.data()};
        EXPECT_EQ(PXAPI_HSM_VerifySign(dn, &d, &sb), 0);
        // sb points into s, so flipping one bit here changes what the next call sees. s is a new
        // copy in each round, which keeps signature intact.
        s[100] ^= 0x10;
        const int altered = PXAPI_HSM_VerifySign(dn, &d, &sb);
        EXPECT_TRUE(altered == static_cast<int>(CKR_SIGNATURE_INVALID) ||
                    altered == static_cast<int>(CKR_SIGNATURE_LEN_RANGE))
            << altered;
    }
    // The empty name finds the same key by its identifier.
    ASSERT_EQ(PXAPI_HSM_ComputeSign("", &d, &sig), 0);
    EXPECT_TRUE(LibcryptoVerifies(p.publicKey, digest, Of(sig)));
    PXAPI_BIN_Reset(&sig);

    // Putting the pair into use changes its labels but neither the identifier nor the number of
    // objects.
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(p.keyId.data(), 1), 0);
    objects = List();
    ASSERT_EQ(objects.size(), 2u);
    for (const auto &o : objects) {
        EXPECT_EQ(o.id, ToHex(p.keyId));
        EXPECT_EQ(o.label, o.kind == "Private Key Object" ? "private key object" : "public key object");
    }
}

TEST_F(KeysOnSoftHsm, KeyManagementPairEncryptsAndLeavesTheSigningGlobals) {
    const Pair sign = Generate(1024, 1);
    ASSERT_EQ(sign.rc, 0);
    // The signing pair is put into use before the next generation, because an unused pair can be
    // replaced, as the test after this one shows.
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(sign.keyId.data(), 1), 0);
    const CK_OBJECT_HANDLE pri = g_hGenPriKey, pub = g_hGenPubKey;
    const Pair km = Generate(2048, 0);
    ASSERT_EQ(km.rc, 0);
    EXPECT_EQ(km.keyId, Sha1(km.publicKey));
    // The globals describe the last signing pair. A key-management generation (second argument 0)
    // has to leave the identifier and both handles as they were.
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), sign.keyId);
    EXPECT_EQ(g_hGenPriKey, pri);
    EXPECT_EQ(g_hGenPubKey, pub);
    int seen = 0;
    for (const auto &o : List()) {
        // The signing pair is listed too, so it is skipped by identifier. seen proves that both
        // halves turned up; without it an empty listing would pass.
        if (o.id != ToHex(km.keyId)) continue;
        ++seen;
        EXPECT_EQ(o.usage, o.kind == "Private Key Object" ? "decrypt, unwrap" : "encrypt, wrap");
    }
    EXPECT_EQ(seen, 2);
    ASSERT_EQ(PXAPI_HSM_SetKeyUse(km.keyId.data(), 0), 0);
}

TEST_F(KeysOnSoftHsm, SecondGenerationReplacesTheUnusedPair) {
    const Pair first = Generate(1024, 1);
    ASSERT_EQ(first.rc, 0);
    // The first pair was never given to PXAPI_HSM_SetKeyUse, so two objects remain and not four,
    // both with the second identifier.
    const Pair second = Generate(1024, 1);
    ASSERT_EQ(second.rc, 0);
    const auto objects = List();
    ASSERT_EQ(objects.size(), 2u);
    for (const auto &o : objects) EXPECT_EQ(o.id, ToHex(second.keyId));
}

TEST_F(KeysOnSoftHsm, RefusedGenerationReleasesTheRecordsAndZeroesTheLastId) {
    // A successful generation comes first, so that there is an identifier and a handle for the
    // failing one to clear or keep.
    ASSERT_EQ(Generate(1024, 1).rc, 0);
    const CK_OBJECT_HANDLE pri = g_hGenPriKey;
    testing::internal::CaptureStderr();
    // Only this call runs while stderr is captured, so the trace must begin with its message.
    const Pair bad = Generate(100, 1);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_GT(bad.rc, 0);
    EXPECT_EQ(trace.rfind("C_GenerateKeyPair fail(", 0), 0u) << trace;
    // After the refusal the identifier is twenty zero bytes, yet the private key handle is still
    // that of the earlier pair. A handle that is not zero therefore does not show that the last
    // generation worked.
    EXPECT_EQ(Bytes(g_lastKeyId, g_lastKeyId + 20), Bytes(20, 0));
    EXPECT_EQ(g_hGenPriKey, pri);
    // With no identifier left to search by, the empty name refuses.
    Bytes data(35, 1);
    PX_BIN d = {35, data.data()}, sig = {0, nullptr};
    EXPECT_EQ(PXAPI_HSM_ComputeSign("", &d, &sig), -1);
    PXAPI_BIN_Reset(&sig);
}

}  // namespace
