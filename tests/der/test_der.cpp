// The DER writer and reader on hex tables of elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "der/der.h"
#include "support/hex.h"

namespace {

using support::FromHex;
using support::ToSpacedHex;

using Bytes = std::vector<unsigned char>;

// Checks the DER writer and reader against encodings spelled out in hex, from single elements to
// nested levels and a whole RSA public key. A context is initialised over a PX_BIN, used for puts
// or gets and for opening or entering levels, then freed. For the writer that order matters: the
// free stores the number of octets written in the PX_BIN, so the tests read the length only
// afterwards. Many tests also pin down the failed mark, which makes later calls on the same
// context fail.
Bytes Repeat(unsigned char octet, size_t n) { return Bytes(n, octet); }

// Writes one element with the writer over a buffer of `room` octets.
struct Written {
    // The result of the put itself; out holds whatever the writer had produced when it was freed,
    // even after a failure.
    int rc;
    Bytes out;
};

// room has to be a size the writer accepts, 4 to 14000, or the check on DER_InitWriter fails.
Written PutOne(const Bytes &contents, int tag, int room = 1000) {
    Bytes buf(static_cast<size_t>(room));
    // The length is the capacity on the way in and the count of written octets after
    // DER_FreeWriter.
    PX_BIN out = {room, buf.data()};
    DER_CTX ctx;
    EXPECT_EQ(DER_InitWriter(&ctx, &out), 0);
    DER_ITEM item;
    // An empty vector may return a null data pointer, and a put of null data fails. This octet
    // gives empty contents a valid address; with length 0 its value does not matter.
    static const unsigned char kAny = 0;
    int rc = DER_PutItem(
        &ctx, DER_SetItem(&item, contents.empty() ? &kAny : contents.data(), static_cast<uint32_t>(contents.size())),
        tag);
    EXPECT_EQ(DER_FreeWriter(&ctx), 0);
    buf.resize(static_cast<size_t>(out.length));
    return {rc, buf};
}

struct PutCase {
    int tag;
    std::string contents;
    std::string expected;
};

// For an INTEGER (02) redundant leading zeros are dropped, then one is put back if the top bit is
// set: 00 00 80 00 shrinks to 80 00 and is written as 00 80 00, length 3. A BIT STRING (03) gains
// an unused-bits octet, so 05 gets length 2 and empty contents length 1.
const PutCase kPuts[] = {
    {0x02, "7F", "02 01 7F"},
    {0x02, "80", "02 02 00 80"},
    {0x02, "00 00 7F", "02 01 7F"},
    {0x02, "00 80", "02 02 00 80"},
    {0x02, "00", "02 01 00"},
    {0x02, "00 00", "02 01 00"},
    {0x02, "00 00 80 00", "02 03 00 80 00"},
    {0x02, "", "02 01 00"},  // an empty magnitude is zero
    {0x03, "05", "03 02 00 05"},
    {0x03, "", "03 01 00"},
    {0x04, "00 80", "04 02 00 80"},  // other tags carry their octets as they are
    {0x04, "", "04 00"},
    {0x05, "", "05 00"},
};

class Put : public testing::TestWithParam<PutCase> {};

TEST_P(Put, EncodesTheElement) {
    const PutCase &c = GetParam();
    Written w = PutOne(FromHex(c.contents), c.tag);
    EXPECT_EQ(w.rc, 0);
    EXPECT_EQ(ToSpacedHex(w.out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Put, testing::ValuesIn(kPuts));

struct LengthCase {
    size_t contents;
    std::string header;
};

// Sizes on both sides of each change of form: 127 is the last to fit one length octet, 128 needs
// 81, 256 needs 82. 13000 is 0x32C8, hence 82 32 C8.
const LengthCase kLengths[] = {
    {127, "04 7F"}, {128, "04 81 80"}, {255, "04 81 FF"}, {256, "04 82 01 00"}, {13000, "04 82 32 C8"}};

class LengthForm : public testing::TestWithParam<LengthCase> {};

TEST_P(LengthForm, WritesAndReadsBack) {
    const LengthCase &c = GetParam();
    Bytes contents = Repeat(0xA5, c.contents);
    // 13000 octets would not fit the default room of 1000.
    Written w = PutOne(contents, 0x04, DER_MAX_BUFFER);
    ASSERT_EQ(w.rc, 0);
    Bytes header = FromHex(c.header);
    // Asserted first, because the next check reads header.size() octets from the output.
    ASSERT_EQ(w.out.size(), header.size() + c.contents);
    EXPECT_EQ(ToSpacedHex(w.out.data(), header.size()), c.header);

    PX_BIN in = {static_cast<int>(w.out.size()), w.out.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitReader(&ctx, &in), 0);
    DER_ITEM item{};
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x04), 0);
    EXPECT_EQ(item.length, c.contents);
    // The reader hands out a pointer into its input and copies nothing, so the buffer must outlive
    // the item.
    EXPECT_EQ(item.data, w.out.data() + header.size());
    DER_FreeReader(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, LengthForm, testing::ValuesIn(kLengths));

struct GetCase {
    std::string input;  // at least four octets: the reader's minimum
    int tag;
    int rc;
    std::string contents;
};

// On reading, an INTEGER loses a leading zero only when the next octet has its top bit set: 00 80
// gives 80, while 00 7F and 00 00 80 come back whole. A BIT STRING loses its unused-bits octet, so
// 00 05 gives 05.
const GetCase kGets[] = {
    {"02 02 00 80", 0x02, 0, "80"},
    {"02 01 00 FF", 0x02, 0, "00"},
    {"02 03 00 00 80", 0x02, 0, "00 00 80"},
    {"02 02 00 7F", 0x02, 0, "00 7F"},
    {"03 02 00 05", 0x03, 0, "05"},
    {"03 02 00 05", 0, 0, "05"},   // tag 0 takes any identifier
    {"04 80 FF FF", 0x04, 0, ""},  // no length octets: empty contents
    {"04 81 02 AA BB", 0x04, 0, "AA BB"},
    {"04 84 00 00 00 01 AA", 0x04, 0, "AA"},
    {"03 02 00 05", 0x02, -1, ""},              // another identifier
    {"04 03 AA BB", 0x04, -1, ""},              // contents past the end
    {"04 82 01 00", 0x04, -1, ""},              // 256 octets announced, none there
    {"04 84 00 00", 0x04, -1, ""},              // length octets past the end
    {"04 85 00 00 00 00 01 AA", 0x04, -1, ""},  // five length octets
    {"04 FF 00 00 00 00", 0x04, -1, ""},
    {"04 84 FF FF FF FF", 0x04, -1, ""},
    {"03 00 00 00", 0x03, -1, ""},  // a BIT STRING lacks its unused-bits octet
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GetCase. It shows the hex input in failure messages.
void PrintTo(const GetCase &c, std::ostream *os) { *os << "[" << c.input << "]"; }

class Get : public testing::TestWithParam<GetCase> {};

TEST_P(Get, ReadsTheContentsOrFailsForGood) {
    const GetCase &c = GetParam();
    Bytes in = FromHex(c.input);
    PX_BIN bin = {static_cast<int>(in.size()), in.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitReader(&ctx, &bin), 0);
    DER_ITEM item{};
    ASSERT_EQ(DER_GetItem(&ctx, &item, c.tag), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(ToSpacedHex(item.data, item.length), c.contents);
        EXPECT_GE(item.data, in.data());
        EXPECT_LE(item.data + item.length, in.data() + in.size());
    } else {
        EXPECT_EQ(ctx.failed, 1);
        // Tag 0 takes any identifier, so this call can only be refused because of the earlier
        // failure, not for a wrong tag.
        EXPECT_EQ(DER_GetItem(&ctx, &item, 0), -1);  // the failure sticks
    }
    DER_FreeReader(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, Get, testing::ValuesIn(kGets));

TEST(Limits, BufferSizesFrom4To14000) {
    struct {
        int length;
        int rc;
    } cases[] = {{3, -1}, {4, 0}, {14000, 0}, {14001, -1}, {0, -1}, {-5, -1}};
    // As large as the longest length tried, so each descriptor with a positive length is backed by
    // real memory.
    Bytes buf(14001);
    for (auto c : cases) {
        PX_BIN bin = {c.length, buf.data()};
        DER_CTX w, r;
        EXPECT_EQ(DER_InitWriter(&w, &bin), c.rc) << c.length;
        EXPECT_EQ(DER_InitReader(&r, &bin), c.rc) << c.length;
        EXPECT_EQ(w.failed, c.rc ? 1 : 0);
        if (c.rc != 0) {
            DER_ITEM item;
            // After a refused initialisation the context can still be passed to the other calls,
            // and each of these returns -1.
            EXPECT_EQ(DER_PutItem(&w, DER_SetItem(&item, buf.data(), 1), 0x04), -1);
            EXPECT_EQ(DER_OpenConstructed(&w, 0x30), -1);
            EXPECT_EQ(DER_GetItem(&r, &item, 0), -1);
            EXPECT_EQ(DER_EnterConstructed(&r, &item, 0), -1);
        }
        EXPECT_EQ(DER_FreeWriter(&w), 0);
        EXPECT_EQ(bin.length, c.rc ? c.length : 0);  // a failed writer leaves the length alone
        // For accepted sizes the writer's free has just set the shared length to 0, so it is
        // restored before the reader over the same descriptor is freed.
        bin.length = c.length;
        EXPECT_EQ(DER_FreeReader(&r), 0);
    }
    // The length 10 is within range, so the refusal is due to the null pointer.
    PX_BIN none = {10, nullptr};
    DER_CTX ctx;
    EXPECT_EQ(DER_InitWriter(&ctx, &none), -1);
    EXPECT_EQ(DER_InitReader(&ctx, &none), -1);
    EXPECT_EQ(DER_InitReader(&ctx, nullptr), -1);
}

TEST(Writer, ExactFitSucceedsAndOneOctetMoreFails) {
    // Two header octets and two of contents fill the four exactly.
    Written fit = PutOne(FromHex("AA BB"), 0x04, 4);
    EXPECT_EQ(fit.rc, 0);
    EXPECT_EQ(ToSpacedHex(fit.out), "04 02 AA BB");

    Bytes buf(4);
    PX_BIN out = {4, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    Bytes three = FromHex("AA BB CC"), one = FromHex("01");
    DER_ITEM item;
    // Three octets of contents need five with their header, one more than the buffer has.
    EXPECT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, three.data(), 3), 0x04), -1);
    EXPECT_EQ(ctx.failed, 1);
    EXPECT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, one.data(), 1), 0x04), -1);  // would fit, but failed sticks
    DER_FreeWriter(&ctx);
    EXPECT_EQ(out.length, 0);
    // The vector starts out zeroed, so four zeros show that the failed put wrote no part of the
    // element, not even its tag.
    EXPECT_EQ(ToSpacedHex(buf), "00 00 00 00");
}

