/*
 * Runs the hash call over inputs with well-known SHA-1 and SHA-256 digests, then with one bad
 * argument at a time. A good call returns 0 and fills in the digest and its length; a refused one
 * returns -1 and leaves the length alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/hash.h"
#include "platform/hex.h"

namespace {

struct HashCase {
    int algorithm;
    std::string data;
    const char *digest;
};

const HashCase kCases[] = {
    {REZ_HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {REZ_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {REZ_HASH_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {REZ_HASH_SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {REZ_HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {REZ_HASH_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};

TEST(Hash, KnownDigests) {
    REZ_HANDLE ctx = REZorava_Init();
    for (const auto &c : kCases) {
        ASSERT_EQ(REZorava_SetNoValOpMode(ctx), 0);
        unsigned char out[REZ_MAX_DIGEST];
        int length = 0;
        ASSERT_EQ(REZorava_Hash(ctx, c.algorithm, reinterpret_cast<const unsigned char *>(c.data.data()),
                                static_cast<int>(c.data.size()), out, &length),
                  0);
        // The reported length picks the bytes to compare: 20 for SHA-1 make 40 hex digits, 32 for
        // SHA-256 make 64. The label is cut to 16 characters so that a failure does not print the
        // million-letter input in full.
        EXPECT_EQ(HSM_HexString({out, static_cast<size_t>(length)}), c.digest) << c.data.substr(0, 16);
    }
}

TEST(Hash, RefusesUnknownAlgorithmsAndBadArguments) {
    REZ_HANDLE ctx = REZorava_Init();
    const unsigned char data[] = {1, 2, 3};
    unsigned char out[REZ_MAX_DIGEST];
    // No digest has length -7, so finding it unchanged at the end shows that no refused call
    // stored a length.
    int length = -7;
    EXPECT_EQ(REZorava_Hash(ctx, 0x12345, data, 3, out, &length), -1);
    EXPECT_EQ(REZorava_Hash(nullptr, REZ_HASH_SHA1, data, 3, out, &length), -1);
    EXPECT_EQ(REZorava_Hash(ctx, REZ_HASH_SHA1, nullptr, 3, out, &length), -1);
    EXPECT_EQ(REZorava_Hash(ctx, REZ_HASH_SHA1, data, -1, out, &length), -1);
    EXPECT_EQ(REZorava_Hash(ctx, REZ_HASH_SHA1, data, 3, nullptr, &length), -1);
    EXPECT_EQ(REZorava_Hash(ctx, REZ_HASH_SHA1, data, 3, out, nullptr), -1);
    EXPECT_EQ(length, -7);
}

}  // namespace
