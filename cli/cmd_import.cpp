// reviv import: an NPKI certificate folder, a PKCS#12 file, or a certificate
// and its key file, onto the token; reviv import --list: the folders on disk.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/core/causes.h"
#include "cli/core/cli_args.h"
#include "cli/core/cli_files.h"
#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/result_names.h"
#include "cli/core/secret_input.h"
#include "cli/import/npki_import.h"
#include "cli/import/password_forms.h"
#include "commands.h"
#include "npki/npki_context.h"
#include "npki/npki_folder.h"
#include "npki/npki_key.h"
#include "npki/npki_path.h"
#include "npki/npki_pkcs12.h"
#include "npki/npki_places.h"

namespace {

// The single positional argument has two uses: SOURCE for an import, DIR after --list. Cmd_Import
// tells them apart by looking at --list first.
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
    "--replace deletes an entry of the same key identifier once the new objects are\n"
    "stored and sign; any failure before that leaves the old entry as it was.\n"
    "--list shows the certificate folders under ~/NPKI (on Windows\n"
    "%USERPROFILE%\\AppData\\LocalLow\\NPKI and X:\\NPKI of a removable drive) and DIR\n"
    "without asking anything.\n",
    {"--cert", "--key"},
    {"--list", "--password-stdin", "--replace"},
    0,
    1,
    true,
};

// UTF-8 text of a certificate for the terminal.
std::string Show(const std::string &utf8) {
    // Goes through EUC-KR because ToTerminal starts from that encoding. Text that Utf8ToEucKr
    // refuses is shown from its UTF-8 form instead of being lost; ForTerminal is applied on both
    // ways out.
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
    std::vector<std::string> roots = NPKI_Places();
    // DIR is searched after the usual places, not instead of them.
    if (!args.positional.empty()) roots.push_back(args.positional[0]);
    size_t shown = 0;
    for (const std::string &root : roots) {
        for (const NpkiFolder &folder : NPKI_ListFolders(ctx.get(), root)) {
            ++shown;
            std::printf("%s\n", ForTerminal(folder.path, stdout).c_str());
            std::printf("  pairs   %s%s\n", folder.signPair ? "signing" : "signing (incomplete)",
                        folder.kmPair ? ", key management" : "");
            // An empty subject stands for a certificate with nothing to show, so a folder may be
            // listed with its pairs and its problem line alone.
            if (!folder.sign.subject.empty()) PrintCertificate("signing", folder.sign);
            if (!folder.km.subject.empty()) PrintCertificate("key management", folder.km);
            if (!folder.problem.empty()) std::printf("  problem %s\n", folder.problem.c_str());
        }
    }
    // Finding nothing is not an error: the places searched are named, as in "/a, /b", and the
    // status stays 0. With no places at all the text is "(no HOME)".
    if (shown == 0) {
        std::string where;
        for (const std::string &root : roots) where += (where.empty() ? "" : ", ") + root;
        std::printf("no certificate folders under %s\n", where.empty() ? "(no HOME)" : where.c_str());
    }
    return 0;
}

// What the import reads before it touches the token.
struct Source {
    std::string where;  // for the last line: "the file X is", "the files in X are"
    // Filled for a folder or for --cert and --key; a PKCS#12 file fills pairs instead. MakePlan
    // picks its branch by whether pairs is empty.
    Bytes signCert, kmCert;
    NpkiPrivateKey signKey, kmKey;
    // Set only after kmPri.key has been decrypted, so true means that kmCert and kmKey are both
    // usable.
    bool km = false;
    // MakePlan stores the addresses of these elements in the plan. The vector must not grow or be
    // moved from, and the Source must live, for as long as the plan is used.
    std::vector<NpkiPair> pairs;  // of a PKCS#12 file
};

// The text promises that nothing was stored, so this is for failures before NPKI_Store writes.
// Later ones go through undone, which says what became of the objects.
int Fail(const std::string &message) {
    std::fprintf(stderr, "reviv import: %s; nothing was stored\n", message.c_str());
    return 1;
}

