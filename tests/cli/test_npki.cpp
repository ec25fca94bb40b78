// Certificates and keys of disk: NPKI key files under their three schemes,
// PKCS#12 files, the key-to-certificate check, the virtual ID and the
// certificate folders. The vectors are made here by the openssl command and
// by libcrypto on a context of the test's own, never by the code under test.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/npki_cert.h"
#include "cli/npki_context.h"
#include "cli/npki_folder.h"
#include "cli/npki_identity.h"
#include "cli/npki_key.h"
#include "cli/npki_match.h"
#include "cli/npki_pkcs12.h"
#include "support/freed_block_watch.h"
#include "support/hex.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using support::ToHex;

namespace {

// The password also goes unquoted into shell lines as pass:..., so it must hold no character that
// sh treats specially inside a word.
const char kPassword[] = "qwer1234!";
// The number is hashed into the signing certificate's virtual ID by SetUpTestSuite, so changing it
// here changes the certificate too. IdentityNumberAgainstTheVirtualId has near misses of it
// written out by hand, and these must go on differing from it.
const char kIdn[] = "8001011234567";
// 160 bits; the last octet odd, so that libcrypto encodes no unused bits.
const unsigned char kRandom[20] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xd2, 0x6b, 0x33, 0xf0,
                                   0x7c, 0x25, 0xa8, 0x1e, 0x64, 0xb9, 0x02, 0xdd, 0x4f, 0x91};
// SeedKeyFile writes the OID it is given into the file and compares it with kSeedCbcWithSha1 to
// choose the IV.
const char kSeedCbc[] = "1.2.410.200004.1.4";
const char kSeedCbcWithSha1[] = "1.2.410.200004.1.15";

// The view leaves out the terminating NUL and borrows the text, which must outlive it. An empty
// string gives a span of length zero.
std::span<const unsigned char> Span(const char *text) {
    return {reinterpret_cast<const unsigned char *>(text), std::strlen(text)};
}

