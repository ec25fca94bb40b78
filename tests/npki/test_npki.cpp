// Certificates and keys of disk: NPKI key files under their three schemes,
// PKCS#12 files, the key-to-certificate check, the virtual ID and the
// certificate folders, on the vectors of npki_vectors.h.
#include <gtest/gtest.h>
#include <iconv.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/core/secret_input.h"
#include "npki/npki_cert.h"
#include "npki/npki_context.h"
#include "npki/npki_folder.h"
#include "npki/npki_identity.h"
#include "npki/npki_key.h"
#include "npki/npki_match.h"
#include "npki/npki_password.h"
#include "npki/npki_pkcs12.h"
#include "npki/npki_places.h"
#include "npki_forms.h"
#include "npki_vectors.h"
#include "support/freed_block_watch.h"
#include "support/hex.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using support::ToHex;
using namespace npkitest;

namespace {
// The vectors are costly shared state: one set is built for the whole suite and each test reads it
// through v. A test that needs an altered file must change a copy, or the tests after it would
// read the change. The context is the opposite, a fresh one for each test.
class Npki : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        v = new Vectors;
        MakeVectors(*v);
    }
    // The folder goes before v is deleted, since its path is read from v. The error_code overload
    // keeps a failed removal from throwing out of the teardown.
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(v->dir, ec);
        delete v;
        v = nullptr;
    }
    // A fatal failure here makes gtest skip the test body, so no test runs on a context that did
    // not come up.
    void SetUp() override { ASSERT_TRUE(ctx.ok()) << ctx.error(); }

    // Static because gtest builds a new fixture object for each test, and a plain member would not
    // outlive the first one.
    static Vectors *v;
    NpkiContext ctx;
};
Vectors *Npki::v = nullptr;

// The result is an ordinary vector that is not wiped when freed. It serves comparisons only, and
// must not be used while freed_block_watch is on, as it would leave the secret in a released
// block.
Bytes Copy(const NpkiSecret &s) { return Bytes(s.data(), s.data() + s.size()); }

// The conversion a caller passes for the password's other Korean encoding,
// here by iconv, into wiped bytes.
bool ConvertPassword(std::span<const unsigned char> typed, NpkiPasswordForm to, NpkiSecret &out) {
    // The target form picks the direction: CP949 is made from UTF-8, and any other value asks for
    // UTF-8 made from CP949.
    iconv_t cd = to == NPKI_PASSWORD_CP949 ? iconv_open("CP949", "UTF-8") : iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    NpkiSecret converted;
    // The size is a safe upper bound in both directions: four CP949 bytes get 12 bytes of room and
    // become at most 6 in UTF-8.
    converted.Allocate(typed.size() * 2 + 4);  // 3 UTF-8 bytes for 2 CP949 ones at most
    // iconv takes a pointer to non-const input but only reads through it, so the cast does not
    // change the caller's password.
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(typed.data()));
    size_t inLeft = typed.size();
    char *o = reinterpret_cast<char *>(converted.data());
    size_t outLeft = converted.size();
    // iconv moves both pointers and counts both remainders down, so the length written has to come
    // from outLeft and not from the return value.
    const size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // Input that is not valid in the source encoding ends here. The caller's out is untouched on
    // each failing path, since it is assigned only after the whole conversion succeeded.
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    // Cuts the buffer to what was written: 6 typed bytes allocate 16, and if 4 are written, 12 are
    // left over and 16 - 12 = 4 remain. Without it the unused tail would count as part of the
    // password.
    converted.Shrink(converted.size() - outLeft);
    out = std::move(converted);
    return true;
}

// The members are pointers to members of Vectors, not pointers to data, because the table is
// initialized before SetUpTestSuite has made any Vectors. They are resolved with v->* inside the
// test.
struct KeyCase {
    const char *name;
    Bytes Vectors::*file;
    Bytes Vectors::*pkcs1;
    Bytes Vectors::*certificate;
    // Whether the file carries the random value beside the key. Where it does not, the test
    // requires key.random to be empty.
    bool random;
};

const KeyCase kKeyCases[] = {
    {"seedCBC", &Vectors::seedCbc, &Vectors::signPkcs1, &Vectors::signCert, true},
    {"seedCBCWithSHA1", &Vectors::seedCbcWithSha1, &Vectors::signPkcs1, &Vectors::signCert, true},
    {"seedCBCWithSHA1, kmPri.key", &Vectors::kmSeedCbc, &Vectors::kmPkcs1, &Vectors::kmCert, false},
    {"PBES2 SEED-CBC HMAC-SHA256 (openssl pkcs8)", &Vectors::pbes2Seed, &Vectors::signPkcs1, &Vectors::signCert, false},
    {"PBES2 SEED-CBC HMAC-SHA1", &Vectors::pbes2SeedSha1, &Vectors::signPkcs1, &Vectors::signCert, false},
    {"PBES2 AES-256-CBC HMAC-SHA256", &Vectors::pbes2Aes, &Vectors::signPkcs1, &Vectors::signCert, false},
    {"PBES2 SEED-CBC with the random value", &Vectors::pbes2SeedRandom, &Vectors::signPkcs1, &Vectors::signCert, true},
};

// Each file is opened with the right password and its content compared octet by octet, then the
// key is checked against its certificate. The second step shows that the decrypted PKCS#1 is
// usable as a key and not just equal to the stored bytes.
TEST_F(Npki, EachSchemeDecryptsToTheKeyAndItsRandomValue) {
    for (const KeyCase &c : kKeyCases) {
        SCOPED_TRACE(c.name);
        NpkiPrivateKey key;
        std::string error;
        ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->*c.file, Span(kPassword), key, error), NPKI_OK) << error;
        // Compared as hex so that a failure prints readable text.
        EXPECT_EQ(ToHex(Copy(key.pkcs1)), ToHex(v->*c.pkcs1));
        if (c.random) {
            EXPECT_EQ(ToHex(Copy(key.random)), ToHex(kRandom, sizeof kRandom));
            // The length is given in bits: 20 octets of random value make 160.
            EXPECT_EQ(key.randomBits, 160u);
        } else {
            EXPECT_TRUE(key.random.empty());
        }
        // Starts as false so that a call which returns NPKI_OK without setting the result fails
        // the test.
        bool matches = false;
        ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, v->*c.certificate, matches, error), NPKI_OK) << error;
        EXPECT_TRUE(matches);
    }
}

