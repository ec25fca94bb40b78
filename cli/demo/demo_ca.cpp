/*
 * Builds a self-signed RSA authority in memory and issues end-user certificates under it, with
 * helpers that check signatures made by the certified keys. The constructor makes the key and the
 * root; Issue then signs certificates with them, and needs ok() to hold. DemoVerify takes such a
 * certificate and the bytes from Sha256DigestInfo or Sha256DigestInfoOfFile, which are what the
 * signature covers.
 */
#include "demo_ca.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "cli/core/cli_files.h"
#include "npki/openssl_free.h"

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME, X509_NAME_free>>;

// Dotted form; Issue passes 1 to OBJ_txt2obj so that it is read as numbers and not looked up as a
// name.
const char *kPolicyOid = "1.2.410.200004.5.2.1.2";

// X509_add_ext stores a copy, so ext is freed whether or not adding it worked. ctx supplies the
// issuer and subject certificates that values such as 'hash' and 'keyid' are worked out from.
bool AddExtension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value) {
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (ext == nullptr) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool SetValidity(X509 *cert, long days) {
    // The offset is in seconds from now: 365 days give 31536000, and the 3650 of the root
    // 315360000, which still fits a 32-bit long.
    return X509_gmtime_adj(X509_getm_notBefore(cert), 0) && X509_gmtime_adj(X509_getm_notAfter(cert), days * 86400);
}

bool SetSerial(X509 *cert) {
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) return false;
    // Clearing the top bit keeps the number below 2^63, so its DER integer takes at most 8 octets
    // without a leading zero.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return ok;
}

Bytes ToDer(X509 *cert) {
    const int n = i2d_X509(cert, nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    // i2d_X509 moves the pointer it is given past the bytes written, hence a separate p; the first
    // call, with null, only measured.
    unsigned char *p = der.data();
    i2d_X509(cert, &p);
    return der;
}

}  // namespace

// Each failure returns early with cert_ still null, so ok() tells whether the checked steps all
// worked. key_ may be set by then, and the destructor frees it all the same.
DemoCa::DemoCa() {
    key_ = EVP_RSA_gen(2048);
    if (key_ == nullptr) return;
    X509Ptr cert(X509_new());
    NamePtr name(X509_NAME_new());
    if (!cert || !name) return;
    X509_NAME_add_entry_by_txt(name.get(), "C", MBSTRING_UTF8, (const unsigned char *)"KR", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8, (const unsigned char *)"REVIV Demo", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, (const unsigned char *)"REVIV Demo CA", -1, -1, 0);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Version 2 stands for X.509 v3, needed for extensions. The public key must be set before the
    // 'hash' identifier, which is computed from it, and signing comes last because the signature
    // covers everything set before.
    if (X509_set_version(cert.get(), 2) != 1 || !SetSerial(cert.get()) ||
        X509_set_subject_name(cert.get(), name.get()) != 1 || X509_set_issuer_name(cert.get(), name.get()) != 1 ||
        !SetValidity(cert.get(), 3650) || X509_set_pubkey(cert.get(), key_) != 1 ||
        !AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") ||
        X509_sign(cert.get(), key_, EVP_sha256()) <= 0)
        return;
    cert_ = cert.release();
}

DemoCa::~DemoCa() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

