// reviv identify: the identity number against the virtual ID of a signing
// certificate on the token, with the random value kept beside its key.
#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "cli/core/cli_args.h"
#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/owned_bin.h"
#include "cli/core/report.h"
#include "cli/core/result_names.h"
#include "cli/core/secret_input.h"
#include "commands.h"
#include "npki/npki_context.h"
#include "npki/npki_identity.h"
#include "reviv.h"
#include "rudoz.h"

namespace {

const CommandSpec kIdentify = {
    "identify",
    "--dn NAME [--idn-stdin]",
    "Checks an identity number against the virtual ID in the subject alternative name\n"
    "of NAME's signing certificate, with the random value stored on the token.\n"
    "Asks the number (never an argument, never echoed), or --idn-stdin reads it; with\n"
    "--pin-stdin too, the PIN line comes first, then the number.\n"
    "Exit status 0 when it matches, 1 when it does not or on an error.\n",
    {"--dn"},
    {"--idn-stdin"},
    0,
    0,
    true,
};

// Digits only: a dash or spaces as people write the number are dropped.
bool Digits(const NpkiSecret &typed, NpkiSecret &digits) {
    // Dropping characters can only shorten the text, so a buffer of the typed size is large enough
    // and Shrink sets the real length at the end: "12-34 5" allocates 7 bytes and keeps 5.
    digits.Allocate(typed.size());
    size_t n = 0;
    for (size_t i = 0; i < typed.size(); ++i) {
        const unsigned char c = typed.data()[i];
        if (c == '-' || c == ' ') continue;
        // Leaves digits partly filled and at its full size, so the caller may use it only when the
        // result is true.
        if (c < '0' || c > '9') return false;
        digits.data()[n++] = c;
    }
    digits.Shrink(n);
    // Text of dashes and spaces alone ends with n at 0 and is refused like a letter. How many
    // digits there are is not checked here.
    return n > 0;
}

}  // namespace

int Cmd_Identify(int argc, char **argv) {
    Args args;
    // ParseArgs gives a negative value to go on and an exit status otherwise, while session.Start
    // below gives 0 to go on; the two tests are not interchangeable.
    if (const int s = ParseArgs(kIdentify, argc, argv, args); s >= 0) return s;
    if (!args.get("--dn")) return UsageError(kIdentify, "--dn is required");
    std::string name;
    if (!DisplayNameArg(kIdentify, *args.get("--dn"), name)) return kUsageStatus;
    NpkiContext ctx;
    if (!ctx.ok()) {
        std::fprintf(stderr, "reviv identify: %s\n", ctx.error().c_str());
        return 1;
    }
    TokenSession session;
    // Has to come before the number is read: with both --pin-stdin and --idn-stdin the PIN is the
    // first line of standard input, and in the other order it would be taken for the identity
    // number.
    if (const int s = session.Start(kIdentify, args, true); s != 0) return s;

    OwnedBin cert, random(HSM_DATA_BLOCK);
    const LibraryCall getCert = Answered("PXAPI_HSM_GetData",
                                         [&] { return PXAPI_HSM_GetData(name.c_str(), "signCert", &cert.bin); });
    if (getCert.result != 0) {
        ReportFailure(getCert, KeyIdOfName(name, false));
        HintUnlisted(session.list(), name);
        return 1;
    }
    // A result of 0 does not yet mean there is a certificate. The test also keeps a negative
    // length from turning into a huge size_t in the cast below.
    if (cert.bin.length <= 0) {
        std::fprintf(stderr, "reviv identify: the token holds no signing certificate for this name\n");
        return 1;
    }
    const LibraryCall getRandom = Answered("PXAPI_HSM_GetData",
                                           [&] { return PXAPI_HSM_GetData(name.c_str(), "random", &random.bin); });
    if (getRandom.result != 0) return ReportFailure(getRandom, KeyIdOfName(name, false));
    // No random-value object reads as a zero block.
    bool any = false;
    // Stops at the first byte that is not zero. A length of 0 skips the loop and gets the same
    // message, so the length cast below is positive.
    for (int i = 0; i < random.bin.length && !any; ++i) any = random.bin.data[i] != 0;
    if (!any) {
        std::fprintf(stderr, "reviv identify: the token holds no random value for this name: nothing to check with\n");
        return 1;
    }

    NpkiSecret typed, idn;
    std::string error;
    const std::string prompt = InUserLanguage("The identity number to check against the certificate",
                                              "인증서와 대조할 주민등록번호");
    if (!NPKI_ReadSecret(args.has("--idn-stdin"), prompt.c_str(), "--idn-stdin", typed, error)) {
        std::fprintf(stderr, "reviv identify: no identity number: %s\n", error.c_str());
        return 1;
    }
    if (!Digits(typed, idn)) {
        std::fprintf(stderr, "reviv identify: the identity number is digits only\n");
        return 1;
    }
    // From here the number is needed only as the digits in idn.
    typed.Clear();
    const NpkiIdentity result = NPKI_CheckIdentity(ctx.get(), {cert.bin.data, static_cast<size_t>(cert.bin.length)},
                                                   idn.span(),
                                                   {random.bin.data, static_cast<size_t>(random.bin.length)}, error);
    // A mismatch is an answer and goes to standard output, an error goes to standard error, but
    // both end with status 1: a script tells them apart by the stream, not by the status.
    switch (result) {
        case NPKI_ID_MATCH: std::printf("the identity number matches the certificate\n"); return session.End(0);
        case NPKI_ID_NO_MATCH: std::printf("the identity number does not match the certificate\n"); return 1;
        default: std::fprintf(stderr, "reviv identify: %s\n", error.c_str()); return 1;
    }
}