// The status and the text must be the same for each form, so that a caller can ask for the
// password again without knowing what kind of file it holds. Nothing may be left in the outputs.
TEST_F(Npki, WrongPasswordIsSaidSoForEveryForm) {
    const Bytes Vectors::*files[] = {&Vectors::seedCbc,    &Vectors::seedCbcWithSha1, &Vectors::pbes2Seed,
                                     &Vectors::pbes2Aes,   &Vectors::pbes2SeedRandom, &Vectors::kmSeedCbc,
                                     &Vectors::pfxClassic, &Vectors::pfxModern};
    // The empty password is here to show that it counts as a wrong one and gets no status of its
    // own.
    for (const char *password : {"qwer1235!", "", "qwer1234"}) {
        for (const Bytes Vectors::*file : files) {
            SCOPED_TRACE(std::string(password) + " " + std::to_string(&file - files));
            std::string error;
            NpkiStatus status;
            // PKCS#12 files have their own reader, which gives pairs. The other files go through
            // the key file reader, and both end in the same two checks below.
            if (file == &Vectors::pfxClassic || file == &Vectors::pfxModern) {
                std::vector<NpkiPair> pairs;
                status = NPKI_ReadPkcs12(ctx.get(), v->*file, Span(password), pairs, error);
                EXPECT_TRUE(pairs.empty());
            } else {
                NpkiPrivateKey key;
                status = NPKI_DecryptKeyFile(ctx.get(), v->*file, Span(password), key, error);
                EXPECT_TRUE(key.pkcs1.empty());
            }
            EXPECT_EQ(status, NPKI_WRONG_PASSWORD) << error;
            EXPECT_EQ(error, "wrong password");
        }
    }
}

// Many wrong passwords: now and then one leaves a valid padding, and the
// structure after it must still tell a wrong password, never a damaged file.
TEST_F(Npki, WrongPasswordWithValidPaddingIsStillWrongPassword) {
    // A wrong key leaves random-looking octets in the last block, and about one in 256 of them
    // ends in 0x01, which is a valid padding by itself. With 400 guesses a file can be expected to
    // meet this once or twice, so the structure check behind the padding is reached too.
    for (const Bytes Vectors::*file : {&Vectors::kmSeedCbc, &Vectors::pbes2Seed}) {
        for (int i = 0; i < 400; ++i) {
            const std::string password = "guess" + std::to_string(i);
            NpkiPrivateKey key;
            std::string error;
            const NpkiStatus status = NPKI_DecryptKeyFile(ctx.get(), v->*file, Span(password.c_str()), key, error);
            // Stops at the first guess with another status and prints it, so that the case can be
            // repeated alone.
            ASSERT_EQ(status, NPKI_WRONG_PASSWORD) << password << ": " << error;
        }
    }
}

// The password is right throughout, so the length of the file is the one thing wrong with it. Such
// a file must not be reported as a wrong password, which would send the user back to typing.
TEST_F(Npki, CutOrGrownFilesAreDamaged) {
    for (const Bytes Vectors::*file : {&Vectors::seedCbc, &Vectors::pbes2Aes, &Vectors::pfxClassic}) {
        const Bytes &whole = v->*file;
        Bytes grown = whole;
        // One octet after a complete DER element: the readers must take the whole file and not
        // stop at the end of the first element.
        grown.push_back(0);
        // In order: the last octet missing, 40 octets left, 2 octets left, nothing at all, and the
        // file with the extra octet.
        for (const Bytes &bad : {Bytes(whole.begin(), whole.end() - 1), Bytes(whole.begin(), whole.begin() + 40),
                                 Bytes(whole.begin(), whole.begin() + 2), Bytes(), grown}) {
            SCOPED_TRACE(std::to_string(bad.size()) + " of " + std::to_string(whole.size()));
            std::string error;
            NpkiStatus status;
            if (file == &Vectors::pfxClassic) {
                std::vector<NpkiPair> pairs;
                status = NPKI_ReadPkcs12(ctx.get(), bad, Span(kPassword), pairs, error);
            } else {
                NpkiPrivateKey key;
                status = NPKI_DecryptKeyFile(ctx.get(), bad, Span(kPassword), key, error);
            }
            EXPECT_EQ(status, NPKI_DAMAGED) << error;
            // The condition groups as (empty and not PKCS#12) ? "empty" : "damaged". An empty key
            // file has a message of its own, while an empty PKCS#12 file is reported as damaged
            // like the rest.
            EXPECT_NE(error.find(bad.empty() && file != &Vectors::pfxClassic ? "empty" : "damaged"), std::string::npos)
                << error;
        }
    }
}

// Ciphertext whose length is no whole number of blocks: damaged, not a wrong password.
TEST_F(Npki, CiphertextOfPartBlocksIsDamaged) {
    TestContext t;
    Bytes file = SeedKeyFile(t.ctx, kSeedCbc, v->kmPkcs8, kPassword, 16);
    // The OCTET STRING is last: drop its last octet and mend the lengths.
    X509_SIG *sig = nullptr;
    const unsigned char *p = file.data();
    // d2i_X509_SIG moves p past what it read, which is why it gets p and not file.data() itself.
    sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(file.size()));
    ASSERT_NE(sig, nullptr);
    const X509_ALGOR *alg = nullptr;
    const ASN1_OCTET_STRING *ct = nullptr;
    X509_SIG_get0(sig, &alg, &ct);
    // The get0 pointers lead into sig, so the string is shortened in place. SEED works on blocks
    // of 16 octets, and a whole number of blocks less one octet, such as 1231 for 1232, can no
    // longer be decrypted.
    ASN1_OCTET_STRING_set(const_cast<ASN1_OCTET_STRING *>(ct), ASN1_STRING_get0_data(ct), ASN1_STRING_length(ct) - 1);
    // Encoding sig again writes the outer lengths to fit the shorter string. The DER is therefore
    // well formed, and the part block is the only damage left. Der does not free sig, so that is
    // done here.
    file = Der<X509_SIG>(sig, i2d_X509_SIG);
    X509_SIG_free(sig);
    NpkiPrivateKey key;
    std::string error;
    EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_DAMAGED) << error;
}

// The message has to carry the dotted OID, as that is all that can tell the user which scheme the
// file uses.
TEST_F(Npki, UnknownSchemeIsNamedByItsOid) {
    TestContext t;
    // The first OID lies in the same arc as the SEED schemes, the second in an unrelated one. A
    // reader that looked at the arc alone would take the first for a scheme it knows.
    for (const char *oid : {"1.2.410.200004.1.99", "1.3.6.1.4.1.99999.1"}) {
        const Bytes file = SeedKeyFile(t.ctx, oid, v->kmPkcs8, kPassword, 16);
        NpkiPrivateKey key;
        std::string error;
        EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_UNKNOWN_SCHEME);
        EXPECT_NE(error.find(oid), std::string::npos) << error;
    }
}

