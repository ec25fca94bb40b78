// Key files, PKCS#12 files and certificates of NPKI made for the tests by
// the openssl command and by libcrypto on a context of the tests' own, never
// by the code under test.
#pragma once

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "npki/openssl_free.h"
#include "support/hex.h"
#include "support/portable.h"

namespace npkitest {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using support::ToHex;

// Shell commands take this unquoted after "-passout pass:", so it must hold no character that a
// non-interactive shell would expand or split on.
inline constexpr char kPassword[] = "qwer1234!";
inline constexpr char kIdn[] = "8001011234567";
// 160 bits; the last octet odd, so that libcrypto encodes no unused bits.
inline constexpr unsigned char kRandom[20] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xd2, 0x6b, 0x33, 0xf0,
                                              0x7c, 0x25, 0xa8, 0x1e, 0x64, 0xb9, 0x02, 0xdd, 0x4f, 0x91};
// SeedKeyFile compares the OID text with kSeedCbcWithSha1 alone; this one, or any other, gets the
// fixed IV.
inline constexpr char kSeedCbc[] = "1.2.410.200004.1.4";
inline constexpr char kSeedCbcWithSha1[] = "1.2.410.200004.1.15";

// A view without the terminating NUL, so "abc" gives 3 octets. It owns nothing: the text must
// outlive the span.
inline std::span<const unsigned char> Span(const char *text) {
    return {reinterpret_cast<const unsigned char *>(text), std::strlen(text)};
}

