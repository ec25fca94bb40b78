// reviv dn2der TEXT: the DER Name of a distinguished-name text, in hexadecimal.
#include <cstdio>
#include <string>

#include "api/reviv_private.h"
#include "cli/core/cli_args.h"
#include "cli/core/cli_files.h"
#include "cli/core/cli_session.h"
#include "cli/core/report.h"
#include "cli/core/result_names.h"
#include "commands.h"

namespace {

const CommandSpec kDn2Der{"dn2der",
                          "TEXT",
                          "Prints the DER Name that the library stores as the subject of an object for\n"
                          "the name text TEXT (\"cn=...,ou=...,o=...,c=KR\", last component first).\n",
                          {},
                          {},
                          1,
                          1,
                          false};

}  // namespace

int Cmd_Dn2Der(int argc, char **argv) {
    Args args;
    // A result of 0 or more is the final status of the command; a negative one means go on.
    if (const int s = ParseArgs(kDn2Der, argc, argv, args); s >= 0) return s;
    std::string text;
    // REVIV_DnToDer is given EUC-KR, so the terminal's text is converted first. DisplayNameArg has
    // already printed the reason when this fails.
    if (!DisplayNameArg(kDn2Der, args.positional[0], text)) return kUsageStatus;
    PX_BIN der{};
    const int rc = REVIV_DnToDer(&der, text.c_str());
    if (rc != 0) {
        // Released on this path too, in case the call filled it before failing.
        PXAPI_BIN_Reset(&der);
        return ReportFailure("PXAPI_CSP_DnToDer", rc);
    }
    std::printf("%s\n", HexOf(der.data, static_cast<size_t>(der.length)).c_str());
    // HexOf has made its own string by now, so the DER bytes are no longer needed.
    PXAPI_BIN_Reset(&der);
    return 0;
}
