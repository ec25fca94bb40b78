// Reads the conversion tables out of the build machine's glibc iconv and
// writes them as constant data for the library: make_tables OUTPUT.cpp
//
// Each table-driven encoding is decoded one sequence at a time (every one-
// and two-octet sequence, and the three-octet ones where a pair asks for
// more) and every code point up to U+FFFF is encoded, since encoders map
// several code points to one sequence. What glibc reads beyond an encoding's
// octet ranges (EUC-KR's 0x80-0x9F as C1 controls, for one) is left out; the
// generated file lists every such place in its opening comment.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "charset/tables.h"

namespace {

// One iconv descriptor; each run starts from the initial state.
struct Iconv {
    iconv_t cd;
    Iconv(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }

    // Converts exactly these input octets; returns the output octet count,
    // -1 for an invalid sequence, -2 for an incomplete one.
    int run(const unsigned char *in, size_t inLength, unsigned char *out, size_t outRoom) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
        char *dst = reinterpret_cast<char *>(out);
        size_t left = inLength, room = outRoom;
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) return errno == EINVAL ? -2 : -1;
        return static_cast<int>(outRoom - room);
    }
};

// glibc's reading of the octets as one character, 32 bits wide.
constexpr uint32_t kNone = 0xFFFFFFFFu, kMore = 0xFFFFFFFEu;

uint32_t decodeOne(Iconv &cd, const unsigned char *in, size_t length) {
    unsigned char out[16];
    int n = cd.run(in, length, out, sizeof out);
    if (n == -2) return kMore;
    if (n != 4) return kNone;  // invalid, or not exactly one character
    uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    return cp >= kMore ? kNone : cp;
}

struct Span {
    unsigned lo, hi;
};
using Spans = std::vector<Span>;

bool within(const Spans &spans, unsigned octet) {
    for (const Span &s : spans)
        if (octet >= s.lo && octet <= s.hi) return true;
    return false;
}

// The octet sequences that are characters of an encoding.
struct Shape {
    Spans single;                                // one-octet characters
    std::vector<std::pair<Spans, Spans>> pairs;  // first octets and their second octets
    unsigned tripleLead = 0;                     // then two octets from tripleTrail
    Spans tripleTrail;
};

enum Fit { kOutside, kPrefix, kWhole };

Fit fitOf(const Shape &shape, const unsigned char *s, size_t n) {
    if (within(shape.single, s[0])) return n == 1 ? kWhole : kOutside;
    if (shape.tripleLead != 0 && s[0] == shape.tripleLead) {
        for (size_t i = 1; i < n; ++i)
            if (!within(shape.tripleTrail, s[i])) return kOutside;
        return n == 3 ? kWhole : n < 3 ? kPrefix : kOutside;
    }
    for (const auto &[lead, trail] : shape.pairs)
        if (within(lead, s[0])) {
            if (n == 1) return kPrefix;
            return n == 2 && within(trail, s[1]) ? kWhole : kOutside;
        }
    return kOutside;
}

struct Encoding {
    int code;
    const char *iconvName;
    const char *symbol;  // for the names in the generated file
    Shape shape;
};

std::vector<Encoding> encodings() {
    const Span ascii = {0x00, 0x7F}, gr = {0xA1, 0xFE};
    std::vector<Encoding> list;
    // ASCII; two octets after 0x81-0xFE, the second a letter or 0x81-0xFE.
    // Before EUC-KR, whose rows it holds.
    list.push_back(
        {CS_CP949, "CP949", "Cp949", {{ascii}, {{{{0x81, 0xFE}}, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}}}, 0, {}}});
    // ASCII, and KS X 1001 as two octets 0xA1-0xFE.
    list.push_back({CS_EUCKR, "EUC-KR", "EucKr", {{ascii}, {{{gr}, {gr}}}, 0, {}}});
    // ASCII; JIS X 0201 katakana after 0x8E; JIS X 0208 as two octets
    // 0xA1-0xFE; JIS X 0212 as two such octets after 0x8F.
    list.push_back(
        {CS_EUCJP, "EUC-JP", "EucJp", {{ascii}, {{{{0x8E, 0x8E}}, {{0xA1, 0xDF}}}, {{gr}, {gr}}}, 0x8F, {gr}}});
    list.push_back({CS_LATIN1, "ISO-8859-1", "Latin1", {{{0x00, 0xFF}}, {}, 0, {}}});
    // ASCII and half-width katakana alone; two octets after 0x81-0x9F or
    // 0xE0-0xFC, the second 0x40-0x7E or 0x80-0xFC.
    list.push_back({CS_SJIS,
                    "SHIFT_JIS",
                    "Sjis",
                    {{ascii, {0xA1, 0xDF}}, {{{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}}}}, 0, {}}});
    list.push_back({CS_CP1252, "CP1252", "Cp1252", {{{0x00, 0xFF}}, {}, 0, {}}});
    return list;
}

