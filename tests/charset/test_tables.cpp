// The compiled tables against this machine's glibc iconv driven one character
// at a time: inside each encoding's octet ranges the mappings must be iconv's
// exactly, and what iconv reads outside them must be refused. A build machine
// whose iconv differs from this one shows here too.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "charset/tables.h"
#include "rudoz.h"
#include "support/hex.h"

namespace {

using support::FromHex;
using support::ToSpacedHex;

// A decoded or encoded character: rc > 0 octets used or written, else -1 / -2.
struct One {
    int rc;
    uint32_t cp;
    // Hex text, filled only when encoding; cp is filled only when decoding. The unused one keeps
    // its empty value, so one comparison of all three fields serves both directions.
    std::string octets;
    bool operator==(const One &o) const { return rc == o.rc && cp == o.cp && octets == o.octets; }
};

std::ostream &operator<<(std::ostream &os, const One &o) {
    return os << "rc " << o.rc << " U+" << std::hex << o.cp << " [" << o.octets << "]";
}

class Iconv {
public:
    // iconv_open reports failure as the value -1 cast to iconv_t. It is kept as it is, and ok()
    // keeps the destructor from passing it to iconv_close.
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // One character from these octets, as the reference decoder.
    One decode(const unsigned char *in, size_t n) {
        unsigned char out[4];
        // Four octets hold exactly one UCS-4LE code point, which makes iconv stop after the first
        // character.
        size_t left = n, room = 4;
        // A failed call may still have decoded one: for "41 42" iconv writes U+0041, then stops
        // for lack of room. Only a failure with all four octets unused means that nothing was
        // read; EINVAL then marks input that ends too early.
        if (!run(in, &left, out, &room) && room == 4) return {errno == EINVAL ? -2 : -1, 0, ""};
        // A call that succeeds without writing a code point counts as refused.
        if (room != 0) return {-1, 0, ""};
        // What iconv consumed is the length of the character, and the code point is put together
        // from its lowest octet up: 00 AC 00 00 is U+AC00.
        return {static_cast<int>(n - left), out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24), ""};
    }
    // One code point with `room` octets of output.
    One encode(uint32_t cp, size_t roomFor) {
        // UCS-4LE puts the lowest octet first, whatever the byte order of the machine.
        unsigned char in[4] = {uint8_t(cp), uint8_t(cp >> 8), uint8_t(cp >> 16), uint8_t(cp >> 24)};
        unsigned char out[8];
        size_t left = 4, room = roomFor;
        // E2BIG becomes -2, the code that the encoders under test give when a character does not
        // fit their room.
        if (!run(in, &left, out, &room)) return {errno == E2BIG ? -2 : -1, 0, ""};
        return {static_cast<int>(roomFor - room), 0, ToSpacedHex(out, roomFor - room)};
    }

private:
    bool run(const unsigned char *in, size_t *left, unsigned char *out, size_t *room) {
        // Null arguments put the descriptor back in its initial state. It is reused for thousands
        // of inputs, and an earlier one may have ended badly.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
        char *dst = reinterpret_cast<char *>(out);
        // iconv moves the local src and dst; callers learn the result from left and room alone,
        // and from errno, which they must read before another call changes it.
        return iconv(cd_, &src, left, &dst, room) != static_cast<size_t>(-1);
    }
    iconv_t cd_;
};

// On failure cp is replaced by 0, so whatever the decoder left there cannot cause a mismatch.
One Decoded(int rc, uint32_t cp) { return rc > 0 ? One{rc, cp, ""} : One{rc, 0, ""}; }

One Encoded(int rc, const unsigned char *out) {
    return rc > 0 ? One{rc, 0, ToSpacedHex(out, static_cast<size_t>(rc))} : One{rc, 0, ""};
}

// Where octets stand in each encoding: a whole character, the start of one,
// or outside the encoding.
enum Fit { kOutside, kPrefix, kWhole };

