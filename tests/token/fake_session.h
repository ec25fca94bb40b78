// A logged-in session of the library on the fake module, ended and unloaded
// again at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/state.h"
#include "fake_token.h"
#include "reviv.h"
#include "support/px_bin.h"

namespace token_test {

using fakep11::Attr;
using fakep11::bool_attr;
using fakep11::Bytes;
using fakep11::bytes_attr;
using fakep11::text_attr;
using fakep11::ulong_attr;
using fakep11::ulong_bytes;
using support::Bin;
using support::Of;

inline Bytes IdBytes(unsigned char seed) {
    Bytes id(20);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(seed + i);
    return id;
}

// The attributes a private (public) key must carry to be found by the key
// searches with the given usage.
inline std::vector<Attr> PrivateKeyAttrs(const Bytes &id, bool sign) {
    return {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY),
            ulong_attr(CKA_KEY_TYPE, CKK_RSA),
            bool_attr(CKA_TOKEN, true),
            bytes_attr(CKA_ID, id),
            bool_attr(CKA_SENSITIVE, true),
            bool_attr(CKA_DECRYPT, !sign),
            bool_attr(CKA_SIGN, sign),
            bool_attr(CKA_UNWRAP, !sign),
            bool_attr(CKA_PRIVATE, true)};
}
inline std::vector<Attr> PublicKeyAttrs(const Bytes &id, bool sign) {
    return {ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY), bool_attr(CKA_TOKEN, true),  bytes_attr(CKA_ID, id),
            ulong_attr(CKA_KEY_TYPE, CKK_RSA),     bool_attr(CKA_VERIFY, sign), bool_attr(CKA_ENCRYPT, !sign),
            bool_attr(CKA_PRIVATE, false),         bool_attr(CKA_WRAP, !sign)};
}

// Replaces (or adds) one attribute of a list.
inline std::vector<Attr> With(std::vector<Attr> attrs, Attr a) {
    for (auto &x : attrs)
        if (x.type == a.type) {
            x = a;
            return attrs;
        }
    attrs.push_back(a);
    return attrs;
}

class FakeSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PXAPI_HSM_LoadHSM(FakeToken::path()), 0);
        ASSERT_EQ(PXAPI_HSM_Open(), 0);
        ASSERT_EQ(PXAPI_HSM_Login("1234"), 0);
        fake.clear_log();
    }
    void TearDown() override {
        PXAPI_HSM_Close();
        PXAPI_HSM_UnloadHSM();
    }
    // Function names of the log since the last clear.
    std::vector<std::string> Calls() const { return fake.calls(); }

    FakeToken fake;
};

}  // namespace token_test
