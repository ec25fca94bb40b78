/*
 * Turns an encrypted PKCS#8 key file and a password into an NpkiPrivateKey holding the PKCS#8
 * encoding, the RSA octets inside it and the random value, if one is attached. NPKI_DecryptKeyFile
 * picks the path by the scheme's OID: the two SEED schemes are derived and decrypted here step by
 * step, the others go to OpenSSL, PBES2 after a check of its parameters. Both paths end in
 * NPKI_KeyFromPkcs8, which fills the key only on full success. The status keeps a wrong password
 * apart from a damaged file, an unknown scheme and a library failure, so checks that need no
 * password run before decryption.
 */
#include "npki_key.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

#include "npki_context.h"
#include "openssl_free.h"

namespace {

using SigPtr = std::unique_ptr<X509_SIG, OpenSslFree<X509_SIG, X509_SIG_free>>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, OpenSslFree<PBEPARAM, PBEPARAM_free>>;
using Pbe2ParamPtr = std::unique_ptr<PBE2PARAM, OpenSslFree<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2ParamPtr = std::unique_ptr<PBKDF2PARAM, OpenSslFree<PBKDF2PARAM, PBKDF2PARAM_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslFree<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslFree<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, OpenSslFree<EVP_MD, EVP_MD_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslFree<EVP_CIPHER, EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO, NPKI_FreePkcs8>>;

// Compared as dotted text with what NpkiOidText returns.
const char *kSeedCbcOid = "1.2.410.200004.1.4";
const char *kSeedCbcWithSha1Oid = "1.2.410.200004.1.15";
// The fixed IV of seedCBC.
const unsigned char kSeedCbcIv[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5'};
// An empty span may have a null data pointer; this gives PBKDF1 a real address while the length
// passed stays 0.
const unsigned char kEmpty[1] = {0};

// Clears OpenSSL's error queue, so that what a failed parse left there does not turn up in a later
// message.
NpkiStatus Damaged(std::string &error, const std::string &what) {
    ERR_clear_error();
    error = "the key file is damaged (" + what + ")";
    return NPKI_DAMAGED;
}

// Puts the OID in the message, so the user sees which algorithm the file asked for.
NpkiStatus UnknownScheme(std::string &error, const char *what, const ASN1_OBJECT *oid) {
    ERR_clear_error();
    error = std::string("unknown ") + what + " " + NpkiOidText(oid);
    return NPKI_UNKNOWN_SCHEME;
}

// For steps that fail in the library rather than in the file. The queue must still hold the failed
// call's errors, because the reason is taken from it.
NpkiStatus Failed(std::string &error, const char *what) {
    error = std::string(what) + ": " + NpkiOpensslError("no reason given");
    return NPKI_FAILED;
}

// The parameters of an algorithm as the DER SEQUENCE they must be; null when they are not one.
const ASN1_STRING *SequenceParameters(const X509_ALGOR *alg) {
    // X509_ALGOR_get0 reports a type other than SEQUENCE when the parameters are absent, so that
    // case gives null too. The string returned belongs to alg.
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, alg);
    return type == V_ASN1_SEQUENCE ? static_cast<const ASN1_STRING *>(value) : nullptr;
}

// OpenSSL keeps a SEQUENCE parameter as its whole encoding, tag and length included, so the d2i
// function can parse from the first byte. The caller owns the result.
template <typename T>
T *DecodeParameters(const X509_ALGOR *alg, T *(*d2i)(T **, const unsigned char **, long)) {
    const ASN1_STRING *seq = SequenceParameters(alg);
    if (seq == nullptr) return nullptr;
    const unsigned char *p = ASN1_STRING_get0_data(seq);
    const long n = ASN1_STRING_length(seq);
    T *out = d2i(nullptr, &p, n);
    if (out != nullptr && p != ASN1_STRING_get0_data(seq) + n) return nullptr;
    return out;
}

// Reads the plaintext as a PrivateKeyInfo; a structure that does not read
// after decryption means the password was wrong.
NpkiStatus FinishPlaintext(OSSL_LIB_CTX *ctx, NpkiSecret &plain, NpkiPrivateKey &key, std::string &error) {
    // A wrong password still yields valid padding about once in 256 tries, so the padding check
    // alone does not settle it. Here the structure must parse and end exactly at the last
    // plaintext byte. The plaintext is passed on as well, so that the key keeps the file's own
    // encoding.
    const unsigned char *p = plain.data();
    Pkcs8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain.size())));
    if (!p8 || p != plain.data() + plain.size()) return NPKI_WrongPassword(error);
    return NPKI_KeyFromPkcs8(ctx, p8.get(), plain.span(), key, error);
}

