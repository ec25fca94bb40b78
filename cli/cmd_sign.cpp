// reviv sign, verify: signatures with the token's keys, named by display name.
#include <cstdio>
#include <string>

#include "cli/core/cli_args.h"
#include "cli/core/cli_files.h"
#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/owned_bin.h"
#include "cli/core/report.h"
#include "cli/core/result_names.h"
#include "cli/demo/demo_ca.h"
#include "commands.h"

namespace {

const CommandSpec kSign{"sign",
                        "--dn NAME --in FILE --out FILE [--raw] [--json]",
                        "Signs with the signing key of the certificate listed as NAME (RSA PKCS#1 v1.5).\n"
                        "The SHA-256 DigestInfo of FILE is signed; with --raw, FILE itself (a DigestInfo\n"
                        "or other block shorter than the modulus by 11 bytes). '-' is standard input or output.\n"
                        "--json writes one object: \"name\", \"keyid\", \"out\", \"bytes\" and \"signature\" (hex).\n",
                        {"--dn", "--in", "--out"},
                        {"--raw", "--json"},
                        0,
                        0,
                        true};

const CommandSpec kVerify{"verify",
                          "--dn NAME --in FILE --sig FILE [--raw]",
                          "Verifies a signature with the signing key of the certificate listed as NAME\n"
                          "on the token, over the SHA-256 DigestInfo of FILE, or FILE itself with --raw.\n",
                          {"--dn", "--in", "--sig"},
                          {"--raw"},
                          0,
                          0,
                          true};

// The bytes to sign or verify: the DigestInfo of the file, or the file.
bool SignedData(const CommandSpec &spec, const Args &args, Bytes &data) {
    std::string error;
    // The pointer is used without a check, so callers run Require first: args.get gives null for
    // an option that was not given.
    const std::string &in = *args.get("--in");
    const bool ok = args.has("--raw") ? ReadFile(in, data, error) : Sha256DigestInfoOfFile(in, data, error);
    if (!ok) std::fprintf(stderr, "reviv %s: cannot read %s: %s\n", spec.name, in.c_str(), error.c_str());
    return ok;
}

// Gives 0 to go on, otherwise the status of UsageError for the first missing option in the order
// listed. ParseArgs has another convention: there 0 already ends the command and a negative value
// goes on, so the two tests must not be swapped.
int Require(const CommandSpec &spec, const Args &args, std::initializer_list<const char *> options) {
    for (const char *o : options)
        if (!args.get(o)) return UsageError(spec, std::string(o) + " is required");
    return 0;
}

// The block ComputeSign hands back.
constexpr int kSignatureBlock = 1024;

}  // namespace

int Cmd_Sign(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kSign, argc, argv, args); s >= 0) return s;
    if (const int s = Require(kSign, args, {"--dn", "--in", "--out"}); s != 0) return s;
    const bool json = args.has("--json");
    // With --out - the signature bytes and the JSON object would run together on one stream.
    if (json && *args.get("--out") == "-")
        return UsageError(kSign, "--json writes to standard output: give --out FILE");
    std::string name;
    Bytes data;
    // A name that cannot be used ends the command before the token session starts. The converted
    // name is EUC-KR, as the EucKrToUtf8 in the JSON output shows, and goes to the library in that
    // form.
    if (!DisplayNameArg(kSign, *args.get("--dn"), name)) return kUsageStatus;
    TokenSession session;
    if (const int s = session.Start(kSign, args, true); s != 0) return s;
    if (!SignedData(kSign, args, data)) return 1;
    // The signature starts zeroed, so a call that fails without filling it leaves a null pointer
    // and length 0, which the test below counts as no signature.
    PX_BIN in = View(data), signature{};
    const LibraryCall sign = Answered("PXAPI_HSM_ComputeSign",
                                      [&] { return PXAPI_HSM_ComputeSign(name.c_str(), &in, &signature); });
    const int rc = sign.result;
    // The signature block is the caller's whatever the result.
    Bytes sig;
    // A signature longer than the block it came in is no signature.
    const int length = signature.length;
    // The range is tested before the length serves in pointer arithmetic. A 2048-bit key gives
    // 256, which passes; 1024 still passes, while 0, -1 and 1025 are refused.
    const bool whole = signature.data && length > 0 && length <= kSignatureBlock;
    if (rc == 0 && whole) sig.assign(signature.data, signature.data + signature.length);
    // Comes after the copy, which reads the block, and before the first return that follows the
    // call, so no exit path skips it.
    PXAPI_BIN_Reset(&signature);
    if (rc == 0 && !whole) {
        std::fprintf(stderr, "reviv sign: the library returned a signature of %d bytes\n", length);
        return 1;
    }
    // Looked up once for two uses: the words of a failure and the JSON "keyid", where an empty one
    // becomes null.
    const std::string keyId = KeyIdOfName(name, false);
    if (rc != 0) {
        ReportFailure(sign, keyId);
        HintUnlisted(session.list(), name);
        return 1;
    }
    const std::string &out = *args.get("--out");
    // The signature is stored before any summary is printed, so a summary means the write
    // succeeded. With --out - the text summary is left out, as it would be appended to the
    // signature bytes.
    if (!WriteFile(out, sig.data(), sig.size())) {
        std::fprintf(stderr, "reviv sign: cannot write %s\n", out.c_str());
        return 1;
    }
    if (json)
        std::printf("{\"name\":%s,\"keyid\":%s,\"out\":%s,\"bytes\":%zu,\"signature\":\"%s\"}\n",
                    JsonString(EucKrToUtf8(name)).c_str(), keyId.empty() ? "null" : JsonString(keyId).c_str(),
                    JsonString(out).c_str(), sig.size(), HexOf(sig.data(), sig.size()).c_str());
    else if (out != "-")
        std::printf("signature %zu bytes\n", sig.size());
    return session.End(0);
}

int Cmd_Verify(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kVerify, argc, argv, args); s >= 0) return s;
    if (const int s = Require(kVerify, args, {"--dn", "--in", "--sig"}); s != 0) return s;
    std::string name;
    Bytes data, sig;
    if (!DisplayNameArg(kVerify, *args.get("--dn"), name)) return kUsageStatus;
    TokenSession session;
    if (const int s = session.Start(kVerify, args, true); s != 0) return s;
    if (!SignedData(kVerify, args, data)) return 1;
    // Taken as raw bytes, the form Cmd_Sign writes to its --out file, not as hexadecimal.
    if (std::string error; !ReadFile(*args.get("--sig"), sig, error)) {
        std::fprintf(stderr, "reviv verify: cannot read %s: %s\n", args.get("--sig")->c_str(), error.c_str());
        return 1;
    }
    PX_BIN in = View(data), signature = View(sig);
    const LibraryCall verify = Answered("PXAPI_HSM_VerifySign",
                                        [&] { return PXAPI_HSM_VerifySign(name.c_str(), &in, &signature); });
    // A signature that does not match ends here too, by way of CKR_SIGNATURE_INVALID, so status 1
    // covers both a mismatch and a call that failed; only the message tells them apart.
    if (verify.result != 0) {
        ReportFailure(verify, KeyIdOfName(name, false));
        HintUnlisted(session.list(), name);
        return 1;
    }
    std::printf("signature valid\n");
    return session.End(0);
}
