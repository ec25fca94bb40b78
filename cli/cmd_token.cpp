// reviv list, genkey, setkeyuse, space, select: the token and its driver.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/core/causes.h"
#include "cli/core/cli_args.h"
#include "cli/core/cli_files.h"
#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/owned_bin.h"
#include "cli/core/report.h"
#include "cli/core/result_names.h"
#include "cli/core/set_aside.h"
#include "commands.h"

namespace {

// A PX_BIN the library filled, released with it.
const CommandSpec kList{"list",
                        "[--json] [--all]",
                        "Lists the certificates on the token by display name, the names that\n"
                        "sign, verify, put, get and delete take. --all adds the certificates the list\n"
                        "sets aside, each with the reason. --json writes one object a line: \"name\",\n"
                        "\"notBefore\", \"notAfter\", \"uri\", \"policy\" (identifiers), \"algorithm\"\n"
                        "(null when unknown) and \"kind\", texts in UTF-8; with --all then one a line set\n"
                        "aside: \"setAside\" (the reason), \"subject\", \"notAfter\", \"subjectKeyId\".\n",
                        {},
                        {"--json", "--all"},
                        0,
                        0,
                        true};

const CommandSpec kGenKey{"genkey",
                          "[--bits N] [--km] [--pub-out FILE] [--json]",
                          "Generates an RSA key pair on the token (2048 bits unless --bits) and prints its\n"
                          "key identifier. A signing pair unless --km (key management). The pair keeps\n"
                          "temporary labels, and the next genkey removes it, until `reviv setkeyuse`.\n"
                          "--pub-out FILE writes the DER RSAPublicKey. --json writes one object: \"keyid\",\n"
                          "\"use\" (\"signing\" or \"keyManagement\"), \"bits\", \"publicKey\" (hex DER).\n",
                          {"--bits", "--pub-out"},
                          {"--km", "--json"},
                          0,
                          0,
                          true};

// The two ones ask for exactly one positional argument, which Cmd_SetKeyUse reads as positional[0]
// without a check of its own.
const CommandSpec kSetKeyUse{"setkeyuse",
                             "KEYID [--km]",
                             "Takes the key pair with the 20-byte key identifier KEYID (hexadecimal)\n"
                             "into use: a signing pair unless --km.\n",
                             {},
                             {"--km"},
                             1,
                             1,
                             true};

const CommandSpec kSpace{"space", "",   "Prints the token's total and free private and public memory.\n", {}, {}, 0, 0,
                         true,    false};

const CommandSpec kSelect{"select",
                          "",
                          "Runs the driver selection dialog over the known drivers installed in the\n"
                          "system's module directory and the working modules registered with p11-kit,\n"
                          "and prints the chosen path on the last line.\n",
                          {},
                          {},
                          0,
                          0,
                          false};

// The name field of 15 columns holds "private memory", 14 characters, so the figures of both rows
// line up.
void PrintFigure(const char *name, unsigned long total, unsigned long free) {
    // Software tokens report (CK_ULONG)-1, "unavailable information".
    if (total == static_cast<unsigned long>(-1))
        std::printf("%-15s unavailable\n", name);
    else
        std::printf("%-15s %lu total, %lu free\n", name, total, free);
}

}  // namespace

int Cmd_List(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kList, argc, argv, args); s >= 0) return s;
    TokenSession session;
    if (const int s = session.Start(kList, args, true); s != 0) return s;
    std::vector<SetAsideCert> setAside;
    // Without --all the vector stays empty, yet the JSON branch hands it to PrintSetAsideJson all
    // the same, so that function has to accept an empty one.
    if (args.has("--all")) setAside = SetAsideCerts(session.list(), session.setAside());
    // Returns before the count line is printed, since a plain text line would break output that is
    // read as one JSON object a line.
    if (args.has("--json")) {
        PrintDnListJson(session.list());
        PrintSetAsideJson(setAside);
        return session.End(0);
    }
    // An empty list is a success: the count line is printed, the table is left out and the status
    // is still the one End gives.
    std::printf("%s\n", Counted(session.list().count, "certificate", "certificates").c_str());
    if (session.list().count > 0) PrintDnList(session.list());
    if (args.has("--all")) PrintSetAside(setAside);
    return session.End(0);
}