// PBES2 around a cipher OpenSSL does not know: the cipher's OID is named.
TEST_F(Npki, UnknownPbes2CipherIsNamedByItsOid) {
    // A copy, because the change below would otherwise reach the shared vector that other tests
    // decrypt.
    Bytes file = v->pbes2Seed;
    const Bytes seedOid = {0x06, 0x08, 0x2a, 0x83, 0x1a, 0x8c, 0x9a, 0x44, 0x01, 0x04};
    auto at = std::search(file.begin(), file.end(), seedOid.begin(), seedOid.end());
    // Must hold before at is written through: on a failed search it is the end iterator.
    ASSERT_NE(at, file.end());
    // The last arc goes from 4 to 99. Both fit in one octet, so no length around the OID changes
    // and the file stays well-formed DER with an unknown cipher.
    at[9] = 0x63;  // 1.2.410.200004.1.99
    NpkiPrivateKey key;
    std::string error;
    EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_UNKNOWN_SCHEME);
    EXPECT_NE(error.find("1.2.410.200004.1.99"), std::string::npos) << error;
}

// A mismatch is an answer and not an error: the call returns NPKI_OK and sets matches to false.
// NPKI_DAMAGED is kept for a certificate that cannot be read.
TEST_F(Npki, KeyOfAnotherCertificateDoesNotMatch) {
    struct {
        Bytes Vectors::*file, Vectors::*certificate;
        bool matches;
    } cases[] = {
        {&Vectors::seedCbc, &Vectors::signCert, true},   {&Vectors::seedCbc, &Vectors::kmCert, false},
        {&Vectors::seedCbc, &Vectors::otherCert, false}, {&Vectors::otherSeedCbc, &Vectors::signCert, false},
        {&Vectors::kmSeedCbc, &Vectors::kmCert, true},   {&Vectors::otherSeedCbc, &Vectors::otherCert, true},
    };
    for (const auto &c : cases) {
        NpkiPrivateKey key;
        std::string error;
        ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->*c.file, Span(kPassword), key, error), NPKI_OK) << error;
        // Starts as the opposite of what is expected, so that a call which does not write the
        // result is caught in the true cases and in the false ones.
        bool matches = !c.matches;
        ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, v->*c.certificate, matches, error), NPKI_OK) << error;
        EXPECT_EQ(matches, c.matches);
    }
    NpkiPrivateKey key;
    std::string error;
    ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->seedCbc, Span(kPassword), key, error), NPKI_OK);
    // Starts as true to show that the failing call below clears it. A caller that looks at matches
    // alone must not take a damaged certificate for a match.
    bool matches = true;
    const Bytes cut(v->signCert.begin(), v->signCert.end() - 10);
    EXPECT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, cut, matches, error), NPKI_DAMAGED);
    EXPECT_FALSE(matches);
}

TEST_F(Npki, Pkcs12GivesEachKeyWithItsCertificateAndRandomValue) {
    struct {
        const char *name;
        Bytes Vectors::*file;
        // Counts keys with their certificates. The CA certificate in the second file has no key
        // and so adds no pair.
        size_t pairs;
    } cases[] = {{"3DES key, RC2-40 certificates", &Vectors::pfxClassic, 1},
                 {"AES keys of both pairs, CA certificate", &Vectors::pfxModern, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NpkiPair> pairs;
        std::string error;
        ASSERT_EQ(NPKI_ReadPkcs12(ctx.get(), v->*c.file, Span(kPassword), pairs, error), NPKI_OK) << error;
        ASSERT_EQ(pairs.size(), c.pairs);
        bool sawSign = false;
        for (const NpkiPair &pair : pairs) {
            // The pairs are told apart by their certificate and not by position, so the test does
            // not depend on the order in which the reader returns them.
            if (pair.certificate == v->signCert) {
                sawSign = true;
                EXPECT_EQ(ToHex(Copy(pair.key.pkcs1)), ToHex(v->signPkcs1));
                EXPECT_EQ(ToHex(Copy(pair.key.random)), ToHex(kRandom, sizeof kRandom));
            } else {
                EXPECT_EQ(ToHex(pair.certificate), ToHex(v->kmCert));
                EXPECT_EQ(ToHex(Copy(pair.key.pkcs1)), ToHex(v->kmPkcs1));
                EXPECT_TRUE(pair.key.random.empty());
            }
        }
        // Without this a result holding only the key-management pair would pass the loop above.
        EXPECT_TRUE(sawSign);
    }
    // The legacy provider stayed in the tool's own context.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
    // SEED-CBC comes from the legacy provider, so a fetch from the default context must fail. The
    // free below accepts the null that this gives.
    EVP_CIPHER *seed = EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr);
    EXPECT_EQ(seed, nullptr);
    EVP_CIPHER_free(seed);
}

// The signing key is packed with a certificate that belongs to another key. The reader must
// compare the two and refuse the file, not pair them because they lie in it together, and it must
// hand out no half-filled list.
TEST_F(Npki, Pkcs12KeyWithoutItsCertificateIsRefused) {
    TestContext t;
    const Bytes pfx = Pfx(t.ctx, {{v->signPkcs8, v->otherCert}}, {}, NID_aes_128_cbc, -1, kPassword);
    std::vector<NpkiPair> pairs;
    std::string error;
    EXPECT_EQ(NPKI_ReadPkcs12(ctx.get(), pfx, Span(kPassword), pairs, error), NPKI_DAMAGED);
    EXPECT_NE(error.find("without its certificate"), std::string::npos) << error;
    EXPECT_TRUE(pairs.empty());
}

