// reviv put, get, delete: certificates, keys and the random value on the token.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/reviv_private.h"
#include "cert/cert_info.h"
#include "cli/core/cli_args.h"
#include "cli/core/cli_files.h"
#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/owned_bin.h"
#include "cli/core/report.h"
#include "cli/core/result_names.h"
#include "cli/core/set_aside.h"
#include "commands.h"
#include "reviv.h"

namespace {

const CommandSpec kPut{"put",
                       "--dn NAME --kind 1..7 --in FILE [--keyid HEX [--from-skid]]",
                       "Stores one object on the token. Kinds: 1 signing private key, 2 signing public\n"
                       "key, 3 signing certificate, 4 key-management private key, 5 key-management public\n"
                       "key, 6 key-management certificate, 7 random value. FILE holds a PKCS#1 RSA\n"
                       "private key (1, 4), a certificate (2, 3, 5, 6; DER or PEM) or any bytes (7).\n"
                       "With --keyid the object gets that key identifier and NAME is the subject text\n"
                       "(\"cn=...,o=...,c=KR\", last name component first); without it NAME is a display\n"
                       "name of `reviv list`, whose key identifier is used. --from-skid stores the key\n"
                       "identifier with its own length instead of 20 bytes.\n",
                       {"--dn", "--kind", "--in", "--keyid"},
                       {"--from-skid"},
                       0,
                       0,
                       true};

const CommandSpec kGet{"get",
                       "--dn NAME --what signCert|kmCert|random --out FILE",
                       "Reads the signing or key-management certificate, or the random value, of the\n"
                       "certificate listed as NAME into FILE ('-': standard output).\n",
                       {"--dn", "--what", "--out"},
                       {},
                       0,
                       0,
                       true};

const CommandSpec kDelete{"delete",
                          "(--dn NAME | --keyid HEX) --kind 1..8",
                          "Deletes the objects of one kind (1 to 7 as for put; 8: all seven) of the\n"
                          "certificate listed as NAME, or of the key identifier HEX.\n",
                          {"--dn", "--kind", "--keyid"},
                          {},
                          0,
                          0,
                          true};

// last is 7 for put and 8 for delete, where 8 stands for all seven kinds. On false the usage error
// has been printed already and the caller returns kUsageStatus.
bool KindArg(const CommandSpec &spec, const Args &args, int last, int &kind) {
    const std::string *k = args.get("--kind");
    if (!k) return UsageError(spec, "--kind is required"), false;
    char *end = nullptr;
    const long v = std::strtol(k->c_str(), &end, 10);
    // The test of *end refuses trailing text: "3x" stops at the x. A number too large for long
    // comes back as LONG_MAX and fails the upper bound, so the cast to int below gets 1 to last.
    if (k->empty() || *end != '\0' || v < 1 || v > last)
        return UsageError(spec, "--kind takes 1 to " + std::to_string(last)), false;
    kind = static_cast<int>(v);
    return true;
}

// A key identifier fits the library's 21-byte buffers; identifiers are 20 bytes.
bool KeyIdArg(const CommandSpec &spec, const std::string &text, Bytes &keyId) {
    // 40 hexadecimal digits make 20 bytes and pass; 42 make 21 and are refused, which leaves one
    // byte of the 21-byte buffers free.
    if (ParseHex(text, keyId) && keyId.size() <= 20) return true;
    UsageError(spec, "--keyid takes 1 to 20 bytes in hexadecimal");
    return false;
}

// Indexed by kind, with an empty entry at 0 because kinds start at 1. The order has to follow the
// numbers of --kind; 8 has no entry and must not be used as an index.
constexpr const char *kKindNames[] = {
    "",
    "signing private key",
    "signing public key",
    "signing certificate",
    "key-management private key",
    "key-management public key",
    "key-management certificate",
    "random value",
};

// A certificate stored as asked that the list will not show: says so and why.
void WarnIfSetAside(const Bytes &stored) {
    HSM_DN_LIST list{};
    // The certificate is on the token by now. A list that cannot be read therefore gives a message
    // only, and the put keeps its successful status.
    const LibraryCall listing = Answered("PXAPI_HSM_GetDnList", [&] { return PXAPI_HSM_GetDnList(&list); });
    if (listing.result != 0) {
        std::fprintf(stderr, "reviv put: the certificate is stored, but the list could not be read to check it\n");
        return;
    }
    // The count comes from the library's answer and is used as an offset into skipped just below.
    // Held to the range 0 to REVIV_SKIPPED_MAX, it cannot move the end of the copy outside the
    // array.
    const int skipped = std::clamp(listing.answer.skippedCount, 0, static_cast<int>(REVIV_SKIPPED_MAX));
    for (const SetAsideCert &c :
         SetAsideCerts(list, std::vector<REVIV_SKIPPED_CERT>(listing.answer.skipped, listing.answer.skipped + skipped)))
        if (c.value == stored) {
            std::fprintf(stderr, "reviv put: stored, but `reviv list` will not show this certificate: %s\n",
                         ForTerminal(c.reason, stderr).c_str());
            return;
        }
}

// Per kind what the deletion found and destroyed, then the sum and the
// token; "nothing to delete" when it found nothing.
void PrintDeleteCounts(const REVIV_DELETE_COUNTS &counts, const std::string &what, int kind, const std::string &token) {
    bool any = false;
    int destroyed = 0;
    // Goes through all seven kinds whichever was asked for; those with nothing found are passed
    // over, so a single kind and 8 share this loop.
    for (int k = HSM_OBJ_SIGN_PRIVATE_KEY; k <= HSM_OBJ_RANDOM; ++k) {
        if (counts.found[k] == 0) continue;
        // Follows what was found, not what was deleted. With 2 found and 0 deleted the line for
        // that kind is printed and neither closing sentence: "nothing to delete" would be untrue,
        // and so would "deleted".
        any = true;
        destroyed += counts.destroyed[k];
        std::printf("%s: %d found, %d deleted\n", kKindNames[k], counts.found[k], counts.destroyed[k]);
    }
    if (!any)
        std::printf("nothing to delete: %s holds no object of kind %d on %s\n", what.c_str(), kind, token.c_str());
    else if (destroyed > 0)
        std::printf("deleted %s from %s\n", Counted(destroyed, "object", "objects").c_str(), token.c_str());
}

}  // namespace