// A key file's failure in the tool's words.
std::string KeyFailure(const std::string &file, NpkiStatus status, const std::string &error) {
    // A wrong password gets a plain sentence and the library's text is dropped; for other failures
    // that text is the only explanation, so it follows the file name.
    if (status == NPKI_WRONG_PASSWORD) return "wrong password for " + file;
    return file + ": " + error;
}

bool IsFolder(const std::string &path) {
    std::error_code ec;
    // The error_code form does not throw. A path that does not exist counts as no folder, and
    // ReadSource then reports it through ReadFile.
    return std::filesystem::is_directory(NPKI_Path(path), ec);
}

// A folder that is not a certificate folder but holds some (a USER folder,
// a CA's folder): names them instead of the file it lacks.
int FailFolder(const NpkiContext &ctx, const std::string &dir, const std::string &error) {
    const std::vector<NpkiFolder> inside = NPKI_ListFolders(ctx.get(), dir);
    // When the first folder found is dir itself, dir is a certificate folder with something wrong
    // in it, and the reader's own error says more than a list would. Both sides are compared as
    // NPKI_PathText writes them, so that a different spelling of the same path still matches.
    if (inside.empty() || inside[0].path == NPKI_PathText(NPKI_Path(dir))) return Fail(error);
    std::fprintf(stderr, "reviv import: %s is not a certificate folder; it holds %s, import one of them:\n",
                 ForTerminal(dir, stderr).c_str(),
                 Counted(static_cast<long long>(inside.size()), "certificate folder", "certificate folders").c_str());
    for (const NpkiFolder &folder : inside) std::fprintf(stderr, "  %s\n", ForTerminal(folder.path, stderr).c_str());
    return Fail("no folder was chosen");
}

// Whether the file is a certificate, DER or PEM, rather than the PKCS#12 file SOURCE should be.
bool IsCertificate(const NpkiContext &ctx, const std::string &path) {
    Bytes der;
    NpkiCertificate info;
    std::string error;
    // A failure of either step means "not a certificate"; the error text is dropped because the
    // caller only wants the yes or no.
    return ReadDerOrPem(path, der, error) && NPKI_ReadCertificate(ctx.get(), der, info, error);
}

