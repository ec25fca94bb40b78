// The conversion loop and its wrappers, on hex tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "charset/charset.h"
#include "support/hex.h"

namespace {

using support::FromHex;
using support::ToSpacedHex;

// Runs the conversion calls on small hex inputs and checks the return code, the exact octets, the
// zeros that end them and what is left behind on failure. Table rows go through FromHex into a
// PX_BIN that borrows the vector's memory, so the vector must outlive the call. A successful
// result belongs to the test, which releases records with PXAPI_BIN_Reset and plain strings with
// PX_free. After a failure the output is expected to be empty or null, so those paths return
// without releasing anything.
struct Case {
    int from, to;
    const char *in;
    // 0 on success. -2 means that the input ends inside a character or that a character needs more
    // octets than the target takes; -1 covers invalid octets, characters the target lacks and
    // unknown codes. So F0 9F 98 80 gives -2 towards UTF-8 and UTF-16LE, but -1 towards EUC-KR,
    // which has no such character.
    int rc;
    const char *out;  // converted octets, without the terminator
};

// Some rows are not reversible: both U+00A5 and U+005C become 5C in Shift_JIS, while 5C reads back
// as U+00A5. KS C 5601 rows are EUC-KR pairs less 0x80 per octet, B0 A1 being 30 21. A failure
// discards what was converted before it, as in "41 B0".
const Case kCases[] = {
    {CS_EUCKR, CS_UTF8, "B0 A1", 0, "EA B0 80"},
    {CS_UTF8, CS_UTF16LE, "41", 0, "41 00"},
    {CS_UTF8, CS_EUCKR, "", 0, ""},
    {CS_UTF8, CS_UTF16LE, "", 0, ""},
    {CS_UTF8, CS_UTF8, "F0 9F 98 80", -2, ""},
    {CS_UTF8, CS_UTF16LE, "F0 9F 98 80", -2, ""},
    {CS_UTF8, CS_EUCKR, "F0 9F 98 80", -1, ""},
    {CS_UTF8, CS_CP1252, "C3 A9", 0, "E9"},
    {CS_UTF8, CS_CP1252, "EA B0 80", -1, ""},
    {CS_EUCKR, CS_UTF8, "B0", -2, ""},
    {CS_EUCKR, CS_UTF8, "41 B0", -2, ""},
    {CS_EUCKR, CS_UTF8, "B0 41", -1, ""},
    {CS_UTF8, CS_UTF8, "E0 80 80", -1, ""},  // overlong
    {CS_UTF8, CS_UTF8, "ED A0 80", -1, ""},  // surrogate
    {CS_UTF8, CS_UTF8, "EA B0", -2, ""},
    {CS_UTF8, CS_UTF8, "EA 41", -1, ""},
    {CS_UTF16LE, CS_UTF8, "00 AC 41 00", 0, "EA B0 80 41"},
    {CS_UTF16LE, CS_UTF8, "00 D8", -2, ""},  // high surrogate at the end
    {CS_UTF16LE, CS_UTF8, "00 DC", -1, ""},  // lone low surrogate
    {CS_UTF16LE, CS_UTF8, "41", -2, ""},
    {CS_UTF16LE, CS_UTF8, "3D D8 00 DE", -2, ""},  // U+1F600 needs four octets
    {CS_KSC5601, CS_UTF8, "30 21", 0, "EA B0 80"},
    {CS_KSC5601, CS_UTF8, "0A", -1, ""},  // no ASCII part
    {CS_KSC5601, CS_UTF8, "30", -2, ""},
    {CS_KSC5601, CS_UTF8, "30 0A", -1, ""},
    {CS_UTF8, CS_KSC5601, "EA B0 80", 0, "30 21"},
    {CS_UTF8, CS_KSC5601, "41", -1, ""},
    {CS_EUCKR, CS_KSC5601, "B0 A1 C8 FE", 0, "30 21 48 7E"},
    {CS_CP949, CS_UTF8, "81 41", 0, "EA B0 82"},  // U+AC02, a UHC syllable
    {CS_UTF8, CS_EUCKR, "EA B0 82", -1, ""},
    {CS_UTF8, CS_CP949, "EA B0 82", 0, "81 41"},
    {CS_SJIS, CS_UTF8, "5C 7E", 0, "C2 A5 E2 80 BE"},
    {CS_UTF8, CS_SJIS, "C2 A5 5C", 0, "5C 5C"},
    {CS_CP1252, CS_UTF8, "81", -1, ""},
    {CS_LATIN1, CS_UTF8, "E9 41", 0, "C3 A9 41"},
    {CS_EUCJP, CS_UTF8, "8F A2 C2 8E B1", 0, "C2 A1 EF BD B1"},
    {CS_EUCJP, CS_UTF8, "8F A2", -2, ""},
    {CS_UTF8, CS_LATIN1, "C4 80", -1, ""},
    // Pairs that produce more than twice their input.
    {CS_CP1252, CS_UTF8, "80 80 80 80", 0, "E2 82 AC E2 82 AC E2 82 AC E2 82 AC"},
    {CS_SJIS, CS_UTF8, "B1 B1 B1", 0, "EF BD B1 EF BD B1 EF BD B1"},
    {CS_CP1252, CS_UTF16LE, "80", 0, "AC 20"},
    {CS_UTF8, CS_EUCJP, "C2 A1 C2 A1", 0, "8F A2 C2 8F A2 C2"},
    // Octets outside an encoding's ranges, which glibc reads as C1 controls
    // (EUC-KR and EUC-JP) or as the start of a longer sequence.
    {CS_EUCKR, CS_UTF8, "80", -1, ""},
    {CS_EUCKR, CS_UTF8, "41 85 42", -1, ""},
    {CS_EUCKR, CS_UTF8, "9F", -1, ""},
    {CS_EUCKR, CS_UTF8, "A0", -1, ""},
    {CS_EUCKR, CS_UTF8, "FF", -1, ""},
    {CS_EUCKR, CS_UTF8, "FF A1", -1, ""},
    {CS_EUCKR, CS_UTF8, "A1 FF", -1, ""},
    {CS_EUCKR, CS_UTF8, "FE", -2, ""},
    {CS_EUCKR, CS_CP949, "80", -1, ""},
    {CS_UTF8, CS_EUCKR, "C2 80", -1, ""},  // U+0080
    {CS_UTF8, CS_EUCKR, "C2 9F", -1, ""},  // U+009F
    {CS_UTF16LE, CS_EUCKR, "85 00", -1, ""},
    {CS_UTF8, CS_KSC5601, "C2 80", -1, ""},
    {CS_EUCJP, CS_UTF8, "80", -1, ""},
    {CS_EUCJP, CS_UTF8, "9F", -1, ""},
    {CS_EUCJP, CS_UTF8, "A0", -1, ""},
    {CS_UTF8, CS_EUCJP, "C2 85", -1, ""},
    {CS_EUCJP, CS_UTF8, "8E", -2, ""},
    {CS_EUCJP, CS_UTF8, "8F", -2, ""},
    {CS_CP949, CS_UTF8, "80", -1, ""},
    {CS_LATIN1, CS_UTF8, "85", 0, "C2 85"},  // ISO 8859-1 has its C1 controls
    // Codes outside 100..108.
    {99, CS_UTF8, "41", -1, ""},
    {CS_UTF8, 109, "41", -1, ""},
    {CS_UTF8, 109, "", -1, ""},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.from << "->" << c.to << " [" << c.in << "]"; }

class Convert : public testing::TestWithParam<Case> {};

TEST_P(Convert, GivesTheOctetsAndTerminatorOrAnErrorWithAnEmptyRecord) {
    const Case &c = GetParam();
    std::vector<unsigned char> in = FromHex(c.in), expected = FromHex(c.out);
    unsigned char dummy = 0;
    // data() of an empty vector may be null, which could be taken for a missing argument, so an
    // empty input points at dummy with length 0.
    PX_BIN src = {static_cast<int>(in.size()), in.empty() ? &dummy : in.data()};
    PX_BIN out = {0, nullptr};
    ASSERT_EQ(CS_Convert(&out, &src, c.from, c.to), c.rc);
    if (c.rc != 0) {
        EXPECT_EQ(out.length, 0);
        EXPECT_EQ(out.data, nullptr);
        return;
    }
    ASSERT_NE(out.data, nullptr);
    size_t terminator = c.to == CS_UTF16LE ? 2 : 1;
    // The UTF-16LE length counts its two-octet terminator, while the single zero of the other
    // encodings lies just past the length. "41" to UTF-16LE has length 4, and B0 A1 to UTF-8 has
    // length 3 with the zero at index 3.
    EXPECT_EQ(out.length, static_cast<int>(expected.size() + (terminator == 2 ? 2 : 0)));
    EXPECT_EQ(ToSpacedHex(out.data, expected.size()), ToSpacedHex(expected));
    for (size_t i = 0; i < terminator; ++i) EXPECT_EQ(out.data[expected.size() + i], 0);
    PXAPI_BIN_Reset(&out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Convert, testing::ValuesIn(kCases));

// The parameter serves twice: as an octet in EUC-KR input, and as a code point to be encoded into
// EUC-KR.
class EucKrC1 : public testing::TestWithParam<unsigned> {};

TEST_P(EucKrC1, IsNoCharacterOfEucKr) {
    unsigned char octets[3] = {'A', static_cast<unsigned char>(GetParam()), 'B'};
    // With at = 1 the input is the octet and 'B', so it stands first; with at = 0 it is all three
    // octets, so the failure comes after a good character.
    for (int at : {1, 0}) {
        PX_BIN in = {3 - at, octets + at}, out = {0, nullptr};
        // CS_EUCKR is also a target, so a conversion to the same encoding must still check its
        // input and not just copy it. One out record serves all rounds because a failure leaves it
        // empty.
        for (int to : {CS_UTF8, CS_UTF16LE, CS_CP949, CS_EUCKR}) {
            EXPECT_EQ(CS_Convert(&out, &in, CS_EUCKR, to), -1) << to;
            EXPECT_EQ(out.data, nullptr);
        }
    }
    // Builds the two-octet UTF-8 form: 0x85 gives C0 | 2 = C2 and 80 | 05 = 85.
    unsigned char utf8[2] = {static_cast<unsigned char>(0xC0 | GetParam() >> 6),
                             static_cast<unsigned char>(0x80 | (GetParam() & 0x3F))};
    PX_BIN in = {2, utf8}, out = {0, nullptr};
    EXPECT_EQ(CS_Convert(&out, &in, CS_UTF8, CS_EUCKR), -1);
}

// The end of Range is exclusive, so the last octet tried is 9F.
INSTANTIATE_TEST_SUITE_P(Octets80To9F, EucKrC1, testing::Range(0x80u, 0xA0u));

TEST(Convert, MissingArguments) {
    unsigned char a = 'A';
    // The record none claims one octet, so its null data cannot pass for an empty text.
    PX_BIN in = {1, &a}, none = {1, nullptr}, out = {0, nullptr};
    EXPECT_EQ(CS_Convert(&out, nullptr, CS_UTF8, CS_EUCKR), CS_ERR_ARGUMENT);
    EXPECT_EQ(CS_Convert(&out, &none, CS_UTF8, CS_EUCKR), CS_ERR_ARGUMENT);
    EXPECT_EQ(CS_Convert(nullptr, &in, CS_UTF8, CS_EUCKR), CS_ERR_ARGUMENT);
    unsigned char buf[4];
    EXPECT_EQ(CS_ConvertToBuf(nullptr, 4, &in, CS_UTF8, CS_EUCKR), CS_ERR_ARGUMENT);
    EXPECT_EQ(CS_ConvertToBuf(buf, sizeof buf, nullptr, CS_UTF8, CS_EUCKR), CS_ERR_ARGUMENT);
}

// The result needs four octets and a zero. Capacity 5 is therefore enough and the sixth octet must
// keep its CC filler; with capacity 4 the size has to be checked before the first octet is
// written, as all eight must still be CC.
TEST(ConvertToBuf, ExactFitSucceedsAndOneShortWritesNothing) {
    std::vector<unsigned char> text = FromHex("B0 A1 41");  // to UTF-8: EA B0 80 41, then a zero
    PX_BIN in = {3, text.data()};
    unsigned char buf[8];
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_EQ(CS_ConvertToBuf(buf, 5, &in, CS_EUCKR, CS_UTF8), 0);
    EXPECT_EQ(ToSpacedHex(buf, 6), "EA B0 80 41 00 CC");

    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(CS_ConvertToBuf(buf, 4, &in, CS_EUCKR, CS_UTF8), CS_ERR_SPACE);
    EXPECT_EQ(ToSpacedHex(buf, 8), "CC CC CC CC CC CC CC CC");
}

// One unit takes 41 00, then the two-octet terminator, then one more zero: five octets, so a
// capacity of 4 is too small.
TEST(ConvertToBuf, Utf16KeepsItsTerminatorAndAddsAZero) {
    unsigned char a = 'A';
    PX_BIN in = {1, &a};
    unsigned char buf[6];
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_EQ(CS_ConvertToBuf(buf, 5, &in, CS_UTF8, CS_UTF16LE), 0);
    EXPECT_EQ(ToSpacedHex(buf, 6), "41 00 00 00 00 CC");
    EXPECT_EQ(CS_ConvertToBuf(buf, 4, &in, CS_UTF8, CS_UTF16LE), CS_ERR_SPACE);
}

// The call returns 0 although the 42 after the zero is lost. The rest of the three-octet length is
// filled with zeros and one terminator follows, which makes four octets and leaves the fifth as it
// was.
TEST(ConvertToBuf, TextStopsAtAZeroOctetAndPadsWithZeros) {
    std::vector<unsigned char> text = FromHex("41 00 42");
    PX_BIN in = {3, text.data()};
    unsigned char buf[5];
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_EQ(CS_ConvertToBuf(buf, sizeof buf, &in, CS_UTF8, CS_EUCKR), 0);
    EXPECT_EQ(ToSpacedHex(buf, 5), "41 00 00 00 CC");
}

TEST(ToUTF8, HangulFillsOneAndAHalfTimesItsLength) {
    PX_BIN out = {0, nullptr};
    ASSERT_EQ(CS_ToUTF8(&out, "\xB0\xA1\xB0\xA2\x41", CS_EUCKR), 0);
    // The extra octet read here is the terminator, which length leaves out: 4 octets of Hangul
    // become 6, the letter adds 1, and the zero is the eighth.
    EXPECT_EQ(ToSpacedHex(out.data, static_cast<size_t>(out.length) + 1), "EA B0 80 EA B0 81 41 00");
    PXAPI_BIN_Reset(&out);
}

// Octet 80 of CP1252 is the euro sign, three octets in UTF-8. An output block sized at twice the
// input would hold 6 of the 9 octets.
TEST(ToUTF8, ThreeOctetsPerInputOctetFit) {
    PX_BIN out = {0, nullptr};
    ASSERT_EQ(CS_ToUTF8(&out, "\x80\x80\x80", CS_CP1252), 0);
    EXPECT_EQ(ToSpacedHex(out.data, static_cast<size_t>(out.length) + 1), "E2 82 AC E2 82 AC E2 82 AC 00");
    PXAPI_BIN_Reset(&out);
}

TEST(ToUTF8, FailureLeavesTheRecordEmpty) {
    PX_BIN out = {0, nullptr};
    EXPECT_EQ(CS_ToUTF8(&out, "\xB0", CS_EUCKR), -2);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0);
}

struct FromCase {
    int to;
    const char *in;
    int rc;
    const char *out;  // with every zero octet after it that the block must hold
};

// A char pointer carries no length, so the zeros are part of the expected octets. UTF-16LE ends in
// three of them: its two-octet terminator and one more. Empty input still gives a block, holding a
// single zero.
const FromCase kFromCases[] = {
    {CS_EUCKR, "EA B0 80 41", 0, "B0 A1 41 00"},
    {CS_UTF16LE, "41", 0, "41 00 00 00 00"},
    {CS_EUCJP, "C2 A1 C2 A1", 0, "8F A2 C2 8F A2 C2 00"},  // more than the input length
    {CS_KSC5601, "41", -1, ""},
    {CS_EUCKR, "", 0, "00"},
    {CS_EUCKR, "EA B0", -2, ""},
};

void PrintTo(const FromCase &c, std::ostream *os) { *os << "->" << c.to << " [" << c.in << "]"; }

class FromUTF8 : public testing::TestWithParam<FromCase> {};

TEST_P(FromUTF8, GivesATerminatedString) {
    const FromCase &c = GetParam();
    std::vector<unsigned char> in = FromHex(c.in), expected = FromHex(c.out);
    unsigned char dummy = 0;
    PX_BIN src = {static_cast<int>(in.size()), in.empty() ? &dummy : in.data()};
    // A non-null start value shows that a failing call really sets the pointer to null.
    char *out = reinterpret_cast<char *>(1);
    ASSERT_EQ(CS_FromUTF8(&out, &src, c.to), c.rc);
    if (c.rc != 0) {
        EXPECT_EQ(out, nullptr);
        return;
    }
    EXPECT_EQ(ToSpacedHex(reinterpret_cast<unsigned char *>(out), expected.size()), ToSpacedHex(expected));
    PX_free(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, FromUTF8, testing::ValuesIn(kFromCases));

// The count is in units, not octets: 1 + 2 + 1 octets and a zero come out of three units. The
// ideograph U+4E00 becomes 3F and the call still succeeds.
TEST(BmpToKsc, HangulBecomesKsc_OthersAQuestionMark) {
    const uint16_t units[] = {0x0041, 0xAC00, 0x4E00};
    char *out = nullptr;
    ASSERT_EQ(CS_BmpToKsc(&out, units, 3), 0);
    EXPECT_EQ(ToSpacedHex(reinterpret_cast<unsigned char *>(out), 5), "41 B0 A1 3F 00");
    PX_free(out);
}

TEST(BmpToKsc, UnitsFrom80ToFFDoNotBecomeLeadOctets) {
    // E9 copied as it is would read back as the first half of a character.
    const uint16_t units[] = {0x00E9, 0xAC00, 0x007E};
    char *out = nullptr;
    ASSERT_EQ(CS_BmpToKsc(&out, units, 3), 0);
    EXPECT_EQ(ToSpacedHex(reinterpret_cast<unsigned char *>(out), 5), "3F B0 A1 7E 00");
    // The record borrows the string without its terminator, so out may be freed only after the
    // conversion back.
    PX_BIN text = {4, reinterpret_cast<unsigned char *>(out)}, utf8 = {0, nullptr};
    ASSERT_EQ(CS_Convert(&utf8, &text, CS_EUCKR, CS_UTF8), 0);
    EXPECT_EQ(ToSpacedHex(utf8.data, static_cast<size_t>(utf8.length)), "3F EA B0 80 7E");
    PXAPI_BIN_Reset(&utf8);
    PX_free(out);
}

// U+AC02 is Hangul but has no EUC-KR code. That fails the whole call, unlike the characters that
// turn into a question mark.
TEST(BmpToKsc, SyllableOutsideKsX1001Fails) {
    const uint16_t units[] = {0x0041, 0xAC02};
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(CS_BmpToKsc(&out, units, 2), -1);
    EXPECT_EQ(out, nullptr);
}

// Only one unit exists behind the pointer, so a bad count has to be refused before any unit is
// read. A count of 0 is valid and gives an empty string that must be freed.
TEST(BmpToKsc, CountsOutside16BitsAreRefused) {
    const uint16_t unit = 0x41;
    char *out = nullptr;
    EXPECT_EQ(CS_BmpToKsc(&out, &unit, -1), -1);
    EXPECT_EQ(CS_BmpToKsc(&out, &unit, 0x10000), -1);
    ASSERT_EQ(CS_BmpToKsc(&out, &unit, 0), 0);
    EXPECT_EQ(out[0], 0);
    PX_free(out);
}

}  // namespace