// What glibc gives that the encoding's ranges leave out, for the report.
struct Dropped {
    std::vector<unsigned char> octets;
    uint32_t cp;  // kMore: the octets only begin a longer sequence in glibc
};

struct Decode {
    uint16_t single[256];
    uint16_t pair[256][256];
    uint16_t triple[256][256];  // after the shape's tripleLead
    bool hasTriple = false;
    std::vector<Dropped> dropped;
};

std::string hex(const std::vector<unsigned char> &octets) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < octets.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", octets[i]);
        s += b;
    }
    return s;
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "make_tables: %s\n", what.c_str());
    std::exit(1);
}

// glibc's value for the sequence, held to the shape and narrowed to an entry.
uint16_t entryOf(const Encoding &e, Decode &d, uint32_t v, const std::vector<unsigned char> &seq) {
    if (v == kNone) return CS_NONE;
    const Fit fit = fitOf(e.shape, seq.data(), seq.size());
    if (v == kMore ? fit != kPrefix : fit != kWhole) {
        d.dropped.push_back({seq, v});
        return CS_NONE;
    }
    if (v == kMore) return CS_MORE;
    if (v >= CS_MORE) fail(std::string(e.iconvName) + ": " + hex(seq) + " decodes beyond U+FFFD");
    return static_cast<uint16_t>(v);
}

void readDecode(const Encoding &e, Decode &d) {
    Iconv cd("UCS-4LE", e.iconvName);
    if (!cd.ok()) fail(std::string("no iconv converter from ") + e.iconvName);
    for (unsigned b = 0; b < 256; ++b) {
        std::fill_n(d.pair[b], 256, CS_NONE);
        std::fill_n(d.triple[b], 256, CS_NONE);
    }
    // Longer sequences are read wherever glibc asks for more, inside the
    // ranges or not, so that the report misses nothing.
    uint16_t outside[256];
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char in[3] = {static_cast<unsigned char>(b)};
        const uint32_t one = decodeOne(cd, in, 1);
        d.single[b] = entryOf(e, d, one, {in[0]});
        if (one != kMore) continue;
        for (unsigned c = 0; c < 256; ++c) {
            in[1] = static_cast<unsigned char>(c);
            const uint32_t two = decodeOne(cd, in, 2);
            d.pair[b][c] = entryOf(e, d, two, {in[0], in[1]});
            if (two != kMore) continue;
            uint16_t *row = outside;
            if (b == e.shape.tripleLead) {
                d.hasTriple = true;
                row = d.triple[c];
            }
            for (unsigned x = 0; x < 256; ++x) {
                in[2] = static_cast<unsigned char>(x);
                const uint32_t three = decodeOne(cd, in, 3);
                // No encoding here is longer than three octets.
                row[x] = entryOf(e, d, three == kMore ? kNone : three, {in[0], in[1], in[2]});
            }
        }
    }
}

struct Encode {
    uint16_t bmp[256][256];  // by code point >> 8, then its low octet
    std::vector<Dropped> dropped;
};

void readEncode(const Encoding &e, Encode &t) {
    Iconv cd(e.iconvName, "UCS-4LE");
    if (!cd.ok()) fail(std::string("no iconv converter to ") + e.iconvName);
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        uint16_t &entry = t.bmp[cp >> 8][cp & 0xFF];
        entry = CS_NONE;
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // never produced by a decoder
        unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8), 0, 0};
        unsigned char out[16];
        int n = cd.run(in, 4, out, sizeof out);
        if (n < 1 || n > 3) continue;
        std::vector<unsigned char> seq(out, out + n);
        if (fitOf(e.shape, out, static_cast<size_t>(n)) != kWhole) {
            t.dropped.push_back({seq, cp});
            continue;
        }
        if (n == 1) {
            entry = out[0];
        } else if (n == 2) {
            if (out[0] < 0x80 || (out[0] == 0xFF && out[1] == 0xFF))
                fail(std::string(e.iconvName) + ": no entry for " + hex(seq));
            entry = static_cast<uint16_t>(out[0] << 8 | out[1]);
        } else {
            if (out[0] != e.shape.tripleLead || out[1] < 0x81)
                fail(std::string(e.iconvName) + ": no entry for " + hex(seq));
            entry = static_cast<uint16_t>((out[1] & 0x7F) << 8 | out[2]);
        }
    }
}