// A file that cannot be opened reads as an empty vector, not as an error. SetUpTestSuite relies on
// this when it checks its vectors for emptiness at the end.
Bytes ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made on the way, so the folder test can write straight into a tree that does
// not exist yet. An existing file is replaced.
void WriteAll(const fs::path &path, const Bytes &data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteText(const fs::path &path, const std::string &text) { WriteAll(path, Bytes(text.begin(), text.end())); }

// ASSERT_EQ leaves only this function, not its caller. After a failed command the failure is
// recorded with the command's text and the caller goes on to its next step.
void Shell(const std::string &command) {
    const std::string line = command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// The freeing function is a template argument, so the deleter has no state and the pointer types
// below need no deleter object when they are made. unique_ptr does not call it for a null pointer.
template <typename T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// Encodes any object that has an i2d function, in two calls: the first only measures, the second
// writes into a buffer of just that size. An encoding error comes back as an empty vector.
template <typename T>
Bytes Der(T *object, int (*i2d)(const T *, unsigned char **)) {
    const int n = i2d(object, nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    // i2d moves the pointer it is given past what it wrote, so it gets a copy and the vector's own
    // pointer stays put.
    unsigned char *p = der.data();
    i2d(object, &p);
    return der;
}

// Gives null if the file is missing or holds no private key. The keys made by genpkey have no
// passphrase, so no callback is passed.
PkeyPtr ReadKey(const fs::path &pem) {
    FILE *f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return nullptr;
    PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

// d2i also moves its pointer, hence the local one. The result is null for octets that do not parse
// as a certificate.
X509Ptr ReadCert(const Bytes &der) {
    const unsigned char *p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The test's own context with the legacy provider, for SEED and RC2.
struct TestContext {
    TestContext() {
        ctx = OSSL_LIB_CTX_new();
        legacy = OSSL_PROVIDER_load(ctx, "legacy");
        // Loading any provider by name turns off the automatic loading of the default one. Without
        // this line SHA1 and AES could not be fetched from this context.
        base = OSSL_PROVIDER_load(ctx, "default");
    }
    // The providers belong to the context, so they are unloaded before it is freed. What was
    // fetched from it must be released earlier still, as the helpers below do before they return.
    ~TestContext() {
        OSSL_PROVIDER_unload(legacy);
        OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(ctx);
    }
    OSSL_LIB_CTX *ctx;
    OSSL_PROVIDER *legacy, *base;
};

// The digest is fetched from the given context, so the vectors do not lean on the default library
// context. The result is 20 octets.
Bytes Sha1(OSSL_LIB_CTX *ctx, const Bytes &data) {
    EVP_MD *md = EVP_MD_fetch(ctx, "SHA1", nullptr);
    unsigned char out[20];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    EVP_MD_free(md);
    return Bytes(out, out + n);
}

// An NPKI key file under seedCBC or seedCBCWithSHA1, from the derivation as
// written: T1 = SHA1(password || salt), Ti = SHA1(Ti-1), the key its first 16
// octets, the IV fixed or the first 16 of SHA1 of its last 4.
Bytes SeedKeyFile(OSSL_LIB_CTX *ctx, const char *oid, const Bytes &pkcs8, const char *password, long iterations) {
    // The same salt goes into the derivation here and into the parameters below; the two must
    // agree or the file cannot be decrypted.
    const Bytes salt = {0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88};
    Bytes t(password, password + std::strlen(password));
    t.insert(t.end(), salt.begin(), salt.end());
    // The first pass hashes password and salt together and gives T1; each later pass hashes the 20
    // octets before it. With iterations = 16 the loop ends at T16. At least one pass is needed,
    // since the key and the IV are cut from a 20-octet t.
    for (long i = 0; i < iterations; ++i) t = Sha1(ctx, t);
    // The fixed IV is the sixteen ASCII digits themselves, without the terminating NUL.
    Bytes iv(reinterpret_cast<const unsigned char *>("0123456789012345"),
             reinterpret_cast<const unsigned char *>("0123456789012345") + 16);
    // Any other OID keeps the fixed IV, also the unknown ones of UnknownSchemeIsNamedByItsOid.
    // Those files are therefore well formed in all but the scheme's name.
    if (std::strcmp(oid, kSeedCbcWithSha1) == 0) {
        // Octets 0 to 15 of t are the key and 16 to 19 are left over. Those four are hashed to 20
        // octets, of which the first 16 become the IV.
        iv = Sha1(ctx, Bytes(t.begin() + 16, t.end()));
        iv.resize(16);
    }
    EVP_CIPHER *seed = EVP_CIPHER_fetch(ctx, "SEED-CBC", nullptr);
    EVP_CIPHER_CTX *cctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 octets, so one spare block is enough: 30 octets of input become 32, and
    // 32 become 48. The vector is cut to the true length after the final call.
    Bytes ct(pkcs8.size() + 16);
    int n = 0, m = 0;
    // SEED takes a 128-bit key, so only the first 16 of the 20 octets in t are read.
    EVP_EncryptInit_ex2(cctx, seed, t.data(), iv.data(), nullptr);
    EVP_EncryptUpdate(cctx, ct.data(), &n, pkcs8.data(), static_cast<int>(pkcs8.size()));
    EVP_EncryptFinal_ex(cctx, ct.data() + n, &m);
    ct.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(cctx);
    EVP_CIPHER_free(seed);

    PBEPARAM *pbe = PBEPARAM_new();
    ASN1_OCTET_STRING_set(pbe->salt, salt.data(), static_cast<int>(salt.size()));
    ASN1_INTEGER_set(pbe->iter, iterations);
    // Packing encodes the salt and iteration count into a new string, so the PBEPARAM can be freed
    // at once.
    ASN1_STRING *params = ASN1_item_pack(pbe, ASN1_ITEM_rptr(PBEPARAM), nullptr);
    PBEPARAM_free(pbe);
    // X509_SIG is an algorithm identifier followed by an OCTET STRING, the same shape as an
    // encrypted PKCS#8 key, so it serves as the container here.
    X509_SIG *sig = X509_SIG_new();
    X509_ALGOR *alg = nullptr;
    ASN1_OCTET_STRING *digest = nullptr;
    // Both pointers lead into sig and are not freed on their own.
    X509_SIG_getm(sig, &alg, &digest);
    // set0 takes over the OID object and params, so neither is freed here. The 1 makes OBJ_txt2obj
    // read dotted numbers only, which also works for an OID libcrypto has no name for.
    X509_ALGOR_set0(alg, OBJ_txt2obj(oid, 1), V_ASN1_SEQUENCE, params);
    ASN1_OCTET_STRING_set(digest, ct.data(), static_cast<int>(ct.size()));
    Bytes out = Der<X509_SIG>(sig, i2d_X509_SIG);
    X509_SIG_free(sig);
    return out;
}

// PBES2 through libcrypto, for a key whose attributes must survive (the
// openssl command drops them).
Bytes Pbes2KeyFile(OSSL_LIB_CTX *ctx, const char *cipherName, const Bytes &pkcs8, const char *password) {
    const unsigned char *p = pkcs8.data();
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())));
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(ctx, cipherName, nullptr);
    // The -1 in place of a PBE identifier selects PBES2 with the cipher given. With no salt
    // passed, libcrypto draws a random one, so the file differs from run to run.
    X509_SIG *sig = PKCS8_encrypt_ex(-1, cipher, password, static_cast<int>(std::strlen(password)), nullptr, 0, 2048,
                                     p8.get(), ctx, nullptr);
    EVP_CIPHER_free(cipher);
    // A failed encryption gives an empty vector, which the check at the end of SetUpTestSuite
    // turns into a failure.
    Bytes out = sig ? Der<X509_SIG>(sig, i2d_X509_SIG) : Bytes();
    X509_SIG_free(sig);
    return out;
}

// Nothing checks that the two belong together. Pkcs12KeyWithoutItsCertificateIsRefused uses that
// to pair a key with a foreign certificate.
struct PfxKey {
    Bytes pkcs8;
    Bytes certificate;
};

// A PKCS#12 file: each key in a shrouded bag under keyNid, the certificates
// (and extra ones without a key) in a safe under certNid (-1: not encrypted),
// a SHA-1 MAC.
Bytes Pfx(OSSL_LIB_CTX *ctx, const std::vector<PfxKey> &keys, const std::vector<Bytes> &extraCerts, int keyNid,
          int certNid, const char *password) {
    // The bags get no local key ID or friendly name, so no attribute in the file tells which
    // certificate goes with which key.
    STACK_OF(PKCS12_SAFEBAG) *keyBags = sk_PKCS12_SAFEBAG_new_null();
    STACK_OF(PKCS12_SAFEBAG) *certBags = sk_PKCS12_SAFEBAG_new_null();
    // The bag holds its own encoding of the certificate, so the X509 may be freed when the lambda
    // returns.
    auto addCert = [&](const Bytes &der) {
        X509Ptr cert = ReadCert(der);
        sk_PKCS12_SAFEBAG_push(certBags, PKCS12_SAFEBAG_create_cert(cert.get()));
    };
    for (const PfxKey &key : keys) {
        const unsigned char *p = key.pkcs8.data();
        P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key.pkcs8.size())));
        // keyNid may name a PKCS#12 PBE scheme or a plain cipher; for a cipher such as
        // NID_aes_256_cbc libcrypto uses PBES2. The -1 after the password means it ends at its
        // NUL.
        sk_PKCS12_SAFEBAG_push(keyBags, PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(keyNid, password, -1, nullptr, 0, 2048,
                                                                               p8.get(), ctx, nullptr));
        addCert(key.certificate);
    }
    for (const Bytes &cert : extraCerts) addCert(cert);
    STACK_OF(PKCS7) *safes = nullptr;
    // The first call finds safes null and creates the stack; the second appends to it.
    PKCS12_add_safe_ex(&safes, certBags, certNid, 2048, password, ctx, nullptr);
    // This safe is always left unencrypted, because the key bags inside are already encrypted one
    // by one.
    PKCS12_add_safe_ex(&safes, keyBags, -1, 2048, password, ctx, nullptr);
    PKCS12 *p12 = PKCS12_add_safes_ex(safes, 0, ctx, nullptr);
    EVP_MD *sha1 = EVP_MD_fetch(ctx, "SHA1", nullptr);
    // The MAC covers the packed safes, so it can be set only after they are in p12. The later
    // checks of a wrong password for a PKCS#12 file need it to be made with the same password as
    // the bags.
    PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, sha1);
    EVP_MD_free(sha1);
    Bytes out = Der<PKCS12>(p12, i2d_PKCS12);
    PKCS12_free(p12);
    // Packing copied the contents into p12, so the safes and both bag stacks are still owned here
    // and are freed separately.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    return out;
}

