// reviv convert --from NAME --to NAME: standard input to standard output
// through the library's character-set conversion.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "charset/charset.h"
#include "cli_args.h"
#include "cli_files.h"
#include "commands.h"
#include "result_names.h"

namespace {

const CommandSpec kConvert{"convert", "--from NAME --to NAME",
                           "Converts standard input to standard output. Names: utf-8, euc-kr, euc-jp,\n"
                           "iso-8859-1, ksc5601, shift_jis, cp949, utf-16le, cp1252. A failure names the\n"
                           "byte offset of the first character that did not convert.\n",
                           {"--from", "--to"}, {}, 0, 0, false};

struct Code {
    const char *name;
    int code;
};
constexpr Code kCodes[] = {
    {"utf-8", CS_UTF8},        {"euc-kr", CS_EUCKR},       {"euc-jp", CS_EUCJP},
    {"iso-8859-1", CS_LATIN1}, {"ksc5601", CS_KSC5601},    {"shift_jis", CS_SJIS},
    {"cp949", CS_CP949},       {"utf-16le", CS_UTF16LE},   {"cp1252", CS_CP1252},
};

int CodeOf(const std::string &name) {
    for (const auto &c : kCodes)
        if (!strcasecmp(c.name, name.c_str())) return c.code;
    return 0;
}

bool Converts(const unsigned char *data, size_t size, int from, int to) {
    PX_BIN in{static_cast<int>(size), const_cast<unsigned char *>(data)}, out{};
    const int rc = CS_Convert(&out, &in, from, to);
    PXAPI_BIN_Reset(&out);
    return rc == 0;
}

// Offset of the first character that does not convert: characters are taken
// one at a time, each the shortest run of bytes that converts by itself (no
// character of the nine codes is longer than 6 bytes, and none is a prefix of
// another).
size_t FailingOffset(const Bytes &input, int from, int to) {
    size_t i = 0;
    while (i < input.size()) {
        size_t k = 1;
        const size_t most = std::min<size_t>(6, input.size() - i);
        while (k <= most && !Converts(input.data() + i, k, from, to)) ++k;
        if (k > most) return i;
        i += k;
    }
    return i;
}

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
    Bytes input;
    if (!ReadFile("-", input)) {
        std::fprintf(stderr, "reviv convert: cannot read standard input\n");
        return 1;
    }
    static unsigned char none = 0;
    PX_BIN in{static_cast<int>(input.size()), input.empty() ? &none : input.data()}, out{};
    const int rc = CS_Convert(&out, &in, from, to);
    if (rc != 0) {
        PXAPI_BIN_Reset(&out);
        const size_t offset = rc == -1 || rc == -2 ? FailingOffset(input, from, to) : 0;
        std::fprintf(stderr, "reviv: CS_Convert: %d (0x%x) %s, at byte offset %zu\n", rc,
                     static_cast<unsigned int>(rc), ConversionMeaning(rc), offset);
        return 1;
    }
    // UTF-16LE results count their two-byte terminator.
    size_t length = static_cast<size_t>(out.length);
    if (to == CS_UTF16LE && length >= 2) length -= 2;
    const bool ok = WriteFile("-", out.data, length);
    PXAPI_BIN_Reset(&out);
    return ok ? 0 : 1;
}
