// The signing key of npki_vectors.h in each form a key file comes in, made by
// the openssl command and by libcrypto, and a Hangul password in its two
// encodings.
#pragma once

#include <openssl/pem.h>

#include <string>
#include <vector>

#include "npki_vectors.h"

namespace npkitest {

// 비밀번호1! as a UTF-8 terminal types it, and as Korean Windows software encrypts with it.
inline const Bytes kHangulUtf8 = {0xeb, 0xb9, 0x84, 0xeb, 0xb0, 0x80, 0xeb, 0xb2, 0x88, 0xed, 0x98, 0xb8, 0x31, 0x21};
inline const Bytes kHangulCp949 = {0xba, 0xf1, 0xb9, 0xd0, 0xb9, 0xf8, 0xc8, 0xa3, 0x31, 0x21};

inline std::string Text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// DER in a PEM block of the given name.
inline Bytes Pem(const char *name, const Bytes &der, const std::string &before = "") {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, name, "", der.data(), static_cast<long>(der.size()));
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    Bytes out(before.begin(), before.end());
    out.insert(out.end(), data, data + n);
    BIO_free(bio);
    return out;
}

struct KeyForm {
    std::string name;
    Bytes file;
    bool encrypted;
    bool random;  // the form keeps the key's random value
};

// Every form of the signing key, under kPassword where encrypted.
inline std::vector<KeyForm> MakeKeyForms(const Vectors &v) {
    const fs::path &d = v.dir;
    auto at = [&](const char *name) { return (d / name).string(); };
    const std::string pass = std::string(" -passout pass:") + kPassword;
    const std::string legacy = " -provider legacy -provider default";
    Shell("openssl rsa -traditional -in " + at("sign.pem") + " -out " + at("pkcs1.pem"));
    Shell("openssl rsa -traditional -aes128 -in " + at("sign.pem") + " -out " + at("pkcs1-aes.pem") + pass);
    Shell("openssl rsa -traditional -des3 -in " + at("sign.pem") + " -out " + at("pkcs1-des3.pem") + pass);
    Shell("openssl rsa -traditional -seed -in " + at("sign.pem") + " -out " + at("pkcs1-seed.pem") + pass + legacy);
    Shell("openssl pkcs8 -topk8 -v2 aes-256-cbc -iter 2048 -in " + at("sign.pem") + " -out " + at("pkcs8-aes.pem") +
          pass);
    // What `openssl pkcs12 -nodes` writes: attributes as text, the certificate first.
    const std::string bagText = "Bag Attributes\n    localKeyID: 01 02 03\nsubject=/CN=x\n";
    Bytes certThenKey = Pem("CERTIFICATE", v.signCert, bagText);
    const Bytes keyPem = Pem("PRIVATE KEY", v.signPkcs8, "Key Attributes: <No Attributes>\n");
    certThenKey.insert(certThenKey.end(), keyPem.begin(), keyPem.end());
    return {
        {"seedCBC, DER", v.seedCbc, true, true},
        {"seedCBC, PEM", Pem("ENCRYPTED PRIVATE KEY", v.seedCbc), true, true},
        {"seedCBCWithSHA1, PEM", Pem("ENCRYPTED PRIVATE KEY", v.seedCbcWithSha1), true, true},
        {"PBES2 SEED-CBC, PEM", Pem("ENCRYPTED PRIVATE KEY", v.pbes2SeedRandom), true, true},
        {"PBES2 AES-256-CBC, PEM (openssl pkcs8)", ReadAll(d / "pkcs8-aes.pem"), true, false},
        {"PKCS#8, DER", v.signPkcs8, false, true},
        {"PKCS#8, PEM", Pem("PRIVATE KEY", v.signPkcs8), false, true},
        {"PKCS#8, PEM after a certificate and attribute text", certThenKey, false, true},
        {"PKCS#1, DER", v.signPkcs1, false, false},
        {"PKCS#1, PEM (openssl rsa -traditional)", ReadAll(d / "pkcs1.pem"), false, false},
        {"PKCS#1, PEM encrypted AES-128-CBC", ReadAll(d / "pkcs1-aes.pem"), true, false},
        {"PKCS#1, PEM encrypted DES-EDE3-CBC", ReadAll(d / "pkcs1-des3.pem"), true, false},
        {"PKCS#1, PEM encrypted SEED-CBC", ReadAll(d / "pkcs1-seed.pem"), true, false},
    };
}

}  // namespace npkitest