// Built once by SetUpTestSuite and only read by the tests, which copy a vector before they alter
// it. Tables name its fields by pointer to member.
struct Vectors {
    fs::path dir;
    Bytes signCert, kmCert, otherCert, caCert;
    Bytes signPkcs1, kmPkcs1, otherPkcs1;  // RSAPrivateKey DER
    Bytes signPkcs8, kmPkcs8;              // the signing one with the random value
    // kmSeedCbc is under seedCBCWithSHA1 with 1024 iterations, despite its name. pbes2Seed and
    // pbes2Aes come from the PEM key by the openssl command and hold no random value;
    // pbes2SeedRandom holds it.
    Bytes seedCbc, seedCbcWithSha1, pbes2Seed, pbes2Aes, pbes2SeedRandom, kmSeedCbc, otherSeedCbc;
    Bytes pfxClassic, pfxModern;
};

// One configuration serves every request and certificate: the command picks sign, km or ca with
// -extensions. Only sign has the subjectAltName with the virtual ID, so the km certificate stands
// for one without it. @VID@ is filled in before the file is written, and its spelling must match
// the search in SetUpTestSuite.
const char kSignConfig[] = R"([req]
distinguished_name = dn
[dn]
[sign]
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = otherName:1.2.410.200004.10.1.1;SEQUENCE:identifyData
[identifyData]
realName = FORMAT:UTF8,UTF8String:홍길동
userInfos = SEQUENCE:userInfos
[userInfos]
userInfo = SEQUENCE:userInfo
[userInfo]
type = OID:1.2.410.200004.10.1.1.1
value = SEQUENCE:vid
[vid]
hashAlg = SEQUENCE:sha256
virtualId = EXPLICIT:0,FORMAT:HEX,OCTETSTRING:@VID@
[sha256]
algorithm = OID:sha256
[km]
keyUsage = critical, keyEncipherment
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

// The costly vectors are shared by the whole suite through v, while gtest makes a new fixture
// object, and so a new ctx, for each test.
class Npki : public ::testing::Test {
protected:
    // The order matters: the keys come first, then the virtual ID, which must be in the
    // configuration before the signing certificate is issued, then the certificates, and last the
    // key files and PKCS#12 files that need both.
    static void SetUpTestSuite() {
        v = new Vectors;
        v->dir = portable::MakeTempDir("reviv-npki-");
        const fs::path &d = v->dir;
        // These paths go into the shell lines without quotes, so the temporary folder's name must
        // hold no spaces or other characters special to the shell.
        auto at = [&](const char *name) { return (d / name).string(); };
        for (const char *name : {"ca", "sign", "km", "other"})
            Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + at(name) + ".pem");