TEST(Writer, PutOfNothingFails) {
    Bytes buf(8);
    PX_BIN out = {8, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    EXPECT_EQ(DER_PutItem(&ctx, nullptr, 0x04), -1);
    EXPECT_EQ(ctx.failed, 1);
    DER_FreeWriter(&ctx);
    out.length = 8;  // the free stored the zero octets written
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    DER_ITEM item;
    // Null data is refused even with length 0; an empty element needs a pointer that is not null.
    EXPECT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, nullptr, 0), 0x04), -1);
    EXPECT_EQ(ctx.failed, 1);
    DER_FreeWriter(&ctx);
}

TEST(Writer, OpenAndCloseAtOnceGivesAnEmptySequence) {
    Bytes buf(8);
    PX_BIN out = {8, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    ASSERT_EQ(DER_OpenConstructed(&ctx, 0x30), 0);
    DER_ITEM result{};
    ASSERT_EQ(DER_CloseConstructed(&ctx, &result), 0);
    // The item from a close spans the whole element from its tag on, so an empty SEQUENCE counts
    // 2.
    EXPECT_EQ(result.length, 2u);
    EXPECT_EQ(result.data, buf.data());
    DER_FreeWriter(&ctx);
    EXPECT_EQ(ToSpacedHex(buf.data(), static_cast<size_t>(out.length)), "30 00");
}

TEST(Writer, CloseAtLevelZeroFailsWithoutMarkingTheContext) {
    Bytes buf(8), one = FromHex("01");
    PX_BIN out = {8, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    // With no level open the close is refused but the context stays usable, as the put below
    // shows. Other writer failures in these tests set the mark.
    EXPECT_EQ(DER_CloseConstructed(&ctx, nullptr), -1);
    EXPECT_EQ(ctx.failed, 0);
    DER_ITEM item;
    EXPECT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, one.data(), 1), 0x02), 0);
    DER_FreeWriter(&ctx);
    EXPECT_EQ(ToSpacedHex(buf.data(), static_cast<size_t>(out.length)), "02 01 01");
}