// The virtual ID is bound to the number and the random value together, so a change in either one
// gives no match. A certificate without a virtual ID and a number that cannot be one have results
// of their own, apart from the plain mismatch.
TEST_F(Npki, IdentityNumberAgainstTheVirtualId) {
    const Bytes otherRandom(20, 0x11);
    const Bytes random(kRandom, kRandom + sizeof kRandom);
    struct {
        const char *idn;
        const Bytes *random;
        Bytes Vectors::*certificate;
        NpkiIdentity result;
    } cases[] = {
        {kIdn, &random, &Vectors::signCert, NPKI_ID_MATCH},
        {"8001011234568", &random, &Vectors::signCert, NPKI_ID_NO_MATCH},
        {"800101123456", &random, &Vectors::signCert, NPKI_ID_NO_MATCH},
        {kIdn, &otherRandom, &Vectors::signCert, NPKI_ID_NO_MATCH},
        {kIdn, &random, &Vectors::kmCert, NPKI_ID_NO_VIRTUAL_ID},
        {kIdn, &random, &Vectors::otherCert, NPKI_ID_NO_VIRTUAL_ID},
        {"800101\n1234567", &random, &Vectors::signCert, NPKI_ID_ERROR},
        {"", &random, &Vectors::signCert, NPKI_ID_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.idn);
        std::string error;
        // The number with a line break and the empty number must give NPKI_ID_ERROR. They are no
        // candidates for comparison, and NPKI_ID_NO_MATCH would say that a real number had been
        // tested.
        EXPECT_EQ(NPKI_CheckIdentity(ctx.get(), v->*c.certificate, Span(c.idn), *c.random, error), c.result) << error;
        if (c.result == NPKI_ID_NO_VIRTUAL_ID) EXPECT_NE(error.find("no virtual ID"), std::string::npos) << error;
    }
}