        // The virtual ID of kIdn and kRandom, through the openssl command alone.
        WriteText(d / "hc.cnf", std::string("asn1 = SEQUENCE:hc\n[hc]\nidn = PRINTABLESTRING:") + kIdn +
                                    "\nrnd = FORMAT:HEX,BITSTRING:" + ToHex(kRandom, sizeof kRandom) + "\n");
        // Encodes a SEQUENCE of the number as PrintableString and the random value as BIT STRING.
        // The virtual ID is a hash over exactly these octets, so the string types matter as much
        // as the values.
        Shell("openssl asn1parse -genconf " + at("hc.cnf") + " -noout -out " + at("hc.der"));
        Shell("openssl dgst -sha256 -binary -out " + at("h1") + " " + at("hc.der"));
        // The second digest is taken over the 32 raw octets of the first, which is why -binary is
        // needed in both commands; without it the input would be printed text.
        Shell("openssl dgst -sha256 -binary -out " + at("h2") + " " + at("h1"));
        std::string config = kSignConfig;
        // The five characters of @VID@ give way to the 64 hex digits of the 32-octet hash, which
        // the configuration reads as FORMAT:HEX.
        config.replace(config.find("@VID@"), 5, ToHex(ReadAll(d / "h2")));
        WriteText(d / "npki.cnf", config);

        const std::string cnf = " -config " + at("npki.cnf");
        Shell("openssl req -x509 -new -utf8 -key " + at("ca.pem") + cnf +
              " -extensions ca -subj '/C=KR/O=yessign/OU=AccreditedCA/CN=yessignCA Class 2' -days 3650 -out " +
              at("ca.crt"));
        // Each name serves three times: as the key file, as the extension section and as the stem
        // of the certificate file. Both certificates get the same subject, issuer and serial
        // number, so only the key and the extensions tell them apart.
        for (const char *name : {"sign", "km"}) {
            Shell("openssl req -new -utf8 -key " + at(name) + ".pem" + cnf +
                  " -subj '/C=kr/O=yessign/OU=personal4IB/OU=XYZ/CN=홍길동()0001234567890123' -out " + at(name) +
                  ".csr");
            Shell("openssl x509 -req -in " + at(name) + ".csr -CA " + at("ca.crt") + " -CAkey " + at("ca.pem") +
                  " -set_serial 4660 -days 365 -extfile " + at("npki.cnf") + " -extensions " + name +
                  " -outform DER -out " + at(name) + "Cert.der");
        }
        // A certificate of another key, with no extensions at all.
        Shell("openssl req -new -utf8 -key " + at("other.pem") + cnf + " -subj '/C=KR/CN=Other' -out " +
              at("other.csr"));
        // Signed with its own key, not by the CA, and without an extension file.
        // CertificateRecordForTheListing checks that it has no extensions and expects its key ID
        // to be computed.
        Shell("openssl x509 -req -in " + at("other.csr") + " -signkey " + at("other.pem") +
              " -days 30 -outform DER -out " + at("otherCert.der"));
        v->signCert = ReadAll(d / "signCert.der");
        v->kmCert = ReadAll(d / "kmCert.der");
        v->otherCert = ReadAll(d / "otherCert.der");
        Shell("openssl x509 -in " + at("ca.crt") + " -outform DER -out " + at("ca.der"));
        v->caCert = ReadAll(d / "ca.der");

        TestContext t;
        // Encodes a key as unencrypted PKCS#8, on request with the random value as a BIT STRING
        // attribute. The attribute lies inside the structure that gets encrypted, so it can be
        // read only after decryption.
        auto pkcs8Of = [](EVP_PKEY *key, bool withRandom) {
            P8Ptr p8(EVP_PKEY2PKCS8(key));
            if (withRandom) {
                ASN1_OBJECT *oid = OBJ_txt2obj("1.2.410.200004.10.1.1.3", 1);
                // add1 copies both the OID and the octets, so oid is still owned here and freed
                // next.
                PKCS8_pkey_add1_attr_by_OBJ(p8.get(), oid, V_ASN1_BIT_STRING, kRandom, sizeof kRandom);
                ASN1_OBJECT_free(oid);
            }
            return Der<PKCS8_PRIV_KEY_INFO>(p8.get(), i2d_PKCS8_PRIV_KEY_INFO);
        };
        PkeyPtr sign = ReadKey(d / "sign.pem"), km = ReadKey(d / "km.pem"), other = ReadKey(d / "other.pem");
        v->signPkcs1 = Der<EVP_PKEY>(sign.get(), i2d_PrivateKey);
        v->kmPkcs1 = Der<EVP_PKEY>(km.get(), i2d_PrivateKey);
        v->otherPkcs1 = Der<EVP_PKEY>(other.get(), i2d_PrivateKey);
        // Only the signing key carries the random value; tests expect key.random to be empty for
        // the km key.
        v->signPkcs8 = pkcs8Of(sign.get(), true);
        v->kmPkcs8 = pkcs8Of(km.get(), false);
        const Bytes otherPkcs8 = pkcs8Of(other.get(), false);

