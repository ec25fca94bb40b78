// The conversion loop: decode one character of the source to a code point,
// encode it into the target with the room of the target code, and repeat.
#include <cstring>

#include "charset.h"
#include "tables.h"

namespace {

// Decoders share one call shape so that convertLoop can take any of them: they read one character
// from the n octets left, store its code point and return the octets used, or a negative code.
struct Utf8Decoder {
    int operator()(const unsigned char *s, size_t n, uint32_t *cp) const { return CS_DecodeUtf8(s, n, cp); }
};
struct Utf16Decoder {
    int operator()(const unsigned char *s, size_t n, uint32_t *cp) const { return CS_DecodeUtf16le(s, n, cp); }
};
struct TableDecoder {
    const CS_DECODE_TABLE *t;
    int operator()(const unsigned char *s, size_t n, uint32_t *cp) const { return CS_DecodeTableChar(*t, s, n, cp); }
};
// KS C 5601 has no table of its own and goes through the EUC-KR one, here and in KscEncoder.
struct KscDecoder {
    const CS_DECODE_TABLE *euckr;
    int operator()(const unsigned char *s, size_t n, uint32_t *cp) const { return CS_DecodeKsc(*euckr, s, n, cp); }
};
// Encoders mirror the decoders: they write one code point within `room` octets and return the
// octets written, or a negative code.
struct Utf8Encoder {
    int operator()(uint32_t cp, unsigned char *d, size_t room) const { return CS_EncodeUtf8(cp, d, room); }
};
struct Utf16Encoder {
    int operator()(uint32_t cp, unsigned char *d, size_t room) const { return CS_EncodeUtf16le(cp, d, room); }
};
struct TableEncoder {
    const CS_ENCODE_TABLE *t;
    int operator()(uint32_t cp, unsigned char *d, size_t room) const { return CS_EncodeTableChar(*t, cp, d, room); }
};
struct KscEncoder {
    const CS_ENCODE_TABLE *euckr;
    int operator()(uint32_t cp, unsigned char *d, size_t room) const { return CS_EncodeKsc(*euckr, cp, d, room); }
};

// The caller has sized out so that every character of in finds `room` octets.
template <class Decoder, class Encoder>
int convertLoop(Decoder decode, Encoder encode, size_t room, const unsigned char *in, size_t length, unsigned char *out,
                size_t *produced) {
    // `room` is the allowance for one character, not what is left of the block, so the loop itself
    // cannot notice a full block. A decoder must also use at least one octet on success, or the
    // loop would not advance. On error *produced is left unset.
    size_t consumed = 0, written = 0;
    while (consumed < length) {
        uint32_t cp;
        int used = decode(in + consumed, length - consumed, &cp);
        if (used < 0) return used;
        consumed += static_cast<size_t>(used);
        int n = encode(cp, out + written, room);
        if (n < 0) return n;
        written += static_cast<size_t>(n);
    }
    *produced = written;
    return 0;
}

// Second half of the dispatch: the decoder is already fixed and the target code picks the encoder,
// which gives one compiled loop for each pairing of the four decoder and four encoder types.
template <class Decoder>
int convertTo(Decoder decode, int to, const unsigned char *in, size_t length, unsigned char *out, size_t *produced) {
    size_t room = static_cast<size_t>(CS_Room(to));
    switch (to) {
        case CS_UTF8: return convertLoop(decode, Utf8Encoder{}, room, in, length, out, produced);
        case CS_UTF16LE: return convertLoop(decode, Utf16Encoder{}, room, in, length, out, produced);
        case CS_KSC5601:
            return convertLoop(decode, KscEncoder{CS_EncodeTable(CS_EUCKR)}, room, in, length, out, produced);
        // The default serves the six codes that have generated tables. The code must have passed
        // CS_KnownCode before, since the table pointer is used unchecked.
        default: return convertLoop(decode, TableEncoder{CS_EncodeTable(to)}, room, in, length, out, produced);
    }
}

int convertAll(int from, int to, const unsigned char *in, size_t length, unsigned char *out, size_t *produced) {
    switch (from) {
        case CS_UTF8: return convertTo(Utf8Decoder{}, to, in, length, out, produced);
        case CS_UTF16LE: return convertTo(Utf16Decoder{}, to, in, length, out, produced);
        case CS_KSC5601: return convertTo(KscDecoder{CS_DecodeTable(CS_EUCKR)}, to, in, length, out, produced);
        default: return convertTo(TableDecoder{CS_DecodeTable(from)}, to, in, length, out, produced);
    }
}

size_t terminatorOf(int to) { return to == CS_UTF16LE ? 2 : 1; }

// Most octets a conversion of `length` input octets can produce: every
// character takes at least the shortest character of the source and gives at
// most the room of the target. Some pairs exceed twice the input (Windows-1252
// to UTF-8 gives three octets for one), so blocks are sized by this bound.
size_t worstOutput(size_t length, int from, int to) {
    // Rounding up counts a cut last character as a whole one: 5 octets of UTF-16LE are taken as (5
    // + 1) / 2 = 3 characters.
    size_t shortest = (from == CS_UTF16LE || from == CS_KSC5601) ? 2 : 1;
    return (length + shortest - 1) / shortest * static_cast<size_t>(CS_Room(to));
}

constexpr size_t kMaxBlock = 0x7FFFFFFF;  // a result length must fit in a PX_BIN

}  // namespace

