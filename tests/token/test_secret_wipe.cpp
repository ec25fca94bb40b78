// Key material leaves no copy in a released block: the private exponent and
// primes of a stored private key, and the random value stored or read back.
// Every block released during the call (the library's own and those of the
// buffer services) is searched for byte runs of them.
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include "support/freed_block_watch.h"
#include "token/store_test.h"

namespace store_test {
namespace {

using freed_block_watch::Marker;

Bytes RandomBytes(size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// Runs of 12 bytes at the start, the middle and the end of each secret: a
// copy of any part of one holds at least one of them.
std::vector<Marker> RunsOf(const std::vector<Bytes> &secrets) {
    constexpr size_t kRun = 12;
    std::vector<Marker> markers;
    for (const Bytes &s : secrets) {
        if (s.size() < kRun) {
            markers.push_back({s.data(), s.size()});
            continue;
        }
        for (size_t at : {size_t{0}, (s.size() - kRun) / 2, s.size() - kRun}) markers.push_back({s.data() + at, kRun});
    }
    return markers;
}

class SecretWipe : public StoreTest {
protected:
    // Runs call while every released block is searched for runs of secrets.
    // Everything the test itself releases is released before or after.
    void Watch(const std::vector<Bytes> &secrets, const std::function<int()> &call, int expected = 0) {
        const std::vector<Marker> markers = RunsOf(secrets);
        fake.clear_log();
        freed_block_watch::Start(markers.data(), markers.size());
        const int rc = call();
        freed_block_watch::Stop();
        EXPECT_EQ(rc, expected);
        // The watch saw the library give blocks back, so it was not blind.
        EXPECT_GT(freed_block_watch::PxBlocksReleased(), 0u);
        EXPECT_EQ(freed_block_watch::MarkerFound(), -1)
            << "a released block held a run of secret " << freed_block_watch::MarkerFound() / 3;
    }
};

struct KeyCase {
    const char *name;
    unsigned kind;
    bool fromSkid;
    CK_RV refused;  // the token's answer to C_CreateObject; CKR_OK: stored
};
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class PrivateKeyWipe : public SecretWipe, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PrivateKeyWipe, NoPartOfTheKeyInAReleasedBlock) {
    const KeyCase &c = GetParam();
    EVP_PKEY *key = certtest::Key();
    Bytes der = PrivateKeyDer(key);
    const std::vector<Bytes> secrets = {
        BnParam(key, OSSL_PKEY_PARAM_RSA_D),         BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
        BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
        BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), BnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1),
    };
    Bytes id = Id(1);
    const PX_BIN value = Bin(der), keyId = Bin(id);
    if (c.refused != CKR_OK) fake.arm_fault("C_CreateObject", 1, c.refused);
    Watch(
        secrets,
        [&] {
            return c.fromSkid ? PXAPI_HSM_PutInfoFromSKID("cn=Kim,o=Org,c=KR", &keyId, &value, c.kind)
                              : PXAPI_HSM_PutInfo("cn=Kim,o=Org,c=KR", &keyId, &value, c.kind);
        },
        static_cast<int>(c.refused));
    const auto stored = fake.find({ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY)});
    if (c.refused != CKR_OK) {
        EXPECT_TRUE(stored.empty());
        return;
    }
    // The token got the key, whole.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(fake.attribute(stored[0], CKA_PRIVATE_EXPONENT), secrets[0]);
    EXPECT_EQ(fake.attribute(stored[0], CKA_COEFFICIENT), secrets[5]);
}

INSTANTIATE_TEST_SUITE_P(Store, PrivateKeyWipe,
                         ::testing::Values(KeyCase{"SigningKey", HSM_OBJ_SIGN_PRIVATE_KEY, false, CKR_OK},
                                           KeyCase{"KeyManagementKey", HSM_OBJ_KM_PRIVATE_KEY, false, CKR_OK},
                                           KeyCase{"SigningKeyFromSkid", HSM_OBJ_SIGN_PRIVATE_KEY, true, CKR_OK},
                                           KeyCase{"KeyManagementKeyFromSkid", HSM_OBJ_KM_PRIVATE_KEY, true, CKR_OK},
                                           // Refused by the token: the parts are wiped all the same.
                                           KeyCase{"RefusedKey", HSM_OBJ_SIGN_PRIVATE_KEY, false, CKR_DEVICE_MEMORY}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SecretWipe, StoredRandomValue) {
    Bytes random = RandomBytes(20), id = Id(1);
    const PX_BIN value = Bin(random), keyId = Bin(id);
    Watch({random}, [&] { return PXAPI_HSM_PutInfo("cn=Kim,o=Org,c=KR", &keyId, &value, HSM_OBJ_RANDOM); });
    const auto stored = fake.find({ulong_attr(CKA_CLASS, CKO_DATA)});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(fake.attribute(stored[0], CKA_VALUE), random);
}

TEST_F(SecretWipe, RandomValueReadBack) {
    const Bytes random = RandomBytes(20);
    Enter("cn=Kim-00", Id(1), Id(101));
    fake.add_object(RandomAttrs(Label(Id(1), true), random));
    PX_BIN out = {0, nullptr};
    Watch({random}, [&] { return PXAPI_HSM_GetData("cn=Kim-00", "random", &out); });
    EXPECT_EQ(Of(out), random);
    PXAPI_BIN_Reset(&out);
}

}  // namespace
}  // namespace store_test
