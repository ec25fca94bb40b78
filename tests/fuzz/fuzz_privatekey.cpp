// Any bytes as the PKCS#1 RSAPrivateKey of the private-key builder, with a
// module of one function standing in for the token: it reads every value of
// the template it is given. A two-prime key in canonical DER must reach the
// module with the key's eight numbers; anything else must fail or reach it
// with values that can be read.
// RSA_get0_* are what reads the key numbers most simply.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/state.h"
#include "token/store.h"

namespace {

struct Seen {
    int calls = 0;
    std::vector<std::vector<unsigned char>> values;  // the template's values, in order
    std::vector<CK_ATTRIBUTE_TYPE> types;
} g_seen;

CK_RV StubCreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    g_seen.calls++;
    g_seen.values.clear();
    g_seen.types.clear();
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto *p = static_cast<const unsigned char *>(tmpl[i].pValue);
        if (tmpl[i].ulValueLen > 0 && p == nullptr) __builtin_trap();
        g_seen.values.emplace_back(p, p + tmpl[i].ulValueLen);  // every byte is read
        g_seen.types.push_back(tmpl[i].type);
    }
    *object = 1;
    return CKR_OK;
}

CK_FUNCTION_LIST g_stub = [] {
    CK_FUNCTION_LIST list{};
    list.C_CreateObject = StubCreateObject;
    return list;
}();

// The eight numbers that follow the version, when the input is a two-prime key
// that OpenSSL would write back byte for byte.
bool CanonicalKey(const uint8_t *data, size_t size, std::vector<const BIGNUM *> &numbers, RSA **rsa) {
    const unsigned char *p = data;
    *rsa = d2i_RSAPrivateKey(nullptr, &p, long(size));
    if (*rsa == nullptr || p != data + size || RSA_get_version(*rsa) != RSA_ASN1_VERSION_DEFAULT) return false;
    unsigned char *again = nullptr;
    int length = i2d_RSAPrivateKey(*rsa, &again);
    bool same = length == int(size) && std::memcmp(again, data, size) == 0;
    OPENSSL_free(again);
    if (!same) return false;
    const BIGNUM *n, *e, *d, *p1, *q, *dp, *dq, *qi;
    RSA_get0_key(*rsa, &n, &e, &d);
    RSA_get0_factors(*rsa, &p1, &q);
    RSA_get0_crt_params(*rsa, &dp, &dq, &qi);
    numbers = {n, e, d, p1, q, dp, dq, qi};
    for (const BIGNUM *b : numbers)
        if (BN_is_negative(b)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    p_CKFunctionList = &g_stub;
    g_seen = Seen{};
    std::vector<unsigned char> key(data, data + size);  // exact size, so overreads show
    const unsigned char subject[] = {0x30, 0x00};
    const unsigned char keyId[20] = {1, 2, 3};
    CK_SESSION_HANDLE session = 1;
    int rc = HSM_PutPrivateKey(&session, subject, sizeof subject, keyId, sizeof keyId,
                               key.empty() ? nullptr : key.data(), int(size), 1);
    if ((rc == 0) != (g_seen.calls == 1) || g_seen.calls > 1) __builtin_trap();

    std::vector<const BIGNUM *> numbers;
    RSA *rsa = nullptr;
    if (CanonicalKey(data, size, numbers, &rsa)) {
        if (rc != 0) __builtin_trap();
        // The eight numbers stand together in the template, in the key's order.
        static constexpr CK_ATTRIBUTE_TYPE kNumbers[] = {CKA_MODULUS,    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                         CKA_PRIME_1,    CKA_PRIME_2,         CKA_EXPONENT_1,
                                                         CKA_EXPONENT_2, CKA_COEFFICIENT};
        size_t first = 0;
        while (first < g_seen.types.size() && g_seen.types[first] != CKA_MODULUS) ++first;
        if (first + 8 > g_seen.types.size()) __builtin_trap();
        for (size_t i = 0; i < 8; ++i) {
            if (g_seen.types[first + i] != kNumbers[i]) __builtin_trap();
            const auto &v = g_seen.values[first + i];
            BIGNUM *got = BN_bin2bn(v.data(), int(v.size()), nullptr);
            if (got == nullptr || BN_cmp(got, numbers[i]) != 0) __builtin_trap();
            BN_free(got);
        }
    }
    RSA_free(rsa);
    return 0;
}
