// reviv: command-line access to the library. One line per subcommand below.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cli/core/cli_session.h"
#include "cli/core/console.h"
#include "cli/core/result_names.h"
#include "commands.h"
#include "reviv_version.h"

namespace {

// One subcommand: the word typed, the function that runs it and the rest of its usage line.
struct Command {
    const char *name;
    // Gets only the arguments after the command's name, with no program name at index 0; its
    // result becomes the exit status.
    int (*run)(int argc, char **argv);
    const char *help;
};

// Searched by exact name and printed in this order. Usage puts each help text right behind the
// name, so the text starts with the command's arguments, or with the separating spaces when it
// lists none.
const Command kCommands[] = {
    {"demo", Cmd_Demo, "[--keep DIR]   the typical request on a throwaway SoftHSM2 token"},
    {"certinfo", Cmd_CertInfo, "[--json] FILE...   decode DER or PEM certificates"},
    {"tokens", Cmd_Tokens, "[--json]   the module's slots and tokens; --token LABEL|URI chooses one"},
    {"list", Cmd_List, "[--json] [--all]   the certificates on the token, by display name"},
    {"genkey", Cmd_GenKey, "[--bits N] [--km] [--pub-out FILE] [--json]   an RSA key pair on the token"},
    {"setkeyuse", Cmd_SetKeyUse, "KEYID [--km]   take a generated key pair into use"},
    {"sign", Cmd_Sign, "--dn NAME --in FILE --out FILE [--raw] [--json]   sign the SHA-256 digest of FILE"},
    {"verify", Cmd_Verify, "--dn NAME --in FILE --sig FILE [--raw]   verify a signature on the token"},
    {"put", Cmd_Put, "--dn NAME --kind 1..7 --in FILE [--keyid HEX] [--from-skid]   store an object"},
    {"get", Cmd_Get, "--dn NAME --what signCert|kmCert|random --out FILE   read an object"},
    {"delete", Cmd_Delete, "(--dn NAME | --keyid HEX) --kind 1..8   delete objects"},
    {"import", Cmd_Import, "(SOURCE | --cert FILE --key FILE) | --list [DIR]   an NPKI folder or .pfx onto the token"},
    {"identify", Cmd_Identify, "--dn NAME [--idn-stdin]   an identity number against the certificate's virtual ID"},
    {"space", Cmd_Space, "   the token's memory figures"},
    {"select", Cmd_Select, "   the driver selection dialog; prints the chosen path"},
    {"dn2der", Cmd_Dn2Der, "TEXT   the DER Name of a name text, in hexadecimal"},
    {"convert", Cmd_Convert, "--from NAME --to NAME   convert standard input to standard output"},
};

const char kVersionLine[] = "reviv " REVIV_VERSION ": certificates, keys and signatures on a PKCS#11 token\n";

// The stream decides the exit status: help that was asked for goes to standard output and gives 0,
// usage after a wrong command line goes to standard error and gives 2. Callers return the result
// as it is.
int Usage(FILE *out) {
    std::fputs(kVersionLine, out);
    std::fprintf(out,
                 "usage: reviv COMMAND [ARGS]   (reviv COMMAND --help for more)\n"
                 "Token commands take --module PATH (or $REVIV_MODULE), --token LABEL|URI and\n"
                 "--pin-stdin; -v (--verbose) shows the library's trace lines. Exit status: 0 done,\n"
                 "1 refused or failed (the cause on standard error), 2 a wrong command line.\n");
    for (const auto &c : kCommands) std::fprintf(out, "  %s %s\n", c.name, c.help);
    return out == stdout ? 0 : 2;
}

// Takes -v and --verbose out of the arguments before "--"; whether there was one.
bool TakeVerbose(int &argc, char **argv) {
    bool verbose = false;
    // The place for the next argument that stays. It is never ahead of i, so the array can be
    // compacted in place: "reviv -v put -- -v" becomes "reviv put -- -v", and argc goes from 5 to
    // 4.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) {
            while (i < argc) argv[kept++] = argv[i++];
            break;
        }
        if (!std::strcmp(argv[i], "-v") || !std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Keeps the promise of C that argv[argc] is null, now at the shortened end.
    argv[argc] = nullptr;
    return verbose;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");  // names are shown in the terminal's encoding
    CLI_TakeCommandLine(argc, argv);
    // Done before argc is tested and a command is looked for, so that "reviv -v list" finds list
    // at argv[1] and "reviv -v" alone gets the usage text.
    ChooseLibraryTrace(TakeVerbose(argc, argv));
    if (argc < 2) return Usage(stderr);
    // "reviv help COMMAND" is "reviv COMMAND --help".
    static char helpOption[] = "--help";
    // Used only when argc is 3, and so argv[2] is there; the last null ends the list as in a real
    // argv.
    char *helpArgs[] = {argv[0], argc > 2 ? argv[2] : nullptr, helpOption, nullptr};
    if (!std::strcmp(argv[1], "help") && argc == 3) {
        argc = 3;
        argv = helpArgs;
    } else if (!std::strcmp(argv[1], "help")) {
        return Usage(argc == 2 ? stdout : stderr);
    } else if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        return Usage(stdout);
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("reviv %s\n", REVIV_VERSION);
        return 0;
    }
    for (const auto &c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        // "reviv sign --help" runs Cmd_Sign with argc 1 and "--help" at argv[0].
        return c.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "reviv: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