int CS_Convert(PX_BIN *out, const PX_BIN *in, int from, int to) {
    if (out == nullptr || in == nullptr || in->data == nullptr) return CS_ERR_ARGUMENT;
    // out is emptied before in is read, so the two must not be the same object.
    out->length = 0;
    out->data = nullptr;
    if (!CS_KnownCode(from) || !CS_KnownCode(to)) return -1;

    // A negative length counts as empty input. That still succeeds, with a block holding just the
    // terminator: length 2 for UTF-16LE, otherwise 0.
    size_t length = in->length > 0 ? static_cast<size_t>(in->length) : 0;
    size_t terminator = terminatorOf(to);
    size_t size = 2 * length + terminator;
    size_t worst = worstOutput(length, from, to) + terminator;
    // The block never falls below twice the input plus the terminator, even where the bound is
    // smaller.
    if (worst > size) size = worst;
    if (size > kMaxBlock) return CS_ERR_MEMORY;
    auto *block = static_cast<unsigned char *>(PX_calloc(size, 1));
    if (block == nullptr) return CS_ERR_MEMORY;
    // Handing the block to out first lets PXAPI_BIN_Reset release it and empty out if the
    // conversion fails.
    out->data = block;

    size_t produced = 0;
    int rc = convertAll(from, to, in->data, length, block, &produced);
    if (rc != 0) {
        PXAPI_BIN_Reset(out);
        return rc;
    }
    // The block is zero-filled: the terminator is already in place.
    out->length = static_cast<int>(to == CS_UTF16LE ? produced + 2 : produced);
    return 0;
}

// Converts into a temporary block and copies only a complete result that fits, so dest is
// untouched on any error.
int CS_ConvertToBuf(unsigned char *dest, size_t destSize, const PX_BIN *in, int from, int to) {
    if (dest == nullptr || in == nullptr) return CS_ERR_ARGUMENT;
    PX_BIN copy = *in, result = {0, nullptr};
    int rc = CS_Convert(&result, &copy, from, to);
    if (rc == 0) {
        size_t length = static_cast<size_t>(result.length);
        // For UTF-16LE the length already holds the two-octet terminator, and one more zero
        // follows: two ASCII letters need 4 + 2 + 1 = 7 octets.
        if (length + 1 > destSize) {
            rc = CS_ERR_SPACE;
        } else {
            // UTF-16LE text has zero octets inside it ('A' is 41 00), where strncpy would stop
            // copying. For the other targets strncpy copies up to the first zero octet and fills
            // the rest of `length` with zeros.
            if (to == CS_UTF16LE)
                std::memcpy(dest, result.data, length);
            else
                std::strncpy(reinterpret_cast<char *>(dest), reinterpret_cast<const char *>(result.data), length);
            dest[length] = 0;
        }
    }
    PXAPI_BIN_Reset(&result);
    return rc;
}

int CS_ToUTF8(PX_BIN *out, const char *text, int from) {
    if (out == nullptr || text == nullptr) return CS_ERR_ARGUMENT;
    out->length = 0;
    out->data = nullptr;
    if (!CS_KnownCode(from)) return -1;
    size_t n = std::strlen(text);
    if (n > kMaxBlock) return CS_ERR_MEMORY;
    // The same bound as in CS_Convert plus the final zero, so the size check in CS_ConvertToBuf
    // holds for any result.
    size_t size = 2 * n + 1, worst = worstOutput(n, from, CS_UTF8) + 1;
    if (worst > size) size = worst;
    if (size > kMaxBlock) return CS_ERR_MEMORY;
    auto *block = static_cast<unsigned char *>(PX_calloc(size, 1));
    if (block == nullptr) return CS_ERR_MEMORY;
    out->data = block;
    // The cast only satisfies PX_BIN's field type; the text is read and not changed.
    PX_BIN in = {static_cast<int>(n), reinterpret_cast<unsigned char *>(const_cast<char *>(text))};
    int rc = CS_ConvertToBuf(block, size, &in, from, CS_UTF8);
    if (rc != 0) {
        PXAPI_BIN_Reset(out);
        return rc;
    }
    // CS_ConvertToBuf reports no length, so it is measured from the terminated result.
    out->length = static_cast<int>(std::strlen(reinterpret_cast<char *>(block)));
    return 0;
}

int CS_FromUTF8(char **out, const PX_BIN *in, int to) {
    if (out == nullptr || in == nullptr) return CS_ERR_ARGUMENT;
    *out = nullptr;
    if (!CS_KnownCode(to)) return -1;
    size_t n = in->length > 0 ? static_cast<size_t>(in->length) : 0;
    // Room for the result, its terminator (two octets for UTF-16LE) and one more zero.
    size_t size = to == CS_UTF16LE ? 2 * n + 3 : n + 1;
    // This must match what CS_ConvertToBuf asks for, length + 1. Empty input to UTF-16LE needs 2 +
    // 1 = 3 octets, which the extra one provides.
    size_t worst = worstOutput(n, CS_UTF8, to) + terminatorOf(to) + (to == CS_UTF16LE ? 1 : 0);
    if (worst > size) size = worst;
    if (size > kMaxBlock) return CS_ERR_MEMORY;
    auto *block = static_cast<unsigned char *>(PX_calloc(size, 1));
    if (block == nullptr) return CS_ERR_MEMORY;
    int rc = CS_ConvertToBuf(block, size, in, CS_UTF8, to);
    // *out is still null here, so a failed call leaves the caller nothing to release.
    if (rc != 0) {
        PX_free(block);
        return rc;
    }
    *out = reinterpret_cast<char *>(block);
    return 0;
}