bool In(unsigned octet, unsigned lo, unsigned hi) { return octet >= lo && octet <= hi; }

Fit Single(size_t n) { return n == 1 ? kWhole : kOutside; }

template <typename Trail>
Fit Pair(const unsigned char *s, size_t n, Trail trail) {
    if (n == 1) return kPrefix;
    return n == 2 && trail(s[1]) ? kWhole : kOutside;
}

// Reads s[0] at once, so n must be at least 1. A code without a case here is outside for every
// input.
Fit FitOf(int code, const unsigned char *s, size_t n) {
    const unsigned a = s[0];
    auto gr = [](unsigned c) { return In(c, 0xA1, 0xFE); };
    switch (code) {
        case CS_LATIN1:
        case CS_CP1252: return Single(n);
        case CS_EUCKR:  // ASCII, and KS X 1001 as two octets 0xA1-0xFE
            if (a < 0x80) return Single(n);
            return gr(a) ? Pair(s, n, gr) : kOutside;
        case CS_EUCJP:  // ASCII, 8E + JIS X 0201 katakana, JIS X 0208, 8F + JIS X 0212
            if (a < 0x80) return Single(n);
            if (a == 0x8E) return Pair(s, n, [](unsigned c) { return In(c, 0xA1, 0xDF); });
            if (gr(a)) return Pair(s, n, gr);
            // Each length test stands before the octet it guards, so nothing past n is read. 8F A2
            // passes as a prefix, 8F 41 is outside, and only a third octet in range makes the
            // character whole.
            if (a != 0x8F || (n >= 2 && !gr(s[1])) || (n >= 3 && !gr(s[2])) || n > 3) return kOutside;
            return n == 3 ? kWhole : kPrefix;
        case CS_SJIS:  // ASCII and half-width katakana; two octets after 81-9F or E0-FC
            if (a < 0x80 || In(a, 0xA1, 0xDF)) return Single(n);
            if (!In(a, 0x81, 0x9F) && !In(a, 0xE0, 0xFC)) return kOutside;
            // 7F is left out of the second octet's range.
            return Pair(s, n, [](unsigned c) { return In(c, 0x40, 0x7E) || In(c, 0x80, 0xFC); });
        case CS_CP949:  // ASCII; two octets after 81-FE, the second a letter or 81-FE
            if (a < 0x80) return Single(n);
            if (!In(a, 0x81, 0xFE)) return kOutside;
            return Pair(s, n, [](unsigned c) { return In(c, 0x41, 0x5A) || In(c, 0x61, 0x7A) || In(c, 0x81, 0xFE); });
    }
    return kOutside;
}

// What the tables must give for iconv's reading of these n octets.
One HeldDecoded(int code, const One &theirs, const unsigned char *in, size_t n) {
    // Only the octets iconv consumed are judged, not all n. For EUC-KR, iconv reads 85 as U+0085
    // with rc 1; FitOf calls that outside, so the tables must give -1.
    if (theirs.rc > 0 && FitOf(code, in, static_cast<size_t>(theirs.rc)) != kWhole) return {-1, 0, ""};
    // An incomplete reading stands only if these octets can begin a character of the encoding.
    if (theirs.rc == -2 && FitOf(code, in, n) != kPrefix) return {-1, 0, ""};
    return theirs;
}

One HeldEncoded(int code, const One &theirs) {
    std::vector<unsigned char> octets = FromHex(theirs.octets);
    // The rc test must come first: after a failure octets is empty and FitOf would read past its
    // end. U+0085 encoded by iconv as the single octet 85 is turned into -1 here.
    if (theirs.rc > 0 && FitOf(code, octets.data(), octets.size()) != kWhole) return {-1, 0, ""};
    return theirs;
}

// KS C 5601 is left out because it is checked against the EUC-KR tables below, and the Unicode
// encodings have tests of their own.
const int kTableCodes[] = {CS_EUCKR, CS_EUCJP, CS_LATIN1, CS_SJIS, CS_CP949, CS_CP1252};