// Returns 0 with source filled, or the exit status of a failure it has already reported. Works in
// three steps: read the files, find out whether a password is needed, then decrypt. After the
// reading, a non-empty pfx marks the PKCS#12 way and files holds the input of the other two.
int ReadSource(const NpkiContext &ctx, const Args &args, Source &source) {
    const std::string *certFile = args.get("--cert"), *keyFile = args.get("--key");
    std::string error;
    NpkiFolderFiles files;
    Bytes pfx;
    // One of the two options is enough to enter this branch, so that --cert without --key, or
    // either beside SOURCE, ends as a usage error instead of falling through to SOURCE.
    if (certFile != nullptr || keyFile != nullptr) {
        if (certFile == nullptr || keyFile == nullptr || !args.positional.empty())
            return UsageError(kImport, "--cert and --key go together, without SOURCE");
        if (!ReadDerOrPem(*certFile, files.signCert, error)) return Fail(*certFile + ": " + error);
        // As it is: an encrypted PEM key keeps its cipher in the header lines.
        if (!ReadFile(*keyFile, files.signKey, error)) return Fail(*keyFile + ": " + error);
        source.where = "the files " + *certFile + " and " + *keyFile + " are";
    } else if (args.positional.empty()) {
        return UsageError(kImport, "give SOURCE, --cert and --key, or --list");
    } else if (IsFolder(args.positional[0])) {
        // Sets files.km when the folder has a key-management pair; the checks and the decryption
        // below depend on that flag.
        if (!NPKI_ReadFolder(args.positional[0], files, error)) return FailFolder(ctx, args.positional[0], error);
        source.where = "the files in " + args.positional[0] + " are";
    } else {
        if (!ReadFile(args.positional[0], pfx, error)) return Fail(args.positional[0] + ": " + error);
        // Caught here because a certificate read as PKCS#12 would first cost the user a password
        // and then fail with a less useful message.
        if (IsCertificate(ctx, args.positional[0]))
            return Fail(args.positional[0] +
                        " is a certificate, not a PKCS#12 file: give its folder, or --cert with its key file as --key");
        source.where = "the file " + args.positional[0] + " is";
    }
    // Before the password is asked: an empty key file holds nothing to decrypt.
    const std::string keyName = keyFile ? *keyFile : "signPri.key";
    if (pfx.empty() && files.signKey.empty()) return Fail(keyName + " is empty: it holds no key");
    if (files.km && files.kmKey.empty()) return Fail("kmPri.key is empty: it holds no key");

    // A key that is not encrypted asks no password; a password line on
    // standard input is read all the same, so that the PIN line stays the PIN's.
    bool ask = !pfx.empty() || args.has("--password-stdin");
    if (pfx.empty()) {
        // Looks at the form of each key without decrypting it. One encrypted key is enough to ask
        // for the password: with a plain signPri.key and an encrypted kmPri.key, ask ends up true.
        for (const auto &[file, name] :
             {std::pair{&files.signKey, keyName}, std::pair{&files.kmKey, std::string("kmPri.key")}}) {
            if (file == &files.kmKey && !files.km) continue;
            const NpkiKeyForm form = NPKI_KeyFileForm(*file);
            if (form == NPKI_KEY_UNREADABLE) {
                NpkiPrivateKey none;
                // Called with an empty password just for its status and error text. KeyFailure
                // takes error by reference, so it sees what the decryption in the same argument
                // list wrote.
                return Fail(KeyFailure(name, NPKI_DecryptKeyFile(ctx.get(), *file, {}, none, error), error));
            }
            ask = ask || form == NPKI_KEY_ENCRYPTED;
        }
    }
    NpkiSecret password;
    const std::string prompt = InUserLanguage("The password of the certificate to import", "가져올 인증서의 암호");
    // When ask is false the password stays empty and the keys below are opened with an empty span.
    if (ask && !NPKI_ReadSecret(args.has("--password-stdin"), prompt.c_str(), "--password-stdin", password, error))
        return Fail("no password: " + error);
    NpkiPasswordForm form = NPKI_PASSWORD_AS_TYPED;
    // Reads the form that the latest NPKI_OpenWithPassword left behind. It has to be called before
    // the next key is opened, or the line would name the wrong form for this file.
    auto saidForm = [&](const std::string &name) {
        if (form != NPKI_PASSWORD_AS_TYPED)
            std::printf("%s opened with the password's %s\n", ForTerminal(name, stdout).c_str(),
                        NpkiPasswordFormText(form));
    };
    if (!pfx.empty()) {
        // The reader takes pw and not password: NPKI_OpenWithPassword decides which bytes to try,
        // and form tells which form of the typed password opened the file.
        const NpkiStatus status = NPKI_OpenWithPassword(
            password.span(),
            [&](std::span<const unsigned char> pw) { return NPKI_ReadPkcs12(ctx.get(), pfx, pw, source.pairs, error); },
            form);
        password.Clear();
        if (status != NPKI_OK) return Fail(KeyFailure(args.positional[0], status, error));
        saidForm(args.positional[0]);
        return 0;
    }
    // Both keys of a folder are opened with the one password that was asked. If kmPri.key needs a
    // different one, the whole import ends here, before the token is opened.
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
    // The plan holds pointers into source, not copies of certificates and keys, so source must
    // outlive it and stay unchanged.
    if (source.pairs.empty()) {
        const bool files = args.get("--cert") != nullptr;
        // The two names are for messages: the paths given with --cert and --key, or the fixed file
        // names of a certificate folder.
        plan.sign = {&source.signCert,
                     &source.signKey,
                     files ? *args.get("--cert") : "signCert.der",
                     files ? *args.get("--key") : "signPri.key",
                     {}};
        plan.km = source.km;
        // kmPair has a value only when km is true, so users of the plan have to test km first.
        if (source.km) plan.kmPair = {&source.kmCert, &source.kmKey, "kmCert.der", "kmPri.key", {}};
    } else {
        std::vector<NpkiImportPair> sign, km;
        // Each pair is sorted by what its certificate says about key management, not by its place
        // in the file. The loop variable is a reference, so the addresses pushed below are those
        // of the elements in source.pairs. One certificate that cannot be read refuses the whole
        // file.
        for (const NpkiPair &pair : source.pairs) {
            NpkiCertificate info;
            std::string error;
            if (!NPKI_ReadCertificate(ctx.get(), pair.certificate, info, error)) return Fail(error);
            (info.keyManagement ? km : sign)
                .push_back({&pair.certificate, &pair.key, "the certificate", "the private key", {}});
        }
        // One signing pair with zero or one key-management pair passes. Two signing pairs are
        // refused since nothing here says which one is meant, and 0 signing with 1 key-management
        // is refused too.
        if (sign.size() != 1 || km.size() > 1)
            return Fail("the file holds " + std::to_string(sign.size()) + " signing and " + std::to_string(km.size()) +
                        " key-management pairs; import takes one signing pair and at most one key-management pair");
        plan.sign = sign[0];
        plan.km = !km.empty();
        if (plan.km) plan.kmPair = km[0];
    }
    std::string error;
    // Both kinds of source pass through this. Cmd_Import looks at the pairs' info, for the expiry
    // warning, only after it has succeeded.
    if (!NPKI_PreparePlan(ctx.get(), plan, error)) return Fail(error);
    return 0;
}

}  // namespace

