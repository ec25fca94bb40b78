// Ready-made RSA keys (PEM, PKCS#1) that key generation hands out in turn.
#pragma once

namespace fakep11 {

constexpr unsigned kKeysPerSize = 4;
extern const char *const kKeys1024[kKeysPerSize];
extern const char *const kKeys2048[kKeysPerSize];

}  // namespace fakep11
