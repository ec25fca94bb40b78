// The per-encoding tables, read out of glibc's iconv once per process.
#include "tables.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "charset.h"

namespace {

struct CodeInfo {
    const char *iconvName;  // null: derived from another code or computed
    int room;
};

constexpr CodeInfo kCodes[] = {
    {nullptr, 3},        // CS_UTF8, computed
    {"EUC-KR", 2},       // CS_EUCKR
    {"EUC-JP", 3},       // CS_EUCJP
    {"ISO-8859-1", 1},   // CS_LATIN1
    {nullptr, 2},        // CS_KSC5601, EUC-KR's double-octet part with the high bits cleared
    {"SHIFT_JIS", 3},    // CS_SJIS
    {"CP949", 2},        // CS_CP949
    {nullptr, 2},        // CS_UTF16LE, computed
    {"CP1252", 1},       // CS_CP1252
};
constexpr int kCodeCount = sizeof kCodes / sizeof kCodes[0];
static_assert(kCodeCount == CS_CP1252 - CS_UTF8 + 1);

// One iconv descriptor, opened once and closed when its table is complete.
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
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // no state from the last call
        char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
        char *dst = reinterpret_cast<char *>(out);
        size_t left = inLength, room = outRoom;
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1))
            return errno == EINVAL ? -2 : -1;
        return static_cast<int>(outRoom - room);
    }
};

// Decodes the octets as one character: a code point, CS_MORE or CS_NONE.
uint32_t decodeOne(Iconv &cd, const unsigned char *in, size_t length) {
    unsigned char out[16];
    int n = cd.run(in, length, out, sizeof out);
    if (n == -2) return CS_MORE;
    if (n != 4) return CS_NONE;  // invalid, or not exactly one character
    uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    return cp >= CS_MORE ? CS_NONE : cp;
}

int buildDecode(CS_DECODE_TABLE &t, const char *name) {
    Iconv cd("UCS-4LE", name);
    if (!cd.ok()) return -1;
    t.pair.reset(new (std::nothrow) uint32_t[65536]);
    if (!t.pair) return CS_ERR_MEMORY;
    std::fill_n(t.pair.get(), 65536, CS_NONE);
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char in[3] = {static_cast<unsigned char>(b)};
        t.single[b] = decodeOne(cd, in, 1);
        if (t.single[b] != CS_MORE) continue;
        for (unsigned c = 0; c < 256; ++c) {
            in[1] = static_cast<unsigned char>(c);
            uint32_t v = decodeOne(cd, in, 2);
            t.pair[(b << 8) | c] = v;
            if (v != CS_MORE) continue;
            if (!t.triple[b]) {
                t.triple[b].reset(new (std::nothrow) uint32_t[65536]);
                if (!t.triple[b]) return CS_ERR_MEMORY;
                std::fill_n(t.triple[b].get(), 65536, CS_NONE);
            }
            for (unsigned d = 0; d < 256; ++d) {
                in[2] = static_cast<unsigned char>(d);
                uint32_t w = decodeOne(cd, in, 3);
                t.triple[b][(c << 8) | d] = w == CS_MORE ? CS_NONE : w;  // no encoding here is longer
            }
        }
    }
    return 0;
}

int buildEncode(CS_ENCODE_TABLE &t, const char *name) {
    Iconv cd(name, "UCS-4LE");
    if (!cd.ok()) return -1;
    t.bmp.reset(new (std::nothrow) uint32_t[65536]());
    if (!t.bmp) return CS_ERR_MEMORY;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // never produced by a decoder
        unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8), 0, 0};
        unsigned char out[16];
        int n = cd.run(in, 4, out, sizeof out);
        if (n < 1 || n > 3) continue;
        uint32_t v = static_cast<uint32_t>(n) << 24;
        for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(out[i]) << (8 * (n - 1 - i));
        t.bmp[cp] = v;
    }
    return 0;
}

// KS X 1001 as bare row/column octets: the double-octet part of EUC-KR with
// the high bit of each octet cleared. ASCII has no place in it.
int deriveKscDecode(CS_DECODE_TABLE &t, const CS_DECODE_TABLE &euckr) {
    t.pair.reset(new (std::nothrow) uint32_t[65536]);
    if (!t.pair) return CS_ERR_MEMORY;
    std::fill_n(t.pair.get(), 65536, CS_NONE);
    for (unsigned b = 0; b < 256; ++b) t.single[b] = (b >= 0x21 && b <= 0x7E) ? CS_MORE : CS_NONE;
    for (unsigned b = 0x21; b <= 0x7E; ++b)
        for (unsigned c = 0x21; c <= 0x7E; ++c) {
            uint32_t v = euckr.pair[((b | 0x80) << 8) | (c | 0x80)];
            t.pair[(b << 8) | c] = v == CS_MORE ? CS_NONE : v;
        }
    return 0;
}

int deriveKscEncode(CS_ENCODE_TABLE &t, const CS_ENCODE_TABLE &euckr) {
    t.bmp.reset(new (std::nothrow) uint32_t[65536]());
    if (!t.bmp) return CS_ERR_MEMORY;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        uint32_t v = euckr.bmp[cp];
        if ((v >> 24) == 2 && (v & 0x8080) == 0x8080) t.bmp[cp] = v & ~0x8080u;
    }
    return 0;
}

// All process-wide state of the conversions: the tables, each built once.
struct CharsetState {
    std::once_flag decodeOnce[kCodeCount], encodeOnce[kCodeCount];
    CS_DECODE_TABLE decode[kCodeCount];
    CS_ENCODE_TABLE encode[kCodeCount];
    bool decodeReady[kCodeCount] = {}, encodeReady[kCodeCount] = {};
};

CharsetState &state() {
    static CharsetState s;
    return s;
}

bool tableDriven(int code) {
    return code >= CS_UTF8 && code <= CS_CP1252 && code != CS_UTF8 && code != CS_UTF16LE;
}

}  // namespace

int CS_Room(int code) {
    return code >= CS_UTF8 && code <= CS_CP1252 ? kCodes[code - CS_UTF8].room : 0;
}

const char *CS_IconvName(int code) {
    return code >= CS_UTF8 && code <= CS_CP1252 ? kCodes[code - CS_UTF8].iconvName : nullptr;
}

const CS_DECODE_TABLE *CS_DecodeTable(int code) {
    if (!tableDriven(code)) return nullptr;
    CharsetState &s = state();
    int i = code - CS_UTF8;
    std::call_once(s.decodeOnce[i], [&] {
        if (code == CS_KSC5601) {
            const CS_DECODE_TABLE *euckr = CS_DecodeTable(CS_EUCKR);
            s.decodeReady[i] = euckr && deriveKscDecode(s.decode[i], *euckr) == 0;
        } else {
            s.decodeReady[i] = buildDecode(s.decode[i], kCodes[i].iconvName) == 0;
        }
    });
    return s.decodeReady[i] ? &s.decode[i] : nullptr;
}

const CS_ENCODE_TABLE *CS_EncodeTable(int code) {
    if (!tableDriven(code)) return nullptr;
    CharsetState &s = state();
    int i = code - CS_UTF8;
    std::call_once(s.encodeOnce[i], [&] {
        if (code == CS_KSC5601) {
            const CS_ENCODE_TABLE *euckr = CS_EncodeTable(CS_EUCKR);
            s.encodeReady[i] = euckr && deriveKscEncode(s.encode[i], *euckr) == 0;
        } else {
            s.encodeReady[i] = buildEncode(s.encode[i], kCodes[i].iconvName) == 0;
        }
    });
    return s.encodeReady[i] ? &s.encode[i] : nullptr;
}