class TableCode : public testing::TestWithParam<int> {};

TEST_P(TableCode, DecodesEveryOneAndTwoOctetSequenceAsIconv) {
    int code = GetParam();
    const CS_DECODE_TABLE *t = CS_DecodeTable(code);
    ASSERT_NE(t, nullptr);
    // The table itself names the iconv encoding it is compared with.
    Iconv ref("UCS-4LE", t->source);
    ASSERT_TRUE(ref.ok());
    int mismatches = 0;
    for (unsigned seq = 0; seq < 0x10000 && mismatches < 5; ++seq) {
        unsigned char in[2] = {uint8_t(seq >> 8), uint8_t(seq)};
        for (size_t n = 1; n <= 2; ++n) {
            // Single octets are tried only where the second is 0, so each of the 256 is checked
            // once beside the 65536 pairs.
            if (n == 1 && in[1] != 0) continue;
            uint32_t cp = 0;
            int rc = CS_DecodeTableChar(*t, in, n, &cp);
            // For a pair such as 41 42 both sides must report one octet used, so this also checks
            // that a decoder stops after the first character.
            One mine = Decoded(rc, cp), theirs = HeldDecoded(code, ref.decode(in, n), in, n);
            if (!(mine == theirs)) {
                ADD_FAILURE() << ToSpacedHex(in, n) << ": " << mine << " vs iconv " << theirs;
                ++mismatches;
            }
        }
    }
}

TEST_P(TableCode, EncodesEveryBmpCodePointAsIconv) {
    int code = GetParam();
    const CS_ENCODE_TABLE *t = CS_EncodeTable(code);
    ASSERT_NE(t, nullptr);
    Iconv ref(t->source, "UCS-4LE");
    ASSERT_TRUE(ref.ok());
    // Both sides get the same room, so they must also agree on which characters do not fit.
    size_t room = static_cast<size_t>(CS_Room(code));
    int mismatches = 0;
    std::vector<uint32_t> points;
    for (uint32_t cp = 0; cp < 0x10000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) points.push_back(cp);
    // Code points above the BMP, and one beyond Unicode, must be turned down the way iconv does
    // it. Surrogates are left out above because they are not characters.
    for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu, 0x110000u}) points.push_back(cp);
    for (uint32_t cp : points) {
        unsigned char out[4];
        int rc = CS_EncodeTableChar(*t, cp, out, room);
        One mine = Encoded(rc, out), theirs = HeldEncoded(code, ref.encode(cp, room));
        if (!(mine == theirs)) {
            ADD_FAILURE() << "U+" << std::hex << cp << ": " << mine << " vs iconv " << theirs;
            if (++mismatches == 5) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, TableCode, testing::ValuesIn(kTableCodes));

TEST(EucJp, DecodesEveryThreeOctetSequenceAsIconv) {
    Iconv ref("UCS-4LE", "EUC-JP");
    const CS_DECODE_TABLE *t = CS_DecodeTable(CS_EUCJP);
    ASSERT_NE(t, nullptr);
    int mismatches = 0;
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        // CS_MORE marks a lead octet that needs others after it. The remaining leads are settled
        // by one octet, which the shorter sequences already cover.
        if (t->single[lead] != CS_MORE) continue;
        for (unsigned rest = 0; rest < 0x10000 && mismatches < 5; ++rest) {
            unsigned char in[3] = {uint8_t(lead), uint8_t(rest >> 8), uint8_t(rest)};
            uint32_t cp = 0;
            int rc = CS_DecodeTableChar(*t, in, 3, &cp);
            // A two-octet character with a third octet behind it must still report 2.
            One mine = Decoded(rc, cp), theirs = HeldDecoded(CS_EUCJP, ref.decode(in, 3), in, 3);
            if (!(mine == theirs)) {
                ADD_FAILURE() << ToSpacedHex(in, 3) << ": " << mine << " vs iconv " << theirs;
                ++mismatches;
            }
        }
    }
}