// The output file, written as it is made.
struct Writer {
    FILE *f;
    void line(const std::string &s) { std::fprintf(f, "%s\n", s.c_str()); }
};

std::string u16(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

// Rows share pools: a stretch already in the pool is not stored again
// (EUC-KR's rows lie inside CP949's, and their Hanja pages are the same).
struct Pool {
    std::string name;
    std::u16string entries;
};

// One row of 256 entries: its non-empty stretch, found in the pool or added.
CS_ROW pack(const uint16_t entries[256], std::u16string &pool) {
    int first = -1, last = -1;
    for (int i = 0; i < 256; ++i)
        if (entries[i] != CS_NONE) {
            if (first < 0) first = i;
            last = i;
        }
    if (first < 0) return {0, 0xFF, 0x00};
    const std::u16string stretch(entries + first, entries + last + 1);
    size_t at = pool.find(stretch);
    if (at == std::u16string::npos) {
        at = pool.size();
        pool += stretch;
    }
    return {static_cast<uint16_t>(at), static_cast<uint8_t>(first), static_cast<uint8_t>(last)};
}

// Packs the rows of one table into the last pool, or into a new one when
// their offsets would outgrow 16 bits there. Returns the pool's name.
std::string packTable(const std::vector<const uint16_t *> &rows, CS_ROW *out, std::vector<Pool> &pools,
                      const std::string &kind) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || pools.empty()) pools.push_back({"k" + kind + "Pool" + std::to_string(pools.size()), {}});
        std::u16string pool = pools.back().entries;
        bool fits = true;
        for (size_t r = 0; r < rows.size() && fits; ++r) {
            out[r] = pack(rows[r], pool);
            fits = pool.size() <= 0x10000;
        }
        if (fits) {
            pools.back().entries = pool;
            return pools.back().name;
        }
    }
    fail(kind + ": one table outgrows 16-bit offsets");
}

std::string rowsText(const CS_ROW rows[256]) {
    std::string s = "{\n";
    char b[40];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(b, sizeof b, "%s{0x%04X, 0x%02X, 0x%02X},", i % 6 == 0 ? "    " : " ", rows[i].offset,
                      rows[i].first, rows[i].last);
        s += b;
        if (i % 6 == 5 || i == 255) s += "\n";
    }
    return s + "}";
}

std::string entriesText(const uint16_t *v, size_t n) {
    std::string s = "{\n";
    for (size_t i = 0; i < n; ++i) {
        s += (i % 12 == 0 ? "    " : " ") + u16(v[i]) + ",";
        if (i % 12 == 11 || i + 1 == n) s += "\n";
    }
    return s + "}";
}

void writePool(Writer &w, const Pool &pool) {
    std::vector<uint16_t> v(pool.entries.begin(), pool.entries.end());
    if (v.empty()) v.push_back(CS_NONE);  // no array is empty
    w.line("const uint16_t " + pool.name + "[" + std::to_string(v.size()) + "] = " + entriesText(v.data(), v.size()) +
           ";");
}