// seedCBC and seedCBCWithSHA1: PBKDF1-SHA1 over password and salt gives 20
// octets; the key is the first 16, the IV fixed or from SHA-1 of the last 4.
NpkiStatus DecryptSeed(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, bool ivFromDigest, const ASN1_OCTET_STRING *ciphertext,
                       std::span<const unsigned char> password, NpkiPrivateKey &key, std::string &error) {
    PbeParamPtr params(DecodeParameters<PBEPARAM>(alg, d2i_PBEPARAM));
    if (!params) return Damaged(error, "its parameters are not salt and iteration count");
    uint64_t iterations = 0;
    // The read fails for a negative count or one beyond 64 bits. The upper limit bounds how long
    // the derivation can run.
    if (ASN1_INTEGER_get_uint64(&iterations, params->iter) != 1 || iterations == 0 || iterations > kNpkiMaxIterations)
        return Damaged(error, "impossible iteration count");
    const int saltLength = ASN1_STRING_length(params->salt);
    if (saltLength <= 0) return Damaged(error, "empty salt");
    // SEED works in blocks of 16. A ciphertext of 40 bytes leaves 8 over and is reported as damage
    // here; otherwise the final decrypt step would fail and blame the password.
    const int length = ASN1_STRING_length(ciphertext);
    if (length <= 0 || length % 16 != 0) return Damaged(error, "the ciphertext is not whole SEED blocks");

    // PBKDF1 and SEED-CBC come from OpenSSL's legacy provider, so ctx must have it loaded; without
    // it the fetch gives null.
    KdfPtr kdf(EVP_KDF_fetch(ctx, "PBKDF1", nullptr));
    if (!kdf) return Failed(error, "PBKDF1 is not available");
    KdfCtxPtr kctx(EVP_KDF_CTX_new(kdf.get()));
    if (!kctx) return Failed(error, "PBKDF1 does not start");
    unsigned int iter = static_cast<unsigned int>(iterations);
    // An array and not a literal, since the parameter constructor takes a non-const char pointer.
    // The 0 passed as its size makes OpenSSL measure the string.
    char digestName[] = "SHA1";
    const OSSL_PARAM kdfParams[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<unsigned char *>(password.empty() ? kEmpty : password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<unsigned char *>(ASN1_STRING_get0_data(params->salt)),
                                          static_cast<size_t>(saltLength)),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    NpkiSecret derived;
    // 20 is the length of a SHA-1 digest, the most PBKDF1 can give with it: octets 0 to 15 are the
    // key, 16 to 19 feed the IV.
    derived.Allocate(20);
    if (EVP_KDF_derive(kctx.get(), derived.data(), derived.size(), kdfParams) != 1)
        return Failed(error, "PBKDF1 failed");

    NpkiSecret iv;
    if (ivFromDigest) {
        MdPtr sha1(EVP_MD_fetch(ctx, "SHA1", nullptr));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        // SHA-1 of the 4 octets gives 20, of which the first 16 become the IV. The stack copy is
        // wiped because it derives from the password.
        if (!sha1 || EVP_Digest(derived.data() + 16, 4, digest, &digestLength, sha1.get(), nullptr) != 1)
            return Failed(error, "SHA-1 failed");
        iv.Assign(digest, 16);
        OPENSSL_cleanse(digest, sizeof digest);
    } else {
        iv.Assign(kSeedCbcIv, sizeof kSeedCbcIv);
    }

    CipherPtr seed(EVP_CIPHER_fetch(ctx, "SEED-CBC", nullptr));
    if (!seed) return Failed(error, "SEED-CBC is not available");
    CipherCtxPtr cctx(EVP_CIPHER_CTX_new());
    // SEED takes a 16-byte key, so the last 4 octets of derived are not read as key.
    if (!cctx || EVP_DecryptInit_ex2(cctx.get(), seed.get(), derived.data(), iv.data(), nullptr) != 1)
        return Failed(error, "SEED-CBC does not start");
    NpkiSecret plain;
    // OpenSSL may write up to one block more than its input during an update, hence the 16 spare
    // bytes.
    plain.Allocate(static_cast<size_t>(length) + 16);
    int produced = 0, last = 0;
    if (EVP_DecryptUpdate(cctx.get(), plain.data(), &produced, ASN1_STRING_get0_data(ciphertext), length) != 1)
        return Failed(error, "SEED-CBC failed");
    // The final call checks and strips the padding. For a 48-byte ciphertext the update gives 32
    // bytes and holds back the last block; if that has 7 bytes of padding, last is 9 and plain
    // shrinks to 41.
    if (EVP_DecryptFinal_ex(cctx.get(), plain.data() + produced, &last) != 1) return NPKI_WrongPassword(error);
    plain.Shrink(static_cast<size_t>(produced + last));
    return FinishPlaintext(ctx, plain, key, error);
}

// PBES2 is OpenSSL's own; what it does not know is named before it runs.
NpkiStatus CheckPbes2(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, const ASN1_OCTET_STRING *ciphertext,
                      std::string &error) {
    Pbe2ParamPtr params(DecodeParameters<PBE2PARAM>(alg, d2i_PBE2PARAM));
    if (!params) return Damaged(error, "its PBES2 parameters do not read");
    const ASN1_OBJECT *kdfOid = nullptr;
    X509_ALGOR_get0(&kdfOid, nullptr, nullptr, params->keyfunc);
    // The iteration count is checked for PBKDF2 alone. Another derivation passes if OpenSSL's
    // table lists it, and its parameters are left to the decryption.
    if (OBJ_obj2nid(kdfOid) == NID_id_pbkdf2) {
        Pbkdf2ParamPtr kdf(DecodeParameters<PBKDF2PARAM>(params->keyfunc, d2i_PBKDF2PARAM));
        if (!kdf) return Damaged(error, "its PBKDF2 parameters do not read");
        uint64_t iterations = 0;
        if (ASN1_INTEGER_get_uint64(&iterations, kdf->iter) != 1 || iterations == 0 || iterations > kNpkiMaxIterations)
            return Damaged(error, "impossible iteration count");
        // The PRF is optional in PBKDF2; when absent the standard's default, HMAC-SHA1, applies
        // and there is nothing to look up.
        if (kdf->prf != nullptr) {
            const ASN1_OBJECT *prfOid = nullptr;
            X509_ALGOR_get0(&prfOid, nullptr, nullptr, kdf->prf);
            if (!EVP_PBE_find_ex(EVP_PBE_TYPE_PRF, OBJ_obj2nid(prfOid), nullptr, nullptr, nullptr, nullptr))
                return UnknownScheme(error, "key derivation function", prfOid);
        }
    } else if (!EVP_PBE_find_ex(EVP_PBE_TYPE_KDF, OBJ_obj2nid(kdfOid), nullptr, nullptr, nullptr, nullptr)) {
        return UnknownScheme(error, "key derivation", kdfOid);
    }
    const ASN1_OBJECT *cipherOid = nullptr;
    X509_ALGOR_get0(&cipherOid, nullptr, nullptr, params->encryption);
    const int nid = OBJ_obj2nid(cipherOid);
    // An OID OpenSSL does not know has no usable name to fetch by, so the fetch is skipped and the
    // cipher counts as unknown.
    CipherPtr cipher(nid == NID_undef ? nullptr : EVP_CIPHER_fetch(ctx, OBJ_nid2sn(nid), nullptr));
    if (!cipher) return UnknownScheme(error, "cipher", cipherOid);
    const int block = EVP_CIPHER_get_block_size(cipher.get());
    const int length = ASN1_STRING_length(ciphertext);
    // Stream-like modes report a block size of 1 and take any length above 0. With a block of 16,
    // 40 bytes are refused here, before a failed final block could pass for a wrong password.
    if (length <= 0 || (block > 1 && length % block != 0))
        return Damaged(error, "the ciphertext is not whole cipher blocks");
    return NPKI_OK;
}

NpkiStatus DecryptByOpenssl(OSSL_LIB_CTX *ctx, const X509_SIG *sig, std::span<const unsigned char> password,
                            NpkiPrivateKey &key, std::string &error) {
    // The queue is read below to tell a wrong password from damage, so it must hold this
    // decryption's errors alone.
    ERR_clear_error();
    Pkcs8Ptr p8(PKCS8_decrypt_ex(sig, password.empty() ? "" : reinterpret_cast<const char *>(password.data()),
                                 static_cast<int>(password.size()), ctx, nullptr));
    if (!p8) {
        if (NpkiQueueSaysWrongPassword()) return NPKI_WrongPassword(error);
        error = "the key file does not decrypt (" + NpkiOpensslError("its parameters are not usable") + ")";
        return NPKI_DAMAGED;
    }
    // OpenSSL does not hand out the decrypted bytes, so the empty span makes NPKI_KeyFromPkcs8
    // encode the structure again.
    return NPKI_KeyFromPkcs8(ctx, p8.get(), {}, key, error);
}

}  // namespace

