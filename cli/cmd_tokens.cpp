// reviv tokens [--json]: the slots of the module and their tokens.
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/core/cli_args.h"
#include "cli/core/cli_session.h"
#include "cli/core/cli_text.h"
#include "cli/core/result_names.h"
#include "cli/core/token_uri.h"
#include "commands.h"

namespace {

const CommandSpec kTokens{"tokens",
                          "[--json]",
                          "Lists every slot of the module with its token: label, manufacturer, model,\n"
                          "serial and flags (login: a PIN is needed; pin-pad: the token takes its PIN\n"
                          "itself; initialised). '*' marks the token the other commands use without\n"
                          "--token, '>' the one --token names. --json writes one object a line: \"slot\",\n"
                          "\"present\", \"label\", \"manufacturer\", \"model\", \"serial\", \"loginRequired\",\n"
                          "\"protectedPath\", \"initialised\", \"default\", \"chosen\", \"uri\" (null without a\n"
                          "readable token) and \"error\" (the CKR_ name when the token does not answer).\n",
                          {},
                          {"--json"},
                          0,
                          0,
                          true,
                          false};

// Builds a comma-separated list without spaces: a token with the login and initialised bits set
// gives "login,initialised". The result is never empty, because the initialised bit adds one word
// when set and the other when clear.
std::string Flags(const REVIV_SLOT_INFO &s) {
    std::string flags;
    const auto add = [&](bool on, const char *word) {
        if (!on) return;
        if (!flags.empty()) flags += ',';
        flags += word;
    };
    add(s.tokenFlags & CKF_LOGIN_REQUIRED, "login");
    add(s.tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH, "pin-pad");
    add(s.tokenFlags & CKF_TOKEN_INITIALIZED, "initialised");
    add(!(s.tokenFlags & CKF_TOKEN_INITIALIZED), "uninitialised");
    return flags;
}

// CkrName gives null for a code it has no name for, and a null pointer must reach neither the
// printf nor the JSON text.
const char *ErrorName(unsigned long rv) {
    const char *name = CkrName(rv);
    return name ? name : "unknown result";
}

// The texts and flags of a slot count only when a token is there and answered. The JSON helpers
// turn everything else into null; PrintTable makes the same two tests in turn to word each case.
bool Readable(const REVIV_SLOT_INFO &s) { return s.tokenPresent && s.tokenResult == 0; }

void PrintTable(const std::vector<REVIV_SLOT_INFO> &slots) {
    // Slot ids can be long (SoftHSM2 derives them from the serial): the column fits the widest.
    int width = 5;
    // With no buffer and size 0, snprintf writes nothing and returns the length it would need, so
    // a slot id of ten digits widens the column to 10. The starting 5 is the least width, even
    // when every id has one digit.
    for (const REVIV_SLOT_INFO &s : slots) width = std::max(width, std::snprintf(nullptr, 0, "%lu", s.slotId));
    // The two leading spaces stand over the mark and the blank after it, which begin every row.
    std::printf("  %-*s %-32s %-20s %-16s %-16s %s\n", width, "slot", "label", "manufacturer", "model", "serial",
                "flags");
    for (const REVIV_SLOT_INFO &s : slots) {
        // The slot named by --token wins over the default: one that is both shows '>'. The JSON
        // output keeps the two facts apart as "chosen" and "default".
        const char mark = s.chosen ? '>' : s.openedByDefault ? '*' : ' ';
        if (!s.tokenPresent) {
            std::printf("%c %-*lu (no token)\n", mark, width, s.slotId);
        } else if (s.tokenResult != 0) {
            std::printf("%c %-*lu (the token does not answer: %s)\n", mark, width, s.slotId, ErrorName(s.tokenResult));
        } else {
            // Labels are UTF-8: padded by the columns they take, a Hangul syllable two.
            std::printf("%c %-*lu %s %s %s %s %s\n", mark, width, s.slotId,
                        PadToWidth(ForTerminal(s.label, stdout), 32).c_str(),
                        PadToWidth(ForTerminal(s.manufacturer, stdout), 20).c_str(),
                        PadToWidth(ForTerminal(s.model, stdout), 16).c_str(),
                        PadToWidth(ForTerminal(s.serial, stdout), 16).c_str(), Flags(s).c_str());
        }
    }
}

// The quotes come from JsonString, which is why the format string has none around these values;
// null must stay bare to be a JSON null and not a text.
std::string JsonText(const REVIV_SLOT_INFO &s, const char *text) { return Readable(s) ? JsonString(text) : "null"; }

// Three outcomes, so that a flag that could not be read is not mistaken for one that is off.
std::string JsonFlag(const REVIV_SLOT_INFO &s, unsigned long flag) {
    return Readable(s) ? (s.tokenFlags & flag ? "true" : "false") : "null";
}

void PrintJson(const std::vector<REVIV_SLOT_INFO> &slots) {
    for (const REVIV_SLOT_INFO &s : slots) {
        // The object is left open here, so that the optional "error" can follow before the brace
        // is closed. The temporary strings behind the c_str() pointers live until this whole
        // statement ends, which is long enough for printf.
        std::printf(
            "{\"slot\":%lu,\"present\":%s,\"label\":%s,\"manufacturer\":%s,\"model\":%s,\"serial\":%s,"
            "\"loginRequired\":%s,\"protectedPath\":%s,\"initialised\":%s,\"default\":%s,\"chosen\":%s,\"uri\":%s",
            s.slotId, s.tokenPresent ? "true" : "false", JsonText(s, s.label).c_str(),
            JsonText(s, s.manufacturer).c_str(), JsonText(s, s.model).c_str(), JsonText(s, s.serial).c_str(),
            JsonFlag(s, CKF_LOGIN_REQUIRED).c_str(), JsonFlag(s, CKF_PROTECTED_AUTHENTICATION_PATH).c_str(),
            JsonFlag(s, CKF_TOKEN_INITIALIZED).c_str(), s.openedByDefault ? "true" : "false",
            s.chosen ? "true" : "false", Readable(s) ? JsonString(TokenUri(s)).c_str() : "null");
        // The key is missing, not null, for a slot that is empty or whose token answered.
        if (s.tokenPresent && s.tokenResult != 0)
            std::printf(",\"error\":%s", JsonString(ErrorName(s.tokenResult)).c_str());
        std::printf("}\n");
    }
}

}  // namespace

int Cmd_Tokens(int argc, char **argv) {
    Args args;
    if (const int s = ParseArgs(kTokens, argc, argv, args); s >= 0) return s;
    TokenSession session;
    if (const int s = session.Load(kTokens, args); s != 0) return s;
    std::vector<REVIV_SLOT_INFO> slots;
    // Failing to list ends with status 1, whereas a module without slots is a success that prints
    // a count of zero and no table header.
    if (!ListSlots(slots)) return 1;
    if (args.has("--json")) {
        PrintJson(slots);
        return 0;
    }
    std::printf("%s\n", Counted(static_cast<long long>(slots.size()), "slot", "slots").c_str());
    if (!slots.empty()) PrintTable(slots);
    return 0;
}