// A file that cannot be opened gives an empty vector, not an error. MakeVectors relies on this
// when it tests its results for emptiness at the end.
inline Bytes ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders first, and replaces what the file held before. Binary mode keeps
// DER octets as they are.
inline void WriteAll(const fs::path &path, const Bytes &data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteText(const fs::path &path, const std::string &text) {
    WriteAll(path, Bytes(text.begin(), text.end()));
}

// ASSERT_EQ can stand only in a function returning void, and on failure it leaves this function
// alone: the caller runs on with the output file missing. The command's own output is discarded,
// so the failure message carries the command without the redirection.
inline void Shell(const std::string &command) {
    const std::string line = command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// Encodes in two passes: i2d with a null target returns only the length, then the second call
// fills a buffer of that size. Returns an empty vector when the object cannot be encoded. The
// object stays the caller's to free.
template <typename T>
inline Bytes Der(T *object, int (*i2d)(const T *, unsigned char **)) {
    const int n = i2d(object, nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    // i2d moves the pointer it is given past the last octet written, so it gets a copy and not the
    // start of the buffer.
    unsigned char *p = der.data();
    i2d(object, &p);
    return der;
}

// Null when the file is missing or does not parse. No password callback is given, which suits the
// unencrypted keys that genpkey writes here.
inline PkeyPtr ReadKey(const fs::path &pem) {
    FILE *f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return nullptr;
    PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

// d2i_X509 advances its pointer as it parses, hence the local p. Malformed DER gives a null
// pointer.
inline X509Ptr ReadCert(const Bytes &der) {
    const unsigned char *p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The test's own context with the legacy provider, for SEED and RC2.
struct TestContext {
    // Once a provider is loaded explicitly, libcrypto no longer falls back to the default one by
    // itself, so both are loaded: without "default" there would be no SHA1 or AES in this context.
    TestContext() {
        ctx = OSSL_LIB_CTX_new();
        legacy = OSSL_PROVIDER_load(ctx, "legacy");
        base = OSSL_PROVIDER_load(ctx, "default");
    }
    // The providers belong to the context, so they are unloaded before it is freed. Whatever was
    // fetched from ctx must be released earlier still.
    ~TestContext() {
        OSSL_PROVIDER_unload(legacy);
        OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(ctx);
    }
    OSSL_LIB_CTX *ctx;
    OSSL_PROVIDER *legacy, *base;
};

// Fetches the digest from the given context, so the process-wide default context plays no part.
// The result is 20 octets long.
inline Bytes Sha1(OSSL_LIB_CTX *ctx, const Bytes &data) {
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
inline Bytes SeedKeyFile(OSSL_LIB_CTX *ctx, const char *oid, const Bytes &pkcs8, const char *password,
                         long iterations) {
    const Bytes salt = {0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88};
    Bytes t(password, password + std::strlen(password));
    t.insert(t.end(), salt.begin(), salt.end());
    // The count includes the hash over password and salt: with iterations = 2, t ends as
    // SHA1(SHA1(password || salt)). It must be at least 1, since the code below takes t to be 20
    // octets long.
    for (long i = 0; i < iterations; ++i) t = Sha1(ctx, t);
    Bytes iv(reinterpret_cast<const unsigned char *>("0123456789012345"),
             reinterpret_cast<const unsigned char *>("0123456789012345") + 16);
    if (std::strcmp(oid, kSeedCbcWithSha1) == 0) {
        iv = Sha1(ctx, Bytes(t.begin() + 16, t.end()));
        // SHA1 gives 20 octets while a SEED block, and so the IV, has 16; the last 4 are dropped.
        iv.resize(16);
    }
    EVP_CIPHER *seed = EVP_CIPHER_fetch(ctx, "SEED-CBC", nullptr);
    EVP_CIPHER_CTX *cctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 octets, so one extra block is always room enough. For 1250 octets of
    // input the buffer has 1266; Update writes 1248, Final 16, and the resize below cuts it to
    // 1264.
    Bytes ct(pkcs8.size() + 16);
    int n = 0, m = 0;
    // SEED takes a 128-bit key, so only t[0..15] is read as the key; t[16..19] goes at most into
    // the IV.
    EVP_EncryptInit_ex2(cctx, seed, t.data(), iv.data(), nullptr);
    EVP_EncryptUpdate(cctx, ct.data(), &n, pkcs8.data(), static_cast<int>(pkcs8.size()));
    EVP_EncryptFinal_ex(cctx, ct.data() + n, &m);
    ct.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(cctx);
    EVP_CIPHER_free(seed);

    // The algorithm parameters are a SEQUENCE of salt and iteration count. They must equal the
    // values used in the derivation above, or a reader would derive another key.
    PBEPARAM *pbe = PBEPARAM_new();
    ASN1_OCTET_STRING_set(pbe->salt, salt.data(), static_cast<int>(salt.size()));
    ASN1_INTEGER_set(pbe->iter, iterations);
    // Packing makes a separate DER string, so pbe can be freed straight away.
    ASN1_STRING *params = ASN1_item_pack(pbe, ASN1_ITEM_rptr(PBEPARAM), nullptr);
    PBEPARAM_free(pbe);
    X509_SIG *sig = X509_SIG_new();
    X509_ALGOR *alg = nullptr;
    ASN1_OCTET_STRING *digest = nullptr;
    // alg and digest point into sig and are freed with it, never on their own.
    X509_SIG_getm(sig, &alg, &digest);
    // set0 hands the OID object and params over to alg, so neither is freed here; X509_SIG_free
    // releases them. The 1 makes OBJ_txt2obj accept dotted numbers only, not names.
    X509_ALGOR_set0(alg, OBJ_txt2obj(oid, 1), V_ASN1_SEQUENCE, params);
    ASN1_OCTET_STRING_set(digest, ct.data(), static_cast<int>(ct.size()));
    Bytes out = Der<X509_SIG>(sig, i2d_X509_SIG);
    X509_SIG_free(sig);
    return out;
}

// PBES2 through libcrypto, for a key whose attributes must survive (the
// openssl command drops them).
inline Bytes Pbes2KeyFile(OSSL_LIB_CTX *ctx, const char *cipherName, const Bytes &pkcs8, const char *password) {
    const unsigned char *p = pkcs8.data();
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())));
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(ctx, cipherName, nullptr);
    // The -1 in place of a PBE NID selects PBES2 with the given cipher. With no salt passed,
    // libcrypto draws a random one, so two calls on the same key give different files.
    X509_SIG *sig = PKCS8_encrypt_ex(-1, cipher, password, static_cast<int>(std::strlen(password)), nullptr, 0, 2048,
                                     p8.get(), ctx, nullptr);
    EVP_CIPHER_free(cipher);
    // A failed encryption gives an empty result, which the check at the end of MakeVectors catches
    // for pbes2SeedRandom.
    Bytes out = sig ? Der<X509_SIG>(sig, i2d_X509_SIG) : Bytes();
    X509_SIG_free(sig);
    return out;
}

// An unencrypted PKCS#8 key in DER and the DER certificate that goes with it. Pfx encrypts the key
// itself.
struct PfxKey {
    Bytes pkcs8;
    Bytes certificate;
};

// A PKCS#12 file: each key in a shrouded bag under keyNid, the certificates
// (and extra ones without a key) in a safe under certNid (-1: not encrypted),
// a SHA-1 MAC.
inline Bytes Pfx(OSSL_LIB_CTX *ctx, const std::vector<PfxKey> &keys, const std::vector<Bytes> &extraCerts, int keyNid,
                 int certNid, const char *password) {
    STACK_OF(PKCS12_SAFEBAG) *keyBags = sk_PKCS12_SAFEBAG_new_null();
    STACK_OF(PKCS12_SAFEBAG) *certBags = sk_PKCS12_SAFEBAG_new_null();
    // The bag holds its own encoding of the certificate, so the parsed one may go at the end of
    // the call.
    auto addCert = [&](const Bytes &der) {
        X509Ptr cert = ReadCert(der);
        sk_PKCS12_SAFEBAG_push(certBags, PKCS12_SAFEBAG_create_cert(cert.get()));
    };
    // Certificates land in the order of the keys, extra ones last: pfxModern holds km, sign, then
    // the CA. keyNid may be a PBE NID or a plain cipher NID; the latter, such as NID_aes_256_cbc,
    // makes libcrypto use PBES2. A password length of -1 means it is NUL-terminated.
    for (const PfxKey &key : keys) {
        const unsigned char *p = key.pkcs8.data();
        P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key.pkcs8.size())));
        sk_PKCS12_SAFEBAG_push(keyBags, PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(keyNid, password, -1, nullptr, 0, 2048,
                                                                               p8.get(), ctx, nullptr));
        addCert(key.certificate);
    }
    for (const Bytes &cert : extraCerts) addCert(cert);
    STACK_OF(PKCS7) *safes = nullptr;
    // The first call finds safes null and creates the stack, the second appends, so certificates
    // precede keys in the file. The key safe gets -1 because its bags are already encrypted one by
    // one.
    PKCS12_add_safe_ex(&safes, certBags, certNid, 2048, password, ctx, nullptr);
    PKCS12_add_safe_ex(&safes, keyBags, -1, 2048, password, ctx, nullptr);
    PKCS12 *p12 = PKCS12_add_safes_ex(safes, 0, ctx, nullptr);
    EVP_MD *sha1 = EVP_MD_fetch(ctx, "SHA1", nullptr);
    // The MAC covers the packed safes, so it is set only after the last of them is in place.
    PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, sha1);
    EVP_MD_free(sha1);
    Bytes out = Der<PKCS12>(p12, i2d_PKCS12);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    return out;
}