int Cmd_Put(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kPut, argc, argv, args); s >= 0) return s;
    int kind = 0;
    if (!args.get("--dn") || !args.get("--in")) return UsageError(kPut, "--dn and --in are required");
    if (!KindArg(kPut, args, 7, kind)) return kUsageStatus;
    const bool fromSkid = args.has("--from-skid");
    if (fromSkid && !args.get("--keyid")) return UsageError(kPut, "--from-skid needs --keyid");
    Bytes keyId, value;
    // keyId stays empty without --keyid. That emptiness decides below whether NAME is looked up,
    // whether the library gets an identifier, and whether an unlisted name is hinted at.
    if (const std::string *k = args.get("--keyid"); k && !KeyIdArg(kPut, *k, keyId)) return kUsageStatus;
    std::string name;
    if (!DisplayNameArg(kPut, *args.get("--dn"), name)) return kUsageStatus;
    std::string error;
    const std::string &in = *args.get("--in");
    // A random value is arbitrary bytes and is taken as it is, while the other kinds may come as
    // PEM and are brought to DER.
    const bool ok = kind == HSM_OBJ_RANDOM ? ReadFile(in, value, error) : ReadDerOrPem(in, value, error);
    // An empty file can be read without an error, so the message needs a text of its own.
    if (ok && value.empty()) error = "empty";
    if (!ok || value.empty()) {
        std::fprintf(stderr, "reviv put: cannot read %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    // Covers the public key kinds 2 and 5 too, since their FILE is also a certificate. Private
    // keys and the random value go to the library without this test.
    if (kind != HSM_OBJ_RANDOM && kind != HSM_OBJ_SIGN_PRIVATE_KEY && kind != HSM_OBJ_KM_PRIVATE_KEY) {
        // A value the certificate list cannot decode would make every later listing fail.
        ASN_CERT_INFO info;
        PX_BIN cert = View(value);
        if (const int rc = REVIV_GetCertInfo(&info, &cert); rc != 0) {
            std::fprintf(stderr, "reviv put: %s is not a certificate\n", args.get("--in")->c_str());
            return ReportFailure("PXAPI_CSP_GetCertInfo", rc);
        }
    }
    // Opened only once the arguments and the file have passed, so a mistake in either is reported
    // before the token is touched.
    TokenSession session;
    // The DN table is needed only to look the name up.
    if (const int s = session.StartToWrite(kPut, args, keyId.empty()); s != 0) return s;
    PX_BIN id = View(keyId), data = View(value);
    const unsigned int k = static_cast<unsigned int>(kind);
    // One call out of two. --from-skid was refused above without --keyid, so that branch passes
    // &id as it is; the plain one passes a null pointer when there is no identifier and the
    // library has to find it by name.
    const LibraryCall put = Answered(fromSkid ? "PXAPI_HSM_PutInfoFromSKID" : "PXAPI_HSM_PutInfo", [&] {
        return fromSkid ? PXAPI_HSM_PutInfoFromSKID(name.c_str(), &id, &data, k)
                        : PXAPI_HSM_PutInfo(name.c_str(), keyId.empty() ? nullptr : &id, &data, k);
    });
    if (const int rc = put.result; rc != 0) {
        ReportFailure(put);
        // With --keyid the name is subject text that need not be in the list, so the hint would
        // mislead.
        if (keyId.empty()) HintUnlisted(session.list(), name);
        // tpm2-pkcs11, for one, creates public keys but no private key made elsewhere.
        const bool privateKey = kind == HSM_OBJ_SIGN_PRIVATE_KEY || kind == HSM_OBJ_KM_PRIVATE_KEY;
        // In PKCS#11 these two codes are about the attributes of the object to be created, not
        // about the PIN or the connection. For a private key that points to a token that takes no
        // imported keys; for other kinds the hint is left out. CKR codes are unsigned long, hence
        // the casts to compare with rc.
        if (privateKey &&
            (rc == static_cast<int>(CKR_ATTRIBUTE_VALUE_INVALID) || rc == static_cast<int>(CKR_TEMPLATE_INCONSISTENT)))
            std::fprintf(stderr,
                         "reviv put: this token refuses private keys made elsewhere; it imports them only "
                         "with its own tools\n");
        return 1;
    }
    std::printf("stored kind %d (%s) on %s\n", kind,
                Counted(static_cast<long long>(value.size()), "byte", "bytes").c_str(),
                session.OnToken(stdout).c_str());
    // Only the two certificate kinds can be missing from the list in this way. The warning does
    // not change the exit status.
    if (kind == HSM_OBJ_SIGN_CERT || kind == HSM_OBJ_KM_CERT) WarnIfSetAside(value);
    return session.End(0);
}

int Cmd_Get(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kGet, argc, argv, args); s >= 0) return s;
    if (!args.get("--dn") || !args.get("--what") || !args.get("--out"))
        return UsageError(kGet, "--dn, --what and --out are required");
    const std::string &what = *args.get("--what");
    // The accepted words are handed to the library unchanged as the name of the data, so they have
    // to be spelled exactly like this.
    if (what != "signCert" && what != "kmCert" && what != "random")
        return UsageError(kGet, "--what takes signCert, kmCert or random");
    std::string name;
    if (!DisplayNameArg(kGet, *args.get("--dn"), name)) return kUsageStatus;
    TokenSession session;
    if (const int s = session.Start(kGet, args, true); s != 0) return s;
    // The random value is a secret: it stays in the library's block, wiped when it goes back.
    OwnedBin value(HSM_DATA_BLOCK);
    const LibraryCall get = Answered("PXAPI_HSM_GetData",
                                     [&] { return PXAPI_HSM_GetData(name.c_str(), what.c_str(), &value.bin); });
    const int rc = get.result;
    // Counts as 0 on a failed call, a null pointer or a length that is not positive, and is capped
    // at the block size: a reported length above HSM_DATA_BLOCK gives HSM_DATA_BLOCK. The sign is
    // tested before the conversion, so -1 cannot become a huge size.
    const size_t length = rc == 0 && value.bin.data && value.bin.length > 0
                              ? std::min<size_t>(value.bin.length, HSM_DATA_BLOCK)
                              : 0;
    if (rc != 0) {
        // kmCert belongs to the key-management identifier of the name; signCert and random belong
        // to the signing one.
        ReportFailure(get, KeyIdOfName(name, what == "kmCert"));
        HintUnlisted(session.list(), name);
        return 1;
    }
    if (length == 0) {
        // kmCert of a name without a key-management pair.
        std::fprintf(stderr, "reviv get: no %s for this name\n", what.c_str());
        return 1;
    }
    if (!WriteFile(*args.get("--out"), value.bin.data, length)) {
        std::fprintf(stderr, "reviv get: cannot write %s\n", args.get("--out")->c_str());
        return 1;
    }
    // With "-" the data itself went to standard output, and this line would end up inside it.
    if (*args.get("--out") != "-")
        std::printf("%s: %s\n", what.c_str(), Counted(static_cast<long long>(length), "byte", "bytes").c_str());
    return session.End(0);
}