TEST(Writer, FailedPutInsideASequenceLeavesOnlyTheTag) {
    Bytes buf(16), big = Repeat(0x11, 20);
    PX_BIN out = {16, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    ASSERT_EQ(DER_OpenConstructed(&ctx, 0x30), 0);
    DER_ITEM item;
    EXPECT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, big.data(), 20), 0x04), -1);
    // Fails because the put inside the level has already marked the context.
    EXPECT_EQ(DER_CloseConstructed(&ctx, nullptr), -1);
    DER_FreeWriter(&ctx);
    // Opening writes the tag to the output at once, while the length and contents follow only when
    // the level closes. Here that never happens, so just the 30 is counted.
    EXPECT_EQ(out.length, 1);
}

TEST(Writer, CloseThatDoesNotFitTheParentFails) {
    // 8 octets: the nested level holds 04 04 AA BB CC DD (6), which needs 8 with
    // its header after the outer tag at offset 1.
    Bytes buf(8), four = FromHex("AA BB CC DD"), one = FromHex("01");
    PX_BIN out = {8, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    DER_ITEM item;
    ASSERT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, one.data(), 1), 0x05), 0);  // 05 01 01
    ASSERT_EQ(DER_OpenConstructed(&ctx, 0x30), 0);
    ASSERT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, four.data(), 4), 0x04), 0);
    // The inner put passed because its 6 octets are held apart until the close. Now 3 octets of
    // the first element, the tag, a length octet and those 6 make 11, more than the 8 available.
    EXPECT_EQ(DER_CloseConstructed(&ctx, nullptr), -1);
    EXPECT_EQ(ctx.failed, 1);
    DER_FreeWriter(&ctx);
    // The zeros after 30 show that neither the length nor a part of the contents was copied.
    EXPECT_EQ(ToSpacedHex(buf), "05 01 01 30 00 00 00 00");
}

