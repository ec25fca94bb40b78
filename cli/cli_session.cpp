/*
 * Takes a token from module path to logged-in session for the commands, and prints its certificate
 * list as a table or as JSON lines. Start loads the module, opens the token, logs in and, if
 * asked, fetches the list. The flags loaded_ and opened_ record how far that got, and the
 * destructor undoes just those steps. Names are held in EUC-KR and converted at the edges: on the
 * way in from the command line, and on the way out for the terminal or as UTF-8 for JSON.
 */
#include "cli_session.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/reviv_private.h"
#include "cli_text.h"
#include "result_names.h"

namespace {

// One line of standard input, without its line end; false at end of input
// before any character or when the line is too long. Read byte by byte past
// stdio: its buffer would keep the PIN for the life of the process, and what
// follows the line stays unread for the data reads.
bool ReadPinLine(char *pin, size_t size) {
    size_t n = 0;
    bool newline = false;
    for (;;) {
        char c;
        const ssize_t r = read(STDIN_FILENO, &c, 1);
        // Only a read interrupted by a signal is tried again. End of input and other errors leave
        // the loop, and what was read so far is taken as the line.
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) break;
        if (c == '\n') {
            newline = true;
            break;
        }
        // One byte stays free for the NUL: with a size of 256, 255 bytes fit and the next one
        // fails. A '\r' before the newline counts too, as it is removed only after the loop.
        if (n + 1 >= size) return false;
        pin[n++] = c;
    }
    if (n > 0 && pin[n - 1] == '\r') --n;
    pin[n] = '\0';
    // An empty line counts as an empty PIN, while end of input with nothing read does not.
    return newline || n > 0;
}

// PrintDnListJson compares the result with "-" to write null, so the two must change together.
const char *AlgName(int code) {
    switch (code) {
        case 0x50000: return "sha1WithRSA";
        case 0x50001: return "sha256WithRSA";
        case 0x50002: return "sha384WithRSA";
        case 0x50003: return "sha512WithRSA";
        default: return "-";
    }
}

}  // namespace

// Logout has to come before the module is unloaded. opened_ is set before the login, so a failed
// login also passes through the logout; its own error is printed only if no failure was reported
// before, which keeps the first cause in view.
TokenSession::~TokenSession() {
    if (opened_) {
        if (const int rc = PXAPI_HSM_Logout(); rc != 0 && !FailureReported()) ReportFailure("PXAPI_HSM_Logout", rc);
    }
    if (loaded_) PXAPI_HSM_UnloadHSM();
}

int TokenSession::Load(const CommandSpec &spec, const Args &args) {
    std::string module;
    // The option wins over the environment. An empty option value does not fall back to
    // REVIV_MODULE but ends in the usage error.
    if (const std::string *m = args.get("--module"))
        module = *m;
    else if (const char *env = std::getenv("REVIV_MODULE"))
        module = env;
    if (module.empty()) return UsageError(spec, "no module: give --module PATH or set REVIV_MODULE");
    if (const int rc = PXAPI_HSM_LoadHSM(module.c_str()); rc != 0) {
        std::fprintf(stderr, "reviv: cannot load %s\n", module.c_str());
        return ReportFailure("PXAPI_HSM_LoadHSM", rc);
    }
    loaded_ = true;
    module_ = module;
    return 0;
}