// The last argument of OBJ_obj2txt asks for digits even where OpenSSL has a name. It returns the
// full length needed, so 128 or more means the text was cut.
std::string NpkiOidText(const ASN1_OBJECT *oid) {
    char text[128];
    const int n = oid == nullptr ? -1 : OBJ_obj2txt(text, sizeof text, oid, 1);
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return "(unreadable OID)";
    return text;
}

// Pkcs8Ptr uses this as its deleter, so each early return that drops such a pointer wipes the
// attributes too.
void NPKI_FreePkcs8(PKCS8_PRIV_KEY_INFO *p8) {
    if (p8 == nullptr) return;
    // OpenSSL clears the key octets when it frees them, not the attributes.
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS8_pkey_get0_attrs(p8);
    // With no attributes the stack is null and its count is -1, so the loop does not run.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
            ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, j);
            // These types do not store an ASN1_STRING in the union, so reading one from them would
            // follow a wrong pointer.
            if (value == nullptr || value->type == V_ASN1_BOOLEAN || value->type == V_ASN1_NULL ||
                value->type == V_ASN1_OBJECT)
                continue;
            ASN1_STRING *s = value->value.asn1_string;
            if (s != nullptr && ASN1_STRING_length(s) > 0)
                OPENSSL_cleanse(const_cast<unsigned char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        }
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
}