// A DER element; longLength writes a short length in the long form DER forbids.
Bytes Tlv(Bytes tag, const Bytes &contents, bool longLength = false) {
    // The tag is a vector and not one octet so that a tag of several octets, such as 0x9f 0x20,
    // can go in as it is.
    Bytes out = std::move(tag);
    // Up to 127 octets the length is the single octet itself: the four letters of "hong" under tag
    // 0x0c become 0c 04 68 6f 6e 67.
    if (contents.size() < 0x80 && !longLength) {
        out.push_back(static_cast<unsigned char>(contents.size()));
    } else {
        // 0x81 announces one length octet, so contents may have at most 255 octets here. With
        // longLength, 32 octets get the header 81 20 where DER demands 20.
        out.insert(out.end(), {0x81, static_cast<unsigned char>(contents.size())});
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Join(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the complete element with its tag and length, ready to be joined into a sequence.
Bytes OidDer(const char *oid) {
    // The 1 admits dotted numbers only, so the text is not looked up as a name.
    ASN1_OBJECT *object = OBJ_txt2obj(oid, 1);
    unsigned char *der = nullptr;
    const int n = i2d_ASN1_OBJECT(object, &der);
    // A negative count from a failed encoding becomes 0, which gives an empty vector in place of a
    // range that runs backwards.
    Bytes out(der, der + std::max(n, 0));
    OPENSSL_free(der);
    ASN1_OBJECT_free(object);
    return out;
}

// signCert with its identification data replaced by data.
Bytes WithIdentifyData(const Bytes &signCert, const Bytes &data) {
    // The signature is not renewed, so it no longer covers the changed content. The tests that use
    // the result expect a match for the DER case all the same, since the identity check looks at
    // the extension and the number.
    X509Ptr cert = ReadCert(signCert);
    // X509_delete_ext hands the removed extension to the caller, who must free it. The old one has
    // to go first, because X509V3_ADD_DEFAULT refuses to add an extension that is already there.
    X509_EXTENSION_free(X509_delete_ext(cert.get(), X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1)));
    GENERAL_NAMES *names = GENERAL_NAMES_new();
    GENERAL_NAME *name = GENERAL_NAME_new();
    ASN1_TYPE *value = ASN1_TYPE_new();
    ASN1_STRING *sequence = ASN1_STRING_new();
    // For a SEQUENCE the ASN1_TYPE holds the whole encoding, header included, and writes it out
    // unchanged. That is how data that is not DER gets into the certificate without OpenSSL
    // putting it right.
    ASN1_STRING_set(sequence, data.data(), static_cast<int>(data.size()));
    // From here ownership moves inward step by step: value takes sequence, name takes value and
    // the OID, and names takes name. Freeing names therefore frees them all, and none of them may
    // be freed by itself.
    ASN1_TYPE_set(value, V_ASN1_SEQUENCE, sequence);
    GENERAL_NAME_set0_othername(name, OBJ_txt2obj("1.2.410.200004.10.1.1", 1), value);
    sk_GENERAL_NAME_push(names, name);
    // The add1 form encodes the names into a new extension and does not keep them, so names is
    // still ours to free.
    X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(names);
    // Drops the encoding kept from the file: the certificate is written anew.
    i2d_re_X509_tbs(cert.get(), nullptr);
    unsigned char *der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    Bytes out(der, der + std::max(n, 0));
    OPENSSL_free(der);
    return out;
}

// The walk over the identification data takes DER alone: a header in another
// form is damage, never a match nor a mismatch.
TEST_F(Npki, IdentificationDataOutsideDerIsDamaged) {
    // The virtual ID of kIdn and kRandom ends the identification data of signCert.
    X509Ptr cert = ReadCert(v->signCert);
    // The decoded names belong to the caller, while type and value below point into them. The
    // octets are therefore copied to original before names is freed.
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASN1_OBJECT *type = nullptr;
    ASN1_TYPE *value = nullptr;
    Bytes original;
    // If the first name is of another kind, original stays empty and the size check below ends the
    // test.
    if (GENERAL_NAME_get0_otherName(sk_GENERAL_NAME_value(names, 0), &type, &value) == 1) {
        const ASN1_STRING *seq = value->value.sequence;
        original.assign(ASN1_STRING_get0_data(seq), ASN1_STRING_get0_data(seq) + ASN1_STRING_length(seq));
    }
    GENERAL_NAMES_free(names);
    // Guards the subtraction below, which would start before the beginning of a shorter vector.
    ASSERT_GT(original.size(), 32u);
    // The virtual ID is a SHA-256 digest, hence 32 octets. It is taken from the real certificate
    // so that the data rebuilt below has to match kIdn and kRandom when its form is right.
    const Bytes virtualId(original.end() - 32, original.end());

    const Bytes realName = Tlv({0x0c}, Bytes{'h', 'o', 'n', 'g'});
    // Built from the inside out, so each enclosing length already counts what is in it. With
    // "hong" as the name the DER case comes to 75 octets and the long form to 76. All lengths stay
    // below 128, so the header of the virtual ID is the only one that departs from DER.
    const auto data = [&](const Bytes &name, bool longLength) {
        const Bytes algorithm = Tlv({0x30}, OidDer("2.16.840.1.101.3.4.2.1"));
        const Bytes vid = Tlv({0x30}, Join(algorithm, Tlv({0xa0}, Tlv({0x04}, virtualId, longLength))));
        const Bytes entry = Tlv({0x30}, Join(OidDer("1.2.410.200004.10.1.1.1"), vid));
        return Tlv({0x30}, Join(name, Tlv({0x30}, entry)));
    };
    const Bytes random(kRandom, kRandom + sizeof kRandom);
    // The first row proves the rebuilt structure itself: without a match there, the two errors
    // could come from a mistake in the building. The odd tag of the last row replaces the name,
    // which the walk has to step over before it reaches the virtual ID.
    const struct {
        const char *name;
        Bytes data;
        NpkiIdentity result;
    } cases[] = {
        {"DER", data(realName, false), NPKI_ID_MATCH},
        {"a length in the long form", data(realName, true), NPKI_ID_ERROR},
        {"a tag in the high-number form", data(Tlv({0x9f, 0x20}, Bytes{'h'}), false), NPKI_ID_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(NPKI_CheckIdentity(ctx.get(), WithIdentifyData(v->signCert, c.data), Span(kIdn), random, error),
                  c.result)
            << error;
        if (c.result == NPKI_ID_ERROR) EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    }
}

TEST_F(Npki, CertificateRecordForTheListing) {
    NpkiCertificate sign, km, other;
    std::string error;
    ASSERT_TRUE(NPKI_ReadCertificate(ctx.get(), v->signCert, sign, error)) << error;
    ASSERT_TRUE(NPKI_ReadCertificate(ctx.get(), v->kmCert, km, error)) << error;
    ASSERT_TRUE(NPKI_ReadCertificate(ctx.get(), v->otherCert, other, error)) << error;
    EXPECT_EQ(sign.subject, "CN=홍길동()0001234567890123,OU=XYZ,OU=personal4IB,O=yessign,C=kr");
    EXPECT_EQ(sign.issuer, "CN=yessignCA Class 2,OU=AccreditedCA,O=yessign,C=KR");
    // 19 characters of date and time and the 4 of " UTC" make 23.
    EXPECT_EQ(sign.notBefore.size(), 23u);
    EXPECT_EQ(sign.notAfter.substr(19), " UTC");
    EXPECT_FALSE(sign.keyManagement);
    EXPECT_TRUE(km.keyManagement);
    // subjectKeyIdentifier=hash is SHA-1 of the public key, as the computed one is.
    X509Ptr cert = ReadCert(v->signCert);
    unsigned char digest[20];
    unsigned int n = 0;
    // The digest is taken over the key bits alone, without the algorithm identifier in front of
    // them. A digest over the whole public key structure would give another value.
    ASSERT_EQ(X509_pubkey_digest(cert.get(), EVP_sha1(), digest, &n), 1);
    EXPECT_EQ(ToHex(sign.keyId), ToHex(digest, n));
    EXPECT_FALSE(sign.keyIdComputed);
    X509Ptr otherX509 = ReadCert(v->otherCert);
    // With no extension at all there is no key identifier to read, so the one in the record must
    // have been computed.
    ASSERT_EQ(X509_get_ext_count(otherX509.get()), 0);
    ASSERT_EQ(X509_pubkey_digest(otherX509.get(), EVP_sha1(), digest, &n), 1);
    EXPECT_EQ(ToHex(other.keyId), ToHex(digest, n));
    EXPECT_TRUE(other.keyIdComputed);
    // A key file is valid DER too, so this fails on the structure and not on the encoding.
    EXPECT_FALSE(NPKI_ReadCertificate(ctx.get(), v->seedCbc, other, error));
}

// Builds a small NPKI tree, lists and reads it, then takes files away and looks again. The steps
// depend on each other: the checks at the end expect what the removals before them left.
TEST_F(Npki, FoldersAreFoundWhereNpkiKeepsThem) {
    const fs::path root = v->dir / "home" / "NPKI";
    const fs::path both = root / "yessign" / "USER" / "cn=홍길동()0001234567890123,ou=XYZ,o=yessign,c=kr";
    const fs::path signOnly = root / "SignKorea" / "USER" / "cn=Second";
    WriteAll(both / "signCert.der", v->signCert);
    WriteAll(both / "signPri.key", v->seedCbc);
    WriteAll(both / "kmCert.der", v->kmCert);
    WriteAll(both / "kmPri.key", v->kmSeedCbc);
    // Copied from Windows: the names in other case.
    WriteAll(signOnly / "SIGNCERT.DER", v->otherCert);
    WriteAll(signOnly / "SignPri.key", v->otherSeedCbc);
    // Neither of these two folders holds a certificate. They are there to show that the listing
    // leaves them out, as two entries are expected.
    fs::create_directories(root / "yessign" / "USER" / "empty");
    fs::create_directories(root / "NotACa");

    const std::vector<NpkiFolder> folders = NPKI_ListFolders(ctx.get(), root.string());
    ASSERT_EQ(folders.size(), 2u);
    // The test counts on an order by path: "SignKorea" comes before "yessign", although the
    // folders were written the other way round.
    EXPECT_EQ(folders[0].path, signOnly.string());
    EXPECT_TRUE(folders[0].signPair);
    EXPECT_FALSE(folders[0].kmPair);
    EXPECT_EQ(folders[0].sign.subject, "CN=Other,C=KR");
    EXPECT_EQ(folders[1].path, both.string());
    EXPECT_TRUE(folders[1].signPair && folders[1].kmPair);
    EXPECT_EQ(folders[1].sign.issuer, "CN=yessignCA Class 2,OU=AccreditedCA,O=yessign,C=KR");
    EXPECT_TRUE(folders[1].km.keyManagement);
    EXPECT_TRUE(folders[1].problem.empty()) << folders[1].problem;
    // A certificate folder given itself.
    ASSERT_EQ(NPKI_ListFolders(ctx.get(), both.string()).size(), 1u);

    NpkiFolderFiles files;
    std::string error;
    ASSERT_TRUE(NPKI_ReadFolder(both.string(), files, error)) << error;
    EXPECT_TRUE(files.km);
    EXPECT_EQ(files.signKey, v->seedCbc);
    EXPECT_EQ(files.kmCert, v->kmCert);
    // The same files object is used again, and km is still true from the folder before. The second
    // read must clear it, or the caller would go on to use the key-management pair of another
    // folder.
    ASSERT_TRUE(NPKI_ReadFolder(signOnly.string(), files, error)) << error;
    EXPECT_FALSE(files.km);
    EXPECT_EQ(files.signCert, v->otherCert);

    // Half a key-management pair, or no signing key: refused, and listed with the problem.
    fs::remove(both / "kmPri.key");
    EXPECT_FALSE(NPKI_ReadFolder(both.string(), files, error));
    EXPECT_NE(error.find("kmPri.key is missing"), std::string::npos) << error;
    // The file is removed under the name it has on disk, while the message below uses the usual
    // spelling signPri.key.
    fs::remove(signOnly / "SignPri.key");
    EXPECT_FALSE(NPKI_ReadFolder(signOnly.string(), files, error));
    EXPECT_NE(error.find("signPri.key is missing"), std::string::npos) << error;
    // A folder that cannot be read stays in the listing with its reason, so the count is still two
    // and the order is the same.
    const std::vector<NpkiFolder> again = NPKI_ListFolders(ctx.get(), root.string());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_FALSE(again[0].signPair);
    EXPECT_NE(again[0].problem.find("signPri.key is missing"), std::string::npos);
    EXPECT_FALSE(again[1].kmPair);

    portable::SetEnv("HOME", (v->dir / "home").c_str());
    EXPECT_EQ(NPKI_HomeRoot(), root.string());
    // The home root is the only place expected, so the list must hold it once and nothing else.
    EXPECT_EQ(NPKI_Places(), std::vector<std::string>{root.string()});
    // An empty HOME gives no root at all. Joining it with the folder name would give a path that
    // depends on the current folder.
    portable::SetEnv("HOME", "");
    EXPECT_EQ(NPKI_HomeRoot(), "");
    EXPECT_TRUE(NPKI_Places().empty());
}

// No released block keeps the password (nor the CP949 form of a Hangul one),
// a slice of the private key or the random value after the password is read
// and each form decrypted.
TEST_F(Npki, NoSecretInFreedMemory) {
    // The markers are themselves unwiped copies. They are made before the watch starts and live
    // until the end of the test, so that none of them is released while it is on.
    const Bytes password(kPassword, kPassword + std::strlen(kPassword));
    // 32 octets in a row are enough to recognize the key, and a slice is also found in a block
    // that holds only part of it.
    const Bytes privateSlice(v->signPkcs1.begin() + 300, v->signPkcs1.begin() + 332);  // in the private exponent
    const Bytes random(kRandom, kRandom + sizeof kRandom);
    // Made before the first Start, so that blocks released while the files are built are not
    // charged to the code under test.
    const std::vector<KeyForm> forms = MakeKeyForms(*v);
    // The watch looks for one marker at a time, so the whole sequence runs once for each of the
    // four.
    for (const Bytes *marker : {&password, &privateSlice, &random, &kHangulCp949}) {
        SCOPED_TRACE(ToHex(*marker));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The second line shows that reading ends at the first line break: with anything more in
        // typed, the decryptions below would fail.
        const std::string line = std::string(kPassword) + "\n1234\n";
        // The few octets fit in the pipe's buffer, so the write returns although nobody is reading
        // yet.
        ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(fds[1]);
        freed_block_watch::Start(reinterpret_cast<const char *>(marker->data()), marker->size());
        {
            // The objects that hold secrets live in this inner block, so their destructors run
            // while the watch is still on. Declared outside it, they would be released after Stop
            // and a missing wipe would go unseen.
            NpkiSecret typed;
            ASSERT_TRUE(NPKI_ReadSecretLine(fds[0], typed));
            std::string error;
            for (const Bytes Vectors::*file :
                 {&Vectors::seedCbcWithSha1, &Vectors::seedCbc, &Vectors::pbes2SeedRandom}) {
                NpkiPrivateKey key;
                ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->*file, typed.span(), key, error), NPKI_OK) << error;
                // A move must leave no unwiped block behind, neither in the source nor in the
                // target. The checks after it use the moved key, which shows that it arrived
                // whole.
                NpkiPrivateKey moved = std::move(key);
                bool matches = false;
                ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), moved, v->signCert, matches, error), NPKI_OK);
                ASSERT_EQ(NPKI_CheckIdentity(ctx.get(), v->signCert, Span(kIdn), moved.random.span(), error),
                          NPKI_ID_MATCH);
            }
            // Each form of key file, and a Hangul password tried in its other encoding.
            for (const KeyForm &form : forms) {
                NpkiPrivateKey key;
                ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), form.file, typed.span(), key, error), NPKI_OK) << form.name;
            }
            NpkiPasswordForm matched;
            NpkiPrivateKey key;
            // A Hangul password that does not fit makes the function convert it and try again.
            // This puts its CP949 bytes in memory, which is what the fourth marker looks for.
            EXPECT_EQ(NPKI_OpenWithPassword(
                          kHangulUtf8,
                          [&](std::span<const unsigned char> pw) {
                              return NPKI_DecryptKeyFile(ctx.get(), v->seedCbc, pw, key, error);
                          },
                          ConvertPassword, matched),
                      NPKI_WRONG_PASSWORD);
            // The pairs hold private keys in a growing vector, so the blocks given up when it
            // grows are watched along with the final release.
            std::vector<NpkiPair> pairs;
            ASSERT_EQ(NPKI_ReadPkcs12(ctx.get(), v->pfxModern, typed.span(), pairs, error), NPKI_OK) << error;
        }
        freed_block_watch::Stop();
        close(fds[0]);
        EXPECT_FALSE(freed_block_watch::MarkerFreed());
    }

    // The watch sees a copy that is not wiped.
    freed_block_watch::Start(reinterpret_cast<const char *>(kRandom), sizeof kRandom);
    { std::vector<unsigned char> copy(kRandom, kRandom + sizeof kRandom); }
    freed_block_watch::Stop();
    EXPECT_TRUE(freed_block_watch::MarkerFreed());
}