        v->seedCbc = SeedKeyFile(t.ctx, kSeedCbc, v->signPkcs8, kPassword, 2048);
        v->seedCbcWithSha1 = SeedKeyFile(t.ctx, kSeedCbcWithSha1, v->signPkcs8, kPassword, 2048);
        v->kmSeedCbc = SeedKeyFile(t.ctx, kSeedCbcWithSha1, v->kmPkcs8, kPassword, 1024);
        v->otherSeedCbc = SeedKeyFile(t.ctx, kSeedCbc, otherPkcs8, kPassword, 2048);
        v->pbes2SeedRandom = Pbes2KeyFile(t.ctx, "SEED-CBC", v->signPkcs8, kPassword);
        // Naming the legacy provider on the command line turns off the automatic default one, so
        // both are named.
        const std::string legacy = " -provider legacy -provider default -passout pass:" + std::string(kPassword);
        Shell("openssl pkcs8 -topk8 -in " + at("sign.pem") + " -v2 seed-cbc -iter 2048 -outform DER -out " +
              at("pbes2-seed.key") + legacy);
        Shell("openssl pkcs8 -topk8 -in " + at("sign.pem") +
              " -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 2048 -outform DER -out " + at("pbes2-aes.key") + legacy);
        v->pbes2Seed = ReadAll(d / "pbes2-seed.key");
        v->pbes2Aes = ReadAll(d / "pbes2-aes.key");

        // A bank's export of old: 3DES key bag, certificates under RC2-40.
        v->pfxClassic = Pfx(t.ctx, {{v->signPkcs8, v->signCert}}, {}, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                            NID_pbe_WithSHA1And40BitRC2_CBC, kPassword);
        // A newer one: PBES2/AES key bags of both pairs, the CA's certificate beside them.
        v->pfxModern = Pfx(t.ctx, {{v->kmPkcs8, v->kmCert}, {v->signPkcs8, v->signCert}}, {v->caCert}, NID_aes_256_cbc,
                           -1, kPassword);
        // The helpers report failure as an empty vector, so this check stops the suite's setup
        // with a clear failure before the tests use such a vector.
        for (const Bytes *b : {&v->seedCbc, &v->seedCbcWithSha1, &v->kmSeedCbc, &v->pbes2SeedRandom, &v->pbes2Seed,
                               &v->pbes2Aes, &v->pfxClassic, &v->pfxModern, &v->signCert, &v->kmCert})
            ASSERT_FALSE(b->empty());
    }
    static void TearDownTestSuite() {
        // With an error code remove_all does not throw, so a file that cannot be deleted does not
        // disturb the teardown.
        std::error_code ec;
        fs::remove_all(v->dir, ec);
        delete v;
        v = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can use ctx.get()
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(ctx.ok()) << ctx.error(); }

    static Vectors *v;
    NpkiContext ctx;
};
Vectors *Npki::v = nullptr;

// The copy is an ordinary vector for comparing and printing. NoRandomValueInFreedMemory passes the
// secret's own span instead, since a copy freed there would be found by the watch.
Bytes Copy(const NpkiSecret &s) { return Bytes(s.data(), s.data() + s.size()); }

// The fields are pointers to members because the table is initialised before SetUpTestSuite runs,
// when v is still null. They are applied to v inside the test.
struct KeyCase {
    const char *name;
    Bytes Vectors::*file;
    Bytes Vectors::*pkcs1;
    Bytes Vectors::*certificate;
    bool random;
};

const KeyCase kKeyCases[] = {
    {"seedCBC", &Vectors::seedCbc, &Vectors::signPkcs1, &Vectors::signCert, true},
    {"seedCBCWithSHA1", &Vectors::seedCbcWithSha1, &Vectors::signPkcs1, &Vectors::signCert, true},
    {"seedCBCWithSHA1, kmPri.key", &Vectors::kmSeedCbc, &Vectors::kmPkcs1, &Vectors::kmCert, false},
    {"PBES2 SEED-CBC (openssl pkcs8)", &Vectors::pbes2Seed, &Vectors::signPkcs1, &Vectors::signCert, false},
    {"PBES2 AES-256-CBC HMAC-SHA256", &Vectors::pbes2Aes, &Vectors::signPkcs1, &Vectors::signCert, false},
    {"PBES2 SEED-CBC with the random value", &Vectors::pbes2SeedRandom, &Vectors::signPkcs1, &Vectors::signCert, true},
};

TEST_F(Npki, EachSchemeDecryptsToTheKeyAndItsRandomValue) {
    for (const KeyCase &c : kKeyCases) {
        SCOPED_TRACE(c.name);
        NpkiPrivateKey key;
        std::string error;
        ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->*c.file, Span(kPassword), key, error), NPKI_OK) << error;
        // Compared as hex so that a failure prints readable text. The expected PKCS#1 comes
        // straight from the PEM key and never went through the encryption.
        EXPECT_EQ(ToHex(Copy(key.pkcs1)), ToHex(v->*c.pkcs1));
        const unsigned char *p = key.pkcs8.data();
        P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key.pkcs8.size())));
        EXPECT_TRUE(p8 != nullptr);
        if (c.random) {
            EXPECT_EQ(ToHex(Copy(key.random)), ToHex(kRandom, sizeof kRandom));
            // 20 octets with no unused bits: 20 * 8 = 160.
            EXPECT_EQ(key.randomBits, 160u);
        } else {
            EXPECT_TRUE(key.random.empty());
        }
        // Starts as false, so a call that reports NPKI_OK without setting it fails the test.
        bool matches = false;
        ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, v->*c.certificate, matches, error), NPKI_OK) << error;
        EXPECT_TRUE(matches);
    }
}