int TokenSession::Start(const CommandSpec &spec, const Args &args, bool dnList) {
    if (const int status = Load(spec, args); status != 0) return status;
    if (const int rc = PXAPI_HSM_Open(); rc != 0) {
        if (REVIV_OpenResult() == HSM_ERR_NO_TOKEN)
            std::fprintf(stderr, "reviv: %s has no initialised token; initialise one with the token's own tools\n",
                         module_.c_str());
        return ReportFailure("PXAPI_HSM_Open", rc);
    }
    opened_ = true;
    const bool fromStdin = args.has("--pin-stdin");
    int rc;
    if (REVIV_TokenTakesPin()) {
        // Its PIN belongs on the token, and a PIN line left unread would reach
        // the data read from standard input: refuse rather than ignore it.
        if (fromStdin) {
            CloseEarly();
            return UsageError(spec, "the token takes its PIN itself: run without --pin-stdin");
        }
        std::fprintf(stderr, "reviv %s: the token takes its PIN itself: authenticate on the token\n", spec.name);
        rc = PXAPI_HSM_Login(nullptr);
    } else {
        // The PIN is the first line when data follows on standard input too.
        char pin[256];
        if (fromStdin && !ReadPinLine(pin, sizeof pin)) {
            // A line that was too long or empty may still have left PIN bytes here. explicit_bzero
            // is used because the compiler may drop a plain memset of a buffer that is not read
            // again.
            explicit_bzero(pin, sizeof pin);
            CloseEarly();
            std::fprintf(stderr, "reviv %s: no PIN on standard input\n", spec.name);
            return 1;
        }
        rc = PXAPI_HSM_Login(fromStdin ? pin : nullptr);
        // Wiped before rc is looked at, so that a failed login leaves no copy in this buffer
        // either.
        explicit_bzero(pin, sizeof pin);
    }
    if (rc != 0) return ReportFailure("PXAPI_HSM_Login", rc);
    if (dnList) {
        if (const int r = PXAPI_HSM_GetDnList(&list_); r != 0) return ReportFailure("PXAPI_HSM_GetDnList", r);
    }
    return 0;
}

// For leaving Start between open and login: with opened_ cleared the destructor skips the logout,
// while loaded_ stays set and the module is still unloaded.
void TokenSession::CloseEarly() {
    PXAPI_HSM_Close();
    opened_ = false;
}

bool DisplayNameArg(const CommandSpec &spec, const std::string &text, std::string &eucKr) {
    if (FromTerminal(text, eucKr)) return true;
    std::fprintf(stderr, "reviv %s: '%s' has a character the Korean code page lacks\n", spec.name, text.c_str());
    return false;
}

// Names are compared byte for byte in EUC-KR, so the caller must have converted the text already.
// The second limit on i keeps the loop inside items if count is larger than the array.
void HintUnlisted(const HSM_DN_LIST &list, const std::string &eucKr) {
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i)
        if (eucKr == list.items[i].name) return;
    std::fprintf(stderr, "reviv: no certificate is named '%s' (see reviv list)\n",
                 ForTerminal(ToTerminal(eucKr), stderr).c_str());
}

void PrintDnList(const HSM_DN_LIST &list) {
    std::printf("  %-3s %-44s %-19s  %-19s  %-24s %s\n", "#", "display name", "not before", "not after", "policy",
                "algorithm");
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        const HSM_DN_ITEM &it = list.items[i];
        std::printf("  %-3d %-44s %-19s  %-19s  %-24s %s\n", i, ForTerminal(ToTerminal(it.name), stdout).c_str(),
                    it.notBefore, it.notAfter, it.policyOid[0] ? it.policyOid : "-", AlgName(it.signAlg));
    }
}

void PrintDnListJson(const HSM_DN_LIST &list) {
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        const HSM_DN_ITEM &it = list.items[i];
        // The policy identifiers, joined by ',' in the record, as an array.
        std::string policies;
        // strnlen keeps the copy inside the field even when no NUL ends it.
        const std::string joined(it.policyOid, strnlen(it.policyOid, sizeof it.policyOid));
        // For "1.2.3,,1.2.4" the first piece is 0 to 5, the empty piece at 6 is skipped, and the
        // last runs from 7 to the end at 12. An empty field gives an empty array.
        for (size_t start = 0; start < joined.size();) {
            size_t end = joined.find(',', start);
            if (end == std::string::npos) end = joined.size();
            if (end > start) policies += (policies.empty() ? "" : ",") + JsonString(joined.substr(start, end - start));
            start = end + 1;
        }
        const char *alg = AlgName(it.signAlg);
        // EucKrToUtf8 is used here instead of ToTerminal, because JSON output must be UTF-8 under
        // a Korean locale too.
        std::printf("{\"name\":%s,\"notBefore\":%s,\"notAfter\":%s,\"policy\":[%s],\"algorithm\":%s,\"kind\":%d}\n",
                    JsonString(EucKrToUtf8(std::string(it.name, strnlen(it.name, sizeof it.name)))).c_str(),
                    JsonString(std::string(it.notBefore, strnlen(it.notBefore, sizeof it.notBefore))).c_str(),
                    JsonString(std::string(it.notAfter, strnlen(it.notAfter, sizeof it.notAfter))).c_str(),
                    policies.c_str(), std::strcmp(alg, "-") ? JsonString(alg).c_str() : "null", it.kind);
    }
}