// The same key is read from each container and encoding, so there is one expected result. Only the
// random value differs, as not each form carries it.
TEST_F(Npki, EachKeyFormReadsToTheSameKey) {
    for (const KeyForm &form : MakeKeyForms(*v)) {
        SCOPED_TRACE(form.name);
        // The form is told from the bytes alone, before any password is known, so that a caller
        // can ask for one only where it is needed.
        EXPECT_EQ(NPKI_KeyFileForm(form.file), form.encrypted ? NPKI_KEY_ENCRYPTED : NPKI_KEY_PLAIN);
        NpkiPrivateKey key;
        std::string error;
        ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), form.file, Span(kPassword), key, error), NPKI_OK) << error;
        EXPECT_EQ(ToHex(Copy(key.pkcs1)), ToHex(v->signPkcs1));
        EXPECT_EQ(ToHex(Copy(key.random)), form.random ? ToHex(kRandom, sizeof kRandom) : "");
        bool matches = false;
        ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, v->signCert, matches, error), NPKI_OK) << error;
        EXPECT_TRUE(matches);
        // The password matters to the encrypted forms alone.
        const NpkiStatus other = NPKI_DecryptKeyFile(ctx.get(), form.file, Span("qwer1235!"), key, error);
        EXPECT_EQ(other, form.encrypted ? NPKI_WRONG_PASSWORD : NPKI_OK) << error;
        if (form.encrypted) EXPECT_EQ(error, "wrong password");
    }
}