// Runs of dropped sequences whose last octets and code points both step by one.
void writeDropped(Writer &w, const char *name, const char *way, const std::vector<Dropped> &dropped) {
    for (size_t i = 0; i < dropped.size();) {
        size_t j = i + 1;
        while (j < dropped.size() && dropped[j].octets.size() == dropped[i].octets.size() &&
               dropped[j].octets.back() == dropped[j - 1].octets.back() + 1 &&
               std::equal(dropped[j].octets.begin(), dropped[j].octets.end() - 1, dropped[i].octets.begin()) &&
               (dropped[i].cp == kMore ? dropped[j].cp == kMore : dropped[j].cp == dropped[j - 1].cp + 1))
            ++j;
        const Dropped &a = dropped[i], &z = dropped[j - 1];
        char cps[40];
        if (a.cp == kMore)
            std::snprintf(cps, sizeof cps, "the start of a longer sequence");
        else if (j - i == 1)
            std::snprintf(cps, sizeof cps, "U+%04X", a.cp);
        else
            std::snprintf(cps, sizeof cps, "U+%04X..U+%04X", a.cp, z.cp);
        std::string octets = j - i == 1 ? hex(a.octets) : hex(a.octets) + ".." + hex({z.octets.back()});
        w.line(std::string("//   ") + name + " " + way + ": " + octets +
               (std::strcmp(way, "decoding") ? " from " : " as ") + cps + " (" + std::to_string(j - i) + ")");
        i = j;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tables OUTPUT.cpp\n");
        return 2;
    }
    const std::vector<Encoding> list = encodings();
    std::vector<Decode> decodes(list.size());
    std::vector<Encode> encodes(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        readDecode(list[i], decodes[i]);
        readEncode(list[i], encodes[i]);
    }

    const std::string temp = std::string(argv[1]) + ".part";
    Writer w{std::fopen(temp.c_str(), "w")};
    if (w.f == nullptr) fail("cannot write " + temp);
    w.line("// Conversion tables read out of glibc's iconv by make_tables; do not edit.");
    w.line("// Left out where glibc goes beyond an encoding's octet ranges:");
    for (size_t i = 0; i < list.size(); ++i) {
        writeDropped(w, list[i].iconvName, "decoding", decodes[i].dropped);
        writeDropped(w, list[i].iconvName, "encoding", encodes[i].dropped);
    }
    w.line("#include \"charset/charset.h\"");
    w.line("#include \"charset/tables.h\"");
    w.line("");
    w.line("namespace {");
    std::vector<Pool> decodePools, encodePools;
    std::string tables;
    for (size_t i = 0; i < list.size(); ++i) {
        const Encoding &e = list[i];
        const std::string sym = e.symbol;
        Decode &d = decodes[i];
        std::vector<const uint16_t *> rows;
        for (unsigned b = 0; b < 256; ++b) rows.push_back(d.pair[b]);
        if (d.hasTriple)
            for (unsigned b = 0; b < 256; ++b) rows.push_back(d.triple[b]);
        CS_ROW packed[512];
        const std::string pool = packTable(rows, packed, decodePools, "Decode");
        if (d.hasTriple) tables += "const CS_ROW k" + sym + "Triple[256] = " + rowsText(packed + 256) + ";\n";
        tables += "const CS_DECODE_TABLE k" + sym + "Decode = {\"" + e.iconvName + "\", " + entriesText(d.single, 256) +
                  ", " + rowsText(packed) + ", " + std::to_string(d.hasTriple ? e.shape.tripleLead : 0) + ", " +
                  (d.hasTriple ? "k" + sym + "Triple" : std::string("nullptr")) + ", " + pool + "};\n";

        Encode &t = encodes[i];
        rows.clear();
        for (unsigned p = 0; p < 256; ++p) rows.push_back(t.bmp[p]);
        const std::string encodePool = packTable(rows, packed, encodePools, "Encode");
        tables += "const CS_ENCODE_TABLE k" + sym + "Encode = {\"" + e.iconvName + "\", " +
                  std::to_string(e.shape.tripleLead) + ", " + rowsText(packed) + ", " + encodePool + "};\n";
    }
    for (const Pool &pool : decodePools) writePool(w, pool);
    for (const Pool &pool : encodePools) writePool(w, pool);
    std::fputs(tables.c_str(), w.f);
    w.line("");
    w.line("}  // namespace");
    w.line("");
    std::string decodeList, encodeList;
    for (int code = CS_FIRST_CODE; code <= CS_LAST_CODE; ++code) {
        std::string d = "nullptr", e = "nullptr";
        for (const Encoding &x : list)
            if (x.code == code) {
                d = std::string("&k") + x.symbol + "Decode";
                e = std::string("&k") + x.symbol + "Encode";
            }
        decodeList += (code == CS_FIRST_CODE ? "" : ", ") + d;
        encodeList += (code == CS_FIRST_CODE ? "" : ", ") + e;
    }
    w.line("extern const CS_DECODE_TABLE *const CS_DecodeTables[CS_CODE_COUNT];");
    w.line("extern const CS_ENCODE_TABLE *const CS_EncodeTables[CS_CODE_COUNT];");
    w.line("const CS_DECODE_TABLE *const CS_DecodeTables[CS_CODE_COUNT] = {" + decodeList + "};");
    w.line("const CS_ENCODE_TABLE *const CS_EncodeTables[CS_CODE_COUNT] = {" + encodeList + "};");
    if (std::fclose(w.f) != 0 || std::rename(temp.c_str(), argv[1]) != 0) fail("cannot write " + std::string(argv[1]));
    return 0;
}