TEST_F(Npki, WrongPasswordIsSaidSoForEveryForm) {
    const Bytes Vectors::*files[] = {&Vectors::seedCbc,    &Vectors::seedCbcWithSha1, &Vectors::pbes2Seed,
                                     &Vectors::pbes2Aes,   &Vectors::pbes2SeedRandom, &Vectors::kmSeedCbc,
                                     &Vectors::pfxClassic, &Vectors::pfxModern};
    // One digit changed, nothing at all, and the last character missing.
    for (const char *password : {"qwer1235!", "", "qwer1234"}) {
        for (const Bytes Vectors::*file : files) {
            // file is a reference into the array, so the difference of addresses is its index: 0
            // for seedCbc, 7 for pfxModern.
            SCOPED_TRACE(std::string(password) + " " + std::to_string(&file - files));
            std::string error;
            NpkiStatus status;
            if (file == &Vectors::pfxClassic || file == &Vectors::pfxModern) {
                std::vector<NpkiPair> pairs;
                status = NPKI_ReadPkcs12(ctx.get(), v->*file, Span(password), pairs, error);
                EXPECT_TRUE(pairs.empty());
            } else {
                NpkiPrivateKey key;
                status = NPKI_DecryptKeyFile(ctx.get(), v->*file, Span(password), key, error);
                // A failed decryption must leave no part of a key in the output.
                EXPECT_TRUE(key.pkcs1.empty() && key.pkcs8.empty());
            }
            EXPECT_EQ(status, NPKI_WRONG_PASSWORD) << error;
            EXPECT_EQ(error, "wrong password");
        }
    }
}

// Many wrong passwords: now and then one leaves a valid padding, and the
// structure after it must still tell a wrong password, never a damaged file.
TEST_F(Npki, WrongPasswordWithValidPaddingIsStillWrongPassword) {
    for (const Bytes Vectors::*file : {&Vectors::kmSeedCbc, &Vectors::pbes2Seed}) {
        // A wrong key turns the last block into noise, and noise ends in valid padding about once
        // in 256 tries, mostly as a single 0x01. 400 guesses give one or two such cases per file
        // on average (400 / 256 is about 1.6), which would be missed with a handful of passwords.
        for (int i = 0; i < 400; ++i) {
            const std::string password = "guess" + std::to_string(i);
            NpkiPrivateKey key;
            std::string error;
            const NpkiStatus status = NPKI_DecryptKeyFile(ctx.get(), v->*file, Span(password.c_str()), key, error);
            ASSERT_EQ(status, NPKI_WRONG_PASSWORD) << password << ": " << error;
        }
    }
}

TEST_F(Npki, CutOrGrownFilesAreDamaged) {
    for (const Bytes Vectors::*file : {&Vectors::seedCbc, &Vectors::pbes2Aes, &Vectors::pfxClassic}) {
        const Bytes &whole = v->*file;
        Bytes grown = whole;
        // The extra octet lies beyond the length the outer SEQUENCE states, so the structure
        // before it still parses. The status must come from noticing what is left over.
        grown.push_back(0);
        // One octet short, cut within the file, cut within the header, empty, and one octet too
        // long. The password is the right one throughout, so NPKI_WRONG_PASSWORD would be a false
        // answer.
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
            EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        }
    }
}

// Ciphertext whose length is no whole number of blocks: damaged, not a wrong password.
TEST_F(Npki, CiphertextOfPartBlocksIsDamaged) {
    TestContext t;
    Bytes file = SeedKeyFile(t.ctx, kSeedCbc, v->kmPkcs8, kPassword, 16);
    // The OCTET STRING is last: drop its last octet and mend the lengths.
    X509_SIG *sig = nullptr;
    // The file is taken apart and encoded anew rather than cut, so that its lengths agree again
    // and only the ciphertext is wrong.
    const unsigned char *p = file.data();
    sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(file.size()));
    ASSERT_NE(sig, nullptr);
    const X509_ALGOR *alg = nullptr;
    const ASN1_OCTET_STRING *ct = nullptr;
    X509_SIG_get0(sig, &alg, &ct);
    // get0 gives a const view into sig, which this test owns, hence the cast. A ciphertext of 1232
    // octets, for example, becomes 1231: 76 whole blocks and 15 octets.
    ASN1_OCTET_STRING_set(const_cast<ASN1_OCTET_STRING *>(ct), ASN1_STRING_get0_data(ct), ASN1_STRING_length(ct) - 1);
    file = Der<X509_SIG>(sig, i2d_X509_SIG);
    X509_SIG_free(sig);
    NpkiPrivateKey key;
    std::string error;
    EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_DAMAGED) << error;
}

TEST_F(Npki, UnknownSchemeIsNamedByItsOid) {
    TestContext t;
    // One OID from the same branch as the known schemes and one from elsewhere, so that a reader
    // judging by prefix would fail.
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
    Bytes file = v->pbes2Seed;
    const Bytes seedOid = {0x06, 0x08, 0x2a, 0x83, 0x1a, 0x8c, 0x9a, 0x44, 0x01, 0x04};
    auto at = std::search(file.begin(), file.end(), seedOid.begin(), seedOid.end());
    ASSERT_NE(at, file.end());
    // Index 0 is the tag, 1 the length and 2 to 9 the contents, so 9 is the last number of the
    // OID. 0x63 is 99, still a single octet, so no length in the file changes.
    at[9] = 0x63;  // 1.2.410.200004.1.99
    NpkiPrivateKey key;
    std::string error;
    EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_UNKNOWN_SCHEME);
    EXPECT_NE(error.find("1.2.410.200004.1.99"), std::string::npos) << error;
}