// Goes in phases: read and decrypt, plan, open the token, survey it, store, check, delete the old
// entry, check again. Up to the store, failures leave the token untouched. From the store until
// the old entry is deleted, they are undone. After that the old entry cannot be brought back, so
// those failures have messages of their own.
int Cmd_Import(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kImport, argc, argv, args); s >= 0) return s;
    NpkiContext ctx;
    if (!ctx.ok()) {
        std::fprintf(stderr, "reviv import: %s\n", ctx.error().c_str());
        return 1;
    }
    // Comes before the token session, which is what lets --list work without a token or a PIN.
    if (args.has("--list")) return List(ctx, args);

    // The token to write to is settled before any password is asked.
    TokenSession session;
    if (const int s = session.PrepareToWrite(kImport, args); s != 0) return s;
    // Decrypted and checked before the token is opened.
    Source source;
    // Reads the password line of standard input. It must stay ahead of session.Start, which reads
    // the PIN line: in the other order the password would be tried as the PIN.
    if (const int s = ReadSource(ctx, args, source); s != 0) return s;
    NpkiImportPlan plan;
    if (const int s = MakePlan(ctx, args, source, plan); s != 0) return s;
    // An expired certificate still holds its key, which may decrypt what was sent to it.
    for (const NpkiImportPair *pair : {&plan.sign, plan.km ? &plan.kmPair : nullptr})
        if (pair != nullptr && NPKI_HasExpired(pair->info))
            std::fprintf(stderr, "reviv import: warning: %s expired on %s; it is imported all the same\n",
                         ForTerminal(pair->certificateName, stderr).c_str(), pair->info.notAfter.c_str());

    if (const int s = session.Start(kImport, args, false); s != 0) return s;
    // Nothing is written beside an object under the identifiers that is not
    // of the entry --replace replaces: the list and the undo could not tell them apart.
    NpkiSurvey survey;
    std::string error;
    // Sorts what the token holds under the plan's key identifiers: listed has the names of entries
    // to be replaced, entryObjects the objects to delete for them, and strangers whatever belongs
    // to neither.
    if (!NPKI_SurveyToken(ctx.get(), plan, survey, error)) return Fail(error);
    if (!survey.strangers.empty()) {
        std::string named;
        for (const NpkiTokenObject &object : survey.strangers)
            named += (named.empty() ? "" : ", ") + NPKI_DescribeObject(object);
        return Fail("the token holds " + std::string(survey.strangers.size() == 1 ? "an object" : "objects") +
                    " under key identifier " + survey.strangerKeyIdHex + " that " +
                    (survey.strangers.size() == 1 ? "is" : "are") +
                    " not of an entry this import replaces: " + ForTerminal(named, stderr));
    }
    // Depends on what the token holds, not on the option: --replace for a certificate that is not
    // there yet runs as a plain import, with no deletion and no second check.
    const bool replacing = !survey.listed.empty();
    if (replacing && !args.has("--replace"))
        return Fail("the token already holds this certificate as " + ForTerminal(ToTerminal(survey.listed[0]), stderr) +
                    " (--replace deletes it once the new objects are stored)");
    const NpkiExplain explain = [](const LibraryCall &call) { return CausesOf(call, ""); };
    // Asked before the first write, so that a full token is refused with nothing to undo. The old
    // entry still takes up its room at this point, because it goes only after the new one is
    // stored.
    if (std::vector<std::string> causes; !NPKI_HasRoom(plan, error, explain, causes)) {
        // The module's answer when GetSpaceInfo failed; none when it only found too little room.
        for (const std::string &cause : causes) std::fprintf(stderr, "reviv: %s\n", cause.c_str());
        return Fail(error);
    }

    // From the first write to the end: a signal undoes what is not yet done,
    // then ends the tool by that signal.
    NpkiInterruptScope interrupts;
    // True only while the old entry is whole. Failures after its deletion must not use this text,
    // which is why they do not go through undone.
    const char *kept = replacing ? "; the old entry was not touched: the token is as it was"
                                 : ": the token is as it was";
    // Only reports: the deletion must have run already and left its outcome in report. With
    // undoFailed it gives the number of objects still on the token, otherwise it says that they
    // are gone.
    const auto undone = [&](NpkiImportReport &report) {
        for (const std::string &cause : report.causes) std::fprintf(stderr, "reviv: %s\n", cause.c_str());
        if (report.undoFailed)
            std::fprintf(stderr,
                         "reviv import: %s; destroying what this import wrote failed too (%zu object%s left): see "
                         "reviv list --all\n",
                         report.failure.c_str(), report.undoLeft, report.undoLeft == 1 ? "" : "s");
        else
            std::fprintf(stderr, "reviv import: %s; the objects it wrote were deleted%s\n", report.failure.c_str(),
                         kept);
        // After the messages, since the signal ends the tool and nothing would be printed any
        // more.
        if (report.interrupted) NpkiInterruptScope::EndBySignal(report.signal);
        return 1;
    };
    NpkiImportReport report;
    report.explain = explain;
    // A failed NPKI_Store has already tried to delete its own objects and noted the outcome in
    // report, so this goes straight to undone. Calling undo here would run the deletion a second
    // time.
    if (!NPKI_Store(plan, report)) return undone(report);

    // The new entry lists and signs before anything of the old one goes.
    std::string name;
    // For failures found after a complete store: sets the reason, deletes the new objects, then
    // reports. NPKI_Undo works from the same report that NPKI_Store filled, so that object must be
    // kept until the end.
    const auto undo = [&](const std::string &failure) {
        report.failure = failure;
        NPKI_Undo(report);
        return undone(report);
    };
    // Passes replacing because the old entry may still stand beside the new one; the second check
    // passes false, when it is gone. On success name holds the name the new entry is listed under.
    if (!NPKI_CheckStored(ctx.get(), plan, name, error, replacing, report.explain, &report.causes))
        return undo("the check after storing failed: " + error);
    // The last moment at which a signal can still be answered by going back: the old entry is
    // whole, and deleting the new objects leaves the token as it was.
    if (const int signal = NpkiInterruptScope::Noted(); signal != 0) {
        report.interrupted = true;
        report.signal = signal;
        return undo(std::string("interrupted (") + NpkiInterruptScope::SignalName(signal) + ")");
    }
    if (replacing) {
        // Past this point the old entry goes: a signal waits for the end.
        int rc = 0;
        // The result is the number of objects that could not be deleted: with 5 objects and 2
        // refused, left is 2 and the message reads "2 of the old entry's 5 objects".
        const size_t left = NPKI_DestroyAll(survey.entryObjects, &rc);
        // The new objects are not undone here. They have passed their check, while the old entry
        // may already have lost its key, so deleting them could leave the token with neither.
        if (left != 0) {
            std::fprintf(stderr,
                         "reviv import: the new objects are stored and sign, but %zu of the old entry's %zu objects "
                         "could not be deleted (%d): see reviv list --all\n",
                         left, survey.entryObjects.size(), rc);
            if (const int signal = NpkiInterruptScope::Noted(); signal != 0) NpkiInterruptScope::EndBySignal(signal);
            return 1;
        }
        // Drops what the first check may have noted, so that the lines printed below belong to the
        // second one.
        report.causes.clear();
        // Checked again because the list has changed with the old entry gone. name is written
        // anew, and this later value is the one printed at the end.
        if (!NPKI_CheckStored(ctx.get(), plan, name, error, false, report.explain, &report.causes)) {
            // Deletes the new objects although the old ones are gone, since an entry that fails
            // its check is not left behind. The certificate is then off the token altogether, and
            // the message points to the source on disk.
            NPKI_Undo(report);
            for (const std::string &cause : report.causes) std::fprintf(stderr, "reviv: %s\n", cause.c_str());
            if (report.undoFailed)
                std::fprintf(stderr,
                             "reviv import: the old entry was deleted, then the new one failed its check: %s; "
                             "%zu of its objects could not be deleted: see reviv list --all\n",
                             error.c_str(), report.undoLeft);
            else
                std::fprintf(
                    stderr,
                    "reviv import: the old entry was deleted, then the new one failed its check: %s; its "
                    "objects were deleted too: the token no longer holds this certificate (%s unchanged: import "
                    "them again)\n",
                    error.c_str(), ForTerminal(source.where, stderr).c_str());
            if (const int signal = NpkiInterruptScope::Noted(); signal != 0) NpkiInterruptScope::EndBySignal(signal);
            return 1;
        }
        // Said only after the second check, when the new entry is known to stand without the old
        // one.
        for (const std::string &old : survey.listed)
            std::printf("deleted the objects of %s, the entry this one replaces\n",
                        ForTerminal(ToTerminal(old), stdout).c_str());
    }
    // The random value is looked for in the signing key alone; a key-management key makes no
    // difference to this line.
    std::printf("stored the signing certificate, private key and public key%s%s\n",
                plan.sign.key->random.empty() ? "" : ", the random value",
                plan.km ? ", the key-management certificate and keys" : "");
    if (plan.sign.key->random.empty())
        std::printf("the key carries no random value: stored without one (reviv identify needs it)\n");
    std::printf("listed as %s\n", ForTerminal(ToTerminal(name), stdout).c_str());
    // Holds because each way to this line has passed NPKI_CheckStored.
    std::printf("a signature made with the stored key verifies against the certificate\n");
    std::printf("the key is now on %s; %s unchanged\n", session.OnToken(stdout).c_str(),
                ForTerminal(source.where, stdout).c_str());
    // A signal that came once nothing could be undone any more.
    if (const int signal = NpkiInterruptScope::Noted(); signal != 0) {
        std::fprintf(stderr, "reviv import: interrupted (%s) once the import was complete: the new entry stays\n",
                     NpkiInterruptScope::SignalName(signal).c_str());
        NpkiInterruptScope::EndBySignal(signal);
    }
    return session.End(0);
}
