/*
 * Makes RSA key pairs and does PKCS#1 v1.5 signing and checking for key objects held as attribute
 * lists. Generation ends in split, which takes an OpenSSL key apart into byte strings; signing and
 * verifying go the other way through load_key, which rebuilds an OpenSSL key from the object's
 * attributes on each call. No OpenSSL key outlives the call that made it, so a changed attribute
 * counts from the next operation on. The helpers leave OpenSSL's error queue alone, and the entry
 * points that call OpenSSL empty it.
 */
#include "fakep11_rsa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "fakep11_keys.h"

namespace fakep11 {
namespace {

// The pointer type picks the overload, so one deleter serves each Ptr<T>; a further OpenSSL type
// needs its own overload here.
struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// BN_num_bytes gives the shortest length: 65537 becomes 01 00 01, and zero becomes an empty
// vector.
Bytes bn_bytes(const BIGNUM *bn) {
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    return out;
}

// 00 01 00 01 becomes 01 00 01; input of zeros alone becomes empty.
Bytes stripped(const Bytes &b) {
    size_t i = 0;
    while (i < b.size() && b[i] == 0) ++i;
    return Bytes(b.begin() + i, b.end());
}

bool get_part(const EVP_PKEY *pkey, const char *name, Bytes &out) {
    // Starting from null makes OpenSSL allocate the number, which is then ours to free. It may be
    // a private component, so it is wiped as it is freed.
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return false;
    out = bn_bytes(bn);
    BN_clear_free(bn);
    return true;
}

// Stops at the first component the key lacks and leaves out partly filled, so use out only after
// true.
bool split(const EVP_PKEY *pkey, RsaParts &out) {
    return get_part(pkey, OSSL_PKEY_PARAM_RSA_N, out.n) && get_part(pkey, OSSL_PKEY_PARAM_RSA_E, out.e) &&
           get_part(pkey, OSSL_PKEY_PARAM_RSA_D, out.d) && get_part(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, out.p) &&
           get_part(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, out.q) &&
           get_part(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, out.dp) &&
           get_part(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, out.dq) &&
           get_part(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, out.qinv);
}

// The OpenSSL key behind a key object; null when its components do not make one.
Ptr<EVP_PKEY> load_key(const Object &key, bool with_private) {
    struct Part {
        CK_ATTRIBUTE_TYPE type;
        const char *name;
    };
    static constexpr Part pub[] = {{CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N}, {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E}};
    static constexpr Part crt[] = {{CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
                                   {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
                                   {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                                   {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
                                   {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    // The builder keeps pointers to the numbers and reads them in OSSL_PARAM_BLD_to_param, so they
    // must live until then. Growth of the vector moves the owners, not the numbers.
    std::vector<Ptr<BIGNUM>> keep;
    auto push = [&](const Part &p) {
        auto *a = key.find(p.type);
        if (!a || a->value.empty()) return false;
        keep.emplace_back(BN_bin2bn(a->value.data(), static_cast<int>(a->value.size()), nullptr));
        return keep.back() && OSSL_PARAM_BLD_push_BN(bld.get(), p.name, keep.back().get());
    };
    for (auto &p : pub)
        if (!push(p)) return nullptr;
    if (with_private) {
        if (!push({CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D})) return nullptr;
        bool all_crt = true;
        // The five CRT values go in together or not at all: if one is absent or empty, the key is
        // built from n, e and d alone.
        for (auto &p : crt) all_crt = all_crt && key.find(p.type) && !key.find(p.type)->value.empty();
        if (all_crt)
            for (auto &p : crt)
                if (!push(p)) return nullptr;
    }
    Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return Ptr<EVP_PKEY>(pkey);
}

// The init call must come first, since padding is a setting of the started operation. No digest is
// set, so the data is padded as it stands: a 256-byte modulus takes at most 245 bytes.
Ptr<EVP_PKEY_CTX> pkcs1_ctx(EVP_PKEY *pkey, bool sign) {
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!ctx) return nullptr;
    if ((sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return nullptr;
    return ctx;
}

}  // namespace

CK_RV rsa_generate(CK_ULONG bits, const Bytes &e, unsigned index, RsaParts &out) {
    static const Bytes f4 = {0x01, 0x00, 0x01};
    Bytes exp = stripped(e);
    if (exp.empty()) exp = f4;
    // Even exponents and 1 are refused. 03 passes, and so does 01 00 01, whose last byte is odd.
    if ((exp.back() & 1) == 0 || (exp.size() == 1 && exp[0] < 3)) return CKR_ATTRIBUTE_VALUE_INVALID;

    const char *const *stored = bits == 1024 ? kKeys1024 : bits == 2048 ? kKeys2048 : nullptr;
    Ptr<EVP_PKEY> pkey;
    // The exponent was stripped above, so 00 01 00 01 selects a stored key too.
    if (stored && exp == f4) {
        const char *pem = stored[index % kKeysPerSize];
        Ptr<BIO> bio(BIO_new_mem_buf(pem, -1));
        pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    } else {
        Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        Ptr<BIGNUM> bn(BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr));
        EVP_PKEY *made = nullptr;
        if (ctx && bn && EVP_PKEY_keygen_init(ctx.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) > 0 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), bn.get()) > 0 && EVP_PKEY_generate(ctx.get(), &made) > 0)
            pkey.reset(made);
    }
    bool ok = pkey && split(pkey.get(), out);
    ERR_clear_error();  // leave no errors behind for the process's other OpenSSL users
    return ok ? CKR_OK : CKR_GENERAL_ERROR;
}

// Leading zeros don't count: a 257-byte value that starts with a single 00 gives 256.
CK_ULONG rsa_modulus_len(const Object &key) {
    auto *n = key.find(CKA_MODULUS);
    return n ? static_cast<CK_ULONG>(stripped(n->value).size()) : 0;
}

CK_RV rsa_sign(const Object &key, const Bytes &data, Bytes &sig) {
    // Declared first so that it is destroyed last, after the key and context are freed, on each
    // return path.
    struct Clear {
        ~Clear() { ERR_clear_error(); }
    } clear;
    auto pkey = load_key(key, true);
    if (!pkey) return CKR_GENERAL_ERROR;
    auto ctx = pkcs1_ctx(pkey.get(), true);
    // len goes in as the room in sig and comes back as the bytes written, hence the resize
    // afterwards.
    size_t len = static_cast<size_t>(EVP_PKEY_get_size(pkey.get()));
    sig.assign(len, 0);
    if (!ctx || EVP_PKEY_sign(ctx.get(), sig.data(), &len, data.data(), data.size()) <= 0) return CKR_GENERAL_ERROR;
    sig.resize(len);
    return CKR_OK;
}

// Needs just the modulus and public exponent. A key that can't be built gives CKR_GENERAL_ERROR;
// once the check runs, any result but 1, a wrong signature length included, gives
// CKR_SIGNATURE_INVALID.
CK_RV rsa_verify(const Object &key, const Bytes &data, const Bytes &sig) {
    struct Clear {
        ~Clear() { ERR_clear_error(); }
    } clear;
    auto pkey = load_key(key, false);
    if (!pkey) return CKR_GENERAL_ERROR;
    auto ctx = pkcs1_ctx(pkey.get(), false);
    if (!ctx) return CKR_GENERAL_ERROR;
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1 ? CKR_OK
                                                                                             : CKR_SIGNATURE_INVALID;
}

}  // namespace fakep11
