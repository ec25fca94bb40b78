// The header rule shared by the key reader (DER_ParseHeader) and the
// certificate code (ASN_ReadTlv): a table of encodings, each read with the
// flags of one of them, and through that caller too.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "cert/asn_codec.h"
#include "der/der.h"
#include "der/header.h"
#include "support/hex.h"

namespace {

using support::FromHex;

constexpr int kStrict = DER_HEADER_STRICT;                            // ASN_ReadTlv's rule
constexpr int kKeys = DER_HEADER_EMPTY_ON_0X80 | DER_HEADER_ANY_TAG;  // DER_ParseHeader's rule

struct HeaderCase {
    std::string input;
    int flags;
    bool ok;
    unsigned tag;
    size_t headerLength;
    uint64_t contentLength;
};

const HeaderCase kHeaders[] = {
    {"", kStrict, false},
    {"04", kStrict, false},
    {"04", kKeys, false},
    {"04 00", kStrict, true, 0x04, 2, 0},
    {"00 00", kStrict, true, 0x00, 2, 0},
    {"04 01 AA", kStrict, true, 0x04, 2, 1},
    {"04 01 AA BB", kStrict, true, 0x04, 2, 1},  // what follows the element is not read
    {"04 02 AA", kStrict, false},                // contents past the end
    {"04 7F", kStrict, false},
    {"04 81 02 AA BB", kStrict, true, 0x04, 3, 2},
    {"04 81 01 AA", kStrict, true, 0x04, 3, 1},  // a long form a short one would do is read
    {"04 82 00 01 AA", kStrict, true, 0x04, 4, 1},
    {"04 83 00 00 01 AA", kStrict, true, 0x04, 5, 1},
    {"04 84 00 00 00 01 AA", kStrict, true, 0x04, 6, 1},
    {"04 84 00 00 00 01 AA", kKeys, true, 0x04, 6, 1},
    {"04 85 00 00 00 00 01 AA", kStrict, false},  // five length octets
    {"04 85 00 00 00 00 01 AA", kKeys, false},
    {"04 FF 00 00 00 00", kKeys, false},
    {"04 84 00 00", kStrict, false},  // length octets past the end
    {"04 84 00 00", kKeys, false},
    {"04 81", kStrict, false},
    {"04 82 01 00", kStrict, false},  // 256 octets announced, none there
    {"04 84 FF FF FF FF", kStrict, false},
    {"04 84 FF FF FF FF", kKeys, false},
    {"04 80", kStrict, false},  // the indefinite form
    {"04 80", kKeys, true, 0x04, 2, 0},
    {"04 80 FF FF", kKeys, true, 0x04, 2, 0},
    {"1F 01 AA", kStrict, false},  // a multi-octet tag
    {"3F 00", kStrict, false},
    {"FF 00", kStrict, false},
    {"1F 01 AA", kKeys, true, 0x1F, 2, 1},
    {"1E 00", kStrict, true, 0x1E, 2, 0},
    {"A0 02 05 00", kStrict, true, 0xA0, 2, 2},
    {"86 03 61 62 63", kStrict, true, 0x86, 2, 3},
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << "[" << c.input << "] flags " << c.flags; }

class Header : public testing::TestWithParam<HeaderCase> {};

TEST_P(Header, ReadsTheTagAndLengthOrLeavesTheHeader) {
    const HeaderCase &c = GetParam();
    const std::vector<unsigned char> in = FromHex(c.input);
    DER_HEADER header = {0xEEEE, 99, 99};
    ASSERT_EQ(DER_ReadHeader(in.data(), in.size(), c.flags, &header), c.ok);
    if (c.ok) {
        EXPECT_EQ(header.tag, c.tag);
        EXPECT_EQ(header.headerLength, c.headerLength);
        EXPECT_EQ(header.contentLength, c.contentLength);
    } else {
        EXPECT_EQ(header.tag, 0xEEEEu);
        EXPECT_EQ(header.headerLength, 99u);
        EXPECT_EQ(header.contentLength, 99u);
    }
}

// Each caller reads the row as the rule of its flags does.
TEST_P(Header, TheCallerOfTheseFlagsAgrees) {
    const HeaderCase &c = GetParam();
    const std::vector<unsigned char> in = FromHex(c.input);
    if (c.flags == kStrict) {
        ASN_TLV tlv = {};
        ASSERT_EQ(ASN_ReadTlv(in, tlv), c.ok);
        if (!c.ok) return;
        EXPECT_EQ(tlv.tag, c.tag);
        EXPECT_EQ(tlv.size, c.headerLength + c.contentLength);
        EXPECT_EQ(tlv.content.data(), in.data() + c.headerLength);
        EXPECT_EQ(tlv.content.size(), c.contentLength);
    } else {
        ASSERT_EQ(c.flags, kKeys);
        const unsigned char *contents = nullptr;
        uint32_t length = 0;
        const int total = DER_ParseHeader(in.data(), static_cast<uint32_t>(in.size()), &contents, &length, 0);
        EXPECT_EQ(total, c.ok ? static_cast<int>(c.headerLength + c.contentLength) : 0);
        if (!c.ok) return;
        EXPECT_EQ(contents, in.data() + c.headerLength);
        EXPECT_EQ(length, c.contentLength);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Header, testing::ValuesIn(kHeaders));

TEST(Header, NoDataIsNoHeader) {
    DER_HEADER header = {};
    EXPECT_FALSE(DER_ReadHeader(nullptr, 0, kStrict, &header));
    EXPECT_FALSE(DER_ReadHeader(nullptr, 16, kKeys, &header));
}

// The key reader's elements end within INT_MAX octets, even where the caller sets no bound.
TEST(Header, KeyReaderStopsAtIntMax) {
    const std::vector<unsigned char> in = FromHex("04 84 7F FF FF F9");
    DER_HEADER header = {};
    ASSERT_TRUE(DER_ReadHeader(in.data(), SIZE_MAX, kKeys, &header));
    EXPECT_EQ(header.headerLength + header.contentLength, uint64_t(INT_MAX));
    EXPECT_EQ(DER_ParseHeader(in.data(), 0, nullptr, nullptr, 0x04), INT_MAX);
    const std::vector<unsigned char> over = FromHex("04 84 7F FF FF FA");
    EXPECT_EQ(DER_ParseHeader(over.data(), 0, nullptr, nullptr, 0x04), 0);
}

}  // namespace