TEST_F(Npki, FilesWithoutAKeyAreNamedForWhatTheyAre) {
    struct {
        const char *name;
        Bytes file;
        NpkiKeyForm form;  // as told before a password is asked
        NpkiStatus status;
        // A part of the message that must appear, not the whole text.
        const char *words;
    } cases[] = {
        {"empty", {}, NPKI_KEY_UNREADABLE, NPKI_DAMAGED, "the key file is empty"},
        {"text", Bytes{'h', 'i', '\n'}, NPKI_KEY_UNREADABLE, NPKI_DAMAGED, "neither DER nor PEM"},
        {"a certificate, DER", v->signCert, NPKI_KEY_ENCRYPTED, NPKI_DAMAGED, "not an encrypted private key"},
        {"a certificate, PEM", Pem("CERTIFICATE", v->signCert), NPKI_KEY_UNREADABLE, NPKI_DAMAGED,
         "no private key among its PEM blocks"},
        {"an EC key", Pem("EC PRIVATE KEY", {0x30, 0x00}), NPKI_KEY_UNREADABLE, NPKI_UNKNOWN_SCHEME, "EC PRIVATE KEY"},
        {"three octets", Bytes(v->seedCbc.begin(), v->seedCbc.begin() + 3), NPKI_KEY_UNREADABLE, NPKI_DAMAGED,
         "not a private key, or cut short"},
        {"PKCS#8 cut short", Bytes(v->signPkcs8.begin(), v->signPkcs8.end() - 9), NPKI_KEY_PLAIN, NPKI_DAMAGED,
         "cut short"},
        {"PKCS#1 cut short", Bytes(v->signPkcs1.begin(), v->signPkcs1.end() - 9), NPKI_KEY_PLAIN, NPKI_DAMAGED,
         "cut short"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This is a first judgement by outline: a DER certificate passes for an encrypted key
        // here, and keys that lack their last octets still count as plain. The full reading below
        // is what refuses them, so its status and message carry the real answer.
        EXPECT_EQ(NPKI_KeyFileForm(c.file), c.form);
        NpkiPrivateKey key;
        std::string error;
        EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), c.file, Span(kPassword), key, error), c.status) << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        // A key that breaks off must leave nothing behind, not even the part that could be read.
        EXPECT_TRUE(key.pkcs1.empty());
    }
}

// Korean Windows software encrypts with the password's CP949 bytes; the
// terminal types UTF-8, or CP949 in a Korean locale.
TEST_F(Npki, HangulPasswordOpensInEitherEncoding) {
    TestContext t;
    struct {
        const char *name;
        const Bytes *setWith, *typed;
        NpkiPasswordForm matched;
    } cases[] = {
        {"set in CP949, typed in UTF-8", &kHangulCp949, &kHangulUtf8, NPKI_PASSWORD_CP949},
        {"set in UTF-8, typed in CP949", &kHangulUtf8, &kHangulCp949, NPKI_PASSWORD_UTF8},
        {"set and typed in UTF-8", &kHangulUtf8, &kHangulUtf8, NPKI_PASSWORD_AS_TYPED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Held in a variable because the c_str pointers below must stay valid while the three
        // files are made.
        const std::string setWith = Text(*c.setWith);
        const Bytes files[] = {
            SeedKeyFile(t.ctx, kSeedCbcWithSha1, v->signPkcs8, setWith.c_str(), 2048),
            Pbes2KeyFile(t.ctx, "SEED-CBC", v->signPkcs8, setWith.c_str()),
            Pfx(t.ctx, {{v->signPkcs8, v->signCert}}, {}, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                NID_pbe_WithSHA1And40BitRC2_CBC, setWith.c_str()),
        };
        for (const Bytes &file : files) {
            std::string error;
            NpkiPrivateKey key;
            std::vector<NpkiPair> pairs;
            // Told by address: the third file is the PKCS#12 one. It works only because file is a
            // reference to the array element and not a copy.
            const bool pfx = &file == &files[2];
            NpkiPasswordForm matched = NPKI_PASSWORD_AS_TYPED;
            // The function calls the first lambda with the password as typed and, if that is
            // wrong, again with the bytes from ConvertPassword. The lambda may thus run twice, and
            // error, key and pairs hold the outcome of the last run.
            const NpkiStatus status = NPKI_OpenWithPassword(
                *c.typed,
                [&](std::span<const unsigned char> password) {
                    return pfx ? NPKI_ReadPkcs12(ctx.get(), file, password, pairs, error)
                               : NPKI_DecryptKeyFile(ctx.get(), file, password, key, error);
                },
                ConvertPassword, matched);
            ASSERT_EQ(status, NPKI_OK) << error;
            // Names the form that opened the file. When the password fits as typed it must say so,
            // even for Hangul.
            EXPECT_EQ(matched, c.matched);
            EXPECT_EQ(ToHex(Copy(pfx ? pairs.at(0).key.pkcs1 : key.pkcs1)), ToHex(v->signPkcs1));
        }
    }
    // A wrong password is tried once when it is ASCII, twice when it is not, and stays wrong.
    const Bytes file = SeedKeyFile(t.ctx, kSeedCbc, v->signPkcs8, Text(kHangulCp949).c_str(), 16);
    // The first is ASCII, the second is valid UTF-8, and the third cannot be UTF-8 since it begins
    // with a continuation octet. The last two therefore need conversion in opposite directions.
    for (const Bytes &typed : {Bytes{'a', 'b', 'c'}, Bytes{0xeb, 0xb9, 0x84}, Bytes{0xba, 0xf1}}) {
        int tries = 0;
        // Starts as CP949 to show that a failed opening sets it back. The value left by the second
        // try must not look like a match.
        NpkiPasswordForm matched = NPKI_PASSWORD_CP949;
        std::string error;
        NpkiPrivateKey key;
        EXPECT_EQ(NPKI_OpenWithPassword(
                      typed,
                      [&](std::span<const unsigned char> password) {
                          ++tries;
                          return NPKI_DecryptKeyFile(ctx.get(), file, password, key, error);
                      },
                      ConvertPassword, matched),
                  NPKI_WRONG_PASSWORD);
        // ASCII octets are the same in both encodings, so a second try would repeat the first and
        // only cost another key derivation.
        EXPECT_EQ(tries, typed[0] < 0x80 ? 1 : 2);
        EXPECT_EQ(matched, NPKI_PASSWORD_AS_TYPED);
    }
}

// Every reader of a certificate on a certificate cut at each place, and on
// other bytes: refused with the reason, each object freed once (memcheck
// reads this test for the double free of a certificate that did not parse).
TEST_F(Npki, CutCertificatesAreRefusedByEveryReader) {
    NpkiPrivateKey key;
    std::string error;
    // The key is sound and stays the same throughout, so each refusal below comes from the
    // certificate.
    ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->seedCbc, Span(kPassword), key, error), NPKI_OK) << error;
    const Bytes random(kRandom, kRandom + sizeof kRandom);
    // Three inputs that are no cut certificate: DER of another structure, a tag without a length,
    // and a header that announces 65535 octets with none after it.
    std::vector<Bytes> bad = {v->seedCbc, Bytes{0x30}, Bytes{0x30, 0x82, 0xff, 0xff}};
    // The numbers count octets taken off the end, so the last one leaves a single octet of the
    // certificate.
    for (size_t cut : {size_t{1}, size_t{10}, v->signCert.size() / 2, v->signCert.size() - 1})
        bad.emplace_back(v->signCert.begin(), v->signCert.end() - static_cast<long>(cut));
    const fs::path folder = v->dir / "cut" / "cn=Cut";
    for (const Bytes &der : bad) {
        SCOPED_TRACE(der.size());
        NpkiCertificate certificate;
        EXPECT_FALSE(NPKI_ReadCertificate(ctx.get(), der, certificate, error));
        EXPECT_NE(error.find("not a DER certificate"), std::string::npos) << error;
        // Starts as true so that a reader which fails without clearing it is caught.
        bool matches = true;
        EXPECT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, der, matches, error), NPKI_DAMAGED);
        EXPECT_FALSE(matches);
        EXPECT_EQ(NPKI_CheckIdentity(ctx.get(), der, Span(kIdn), random, error), NPKI_ID_ERROR);
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        // import --list: the folder is shown with the certificate's problem.
        WriteAll(folder / "signCert.der", der);
        // A sound key file, so that the problem shown for the folder can only be about the
        // certificate.
        WriteAll(folder / "signPri.key", v->seedCbc);
        const std::vector<NpkiFolder> folders = NPKI_ListFolders(ctx.get(), folder.string());
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_NE(folders[0].problem.find("signCert.der"), std::string::npos) << folders[0].problem;
    }
}

