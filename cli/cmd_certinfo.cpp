// reviv certinfo [--json] FILE...: the certificate record of each file.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/reviv_private.h"
#include "cert/cert_info.h"
#include "charset/charset.h"
#include "cli/core/cli_files.h"
#include "cli/core/cli_text.h"
#include "cli/core/result_names.h"
#include "commands.h"

namespace {

// One text member of the certificate record, described by position so that a single table serves
// both the plain and the JSON output.
struct Field {
    const char *name;
    size_t offset, size;
};

// The member's own name becomes the printed label and the JSON key, so renaming a member changes
// the output. The member must be a character array, since its sizeof is used as the limit for
// reading the text.
#define FIELD(f) \
    { #f, offsetof(ASN_CERT_INFO, f), sizeof(ASN_CERT_INFO::f) }
// The order here is the order of the output. nPublicKeyBits is a number, not text, and is
// therefore added by hand after the loops over this table.
const Field kFields[] = {
    FIELD(szVersion),          FIELD(szSerial),         FIELD(szSignAlg),      FIELD(szIssuerDN),
    FIELD(szSubjectDN),        FIELD(szPubKeyAlg),      FIELD(szNotBefore),    FIELD(szNotAfter),
    FIELD(szSignature),        FIELD(szSubjectAltName), FIELD(szKeyUsage),     FIELD(szExtKeyUsage),
    FIELD(szPolicyOID),        FIELD(szPolicyCPS),      FIELD(szPolicyNotice), FIELD(szAuthInfoAccess),
    FIELD(szBasicConstraints), FIELD(szCRLDistPoints),  FIELD(szAuthKeyId),    FIELD(szAuthCertSerial),
    FIELD(szSubjectKeyId),     FIELD(szPublicKey),
};
#undef FIELD

// Korean code page text to UTF-8, one character at a time; what does not
// convert becomes U+FFFD.
std::string ToUtf8(const char *text, size_t max) {
    std::string out;
    // The text ends at its NUL or at max, whichever comes first, so a completely filled field is
    // not read past its end.
    size_t n = strnlen(text, max);
    for (size_t i = 0; i < n;) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += char(b);
            i++;
            continue;
        }
        // A byte from 0x80 up is offered together with the next one, or alone when it is the last.
        // The conversion works on the text in place, hence the const_cast.
        PX_BIN in{i + 1 < n ? 2 : 1, reinterpret_cast<unsigned char *>(const_cast<char *>(text + i))};
        PX_BIN utf8{0, nullptr};
        // An empty result is treated like a failure, so that input never vanishes without a
        // replacement character.
        if (REVIV_Convert(&utf8, &in, CS_CP949, CS_UTF8) == 0 && utf8.length > 0) {
            out.append(reinterpret_cast<char *>(utf8.data), size_t(utf8.length));
            i += 2;
        } else {
            out += "\xEF\xBF\xBD";
            // Only the first byte is given up; the second is examined again and may be plain ASCII
            // or start a pair of its own.
            i++;
        }
        PXAPI_BIN_Reset(&utf8);
    }
    return out;
}

}  // namespace

// Returns 0 when every file decodes, 1 when at least one fails and 2 when no file is given. A
// failure does not stop the loop. Any argument other than the help options and --json is taken as
// a file name.
int Cmd_CertInfo(int argc, char **argv) {
    bool json = false;
    std::vector<const char *> files;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf(
                "usage: reviv certinfo [--json] FILE...\n"
                "Decodes DER or PEM certificates into the library's certificate record. --json\n"
                "writes one object a line: \"file\", \"result\" and every field, texts in UTF-8;\n"
                "for a file that does not decode \"error\" names the result instead.\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--json"))
            json = true;
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: reviv certinfo [--json] FILE...\n");
        return 2;
    }
    int status = 0;
    for (const char *file : files) {
        std::vector<unsigned char> der;
        ASN_CERT_INFO info;
        // Cleared for each file, so that a member the decoder does not write prints as empty or 0.
        std::memset(&info, 0, sizeof info);
        // Stays -1 when the file cannot be read, which sets the status below and appears as
        // "result":-1 in JSON.
        int rc = -1;
        std::string error;
        const bool read = ReadDerOrPem(file, der, error);
        if (read) {
            // bin only points into der, so der must live until the call returns and bin is not to
            // be released.
            PX_BIN bin{int(der.size()), der.data()};
            rc = REVIV_GetCertInfo(&info, &bin);
            if (rc != 0) error = ResultMeaning(rc);
        } else {
            // Printed in JSON mode too, where the object carries the same reason after "cannot
            // read: ".
            std::fprintf(stderr, "reviv: cannot read %s: %s\n", ForTerminal(file, stderr).c_str(), error.c_str());
            error = "cannot read: " + error;
        }
        if (rc != 0) status = 1;
        // The offsets in kFields count from here.
        const char *base = reinterpret_cast<const char *>(&info);
        if (json) {
            std::string line = "{\"file\":" + JsonString(ToUtf8(file, std::strlen(file))) +
                               ",\"result\":" + std::to_string(rc);
            if (rc == 0) {
                for (const auto &f : kFields)
                    line += ",\"" + std::string(f.name) + "\":" + JsonString(ToUtf8(base + f.offset, f.size));
                line += ",\"nPublicKeyBits\":" + std::to_string(info.nPublicKeyBits);
            } else {
                line += ",\"error\":" + JsonString(error);
            }
            // The closing brace is added here for both the decoded and the failed form of the
            // object.
            std::printf("%s}\n", line.c_str());
        } else {
            // Named as the token commands name a result; a file not read is named on standard error.
            if (rc == 0)
                std::printf("%s: result 0\n", ForTerminal(file, stdout).c_str());
            else if (!read)
                continue;
            else
                std::printf("%s: result %d (0x%x) %s\n", ForTerminal(file, stdout).c_str(), rc,
                            static_cast<unsigned int>(rc), error.c_str());
            if (rc == 0) {
                for (const auto &f : kFields)
                    std::printf("  %-18s %s\n", f.name, ForTerminal(ToUtf8(base + f.offset, f.size), stdout).c_str());
                std::printf("  %-18s %d\n", "nPublicKeyBits", info.nPublicKeyBits);
            }
        }
    }
    return status;
}