TEST(Ksc5601, IsEucKrDoubleOctetsWithoutTheHighBits) {
    const CS_DECODE_TABLE *euckr = CS_DecodeTable(CS_EUCKR);
    const CS_ENCODE_TABLE *euckrEnc = CS_EncodeTable(CS_EUCKR);
    ASSERT_TRUE(euckr && euckrEnc);
    for (unsigned seq = 0; seq < 0x10000; ++seq) {
        unsigned char in[2] = {uint8_t(seq >> 8), uint8_t(seq)};
        // The range is checked before the high bits are set. Without it B0 A1 would come out
        // unchanged from the OR and pass for a valid KS C 5601 pair.
        bool inRange = in[0] >= 0x21 && in[0] <= 0x7E && in[1] >= 0x21 && in[1] <= 0x7E;
        unsigned char high[2] = {uint8_t(in[0] | 0x80), uint8_t(in[1] | 0x80)};
        uint32_t a = 0, b = 0;
        int ra = CS_DecodeKsc(*euckr, in, 2, &a);
        int rb = inRange ? CS_DecodeTableChar(*euckr, high, 2, &b) : -1;
        // Every EUC-KR result other than a two-octet character counts as -1, for KS C 5601 has
        // nothing else. 30 21 is looked up as B0 A1 and must give the same code point.
        ASSERT_EQ(Decoded(ra, a), Decoded(rb == 2 ? 2 : -1, b)) << ToSpacedHex(in, 2);
    }
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        unsigned char a[2], b[2];
        int ra = CS_EncodeKsc(*euckrEnc, cp, a, 2), rb = CS_EncodeTableChar(*euckrEnc, cp, b, 2);
        // Clearing the high bits turns B0 A1 into 30 21. An ASCII character encodes to one octet
        // in EUC-KR, so rb is 1 and CS_EncodeKsc has to refuse it.
        if (rb == 2) {
            b[0] &= 0x7F;
            b[1] &= 0x7F;
        }
        ASSERT_EQ(Encoded(ra, a), Encoded(rb == 2 ? 2 : -1, b)) << std::hex << cp;
    }
}