int Cmd_GenKey(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kGenKey, argc, argv, args); s >= 0) return s;
    int bits = 2048;
    if (const std::string *b = args.get("--bits")) {
        char *end = nullptr;
        const long v = std::strtol(b->c_str(), &end, 10);
        // The end pointer catches trailing text: "2048x" stops at the x and is refused. An empty
        // string passes that test but yields 0, below the range, and a number too big for long
        // comes back as a limit of long, outside it too. Sizes within the range that the token
        // does not make, 1000 perhaps, are left for the module to refuse.
        if (*end != '\0' || v < 512 || v > 8192) return UsageError(kGenKey, "--bits takes 512 to 8192");
        bits = static_cast<int>(v);
    }
    // The library takes true for a signing pair and false for key management, the reverse of the
    // --km flag. Cmd_SetKeyUse passes its flag the same way round.
    const bool sign = !args.has("--km");
    TokenSession session;
    if (const int s = session.StartToWrite(kGenKey, args, false); s != 0) return s;
    OwnedBin keyId, publicKey;
    const LibraryCall generate = Answered("PXAPI_HSM_GenKeyPair",
                                          [&] { return PXAPI_HSM_GenKeyPair(bits, sign, &keyId.bin, &publicKey.bin); });
    // A failure has to leave here, because the next step reads 20 bytes from the identifier's
    // block without looking at its length.
    if (generate.result != 0) return ReportFailure(generate);
    // The identifier is always 20 bytes; its record's length need not be set.
    const std::string id = HexOf(keyId.bin.data, 20);
    // A negative length would turn into a huge size_t in the cast, -1 into the largest value there
    // is, and WriteFile and HexOf would run far past the block. It counts as 0 instead.
    const size_t publicLength = static_cast<size_t>(std::max(publicKey.bin.length, 0));
    if (const std::string *out = args.get("--pub-out")) {
        if (!WriteFile(*out, publicKey.bin.data, publicLength)) {
            // The pair already exists when the file fails, and status 1 alone would suggest
            // otherwise. The message carries the identifier because the lines that normally print
            // it are not reached, and setkeyuse needs it.
            std::fprintf(stderr, "reviv genkey: the pair %s is on the token, but %s cannot be written\n", id.c_str(),
                         out->c_str());
            return 1;
        }
    }
    // The identifier and the key are hexadecimal and go between quotes as they are. The token
    // label is free text, so JsonString has to quote and escape it.
    if (args.has("--json")) {
        std::printf("{\"keyid\":\"%s\",\"use\":\"%s\",\"bits\":%d,\"publicKey\":\"%s\",\"token\":%s}\n", id.c_str(),
                    sign ? "signing" : "keyManagement", bits, HexOf(publicKey.bin.data, publicLength).c_str(),
                    JsonString(session.tokenLabel()).c_str());
        return session.End(0);
    }
    std::printf("keyid %s\n", id.c_str());
    std::printf("%s pair, %d bits, public key %d bytes, on %s\n", sign ? "signing" : "key-management", bits,
                publicKey.bin.length, session.OnToken(stdout).c_str());
    return session.End(0);
}

int Cmd_SetKeyUse(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kSetKeyUse, argc, argv, args); s >= 0) return s;
    // The call below passes only a pointer, so a shorter vector would be read past its end. 20
    // bytes are 40 hexadecimal digits; both the parse and the size are checked before the session
    // starts.
    Bytes keyId;
    // The library reads exactly 20 bytes.
    if (!ParseHex(args.positional[0], keyId) || keyId.size() != 20)
        return UsageError(kSetKeyUse, "KEYID takes 20 bytes in hexadecimal");
    TokenSession session;
    if (const int s = session.StartToWrite(kSetKeyUse, args, false); s != 0) return s;
    const LibraryCall use = Answered("PXAPI_HSM_SetKeyUse",
                                     [&] { return PXAPI_HSM_SetKeyUse(keyId.data(), !args.has("--km")); });
    // The identifier goes along so that the cause can name it: a module that refuses the object
    // handle leads to "no key pair with key identifier ...".
    if (use.result != 0) return ReportFailure(use, HexOf(keyId.data(), keyId.size()));
    std::printf("key pair %s in use for %s on %s\n", HexOf(keyId.data(), keyId.size()).c_str(),
                args.has("--km") ? "key management" : "signing", session.OnToken(stdout).c_str());
    return session.End(0);
}

int Cmd_Space(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kSpace, argc, argv, args); s >= 0) return s;
    TokenSession session;
    // Commands that begin with Load return their status directly, while those that begin with
    // Start or StartToWrite pass a success through End.
    if (const int s = session.Load(kSpace, args); s != 0) return s;
    // The order is private total, private free, public total, public free; the PrintFigure calls
    // below take the values in those pairs.
    unsigned long v[4] = {};
    const LibraryCall space = Answered("PXAPI_HSM_GetSpaceInfo",
                                       [&] { return PXAPI_HSM_GetSpaceInfo(&v[0], &v[1], &v[2], &v[3]); });
    // With --token the user has named a token, so the report on slots is left out. ReportFailure
    // follows in either case and supplies the exit status.
    if (space.result != 0) {
        // No module call failed: no slot had an initialised token.
        if (!args.has("--token") && space.answer.notes.failed == 0) session.ReportNoInitialisedToken();
        return ReportFailure(space);
    }
    PrintFigure("private memory", v[0], v[1]);
    PrintFigure("public memory", v[2], v[3]);
    return 0;
}

int Cmd_Select(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kSelect, argc, argv, args); s >= 0) return s;
    // Zeroed, so a call that succeeds without writing a path prints an empty line and not stray
    // memory.
    char path[256] = {};
    const LibraryCall check = Answered("PXAPI_HSM_Check", [&] { return PXAPI_HSM_Check(path, nullptr); });
    if (check.result != 0) return ReportFailure(check);
    // The help text promises the path on the last line, so nothing may be printed after this.
    std::printf("%s\n", path);
    return 0;
}