// Filled by MakeVectors. MakeKeyForms reads sign.pem from dir and writes more files there, so the
// folder must stay until that has run.
struct Vectors {
    fs::path dir;
    Bytes signCert, kmCert, otherCert, caCert;
    Bytes plainCert;                       // the signing key's, without a subject alternative name
    Bytes signPkcs1, kmPkcs1, otherPkcs1;  // RSAPrivateKey DER
    Bytes signPkcs8, kmPkcs8;              // the signing one with the random value
    // Not all is as named: kmSeedCbc is under kSeedCbcWithSha1 with 1024 iterations. Of the
    // signing key's forms, seedCbc, seedCbcWithSha1 and pbes2SeedRandom carry the random value;
    // pbes2Seed, pbes2SeedSha1 and pbes2Aes come from sign.pem and do not.
    Bytes seedCbc, seedCbcWithSha1, pbes2Seed, pbes2SeedSha1, pbes2Aes, pbes2SeedRandom, kmSeedCbc, otherSeedCbc;
    Bytes pfxClassic, pfxModern;
};

// The commands pick [ca], [sign], [km] or [plain] through -extensions, and MakeVectors passes the
// key file's name as the section name, so renaming a section breaks it. [dn] is empty because
// every subject comes through -subj. @VID@ is a mark that MakeVectors replaces before writing the
// file.
inline constexpr char kSignConfig[] = R"([req]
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
[plain]
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
[km]
keyUsage = critical, keyEncipherment
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