TEST(Writer, BitStringLevelWrapsTheNestedEncoding) {
    Bytes buf(32), e = FromHex("01 00 01");
    PX_BIN out = {32, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    // A level opened as a BIT STRING starts with its unused-bits octet, so the 5 octets of the
    // INTEGER make a length of 6.
    ASSERT_EQ(DER_OpenConstructed(&ctx, 0x03), 0);
    DER_ITEM item;
    ASSERT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, e.data(), 3), 0x02), 0);
    ASSERT_EQ(DER_CloseConstructed(&ctx, nullptr), 0);
    DER_FreeWriter(&ctx);
    EXPECT_EQ(ToSpacedHex(buf.data(), static_cast<size_t>(out.length)), "03 06 00 02 03 01 00 01");
}

// Builds the expected encoding from the inside out: the length goes in front first, then the tag
// before it. A single length octet is enough up to 127, so this holds for a depth of up to 63; at
// depth 11 the outermost length is 23.
Bytes Nest(int depth) {
    Bytes expected = FromHex("02 01 05");
    for (int i = 0; i < depth; ++i) {
        expected.insert(expected.begin(), static_cast<unsigned char>(expected.size()));
        expected.insert(expected.begin(), 0x30);
    }
    return expected;
}

TEST(Writer, ElevenNestedOpensGrowTheLevels) {
    Bytes buf(64), five = FromHex("05");
    PX_BIN out = {64, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(DER_OpenConstructed(&ctx, 0x30), 0) << i;
    // Eleven open levels have made the array grow to 20 entries, and levels must then point to the
    // allocated array.
    EXPECT_EQ(ctx.capacity, 20);
    EXPECT_EQ(ctx.depth, 11);
    EXPECT_EQ(ctx.levels, ctx.levelsAlloc);
    DER_ITEM item;
    ASSERT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, five.data(), 1), 0x02), 0);
    // Each open needs its own close, innermost first; the depth is back at 0 only after the
    // eleventh.
    for (int i = 0; i < 11; ++i) ASSERT_EQ(DER_CloseConstructed(&ctx, nullptr), 0) << i;
    EXPECT_EQ(ctx.depth, 0);
    DER_FreeWriter(&ctx);
    buf.resize(static_cast<size_t>(out.length));
    EXPECT_EQ(ToSpacedHex(buf), ToSpacedHex(Nest(11)));
}