Bytes DemoCa::Issue(const DemoCertRequest &r) const {
    if (!ok()) return {};
    const unsigned char *p = r.rsaPublicKey.data();
    PkeyPtr pub(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(r.rsaPublicKey.size())));
    X509Ptr cert(X509_new());
    NamePtr subject(X509_NAME_new());
    if (!pub || !cert || !subject) return {};
    X509_NAME_add_entry_by_txt(subject.get(), "C", MBSTRING_UTF8, (const unsigned char *)"KR", -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject.get(), "O", MBSTRING_UTF8, (const unsigned char *)"REVIV Demo", -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject.get(), "OU", MBSTRING_UTF8, (const unsigned char *)"users", -1, -1, 0);
    // A UTF8String: the Korean name does not fit a PrintableString.
    X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, V_ASN1_UTF8STRING,
                               (const unsigned char *)r.commonName.c_str(), -1, -1, 0);
    if (X509_set_version(cert.get(), 2) != 1 || !SetSerial(cert.get()) ||
        X509_set_subject_name(cert.get(), subject.get()) != 1 ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_)) != 1 || !SetValidity(cert.get(), 365) ||
        X509_set_pubkey(cert.get(), pub.get()) != 1)
        return {};
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is now the root: 'keyid' copies the root's subject key identifier, which the
    // constructor put there.
    X509V3_set_ctx(&ctx, cert_, cert.get(), nullptr, nullptr, 0);
    ASN1_OCTET_STRING *ski = ASN1_OCTET_STRING_new();
    // The identifier is taken as given, not hashed from the key, so it equals the one the request
    // names for the pair.
    const bool skiOk = ski &&
                       ASN1_OCTET_STRING_set(ski, r.subjectKeyId.data(), static_cast<int>(r.subjectKeyId.size())) &&
                       X509_add1_ext_i2d(cert.get(), NID_subject_key_identifier, ski, 0, X509V3_ADD_DEFAULT) == 1;
    ASN1_OCTET_STRING_free(ski);
    // One policy identifier, no qualifiers.
    CERTIFICATEPOLICIES *policies = sk_POLICYINFO_new_null();
    POLICYINFO *info = POLICYINFO_new();
    bool policyOk = policies && info && (info->policyid = OBJ_txt2obj(kPolicyOid, 1)) != nullptr &&
                    sk_POLICYINFO_push(policies, info) > 0;
    if (policyOk) info = nullptr;  // owned by the list now
    policyOk = policyOk &&
               X509_add1_ext_i2d(cert.get(), NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT) == 1;
    // Null once the list owns it, so this frees only an entry that never reached the list. The
    // certificate holds an encoded copy of the policies, so the list can go as well.
    POLICYINFO_free(info);
    CERTIFICATEPOLICIES_free(policies);
    if (!skiOk || !policyOk || !AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid") ||
        !AddExtension(cert.get(), &ctx, NID_key_usage,
                      r.signing ? "critical,digitalSignature,nonRepudiation" : "critical,keyEncipherment") ||
        X509_sign(cert.get(), key_, EVP_sha256()) <= 0)
        return {};
    return ToDer(cert.get());
}

bool DemoVerify(const Bytes &certificate, const Bytes &digestInfo, const Bytes &signature) {
    const unsigned char *p = certificate.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
    if (!cert) return false;
    EVP_PKEY *key = X509_get0_pubkey(cert.get());
    std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(EVP_PKEY_CTX_new(key, nullptr));
    // The signature covers the DigestInfo as it is: no hashing here.
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digestInfo.data(), digestInfo.size()) == 1;
}

namespace {
const unsigned char kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
}  // namespace

Bytes Sha256DigestInfo(const Bytes &data) {
    // 19 prefix bytes and a 32-byte digest make 51.
    Bytes out(kSha256Prefix, kSha256Prefix + sizeof kSha256Prefix);
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    out.insert(out.end(), digest, digest + n);
    return out;
}

bool Sha256DigestInfoOfFile(const std::string &path, Bytes &digestInfo, std::string &error) {
    std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        error = "no SHA-256";
        return false;
    }
    // Each piece goes into the same hash, so the result equals Sha256DigestInfo over the whole
    // content.
    if (!ReadPieces(
            path, [&](const unsigned char *p, size_t n) { return EVP_DigestUpdate(ctx.get(), p, n) == 1; }, error))
        return false;
    unsigned char digest[32];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1) {
        error = "no SHA-256";
        return false;
    }
    // The output is touched only here, after the steps that can report failure, so a caller's
    // value survives an error.
    digestInfo.assign(kSha256Prefix, kSha256Prefix + sizeof kSha256Prefix);
    digestInfo.insert(digestInfo.end(), digest, digest + n);
    return true;
}