TEST_F(Npki, KeyOfAnotherCertificateDoesNotMatch) {
    // otherSeedCbc appears with its own certificate as well as a foreign one, which shows that the
    // mismatch comes from the pairing and not from the key file.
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
        // Set to the opposite of what is expected, so an output left untouched fails.
        bool matches = !c.matches;
        ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, v->*c.certificate, matches, error), NPKI_OK) << error;
        EXPECT_EQ(matches, c.matches);
    }
    NpkiPrivateKey key;
    std::string error;
    ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->seedCbc, Span(kPassword), key, error), NPKI_OK);
    // Starts as true to show that a certificate that cannot be read also clears the result.
    bool matches = true;
    const Bytes cut(v->signCert.begin(), v->signCert.end() - 10);
    EXPECT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, cut, matches, error), NPKI_DAMAGED);
    EXPECT_FALSE(matches);
}

TEST_F(Npki, Pkcs12GivesEachKeyWithItsCertificateAndRandomValue) {
    struct {
        const char *name;
        Bytes Vectors::*file;
        size_t pairs;
    } cases[] = {{"3DES key, RC2-40 certificates", &Vectors::pfxClassic, 1},
                 {"AES keys of both pairs, CA certificate", &Vectors::pfxModern, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NpkiPair> pairs;
        std::string error;
        ASSERT_EQ(NPKI_ReadPkcs12(ctx.get(), v->*c.file, Span(kPassword), pairs, error), NPKI_OK) << error;
        // pfxModern holds three certificates but two keys, so the CA's certificate must not
        // produce a pair.
        ASSERT_EQ(pairs.size(), c.pairs);
        // The order of the pairs is left open; the km key comes first in pfxModern. The
        // certificate decides which key to expect, and sawSign makes sure the signing pair was
        // really there.
        bool sawSign = false;
        for (const NpkiPair &pair : pairs) {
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
        EXPECT_TRUE(sawSign);
    }
    // The legacy provider stayed in the tool's own context.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
    // A null context means the default library context. SEED lives in the legacy provider, so the
    // fetch must fail there; freeing the null result does nothing.
    EVP_CIPHER *seed = EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr);
    EXPECT_EQ(seed, nullptr);
    EVP_CIPHER_free(seed);
}

TEST_F(Npki, Pkcs12KeyWithoutItsCertificateIsRefused) {
    TestContext t;
    // The signing key is shipped with the certificate of another key. MAC and encryption are in
    // order, so the refusal comes from comparing the two.
    const Bytes pfx = Pfx(t.ctx, {{v->signPkcs8, v->otherCert}}, {}, NID_aes_128_cbc, -1, kPassword);
    std::vector<NpkiPair> pairs;
    std::string error;
    EXPECT_EQ(NPKI_ReadPkcs12(ctx.get(), pfx, Span(kPassword), pairs, error), NPKI_DAMAGED);
    EXPECT_NE(error.find("without its certificate"), std::string::npos) << error;
    EXPECT_TRUE(pairs.empty());
}

TEST_F(Npki, IdentityNumberAgainstTheVirtualId) {
    const Bytes otherRandom(20, 0x11);
    const Bytes random(kRandom, kRandom + sizeof kRandom);
    // The virtual ID covers both number and random value, so a change in either gives no match: a
    // last digit of 8 for 7, a digit missing, or another random value. A line break or an empty
    // number is an error, not a mismatch.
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
        EXPECT_EQ(NPKI_CheckIdentity(ctx.get(), v->*c.certificate, Span(c.idn), *c.random, error), c.result) << error;
        // The message is checked here only for certificates without a virtual ID.
        if (c.result == NPKI_ID_NO_VIRTUAL_ID) EXPECT_NE(error.find("no virtual ID"), std::string::npos) << error;
    }
}