TEST(Reader, ElevenNestedEntersGrowTheLevels) {
    Bytes nest = Nest(11);
    PX_BIN in = {static_cast<int>(nest.size()), nest.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitReader(&ctx, &in), 0);
    DER_ITEM item{};
    for (int i = 0; i < 11; ++i) ASSERT_EQ(DER_EnterConstructed(&ctx, &item, 0x30), 0) << i;
    EXPECT_EQ(ctx.capacity, 20);
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x02), 0);
    EXPECT_EQ(ToSpacedHex(item.data, item.length), "05");
    for (int i = 0; i < 11; ++i) ASSERT_EQ(DER_LeaveConstructed(&ctx, nullptr), 0) << i;
    // One leave too many is refused without marking the context, as with the writer's close at
    // level zero.
    EXPECT_EQ(DER_LeaveConstructed(&ctx, nullptr), -1);
    EXPECT_EQ(ctx.failed, 0);
    DER_FreeReader(&ctx);
}

TEST(Reader, LeaveAfterTheFirstElementMovesPastTheSequence) {
    Bytes in = FromHex("30 06 02 01 01 02 01 02 04 01 09");
    PX_BIN bin = {static_cast<int>(in.size()), in.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitReader(&ctx, &bin), 0);
    DER_ITEM item{};
    ASSERT_EQ(DER_EnterConstructed(&ctx, &item, 0x30), 0);
    EXPECT_EQ(item.data, in.data());
    // The item from an enter covers the header too: 2 octets and the 6 of contents.
    EXPECT_EQ(item.length, 8u);
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x02), 0);
    EXPECT_EQ(ToSpacedHex(item.data, item.length), "01");
    // The second INTEGER is still unread. Leaving skips it and goes on at offset 8, where the
    // OCTET STRING starts.
    ASSERT_EQ(DER_LeaveConstructed(&ctx, &item), 0);
    EXPECT_EQ(item.data, in.data());
    EXPECT_EQ(item.length, 8u);
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x04), 0);
    EXPECT_EQ(ToSpacedHex(item.data, item.length), "09");
    EXPECT_EQ(DER_GetItem(&ctx, &item, 0), -1);  // end of the level
    DER_FreeReader(&ctx);
}

TEST(Reader, AnElementMustLieWithinItsLevel) {
    // The SEQUENCE holds two octets; the header inside it claims more that the
    // buffer has, but the level does not.
    for (const char *hex : {"30 02 04 82 01 00 AA BB", "30 02 04 03 AA BB CC", "30 01 04 00 AA"}) {
        Bytes in = FromHex(hex);
        PX_BIN bin = {static_cast<int>(in.size()), in.data()};
        DER_CTX ctx;
        ASSERT_EQ(DER_InitReader(&ctx, &bin), 0);
        DER_ITEM item{};
        ASSERT_EQ(DER_EnterConstructed(&ctx, &item, 0x30), 0) << hex;
        // Tag 0 rules out a mismatch of identifiers, which leaves the bound of the level as the
        // reason to refuse.
        EXPECT_EQ(DER_GetItem(&ctx, &item, 0), -1) << hex;
        EXPECT_EQ(ctx.failed, 1);
        DER_FreeReader(&ctx);
    }
}