TEST(Utf8, DecodesAsIconv) {
    Iconv ref("UCS-4LE", "UTF-8");
    std::vector<std::vector<unsigned char>> seqs;
    for (unsigned a = 0; a < 0x100; ++a) {
        seqs.push_back({uint8_t(a)});
        for (unsigned b = 0; b < 0x100; ++b) {
            seqs.push_back({uint8_t(a), uint8_t(b)});
            // The third octet runs through all 256 values only after a valid continuation octet.
            // After any other second octet the sequence is already broken, and seven samples, 37
            // apart, are enough.
            if (a >= 0xC0)
                for (unsigned c = 0; c < 0x100; c += (b & 0xC0) == 0x80 ? 1 : 37)
                    seqs.push_back({uint8_t(a), uint8_t(b), uint8_t(c)});
        }
    }
    // These values lie on both sides of the limits for continuation octets, including 8F/90 and
    // 9F/A0, where the range of the second octet changes for some leads.
    const uint8_t trail[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (unsigned a = 0xF0; a < 0x100; ++a)
        for (uint8_t b : trail)
            for (uint8_t c : trail)
                for (uint8_t d : trail) {
                    seqs.push_back({uint8_t(a), b, c, d});
                    // Five and six octets cover the old long forms with leads from F8 up, and
                    // valid characters that have more input behind them.
                    seqs.push_back({uint8_t(a), b, c, d, 0x80});
                    seqs.push_back({uint8_t(a), b, c, d, 0x80, 0xBF});
                }
    int mismatches = 0;
    for (const auto &s : seqs) {
        uint32_t cp = 0;
        int rc = CS_DecodeUtf8(s.data(), s.size(), &cp);
        One mine = Decoded(rc, cp), theirs = ref.decode(s.data(), s.size());
        if (!(mine == theirs)) {
            ADD_FAILURE() << ToSpacedHex(s) << ": " << mine << " vs iconv " << theirs;
            if (++mismatches == 5) break;
        }
    }
}

TEST(Utf16le, DecodesAsIconv) {
    Iconv ref("UCS-4LE", "UTF-16LE");
    std::vector<std::vector<unsigned char>> seqs;
    const uint16_t second[] = {0x0041, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDE00, 0xDFFF, 0xE000};
    for (unsigned u = 0; u < 0x10000; ++u) {
        seqs.push_back({uint8_t(u), uint8_t(u >> 8)});
        // Every unit is tried alone, but longer inputs are built only for two surrogates in each
        // block of 256, 16 units in all. They add a cut after one octet, a cut after three, and a
        // second unit from the edges of the surrogate ranges.
        if (u >= 0xD800 && u < 0xE000 && (u & 0xFF) < 2) {
            seqs.push_back({uint8_t(u)});
            seqs.push_back({uint8_t(u), uint8_t(u >> 8), 0x00});
            for (uint16_t v : second) seqs.push_back({uint8_t(u), uint8_t(u >> 8), uint8_t(v), uint8_t(v >> 8)});
        }
    }
    for (const auto &s : seqs) {
        uint32_t cp = 0;
        int rc = CS_DecodeUtf16le(s.data(), s.size(), &cp);
        ASSERT_EQ(Decoded(rc, cp), ref.decode(s.data(), s.size())) << ToSpacedHex(s);
    }
}

TEST(Unicode, EncodesAsIconv) {
    Iconv utf8("UTF-8", "UCS-4LE"), utf16("UTF-16LE", "UCS-4LE");
    std::vector<uint32_t> points;
    // Every BMP value is tried, surrogates included. Above that the step is 511, which is odd, so
    // the low bits vary from one sample to the next.
    for (uint32_t cp = 0; cp < 0x110000; cp += cp < 0x10000 ? 1 : 0x1FF) points.push_back(cp);
    for (uint32_t cp : {0x10FFFFu, 0x110000u, 0x1FFFFFu, 0x7FFFFFFFu}) points.push_back(cp);
    for (uint32_t cp : points) {
        unsigned char out[4];
        // Three octets here and two for UTF-16LE hold the whole BMP but nothing above it: U+1F600
        // needs four in either encoding, so both encoders must give -2.
        int rc = CS_EncodeUtf8(cp, out, 3);
        ASSERT_EQ(Encoded(rc, out), utf8.encode(cp, 3)) << std::hex << cp;
        rc = CS_EncodeUtf16le(cp, out, 2);
        ASSERT_EQ(Encoded(rc, out), utf16.encode(cp, 2)) << std::hex << cp;
    }
}

// Whole texts against glibc's iconv in one call.
std::vector<unsigned char> Converted(const std::vector<unsigned char> &in, int from, int to) {
    PX_BIN src = {static_cast<int>(in.size()), const_cast<unsigned char *>(in.data())}, out = {0, nullptr};
    EXPECT_EQ(CS_Convert(&out, &src, from, to), 0) << from << " -> " << to;
    size_t n = out.length > 0 ? static_cast<size_t>(out.length) : 0;
    // The record's length counts the UTF-16LE terminator, which iconv does not write, so it is cut
    // off before the two are compared.
    if (to == CS_UTF16LE && n >= 2) n -= 2;
    // The octets are copied out before the reset releases them.
    std::vector<unsigned char> result(out.data, out.data + n);
    PXAPI_BIN_Reset(&out);
    return result;
}

std::vector<unsigned char> BulkIconv(const std::vector<unsigned char> &in, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four octets for each input octet is more than these texts need: a two-octet syllable becomes
    // three octets in UTF-8 and two in UTF-16LE.
    std::vector<unsigned char> out(in.size() * 4);
    char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
    char *dst = reinterpret_cast<char *>(out.data());
    size_t left = in.size(), room = out.size();
    EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
    iconv_close(cd);
    // room now holds what iconv left unused; cutting it off leaves only the octets written.
    out.resize(out.size() - room);
    return out;
}

// Syllables whose two octets also have the shape of a UTF-8 sequence (a lead
// C0-DF, a continuation A1-BF): EUC-KR text, whatever they look like.
TEST(ToUTF8, SyllablesShapedLikeUtf8BecomeTheirCodePoints) {
    int count = 0;
    for (unsigned lead = 0xC0; lead <= 0xC8; ++lead)
        for (unsigned trail = 0xA1; trail <= 0xBF; ++trail, ++count) {
            // CS_ToUTF8 takes a zero-terminated string, hence the third element.
            const char text[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            const std::vector<unsigned char> octets(text, text + 2);
            PX_BIN out = {0, nullptr};
            ASSERT_EQ(CS_ToUTF8(&out, text, CS_EUCKR), 0) << ToSpacedHex(octets);
            const std::vector<unsigned char> utf8(out.data, out.data + out.length);
            PXAPI_BIN_Reset(&out);
            EXPECT_EQ(ToSpacedHex(utf8), ToSpacedHex(BulkIconv(octets, "UTF-8", "EUC-KR")));
            // Text mistaken for UTF-8 and passed through would still have two octets. Exactly
            // three are also needed for the decoding in the next step.
            ASSERT_EQ(utf8.size(), 3u) << ToSpacedHex(octets);
            // Puts the three-octet form back together: EA B0 80 gives A000 + 0C00 + 0 = U+AC00.
            const uint32_t cp = (utf8[0] & 0x0Fu) << 12 | (utf8[1] & 0x3Fu) << 6 | (utf8[2] & 0x3Fu);
            EXPECT_TRUE(cp >= 0xAC00 && cp <= 0xD7A3) << ToSpacedHex(octets) << " U+" << std::hex << cp;
        }
    // Nine leads times 31 trails, which shows that the loops covered the whole block.
    EXPECT_EQ(count, 279);
}

TEST(RoundTrip, EveryKsX1001HangulSyllable) {
    std::vector<unsigned char> euckr;
    for (unsigned row = 0xB0; row <= 0xC8; ++row)
        for (unsigned col = 0xA1; col <= 0xFE; ++col) {
            euckr.push_back(static_cast<unsigned char>(row));
            euckr.push_back(static_cast<unsigned char>(col));
        }
    // 25 rows of 94 syllables, two octets each.
    ASSERT_EQ(euckr.size(), 2u * 2350);

    std::vector<unsigned char> utf8 = Converted(euckr, CS_EUCKR, CS_UTF8);
    EXPECT_EQ(utf8, BulkIconv(euckr, "UTF-8", "EUC-KR"));
    std::vector<unsigned char> utf16 = Converted(euckr, CS_EUCKR, CS_UTF16LE);
    EXPECT_EQ(utf16, BulkIconv(euckr, "UTF-16LE", "EUC-KR"));
    EXPECT_EQ(Converted(euckr, CS_EUCKR, CS_CP949), euckr);  // CP949 extends EUC-KR

    // Goes out to each encoding and back, then through a second one before returning. Equal pairs
    // are kept, so converting an encoding to itself must also leave the text intact.
    for (int via : {CS_UTF8, CS_UTF16LE, CS_CP949}) {
        std::vector<unsigned char> there = Converted(euckr, CS_EUCKR, via);
        EXPECT_EQ(Converted(there, via, CS_EUCKR), euckr) << via;
        for (int other : {CS_UTF8, CS_UTF16LE, CS_CP949})
            EXPECT_EQ(Converted(Converted(there, via, other), other, CS_EUCKR), euckr) << via << " " << other;
    }
}

}  // namespace