// Makes every vector in a new temporary folder (out.dir), which the caller removes.
inline void MakeVectors(Vectors &out) {
    Vectors *v = &out;
    v->dir = portable::MakeTempDir("reviv-npki-");
    const fs::path &d = v->dir;
    // The paths go into shell commands unquoted, so the folder's name must hold no blank or shell
    // character.
    auto at = [&](const char *name) { return (d / name).string(); };
    // The keys are new on each run, so tests can compare with the fields of Vectors but not with
    // octets written down beforehand.
    for (const char *name : {"ca", "sign", "km", "other"})
        Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + at(name) + ".pem");

    // The virtual ID of kIdn and kRandom, through the openssl command alone.
    WriteText(d / "hc.cnf", std::string("asn1 = SEQUENCE:hc\n[hc]\nidn = PRINTABLESTRING:") + kIdn +
                                "\nrnd = FORMAT:HEX,BITSTRING:" + ToHex(kRandom, sizeof kRandom) + "\n");
    Shell("openssl asn1parse -genconf " + at("hc.cnf") + " -noout -out " + at("hc.der"));
    // The ID is SHA-256 applied twice to the DER of kIdn and kRandom. -binary matters: without it
    // h1 would hold hex text, and the second hash would be taken over that text.
    Shell("openssl dgst -sha256 -binary -out " + at("h1") + " " + at("hc.der"));
    Shell("openssl dgst -sha256 -binary -out " + at("h2") + " " + at("h1"));
    std::string config = kSignConfig;
    // The 5 is the length of "@VID@". The mark must be present in kSignConfig, or find returns
    // npos and replace throws. The file has to be written before the first req below, which reads
    // it.
    config.replace(config.find("@VID@"), 5, ToHex(ReadAll(d / "h2")));
    WriteText(d / "npki.cnf", config);

    const std::string cnf = " -config " + at("npki.cnf");
    // The CA comes first, since the certificates below are signed with ca.crt and ca.pem. The
    // quotes keep the shell from splitting the subject at its blank.
    Shell("openssl req -x509 -new -utf8 -key " + at("ca.pem") + cnf +
          " -extensions ca -subj '/C=KR/O=yessign/OU=AccreditedCA/CN=yessignCA Class 2' -days 3650 -out " +
          at("ca.crt"));
    // Both certificates have the same issuer, subject and serial number, 4660; the key and the
    // extension section named after it tell them apart.
    for (const char *name : {"sign", "km"}) {
        Shell("openssl req -new -utf8 -key " + at(name) + ".pem" + cnf +
              " -subj '/C=kr/O=yessign/OU=personal4IB/OU=XYZ/CN=홍길동()0001234567890123' -out " + at(name) + ".csr");
        Shell("openssl x509 -req -in " + at(name) + ".csr -CA " + at("ca.crt") + " -CAkey " + at("ca.pem") +
              " -set_serial 4660 -days 365 -extfile " + at("npki.cnf") + " -extensions " + name +
              " -outform DER -out " + at(name) + "Cert.der");
    }
    // Made from the same request as signCert, so key and subject are equal; only the extension
    // section and the serial number are chosen differently.
    Shell("openssl x509 -req -in " + at("sign.csr") + " -CA " + at("ca.crt") + " -CAkey " + at("ca.pem") +
          " -set_serial 4661 -days 365 -extfile " + at("npki.cnf") + " -extensions plain -outform DER -out " +
          at("plainCert.der"));
    v->plainCert = ReadAll(d / "plainCert.der");
    // A certificate of another key, with no extensions at all.
    Shell("openssl req -new -utf8 -key " + at("other.pem") + cnf + " -subj '/C=KR/CN=Other' -out " + at("other.csr"));
    // Signed with its own key, so it does not chain to the CA above.
    Shell("openssl x509 -req -in " + at("other.csr") + " -signkey " + at("other.pem") + " -days 30 -outform DER -out " +
          at("otherCert.der"));
    v->signCert = ReadAll(d / "signCert.der");
    v->kmCert = ReadAll(d / "kmCert.der");
    v->otherCert = ReadAll(d / "otherCert.der");
    Shell("openssl x509 -in " + at("ca.crt") + " -outform DER -out " + at("ca.der"));
    v->caCert = ReadAll(d / "ca.der");

    TestContext t;
    // The random value goes in as an attribute of the PKCS#8 structure, outside the RSA key, so
    // forms that keep only the RSA key lose it. add1 copies the OID, which is why it is freed
    // here.
    auto pkcs8Of = [](EVP_PKEY *key, bool withRandom) {
        P8Ptr p8(EVP_PKEY2PKCS8(key));
        if (withRandom) {
            ASN1_OBJECT *oid = OBJ_txt2obj("1.2.410.200004.10.1.1.3", 1);
            PKCS8_pkey_add1_attr_by_OBJ(p8.get(), oid, V_ASN1_BIT_STRING, kRandom, sizeof kRandom);
            ASN1_OBJECT_free(oid);
        }
        return Der<PKCS8_PRIV_KEY_INFO>(p8.get(), i2d_PKCS8_PRIV_KEY_INFO);
    };
    PkeyPtr sign = ReadKey(d / "sign.pem"), km = ReadKey(d / "km.pem"), other = ReadKey(d / "other.pem");
    // For an RSA key i2d_PrivateKey writes the bare PKCS#1 structure, not PKCS#8.
    v->signPkcs1 = Der<EVP_PKEY>(sign.get(), i2d_PrivateKey);
    v->kmPkcs1 = Der<EVP_PKEY>(km.get(), i2d_PrivateKey);
    v->otherPkcs1 = Der<EVP_PKEY>(other.get(), i2d_PrivateKey);
    v->signPkcs8 = pkcs8Of(sign.get(), true);
    v->kmPkcs8 = pkcs8Of(km.get(), false);
    const Bytes otherPkcs8 = pkcs8Of(other.get(), false);

    v->seedCbc = SeedKeyFile(t.ctx, kSeedCbc, v->signPkcs8, kPassword, 2048);
    v->seedCbcWithSha1 = SeedKeyFile(t.ctx, kSeedCbcWithSha1, v->signPkcs8, kPassword, 2048);
    // Another iteration count than the 2048 of its siblings: a reader must take the count from the
    // file's parameters to open this one.
    v->kmSeedCbc = SeedKeyFile(t.ctx, kSeedCbcWithSha1, v->kmPkcs8, kPassword, 1024);
    v->otherSeedCbc = SeedKeyFile(t.ctx, kSeedCbc, otherPkcs8, kPassword, 2048);
    v->pbes2SeedRandom = Pbes2KeyFile(t.ctx, "SEED-CBC", v->signPkcs8, kPassword);
    // Naming a provider on the command line turns off the automatic default one as well, so both
    // are named.
    const std::string legacy = " -provider legacy -provider default -passout pass:" + std::string(kPassword);
    Shell("openssl pkcs8 -topk8 -in " + at("sign.pem") +
          " -v2 seed-cbc -v2prf hmacWithSHA1 -iter 2048 -outform DER -out " + at("pbes2-seed-sha1.key") + legacy);
    // No -v2prf here, so the command's default PRF applies, unlike the file above, which asks for
    // HMAC-SHA1.
    Shell("openssl pkcs8 -topk8 -in " + at("sign.pem") + " -v2 seed-cbc -iter 2048 -outform DER -out " +
          at("pbes2-seed.key") + legacy);
    Shell("openssl pkcs8 -topk8 -in " + at("sign.pem") +
          " -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 2048 -outform DER -out " + at("pbes2-aes.key") + legacy);
    v->pbes2Seed = ReadAll(d / "pbes2-seed.key");
    v->pbes2SeedSha1 = ReadAll(d / "pbes2-seed-sha1.key");
    v->pbes2Aes = ReadAll(d / "pbes2-aes.key");

    // A bank's export of old: 3DES key bag, certificates under RC2-40.
    v->pfxClassic = Pfx(t.ctx, {{v->signPkcs8, v->signCert}}, {}, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                        NID_pbe_WithSHA1And40BitRC2_CBC, kPassword);
    // A newer one: PBES2/AES key bags of both pairs, the CA's certificate beside them.
    v->pfxModern = Pfx(t.ctx, {{v->kmPkcs8, v->kmCert}, {v->signPkcs8, v->signCert}}, {v->caCert}, NID_aes_256_cbc, -1,
                       kPassword);
    // Shell failures do not stop this function, so a missing file or a failed encoding shows up
    // here as an empty vector.
    for (const Bytes *b :
         {&v->seedCbc, &v->seedCbcWithSha1, &v->kmSeedCbc, &v->pbes2SeedRandom, &v->pbes2Seed, &v->pbes2SeedSha1,
          &v->pbes2Aes, &v->pfxClassic, &v->pfxModern, &v->signCert, &v->kmCert, &v->plainCert})
        ASSERT_FALSE(b->empty());
}

}  // namespace npkitest