NpkiStatus NPKI_KeyFromPkcs8(OSSL_LIB_CTX *ctx, const PKCS8_PRIV_KEY_INFO *p8, std::span<const unsigned char> der,
                             NpkiPrivateKey &key, std::string &error) {
    // Emptied first and assigned only at the end from out, so a failure leaves no half-filled key
    // with the caller.
    key = NpkiPrivateKey{};
    const ASN1_OBJECT *algorithm = nullptr;
    const unsigned char *rsa = nullptr;
    int rsaLength = 0;
    if (PKCS8_pkey_get0(&algorithm, &rsa, &rsaLength, nullptr, p8) != 1 || rsaLength <= 0)
        return Damaged(error, "no private key in it");
    if (OBJ_obj2nid(algorithm) != NID_rsaEncryption) return UnknownScheme(error, "key type (not RSA)", algorithm);
    // Built only to prove that the octets read as an RSA key; it is freed on return.
    PkeyPtr pkey(EVP_PKCS82PKEY_ex(p8, ctx, nullptr));
    if (!pkey) return Damaged(error, "the RSA key does not read");

    NpkiPrivateKey out;
    // rsa points into p8, which the caller frees, so the octets are copied.
    out.pkcs1.Assign(rsa, static_cast<size_t>(rsaLength));
    if (!der.empty()) {
        out.pkcs8.Assign(der.data(), der.size());
    } else {
        // The first call only measures, the second writes. It moves the pointer it is given, hence
        // the separate p.
        const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
        if (n <= 0) return Failed(error, "the key does not encode");
        out.pkcs8.Allocate(static_cast<size_t>(n));
        unsigned char *p = out.pkcs8.data();
        if (i2d_PKCS8_PRIV_KEY_INFO(p8, &p) != n) return Failed(error, "the key does not encode");
    }

    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS8_pkey_get0_attrs(p8);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (NpkiOidText(X509_ATTRIBUTE_get0_object(attribute)) != kNpkiRandomOid) continue;
        const ASN1_TYPE *value = X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0)
                                                                      : nullptr;
        // Exactly one value is accepted, a BIT STRING that is not empty. A key without this
        // attribute is fine: random stays empty.
        if (value == nullptr || value->type != V_ASN1_BIT_STRING || ASN1_STRING_length(value->value.bit_string) <= 0)
            return Damaged(error, "its random value is not one BIT STRING");
        const ASN1_BIT_STRING *bits = value->value.bit_string;
        const size_t octets = static_cast<size_t>(ASN1_STRING_length(bits));
        const long flags = bits->flags;
        // The low three flag bits count the unused bits at the end, valid only when the flag is
        // set. 20 octets with 3 unused give 157 bits, with none 160.
        const size_t unused = (flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<size_t>(flags & 0x07) : 0;
        out.random.Assign(ASN1_STRING_get0_data(bits), octets);
        out.randomBits = octets * 8 - unused;
        break;
    }
    key = std::move(out);
    return NPKI_OK;
}

