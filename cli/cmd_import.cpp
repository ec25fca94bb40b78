// reviv import: an NPKI certificate folder, a PKCS#12 file, or a certificate
// and its key file, onto the token; reviv import --list: the folders on disk.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "causes.h"
#include "cli_args.h"
#include "cli_files.h"
#include "cli_session.h"
#include "cli_text.h"
#include "commands.h"
#include "npki_context.h"
#include "npki_folder.h"
#include "npki_import.h"
#include "npki_key.h"
#include "npki_password.h"
#include "npki_pkcs12.h"
#include "npki_secret_input.h"
#include "result_names.h"

namespace {

const CommandSpec kImport = {
    "import",
    "[--password-stdin] [--replace] (SOURCE | --cert FILE --key FILE) | --list [DIR]",
    "Puts a certificate kept on disk and its private key onto the token: SOURCE is an\n"
    "NPKI certificate folder (signCert.der, signPri.key, and kmCert.der, kmPri.key when\n"
    "present) or a PKCS#12 file (.pfx, .p12); --key takes DER or PEM, PKCS#8 or PKCS#1.\n"
    "Asks the certificate password (not for a key that is not encrypted), then the\n"
    "token PIN; with --password-stdin and --pin-stdin, standard input holds the password\n"
    "line, then the PIN line. Stores the certificates, keys and the random value under\n"
    "the certificates' key identifiers, all or nothing, lists the new entry and signs\n"
    "once with the stored key. The files are never changed.\n"
    "--replace deletes an entry of the same key identifier first.\n"
    "--list shows the certificate folders under ~/NPKI and DIR without asking anything.\n",
    {"--cert", "--key"},
    {"--list", "--password-stdin", "--replace"},
    0,
    1,
    true,
};

// UTF-8 text of a certificate for the terminal.
std::string Show(const std::string &utf8) {
    std::string eucKr;
    if (Utf8ToEucKr(utf8, eucKr)) return ForTerminal(ToTerminal(eucKr), stdout);
    return ForTerminal(utf8, stdout);
}

void PrintCertificate(const char *label, const NpkiCertificate &c) {
    std::printf("  %s %s\n", label, Show(c.subject).c_str());
    std::printf("    issuer  %s\n", Show(c.issuer).c_str());
    std::printf("    valid   %s to %s\n", c.notBefore.c_str(), c.notAfter.c_str());
}

int List(const NpkiContext &ctx, const Args &args) {
    std::vector<std::string> roots;
    if (const std::string home = NPKI_HomeRoot(); !home.empty()) roots.push_back(home);
    if (!args.positional.empty()) roots.push_back(args.positional[0]);
    size_t shown = 0;
    for (const std::string &root : roots) {
        for (const NpkiFolder &folder : NPKI_ListFolders(ctx.get(), root)) {
            ++shown;
            std::printf("%s\n", ForTerminal(folder.path, stdout).c_str());
            std::printf("  pairs   %s%s\n", folder.signPair ? "signing" : "signing (incomplete)",
                        folder.kmPair ? ", key management" : "");
            if (!folder.sign.subject.empty()) PrintCertificate("signing", folder.sign);
            if (!folder.km.subject.empty()) PrintCertificate("key management", folder.km);
            if (!folder.problem.empty()) std::printf("  problem %s\n", folder.problem.c_str());
        }
    }
    if (shown == 0) {
        std::string where;
        for (const std::string &root : roots) where += (where.empty() ? "" : ", ") + root;
        std::printf("no certificate folders under %s\n", where.empty() ? "(no HOME)" : where.c_str());
    }
    return 0;
}

// What the import reads before it touches the token.
struct Source {
    std::string where;  // for the last line
    Bytes signCert, kmCert;
    NpkiPrivateKey signKey, kmKey;
    bool km = false;
    std::vector<NpkiPair> pairs;  // of a PKCS#12 file
};

int Fail(const std::string &message) {
    std::fprintf(stderr, "reviv import: %s; nothing was stored\n", message.c_str());
    return 1;
}

// A key file's failure in the tool's words.
std::string KeyFailure(const std::string &file, NpkiStatus status, const std::string &error) {
    if (status == NPKI_WRONG_PASSWORD) return "wrong password for " + file;
    return file + ": " + error;
}

bool IsFolder(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

int ReadSource(const NpkiContext &ctx, const Args &args, Source &source) {
    const std::string *certFile = args.get("--cert"), *keyFile = args.get("--key");
    std::string error;
    NpkiFolderFiles files;
    Bytes pfx;
    if (certFile != nullptr || keyFile != nullptr) {
        if (certFile == nullptr || keyFile == nullptr || !args.positional.empty())
            return UsageError(kImport, "--cert and --key go together, without SOURCE");
        if (!ReadDerOrPem(*certFile, files.signCert, error)) return Fail(*certFile + ": " + error);
        // As it is: an encrypted PEM key keeps its cipher in the header lines.
        if (!ReadFile(*keyFile, files.signKey, error)) return Fail(*keyFile + ": " + error);
        source.where = *certFile + " and " + *keyFile;
    } else if (args.positional.empty()) {
        return UsageError(kImport, "give SOURCE, --cert and --key, or --list");
    } else if (IsFolder(args.positional[0])) {
        if (!NPKI_ReadFolder(args.positional[0], files, error)) return Fail(error);
        source.where = args.positional[0];
    } else {
        if (!ReadFile(args.positional[0], pfx, error)) return Fail(args.positional[0] + ": " + error);
        source.where = args.positional[0];
    }

    // A key that is not encrypted asks no password; a password line on
    // standard input is read all the same, so that the PIN line stays the PIN's.
    const std::string keyName = keyFile ? *keyFile : "signPri.key";
    bool ask = !pfx.empty() || args.has("--password-stdin");
    if (pfx.empty()) {
        for (const auto &[file, name] :
             {std::pair{&files.signKey, keyName}, std::pair{&files.kmKey, std::string("kmPri.key")}}) {
            if (file == &files.kmKey && !files.km) continue;
            const NpkiKeyForm form = NPKI_KeyFileForm(*file);
            if (form == NPKI_KEY_UNREADABLE) {
                NpkiPrivateKey none;
                return Fail(KeyFailure(name, NPKI_DecryptKeyFile(ctx.get(), *file, {}, none, error), error));
            }
            ask = ask || form == NPKI_KEY_ENCRYPTED;
        }
    }
    NpkiSecret password;
    if (ask && !NPKI_ReadSecret(args.has("--password-stdin"), "The password of the certificate to import",
                                "--password-stdin", password, error))
        return Fail("no password: " + error);
    NpkiPasswordForm form = NPKI_PASSWORD_AS_TYPED;
    auto saidForm = [&](const std::string &name) {
        if (form != NPKI_PASSWORD_AS_TYPED)
            std::printf("%s opened with the password's %s\n", ForTerminal(name, stdout).c_str(),
                        NpkiPasswordFormText(form));
    };
    if (!pfx.empty()) {
        const NpkiStatus status = NPKI_OpenWithPassword(
            password.span(),
            [&](std::span<const unsigned char> pw) { return NPKI_ReadPkcs12(ctx.get(), pfx, pw, source.pairs, error); },
            form);
        password.Clear();
        if (status != NPKI_OK) return Fail(KeyFailure(args.positional[0], status, error));
        saidForm(args.positional[0]);
        return 0;
    }
    auto decrypt = [&](const std::vector<unsigned char> &file, NpkiPrivateKey &key) {
        return NPKI_OpenWithPassword(
            password.span(),
            [&](std::span<const unsigned char> pw) { return NPKI_DecryptKeyFile(ctx.get(), file, pw, key, error); },
            form);
    };
    NpkiStatus status = decrypt(files.signKey, source.signKey);
    if (status != NPKI_OK) return Fail(KeyFailure(keyName, status, error));
    saidForm(keyName);
    if (files.km) {
        status = decrypt(files.kmKey, source.kmKey);
        if (status != NPKI_OK) return Fail(KeyFailure("kmPri.key", status, error));
        saidForm("kmPri.key");
        source.kmCert = std::move(files.kmCert);
        source.km = true;
    }
    source.signCert = std::move(files.signCert);
    return 0;
}

// The plan of a folder or a certificate and key; of a PKCS#12 file, its
// signing pair and at most one key-management pair.
int MakePlan(const NpkiContext &ctx, const Args &args, Source &source, NpkiImportPlan &plan) {
    if (source.pairs.empty()) {
        const bool files = args.get("--cert") != nullptr;
        plan.sign = {&source.signCert,
                     &source.signKey,
                     files ? *args.get("--cert") : "signCert.der",
                     files ? *args.get("--key") : "signPri.key",
                     {}};
        plan.km = source.km;
        if (source.km) plan.kmPair = {&source.kmCert, &source.kmKey, "kmCert.der", "kmPri.key", {}};
    } else {
        std::vector<NpkiImportPair> sign, km;
        for (const NpkiPair &pair : source.pairs) {
            NpkiCertificate info;
            std::string error;
            if (!NPKI_ReadCertificate(ctx.get(), pair.certificate, info, error)) return Fail(error);
            (info.keyManagement ? km : sign)
                .push_back({&pair.certificate, &pair.key, "the certificate", "the private key", {}});
        }
        if (sign.size() != 1 || km.size() > 1)
            return Fail("the file holds " + std::to_string(sign.size()) + " signing and " + std::to_string(km.size()) +
                        " key-management pairs; import takes one signing pair and at most one key-management pair");
        plan.sign = sign[0];
        plan.km = !km.empty();
        if (plan.km) plan.kmPair = km[0];
    }
    std::string error;
    if (!NPKI_PreparePlan(ctx.get(), plan, error)) return Fail(error);
    return 0;
}

}  // namespace

int Cmd_Import(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kImport, argc, argv, args); s >= 0) return s;
    NpkiContext ctx;
    if (!ctx.ok()) {
        std::fprintf(stderr, "reviv import: %s\n", ctx.error().c_str());
        return 1;
    }
    if (args.has("--list")) return List(ctx, args);

    // Decrypted and checked before the token is opened.
    Source source;
    if (const int s = ReadSource(ctx, args, source); s != 0) return s;
    NpkiImportPlan plan;
    if (const int s = MakePlan(ctx, args, source, plan); s != 0) return s;

    TokenSession session;
    if (const int s = session.Start(kImport, args, false); s != 0) return s;
    std::vector<std::string> existing;
    if (NPKI_FindOnToken(plan, existing)) {
        if (!args.has("--replace"))
            return Fail("the token already holds this certificate as " + ForTerminal(ToTerminal(existing[0]), stderr) +
                        " (--replace deletes it first)");
        if (const int rc = NPKI_DeleteExisting(plan); rc != 0) {
            ReportFailure("PXAPI_HSM_DeleteHSMInfoFromSKID", rc);
            return Fail("the old entry could not be deleted");
        }
        for (const std::string &name : existing)
            std::printf("deleted the objects of %s\n", ForTerminal(ToTerminal(name), stdout).c_str());
    }
    std::string error;
    if (!NPKI_HasRoom(plan, error)) return Fail(error);

    NpkiImportReport report;
    report.explain = [](const char *exportName, int code) { return CausesOf(exportName, code, ""); };
    {
        NpkiInterruptScope interrupts;
        if (!NPKI_Store(plan, report)) {
            if (report.undoFailed)
                std::fprintf(stderr, "reviv import: %s; deleting what this import wrote failed too: see reviv list\n",
                             report.failure.c_str());
            else
                std::fprintf(stderr, "reviv import: %s; the objects it wrote were deleted: the token is as it was\n",
                             report.failure.c_str());
            for (const std::string &cause : report.causes) std::fprintf(stderr, "reviv: %s\n", cause.c_str());
            return report.interrupted ? 128 + report.signal : 1;
        }
    }
    std::printf("stored the signing certificate, private key and public key%s%s\n",
                plan.sign.key->random.empty() ? "" : ", the random value",
                plan.km ? ", the key-management certificate and keys" : "");
    if (plan.sign.key->random.empty())
        std::printf("the key carries no random value: stored without one (reviv identify needs it)\n");
    std::string name;
    if (!NPKI_CheckStored(ctx.get(), plan, name, error)) {
        std::fprintf(stderr, "reviv import: %s\n", error.c_str());
        return 1;
    }
    std::printf("listed as %s\n", ForTerminal(ToTerminal(name), stdout).c_str());
    std::printf("a signature made with the stored key verifies against the certificate\n");
    std::printf("the key is now on the token; the files in %s are unchanged\n",
                ForTerminal(source.where, stdout).c_str());
    return 0;
}
