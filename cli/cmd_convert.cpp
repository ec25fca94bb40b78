// reviv convert --from NAME --to NAME: standard input to standard output
// through the library's character-set conversion.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "api/reviv_private.h"
#include "charset/charset.h"
#include "cli/core/cli_args.h"
#include "cli/core/cli_files.h"
#include "cli/core/result_names.h"
#include "commands.h"

namespace {

const CommandSpec kConvert{"convert",
                           "--from NAME --to NAME",
                           "Converts standard input to standard output. Names: utf-8, euc-kr, euc-jp,\n"
                           "iso-8859-1, ksc5601, shift_jis, cp949, utf-16le, cp1252. A failure names the\n"
                           "byte offset of the first character that did not convert; output of a large\n"
                           "input written before that stays, and the status is 1.\n",
                           {"--from", "--to"},
                           {},
                           0,
                           0,
                           false};

struct Code {
    const char *name;
    int code;
};
constexpr Code kCodes[] = {
    {"utf-8", CS_UTF8},        {"euc-kr", CS_EUCKR},     {"euc-jp", CS_EUCJP},
    {"iso-8859-1", CS_LATIN1}, {"ksc5601", CS_KSC5601},  {"shift_jis", CS_SJIS},
    {"cp949", CS_CP949},       {"utf-16le", CS_UTF16LE}, {"cp1252", CS_CP1252},
};

int CodeOf(const std::string &name) {
    for (const auto &c : kCodes)
        if (!strcasecmp(c.name, name.c_str())) return c.code;
    return 0;
}

bool Converts(const unsigned char *data, size_t size, int from, int to) {
    PX_BIN in{static_cast<int>(size), const_cast<unsigned char *>(data)}, out{};
    const int rc = REVIV_Convert(&out, &in, from, to);
    PXAPI_BIN_Reset(&out);
    return rc == 0;
}

// Offset of the first character that does not convert: characters are taken
// one at a time, each the shortest run of bytes that converts by itself (no
// character of the nine codes is longer than 6 bytes, and none is a prefix of
// another).
size_t FailingOffset(const unsigned char *input, size_t size, int from, int to) {
    size_t i = 0;
    while (i < size) {
        size_t k = 1;
        const size_t most = std::min<size_t>(6, size - i);
        while (k <= most && !Converts(input + i, k, from, to)) ++k;
        if (k > most) return i;
        i += k;
    }
    return i;
}

// Standard input converted piece by piece: a piece that does not convert whole
// is cut back to the last character boundary (at most 5 bytes) and the rest
// goes with the next piece. The output is held back until it is large, so that
// a small input that fails prints nothing.
class PieceConverter {
public:
    PieceConverter(int from, int to) : from_(from), to_(to) {}

    // Converts what can be converted of pending and the new bytes.
    bool Add(const unsigned char *p, size_t n) {
        pending_.insert(pending_.end(), p, p + n);
        return Convert(false);
    }
    // Converts the rest and writes what is held back.
    bool Finish() { return Convert(true) && Flush(); }

    int failure() const { return failure_; }
    size_t failureOffset() const { return failureOffset_; }
    bool writeFailed() const { return writeFailed_; }

private:
    static constexpr size_t kHoldBack = 1 << 20;

    bool Convert(bool last) {
        if (pending_.empty()) return true;
        const size_t size = pending_.size();
        int rc = 0;
        for (size_t cut = 0; cut <= (last ? 0 : std::min<size_t>(5, size - 1)); ++cut) {
            PX_BIN in{static_cast<int>(size - cut), pending_.data()}, out{};
            rc = REVIV_Convert(&out, &in, from_, to_);
            if (rc == 0) {
                // UTF-16LE results count their two-byte terminator.
                size_t length = static_cast<size_t>(out.length);
                if (to_ == CS_UTF16LE && length >= 2) length -= 2;
                held_.insert(held_.end(), out.data, out.data + length);
                PXAPI_BIN_Reset(&out);
                pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(cut));
                consumed_ += size - cut;
                return held_.size() < kHoldBack || Flush();
            }
            PXAPI_BIN_Reset(&out);
            if (rc != -1 && rc != -2) break;  // not a matter of where the piece ends
        }
        failure_ = rc;
        failureOffset_ = consumed_ + (rc == -1 || rc == -2 ? FailingOffset(pending_.data(), size, from_, to_) : 0);
        return false;
    }

    bool Flush() {
        if (!held_.empty() && !WriteFile("-", held_.data(), held_.size())) {
            writeFailed_ = true;
            return false;
        }
        held_.clear();
        return true;
    }

    int from_, to_;
    Bytes pending_, held_;
    size_t consumed_ = 0;
    int failure_ = 0;
    size_t failureOffset_ = 0;
    bool writeFailed_ = false;
};

const char *ConversionMeaning(int code) {
    if (code == -1) return "not a character of the source code, or none of the target";
    if (code == -2) return "a character cut short, or too long for the target";
    return ResultMeaning(code);
}

}  // namespace

int Cmd_Convert(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kConvert, argc, argv, args); s >= 0) return s;
    if (!args.get("--from") || !args.get("--to")) return UsageError(kConvert, "--from and --to are required");
    const int from = CodeOf(*args.get("--from")), to = CodeOf(*args.get("--to"));
    if (!from) return UsageError(kConvert, "unknown code '" + *args.get("--from") + "'");
    if (!to) return UsageError(kConvert, "unknown code '" + *args.get("--to") + "'");
    PieceConverter converter(from, to);
    std::string error;
    const bool read = ReadPieces(
        "-", [&](const unsigned char *p, size_t n) { return converter.Add(p, n); }, error);
    if (read && converter.Finish()) return 0;
    if (converter.failure() != 0) {
        const int rc = converter.failure();
        std::fprintf(stderr, "reviv: CS_Convert: %d (0x%x) %s, at byte offset %zu\n", rc, static_cast<unsigned int>(rc),
                     ConversionMeaning(rc), converter.failureOffset());
    } else if (converter.writeFailed()) {
        std::fprintf(stderr, "reviv convert: cannot write standard output\n");
    } else {
        std::fprintf(stderr, "reviv convert: cannot read standard input: %s\n", error.c_str());
    }
    return 1;
}