NpkiStatus NPKI_DecryptKeyFile(OSSL_LIB_CTX *ctx, std::span<const unsigned char> file,
                               std::span<const unsigned char> password, NpkiPrivateKey &key, std::string &error) {
    key = NpkiPrivateKey{};
    ERR_clear_error();
    const unsigned char *p = file.data();
    SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(file.size())));
    if (!sig) return Damaged(error, "not a DER encrypted key, or cut short");
    // d2i stops after the outer SEQUENCE, so p short of the end means extra bytes.
    if (p != file.data() + file.size()) return Damaged(error, "bytes after the key");
    const X509_ALGOR *alg = nullptr;
    const ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_get0(sig.get(), &alg, &ciphertext);
    const ASN1_OBJECT *scheme = nullptr;
    X509_ALGOR_get0(&scheme, nullptr, nullptr, alg);

    const std::string oid = NpkiOidText(scheme);
    // Both schemes share one routine; the flag passed selects the IV taken from the digest.
    if (oid == kSeedCbcOid || oid == kSeedCbcWithSha1Oid)
        return DecryptSeed(ctx, alg, oid == kSeedCbcWithSha1Oid, ciphertext, password, key, error);
    const int nid = OBJ_obj2nid(scheme);
    if (nid == NID_pbes2) {
        const NpkiStatus checked = CheckPbes2(ctx, alg, ciphertext, error);
        if (checked != NPKI_OK) return checked;
    } else if (nid == NID_undef || !EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr, nullptr)) {
        // Reached when the scheme is neither SEED nor PBES2 and is missing from OpenSSL's table of
        // outer password schemes, or has no NID.
        return UnknownScheme(error, "encryption scheme", scheme);
    }
    return DecryptByOpenssl(ctx, sig.get(), password, key, error);
}

// The one status on which NPKI_OpenWithPassword tries the password in its other character code.
NpkiStatus NPKI_WrongPassword(std::string &error) {
    ERR_clear_error();
    error = "wrong password";
    return NPKI_WRONG_PASSWORD;
}
