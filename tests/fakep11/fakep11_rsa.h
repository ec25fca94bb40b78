// RSA work of the fake module, on OpenSSL 3.
#pragma once

#include "fakep11_state.h"

namespace fakep11 {

// Components as big-endian magnitudes without leading zeros.
struct RsaParts {
    Bytes n, e, d, p, q, dp, dq, qinv;
};

// A key pair of `bits` bits with public exponent `e` (empty: 65537). 1024- and
// 2048-bit keys with exponent 65537 come from the stored keys, the `index`th
// (modulo their number); other sizes are generated.
CK_RV rsa_generate(CK_ULONG bits, const Bytes &e, unsigned index, RsaParts &out);

// Modulus length in bytes of a key object, 0 when it has no modulus.
CK_ULONG rsa_modulus_len(const Object &key);

// PKCS#1 v1.5 block type 1 signature over `data` as given (CKM_RSA_PKCS).
CK_RV rsa_sign(const Object &key, const Bytes &data, Bytes &sig);
CK_RV rsa_verify(const Object &key, const Bytes &data, const Bytes &sig);

}  // namespace fakep11