// An iteration count no file has is refused before OpenSSL runs it, in key
// files and in the shrouded bags of PKCS#12.
TEST_F(Npki, ImpossibleIterationCountsAreDamaged) {
    TestContext t;
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EVP_CIPHER *aes = EVP_CIPHER_fetch(t.ctx, "AES-128-CBC", nullptr);
    // The schemes as files name them; nothing is encrypted with them, so no time goes by.
    X509_ALGOR *schemes[] = {
        PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 20'000'000, salt, sizeof salt),
        PKCS5_pbe2_set_iv(aes, 20'000'000, salt, sizeof salt, nullptr, NID_hmacWithSHA256),
    };
    // The algorithm identifier keeps the cipher's OID and not the cipher, so it can be freed
    // before the schemes are used.
    EVP_CIPHER_free(aes);
    for (X509_ALGOR *scheme : schemes) {
        ASSERT_NE(scheme, nullptr);
        int block = 0;
        std::string what;
        EXPECT_EQ(NPKI_CheckPbe(ctx.get(), scheme, block, what), NPKI_DAMAGED);
        EXPECT_EQ(what, "impossible iteration count");

        X509_SIG *sig = X509_SIG_new();
        X509_ALGOR *alg = nullptr;
        ASN1_OCTET_STRING *ciphertext = nullptr;
        // Gives pointers to the parts inside sig, which can be changed but not replaced. That is
        // why the scheme is put in by a swap of contents.
        X509_SIG_getm(sig, &alg, &ciphertext);
        X509_ALGOR *copy = X509_ALGOR_dup(scheme);
        // After the swap sig owns the copied scheme, and copy holds the blank identifier that sig
        // was made with. Freeing copy therefore frees the blank one, and scheme itself stays with
        // the loop for its second use and its release.
        std::swap(*alg, *copy);
        X509_ALGOR_free(copy);
        // 16 octets are one block of AES and two of 3DES, so the length gives no reason to refuse
        // the file and the iteration count is what must be reported.
        const unsigned char block16[16] = {};
        ASN1_OCTET_STRING_set(ciphertext, block16, sizeof block16);
        const Bytes file = Der<X509_SIG>(sig, i2d_X509_SIG);
        NpkiPrivateKey key;
        std::string error;
        EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_DAMAGED);
        EXPECT_NE(error.find("impossible iteration count"), std::string::npos) << error;

        // The same as the shrouded bag of a PKCS#12 file without a MAC.
        STACK_OF(PKCS12_SAFEBAG) *bags = sk_PKCS12_SAFEBAG_new_null();
        // The bag takes sig over, so it is freed with bags below and must not be freed by itself.
        // The key file above is encoded before this step.
        sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create0_pkcs8(sig));
        STACK_OF(PKCS7) *safes = nullptr;
        // The -1 leaves the safe unencrypted, so the reader gets to the shrouded bag without a
        // first decryption.
        PKCS12_add_safe_ex(&safes, bags, -1, 0, nullptr, t.ctx, nullptr);
        // No MAC is set, so the password is not tested ahead of the bag, and the refusal has to
        // come from the check of the bag's own scheme.
        PKCS12 *p12 = PKCS12_add_safes_ex(safes, 0, t.ctx, nullptr);
        const Bytes pfx = Der<PKCS12>(p12, i2d_PKCS12);
        PKCS12_free(p12);
        // The safes and the bags were encoded into the next layer and not handed over, so each
        // stack still has to be freed here.
        sk_PKCS7_pop_free(safes, PKCS7_free);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        std::vector<NpkiPair> pairs;
        EXPECT_EQ(NPKI_ReadPkcs12(ctx.get(), pfx, Span(kPassword), pairs, error), NPKI_DAMAGED);
        EXPECT_NE(error.find("impossible iteration count"), std::string::npos) << error;
        X509_ALGOR_free(scheme);
    }
}

}  // namespace
