// Generating a key pair through the export on the session the test opened.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "reviv.h"

namespace support {

struct GeneratedPair {
    int rc;
    std::vector<unsigned char> keyId, publicKey;
};

// PXAPI_HSM_GenKeyPair, its blocks copied out and given back. A success hands
// out a 20-octet identifier; a failure leaves both records empty.
inline GeneratedPair Generate(int bits, int sign) {
    PX_BIN id = {0, nullptr}, pub = {0, nullptr};
    GeneratedPair p;
    p.rc = PXAPI_HSM_GenKeyPair(bits, sign, &id, &pub);
    if (p.rc == 0) EXPECT_EQ(id.length, 20);
    if (id.data != nullptr && id.length > 0) p.keyId.assign(id.data, id.data + id.length);
    if (pub.data != nullptr && pub.length > 0) p.publicKey.assign(pub.data, pub.data + pub.length);
    if (p.rc != 0) {
        EXPECT_EQ(id.data, nullptr);
        EXPECT_EQ(pub.data, nullptr);
        EXPECT_EQ(pub.length, 0);
    }
    PXAPI_BIN_Reset(&id);
    PXAPI_BIN_Reset(&pub);
    return p;
}

}  // namespace support
