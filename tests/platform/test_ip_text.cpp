/*
 * Checks the text made from the raw bytes of IPv4 and IPv6 addresses. A fixed table covers zero
 * runs, dotted tails and inputs of the wrong size; outside Windows, 20000 generated addresses must
 * also match inet_ntop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ip_text.h"

#ifndef _WIN32
#include <arpa/inet.h>

#include <random>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Stores each 16-bit group high byte first, so 0x0db8 becomes 0d b8 and eight groups make 16
// bytes.
Bytes V6(std::initializer_list<unsigned> words) {
    Bytes b;
    for (unsigned w : words) {
        b.push_back(static_cast<unsigned char>(w >> 8));
        b.push_back(static_cast<unsigned char>(w));
    }
    return b;
}

struct IpCase {
    Bytes address;
    const char *text;
};

// The byte count chooses the form: 4 is IPv4, 16 is IPv6, and 3, 0 or 15 give empty text. The tail
// c000 0280 is dotted after zeros or ffff but stays hex after fffe.
const IpCase kCases[] = {
    {{192, 168, 0, 1}, "192.168.0.1"},
    {{0, 0, 0, 0}, "0.0.0.0"},
    {{255, 255, 255, 255}, "255.255.255.255"},
    {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
    {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
    {V6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
    {V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
    {V6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},       // the longer run wins
    {V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},     // the first of equal runs
    {V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays
    {V6({0xfe80, 0, 0, 0, 0x0202, 0xb3ff, 0xfe1e, 0x8329}), "fe80::202:b3ff:fe1e:8329"},
    {V6({0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345, 0x6789}), "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
    {V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0280}), "::ffff:192.0.2.128"},  // IPv4-mapped
    {V6({0, 0, 0, 0, 0, 0, 0xc000, 0x0280}), "::192.0.2.128"},            // IPv4-compatible
    {V6({0, 0, 0, 0, 0, 0xfffe, 0xc000, 0x0280}), "::fffe:c000:280"},
    {V6({0, 0, 0, 0, 0, 0, 0, 0x0280}), "::280"},
    {{1, 2, 3}, ""},
    {{}, ""},
    {Bytes(15, 0), ""},
};

TEST(IpText, FormatsAsInetNtop) {
    for (const auto &c : kCases) {
        EXPECT_EQ(PLT_IpText(c.address), c.text) << c.text;
    }
}

#ifndef _WIN32
// The C library's own text, for addresses rich in zero groups.
TEST(IpText, AgreesWithTheCLibrary) {
    // The fixed seed repeats the same addresses on every run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        unsigned char a[16];
        for (int w = 0; w < 8; ++w) {
            const unsigned kind = random() % 4;
            // Half the groups are zero and a quarter ffff, so the IPv4-mapped prefix, five zeros
            // and ffff, comes up about once in 128 addresses.
            const unsigned value = kind < 2 ? 0 : kind == 2 ? 0xffff : random() & 0xffff;
            a[2 * w] = static_cast<unsigned char>(value >> 8);
            a[2 * w + 1] = static_cast<unsigned char>(value);
        }
        char expected[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a, expected, sizeof expected), nullptr);
        ASSERT_EQ(PLT_IpText(a), expected);
    }
}
#endif

}  // namespace