int Cmd_Delete(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kDelete, argc, argv, args); s >= 0) return s;
    // Equal answers mean both or neither. Past this test exactly one of the two was given, and
    // keyId.empty() tells which in the rest of the function.
    if (args.has("--dn") == args.has("--keyid")) return UsageError(kDelete, "give either --dn or --keyid");
    int kind = 0;
    if (!KindArg(kDelete, args, 8, kind)) return kUsageStatus;
    Bytes keyId;
    std::string name;
    if (const std::string *k = args.get("--keyid"); k && !KeyIdArg(kDelete, *k, keyId)) return kUsageStatus;
    if (const std::string *d = args.get("--dn"); d && !DisplayNameArg(kDelete, *d, name)) return kUsageStatus;
    TokenSession session;
    // The list is needed only for a name. With --keyid the deletion goes straight to the
    // identifier, which also reaches objects that no listed name leads to.
    if (const int s = session.StartToWrite(kDelete, args, keyId.empty()); s != 0) return s;
    // What was destroyed before a failure is reported too.
    if (!keyId.empty()) {
        const LibraryCall del = Answered("PXAPI_HSM_DeleteHSMInfoFromSKID", [&] {
            return PXAPI_HSM_DeleteHSMInfoFromSKID(keyId.data(), static_cast<int>(keyId.size()), kind);
        });
        PrintDeleteCounts(del.answer.deleted, "key identifier " + HexOf(keyId.data(), keyId.size()), kind,
                          session.OnToken(stdout));
        if (del.result != 0) return ReportFailure(del);
    } else {
        const LibraryCall del = Answered("PXAPI_HSM_DeleteHSMInfo",
                                         [&] { return PXAPI_HSM_DeleteHSMInfo(name.c_str(), kind); });
        // A failure for an unlisted name means there was nothing to look under, so counts would
        // say nothing and the hint is given instead. For a listed name the failure falls through:
        // the counts come first, then the report.
        if (del.result != 0 && !session.Listed(name)) {
            ReportFailure(del);
            HintUnlisted(session.list(), name);
            return 1;
        }
        // Appended to, not "'" + text: at -O3 GCC 12 takes the insert at the
        // front that operator+ does there for an overlapping copy (-Wrestrict).
        std::string quoted = "'";
        quoted += ForTerminal(ToTerminal(name), stdout);
        quoted += '\'';
        PrintDeleteCounts(del.answer.deleted, quoted, kind, session.OnToken(stdout));
        if (del.result != 0) return ReportFailure(del);
    }
    // Reached as well when nothing was found but the call succeeded: "nothing to delete" is not an
    // error.
    return session.End(0);
}