TEST(Reader, BitStringIsEnteredPastItsUnusedBitsOctet) {
    Bytes in = FromHex("03 06 00 02 03 01 00 01");
    PX_BIN bin = {static_cast<int>(in.size()), in.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitReader(&ctx, &bin), 0);
    DER_ITEM item{};
    ASSERT_EQ(DER_EnterConstructed(&ctx, &item, 0x03), 0);
    // The length still counts the whole element, although reading goes on at offset 3, past the
    // header and the unused-bits octet.
    EXPECT_EQ(item.length, 8u);
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x02), 0);
    EXPECT_EQ(ToSpacedHex(item.data, item.length), "01 00 01");
    DER_FreeReader(&ctx);
}

TEST(PublicKey, Rsa2048WritesAndReadsBack) {
    Bytes modulus(256);
    // The first octet is C3, whose top bit is set, so the modulus needs a leading zero and its
    // INTEGER holds 257 octets, 0x0101.
    for (size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<unsigned char>(0xC3 ^ i);
    Bytes exponent = FromHex("01 00 01"), buf(1024);
    PX_BIN out = {1024, buf.data()};
    DER_CTX ctx;
    ASSERT_EQ(DER_InitWriter(&ctx, &out), 0);
    DER_ITEM item{};
    ASSERT_EQ(DER_OpenConstructed(&ctx, 0x30), 0);
    ASSERT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, modulus.data(), 256), 0x02), 0);
    ASSERT_EQ(DER_PutItem(&ctx, DER_SetItem(&item, exponent.data(), 3), 0x02), 0);
    ASSERT_EQ(DER_CloseConstructed(&ctx, &item), 0);
    EXPECT_EQ(item.length, 270u);
    DER_FreeWriter(&ctx);
    ASSERT_EQ(out.length, 270);
    // 0x010A is 266: 261 octets for the modulus element and 5 for the exponent.
    Bytes expected = FromHex("30 82 01 0A 02 82 01 01 00");
    expected.insert(expected.end(), modulus.begin(), modulus.end());
    for (unsigned char o : FromHex("02 03 01 00 01")) expected.push_back(o);
    buf.resize(270);
    EXPECT_EQ(ToSpacedHex(buf), ToSpacedHex(expected));

    // The descriptor can serve as input as it stands: the free has set its length to 270, and
    // shrinking the vector did not move its data.
    ASSERT_EQ(DER_InitReader(&ctx, &out), 0);
    // A null item is accepted when the caller has no use for the element's position.
    ASSERT_EQ(DER_EnterConstructed(&ctx, nullptr, 0x30), 0);
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x02), 0);
    // The leading zero added on writing is gone again, so the value compares equal to the original
    // 256 octets.
    EXPECT_EQ(Bytes(item.data, item.data + item.length), modulus);
    ASSERT_EQ(DER_GetItem(&ctx, &item, 0x02), 0);
    EXPECT_EQ(ToSpacedHex(item.data, item.length), "01 00 01");
    EXPECT_EQ(DER_LeaveConstructed(&ctx, nullptr), 0);
    DER_FreeReader(&ctx);
}

TEST(ParseHeader, BoundOfZeroMeansUnbounded) {
    Bytes in = FromHex("04 82 01 00");
    const unsigned char *contents = nullptr;
    uint32_t length = 0;
    // Returns header plus contents, 4 + 256 = 260, though just the 4 header octets exist; with no
    // bound the contents are taken on trust from the length.
    EXPECT_EQ(DER_ParseHeader(in.data(), 0, &contents, &length, 0x04), 260);
    EXPECT_EQ(length, 256u);
    // With a bound of 4 the same 260 octets do not fit, and the result is 0, which also reports
    // the null input below.
    EXPECT_EQ(DER_ParseHeader(in.data(), 4, &contents, &length, 0x04), 0);
    EXPECT_EQ(DER_ParseHeader(nullptr, 0, &contents, &length, 0), 0);
}

}  // namespace