TEST_F(Npki, CertificateRecordForTheListing) {
    NpkiCertificate sign, km, other;
    std::string error;
    ASSERT_TRUE(NPKI_ReadCertificate(ctx.get(), v->signCert, sign, error)) << error;
    ASSERT_TRUE(NPKI_ReadCertificate(ctx.get(), v->kmCert, km, error)) << error;
    ASSERT_TRUE(NPKI_ReadCertificate(ctx.get(), v->otherCert, other, error)) << error;
    // The names come out in reverse of the -subj order, CN first and C last, and the Korean text
    // stays UTF-8 without escapes.
    EXPECT_EQ(sign.subject, "CN=홍길동()0001234567890123,OU=XYZ,OU=personal4IB,O=yessign,C=kr");
    EXPECT_EQ(sign.issuer, "CN=yessignCA Class 2,OU=AccreditedCA,O=yessign,C=KR");
    // 19 characters of date and time and the four of " UTC" make 23.
    EXPECT_EQ(sign.notBefore.size(), 23u);
    EXPECT_EQ(sign.notAfter.substr(19), " UTC");
    EXPECT_FALSE(sign.keyManagement);
    EXPECT_TRUE(km.keyManagement);
    // subjectKeyIdentifier=hash is SHA-1 of the public key, as the computed one is.
    X509Ptr cert = ReadCert(v->signCert);
    unsigned char digest[20];
    unsigned int n = 0;
    // This digest covers the public key bits alone, not the algorithm identifier around them,
    // which is how subjectKeyIdentifier = hash is formed.
    ASSERT_EQ(X509_pubkey_digest(cert.get(), EVP_sha1(), digest, &n), 1);
    EXPECT_EQ(ToHex(sign.keyId), ToHex(digest, n));
    EXPECT_FALSE(sign.keyIdComputed);
    X509Ptr otherX509 = ReadCert(v->otherCert);
    // Without this the computed key ID below would prove nothing: the certificate might carry one.
    ASSERT_EQ(X509_get_ext_count(otherX509.get()), 0);
    ASSERT_EQ(X509_pubkey_digest(otherX509.get(), EVP_sha1(), digest, &n), 1);
    EXPECT_EQ(ToHex(other.keyId), ToHex(digest, n));
    EXPECT_TRUE(other.keyIdComputed);
    // An encrypted key file is valid DER but no certificate.
    EXPECT_FALSE(NPKI_ReadCertificate(ctx.get(), v->seedCbc, other, error));
}

TEST_F(Npki, FoldersAreFoundWhereNpkiKeepsThem) {
    // The root sits under a folder named home so that HOME can be pointed at it at the end of the
    // test.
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
    // A folder without certificate files, and one directly below the root without USER, must both
    // stay out of the listing.
    fs::create_directories(root / "yessign" / "USER" / "empty");
    fs::create_directories(root / "NotACa");

    const std::vector<NpkiFolder> folders = NPKI_ListFolders(ctx.get(), root.string());
    ASSERT_EQ(folders.size(), 2u);
    // The folder written second is expected first: S sorts before y by character code, so neither
    // creation order nor the file system's order may show through.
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
    // files still holds the first folder's contents, so this also checks that km is reset and the
    // old certificate replaced.
    ASSERT_TRUE(NPKI_ReadFolder(signOnly.string(), files, error)) << error;
    EXPECT_FALSE(files.km);
    EXPECT_EQ(files.signCert, v->otherCert);

    // Half a key-management pair, or no signing key: refused, and listed with the problem.
    fs::remove(both / "kmPri.key");
    // kmCert.der is still there without its key, so the folder is refused as a whole although its
    // signing pair is complete.
    EXPECT_FALSE(NPKI_ReadFolder(both.string(), files, error));
    EXPECT_NE(error.find("kmPri.key is missing"), std::string::npos) << error;
    // The file is removed under the case it was written in, while the message names it in the
    // usual spelling.
    fs::remove(signOnly / "SignPri.key");
    EXPECT_FALSE(NPKI_ReadFolder(signOnly.string(), files, error));
    EXPECT_NE(error.find("signPri.key is missing"), std::string::npos) << error;
    const std::vector<NpkiFolder> again = NPKI_ListFolders(ctx.get(), root.string());
    // A folder with a missing key stays in the listing, so that the user can be told what is wrong
    // with it.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_FALSE(again[0].signPair);
    EXPECT_NE(again[0].problem.find("signPri.key is missing"), std::string::npos);
    EXPECT_FALSE(again[1].kmPair);

    // This changes the environment of the whole test process and is not undone.
    portable::SetEnv("HOME", (v->dir / "home").c_str());
    EXPECT_EQ(NPKI_HomeRoot(), root.string());
}

// Nothing of the random value is left in a released block after a decryption.
TEST_F(Npki, NoRandomValueInFreedMemory) {
    // The watch looks for the 20 octets of kRandom in blocks as they are released, so the scope
    // below must close, destroying the key, the pairs and their buffers, before Stop.
    freed_block_watch::Start(reinterpret_cast<const char *>(kRandom), sizeof kRandom);
    {
        std::string error;
        NpkiPrivateKey key;
        ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), v->seedCbcWithSha1, Span(kPassword), key, error), NPKI_OK);
        // From here on moved holds the secret. The identity check below reads it from there, so
        // the move must carry the value over and leave no copy behind.
        NpkiPrivateKey moved = std::move(key);
        std::vector<NpkiPair> pairs;
        ASSERT_EQ(NPKI_ReadPkcs12(ctx.get(), v->pfxModern, Span(kPassword), pairs, error), NPKI_OK);
        ASSERT_EQ(NPKI_CheckIdentity(ctx.get(), v->signCert, Span(kIdn), moved.random.span(), error), NPKI_ID_MATCH);
    }
    freed_block_watch::Stop();
    EXPECT_FALSE(freed_block_watch::MarkerFreed());

    // The watch sees a copy that is not wiped.
    freed_block_watch::Start(reinterpret_cast<const char *>(kRandom), sizeof kRandom);
    { std::vector<unsigned char> copy(kRandom, kRandom + sizeof kRandom); }
    freed_block_watch::Stop();
    // If the watch found nothing here either, the clean result above would mean nothing.
    EXPECT_TRUE(freed_block_watch::MarkerFreed());
}

}  // namespace
