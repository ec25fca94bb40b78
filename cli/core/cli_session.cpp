#include "cli_session.h"

#include <p11-kit/pkcs11.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "api/reviv_private.h"
#include "causes.h"
#include "cli_files.h"
#include "cli_text.h"
#include "console.h"
#include "library_call.h"
#include "report.h"
#include "result_names.h"
#include "secret_input.h"
#include "token_uri.h"

namespace {

// The label of the open session's token; empty when there is none.
std::string SessionTokenLabel() {
    std::vector<REVIV_SLOT_INFO> slots;
    if (!ListSlots(slots, false)) return {};
    for (const REVIV_SLOT_INFO &s : slots)
        if (s.sessionOpen) return s.label;
    return {};
}

const char *AlgName(int code) {
    switch (code) {
        case HSM_SIGN_ALG_SHA1_RSA: return "sha1WithRSA";
        case HSM_SIGN_ALG_SHA256_RSA: return "sha256WithRSA";
        case HSM_SIGN_ALG_SHA384_RSA: return "sha384WithRSA";
        case HSM_SIGN_ALG_SHA512_RSA: return "sha512WithRSA";
        default: return "-";
    }
}

}  // namespace

// A command that failed has said why: a Logout failing after it is no news.
TokenSession::~TokenSession() { End(1); }

int TokenSession::End(int status) {
    if (opened_) {
        opened_ = false;
        const LibraryCall logout = Answered("PXAPI_HSM_Logout", [] { return PXAPI_HSM_Logout(); });
        if (logout.result != 0 && status == 0) status = ReportFailure(logout);
    }
    if (loaded_) {
        loaded_ = false;
        PXAPI_HSM_UnloadHSM();
    }
    return status;
}

int TokenSession::Load(const CommandSpec &spec, const Args &args) {
    if (loaded_) return 0;
    std::string module;
    if (const std::string *m = args.get("--module"))
        module = *m;
    else if (const char *env = std::getenv("REVIV_MODULE"))
        module = env;
    if (module.empty() && CLI_ProbesDrivers()) {
        // The known drivers of the system directory, as the library's Init tries them.
        char found[256] = {};
        if (REVIV_FindDriver(found, sizeof found) != 0) {
            std::fprintf(stderr, "reviv: no known driver in the system directory: give --module PATH\n");
            return 1;
        }
        module = found;
        std::fprintf(stderr, "reviv: the driver %s, found in the system directory\n", module.c_str());
    }
    if (module.empty()) return UsageError(spec, "no module: give --module PATH or set REVIV_MODULE");
    const LibraryCall load = Answered("PXAPI_HSM_LoadHSM", [&] { return PXAPI_HSM_LoadHSM(module.c_str()); });
    const char *reason = load.answer.loadFailure;
    if (load.result != 0) {
        std::fprintf(stderr, "reviv: cannot load %s%s%s\n", module.c_str(), *reason ? ": " : "", reason);
        return ReportFailure(load);
    }
    loaded_ = true;
    module_ = module;
    // A file without C_GetFunctionList loads, and every later call fails.
    if (*reason) {
        std::fprintf(stderr, "reviv: cannot load %s: %s\n", module.c_str(), reason);
        return 1;
    }
    if (const std::string *token = args.get("--token")) return ChooseToken(spec, *token);
    return 0;
}

namespace {

// "  slot 3: pkcs11:token=...;serial=..." for each candidate of a choice.
void PrintCandidates(const std::vector<const REVIV_SLOT_INFO *> &slots) {
    for (const REVIV_SLOT_INFO *s : slots)
        std::fprintf(stderr, "  slot %lu: %s%s\n", s->slotId, ForTerminal(TokenUri(*s), stderr).c_str(),
                     s->tokenFlags & CKF_TOKEN_INITIALIZED ? "" : " (not initialised)");
}

}  // namespace

int TokenSession::ChooseToken(const CommandSpec &spec, const std::string &text) {
    TokenChoice choice;
    if (std::string error; !ParseTokenChoice(text, choice, error)) return UsageError(spec, "--token: " + error);
    std::vector<REVIV_SLOT_INFO> slots;
    if (!ListSlots(slots)) return 1;
    // An uninitialised token (the spare slot of a software token) is a
    // candidate only when no initialised one matches, so that naming it says
    // that it is not initialised.
    std::vector<const REVIV_SLOT_INFO *> tokens, matches, uninitialised;
    for (const REVIV_SLOT_INFO &s : slots) {
        if (s.tokenPresent && s.tokenResult == 0) tokens.push_back(&s);
        if (MatchesToken(choice, s)) (s.tokenFlags & CKF_TOKEN_INITIALIZED ? matches : uninitialised).push_back(&s);
    }
    if (matches.empty()) matches = uninitialised;
    const std::string shown = ForTerminal(text, stderr);
    if (matches.size() == 1) {
        chosenToken_ = matches[0]->label;
        if (REVIV_ChooseSlot(matches[0]->slotId) == 0) return 0;
        std::fprintf(stderr, "reviv: the library did not take the choice of slot %lu\n", matches[0]->slotId);
        return 1;
    }
    if (matches.empty()) {
        if (tokens.empty()) {
            std::fprintf(stderr, "reviv: no token matches '%s': %s has no token\n", shown.c_str(), module_.c_str());
            return 1;
        }
        std::fprintf(stderr, "reviv: no token matches '%s'; the tokens of %s:\n", shown.c_str(), module_.c_str());
        PrintCandidates(tokens);
        return 1;
    }
    std::fprintf(stderr, "reviv: '%s' matches %zu tokens; name one by its serial or slot-id:\n", shown.c_str(),
                 matches.size());
    PrintCandidates(matches);
    return 1;
}

int TokenSession::PrepareToWrite(const CommandSpec &spec, const Args &args) {
    if (const int status = Load(spec, args); status != 0) return status;
    return args.get("--token") ? 0 : RefuseSeveralTokens(spec);
}

int TokenSession::StartToWrite(const CommandSpec &spec, const Args &args, bool dnList) {
    if (const int status = PrepareToWrite(spec, args); status != 0) return status;
    return Start(spec, args, dnList);
}

int TokenSession::RefuseSeveralTokens(const CommandSpec &spec) {
    std::vector<REVIV_SLOT_INFO> slots;
    if (!ListSlots(slots)) return 1;
    std::vector<const REVIV_SLOT_INFO *> initialised;
    for (const REVIV_SLOT_INFO &s : slots)
        if (s.tokenPresent && s.tokenResult == 0 && (s.tokenFlags & CKF_TOKEN_INITIALIZED)) initialised.push_back(&s);
    if (initialised.size() < 2) return 0;
    // The library would take the last one: a write meant for another token
    // would land there without a word.
    std::fprintf(
        stderr, "reviv %s: %s has %s; name the one to write to with --token (a label, serial or URI):\n", spec.name,
        module_.c_str(),
        Counted(static_cast<long long>(initialised.size()), "initialised token", "initialised tokens").c_str());
    PrintCandidates(initialised);
    return 1;
}

bool TokenSession::AskPin(const CommandSpec &spec, char *pin, size_t size) const {
    const std::string label = EscapeControls(tokenLabel_);
    const std::string prompt = InUserLanguage("PIN of token '" + label + "'", "보안토큰 '" + label + "'의 PIN");
    const int asked = REVIV_AskSecret("reviv", prompt.c_str(), pin, size);
    if (asked != 0) {
        std::fprintf(stderr, "reviv: %s\n", PinPromptCause(asked));
        return false;
    }
    // An empty PIN would make the library ask once more in a dialog of its own.
    if (pin[0] == '\0') {
        std::fprintf(stderr, "reviv %s: the PIN typed is empty\n", spec.name);
        return false;
    }
    return true;
}

int TokenSession::Start(const CommandSpec &spec, const Args &args, bool dnList) {
    if (const int status = Load(spec, args); status != 0) return status;
    if (const LibraryCall open = Answered("PXAPI_HSM_Open", [] { return PXAPI_HSM_Open(); }); open.result != 0) {
        if (open.answer.openResult == HSM_ERR_NO_TOKEN) {
            if (!chosenToken_.empty())
                std::fprintf(stderr,
                             "reviv: the token '%s' is not initialised; initialise it with the token's own tools\n",
                             ForTerminal(chosenToken_, stderr).c_str());
            else
                ReportNoInitialisedToken();
        }
        return ReportFailure(open);
    }
    opened_ = true;
    tokenLabel_ = SessionTokenLabel();
    const bool fromStdin = args.has("--pin-stdin");
    LibraryCall login = Unanswered("PXAPI_HSM_Login", 0);
    if (REVIV_TokenTakesPin()) {
        // Its PIN belongs on the token, and a PIN line left unread would reach
        // the data read from standard input: refuse rather than ignore it.
        if (fromStdin) {
            CloseEarly();
            return UsageError(spec, "the token takes its PIN itself: run without --pin-stdin");
        }
        std::fprintf(stderr, "reviv %s: the token takes its PIN itself: authenticate on the token\n", spec.name);
        login = Answered("PXAPI_HSM_Login", [] { return PXAPI_HSM_Login(nullptr); });
    } else {
        // The PIN is the first line when data follows on standard input too.
        char pin[256];
        if (fromStdin) {
            NpkiSecret line;
            if (!NPKI_ReadSecretLine(STDIN_FILENO, line) || line.size() >= sizeof pin) {
                CloseEarly();
                std::fprintf(stderr, "reviv %s: no PIN on standard input\n", spec.name);
                return 1;
            }
            if (!line.empty()) std::memcpy(pin, line.data(), line.size());
            pin[line.size()] = '\0';
        }
        // The library asks in its dialog for an empty PIN: not what --pin-stdin asked for.
        if (fromStdin && pin[0] == '\0') {
            CloseEarly();
            std::fprintf(stderr, "reviv %s: the PIN on standard input is empty\n", spec.name);
            return 1;
        }
        // Asked by the tool, not the library's dialog, whose words are those
        // of a certificate password: the prompt names the token.
        if (!fromStdin && !AskPin(spec, pin, sizeof pin)) {
            CLI_Wipe(pin, sizeof pin);
            CloseEarly();
            return 1;
        }
        login = Answered("PXAPI_HSM_Login", [&] { return PXAPI_HSM_Login(pin); });
        CLI_Wipe(pin, sizeof pin);
    }
    if (login.result != 0) return ReportFailure(login);
    if (dnList) {
        const LibraryCall listing = Answered("PXAPI_HSM_GetDnList", [&] { return PXAPI_HSM_GetDnList(&list_); });
        if (listing.result != 0) return ReportFailure(listing);
        const int skipped = std::clamp(listing.answer.skippedCount, 0, static_cast<int>(REVIV_SKIPPED_MAX));
        setAside_.assign(listing.answer.skipped, listing.answer.skipped + skipped);
    }
    return 0;
}

std::string TokenSession::OnToken(FILE *stream) const { return "token '" + ForTerminal(tokenLabel_, stream) + "'"; }

bool ListSlots(std::vector<REVIV_SLOT_INFO> &slots, bool report) {
    // Slots may come and go between the count and the list: ask again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int count = 0;
        LibraryCall list = Answered("REVIV_ListSlots", [&] { return REVIV_ListSlots(nullptr, 0, &count); });
        if (list.result == 0) {
            slots.assign(static_cast<size_t>(std::max(count, 0)), REVIV_SLOT_INFO{});
            list = Answered("REVIV_ListSlots",
                            [&] { return REVIV_ListSlots(slots.data(), static_cast<int>(slots.size()), &count); });
        }
        if (list.result != 0) {
            slots.clear();
            if (report) ReportFailure(list);
            return false;
        }
        if (count >= 0 && static_cast<size_t>(count) <= slots.size()) {
            slots.resize(static_cast<size_t>(count));
            return true;
        }
    }
    slots.clear();
    if (report) std::fprintf(stderr, "reviv: the module's slots keep changing\n");
    return false;
}

void ChooseLibraryTrace(bool verbose) {
    // REVIV_TRACE, when set, says where the lines go unless -v asks for them here.
    if (verbose)
        REVIV_SetTrace("stderr");
    else if (const char *trace = std::getenv("REVIV_TRACE"); trace == nullptr || *trace == '\0')
        REVIV_SetTrace("off");
}

void TokenSession::ReportNoInitialisedToken() const {
    // A module that does not list its slots gets no words beyond its failure.
    std::vector<REVIV_SLOT_INFO> slots;
    if (!ListSlots(slots, false)) return;
    if (slots.empty()) {
        std::fprintf(stderr, "reviv: %s has no initialised token: it shows no slot\n", module_.c_str());
        return;
    }
    std::fprintf(stderr, "reviv: %s has no initialised token; initialise one with the token's own tools. Its slots:\n",
                 module_.c_str());
    for (const REVIV_SLOT_INFO &s : slots) {
        if (!s.tokenPresent)
            std::fprintf(stderr, "  slot %lu: no token\n", s.slotId);
        else if (s.tokenResult != 0)
            std::fprintf(stderr, "  slot %lu: the token does not answer (%s)\n", s.slotId,
                         CkrName(s.tokenResult) ? CkrName(s.tokenResult) : "unknown result");
        else
            std::fprintf(stderr, "  slot %lu: %s%s\n", s.slotId, ForTerminal(TokenUri(s), stderr).c_str(),
                         s.tokenFlags & CKF_TOKEN_INITIALIZED ? "" : " (not initialised)");
    }
}

void TokenSession::CloseEarly() {
    PXAPI_HSM_Close();
    opened_ = false;
}

bool DisplayNameArg(const CommandSpec &spec, const std::string &text, std::string &eucKr) {
    if (FromTerminal(text, eucKr)) return true;
    std::fprintf(stderr, "reviv %s: '%s' has a character the Korean code page lacks\n", spec.name, text.c_str());
    return false;
}

namespace {

bool IsListed(const HSM_DN_LIST &list, const std::string &eucKr) {
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i)
        if (eucKr == list.items[i].name) return true;
    return false;
}

}  // namespace

bool TokenSession::Listed(const std::string &eucKr) const { return IsListed(list_, eucKr); }

void HintUnlisted(const HSM_DN_LIST &list, const std::string &eucKr) {
    if (IsListed(list, eucKr)) return;
    std::fprintf(stderr, "reviv: no certificate is named '%s' (see reviv list)\n",
                 ForTerminal(ToTerminal(eucKr), stderr).c_str());
    // Names shift when a certificate goes: the names of now.
    if (list.count <= 0) {
        std::fprintf(stderr, "reviv: the token lists no certificate now\n");
        return;
    }
    std::fprintf(stderr, "reviv: the names on the token now:\n");
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i)
        std::fprintf(stderr, "  %s\n", ForTerminal(ToTerminal(list.items[i].name), stderr).c_str());
}

std::string KeyIdOfName(const std::string &eucKr, bool km) {
    unsigned char sign[20] = {}, kmId[20] = {};
    if (REVIV_KeyIdsOf(eucKr.c_str(), sign, kmId) != 0) return {};
    return HexOf(km ? kmId : sign, sizeof sign);
}

namespace {

// The URI of a listed certificate: the objects of a name carry its signing key
// identifier, or the key-management one when it has no signing pair. Empty
// when the name is not in the library's list.
std::string CertUriOf(const HSM_DN_ITEM &item, const std::string &tokenLabel) {
    unsigned char sign[20] = {}, km[20] = {};
    if (REVIV_KeyIdsOf(item.name, sign, km) != 0) return {};
    const bool signing = std::any_of(std::begin(sign), std::end(sign), [](unsigned char b) { return b != 0; });
    return CertUri(tokenLabel, signing ? sign : km, sizeof sign);
}

}  // namespace

void PrintDnList(const HSM_DN_LIST &list) {
    const std::string label = SessionTokenLabel();
    std::vector<std::string> names;
    // The name column as wide as the widest name, by the columns it takes on the screen.
    size_t width = 44;
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        names.push_back(ForTerminal(ToTerminal(list.items[i].name), stdout));
        width = std::max(width, DisplayWidth(names.back()));
    }
    std::printf("  %-3s %s %-19s  %-19s  %-24s %s\n", "#", PadToWidth("display name", width).c_str(), "not before",
                "not after", "policy", "algorithm");
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        const HSM_DN_ITEM &it = list.items[i];
        std::printf("  %-3d %s %-19s  %-19s  %-24s %s\n", i, PadToWidth(names[static_cast<size_t>(i)], width).c_str(),
                    it.notBefore, it.notAfter, it.policyOid[0] ? it.policyOid : "-", AlgName(it.signAlg));
        if (const std::string uri = CertUriOf(it, label); !uri.empty())
            std::printf("      %s\n", ForTerminal(uri, stdout).c_str());
    }
}

void PrintDnListJson(const HSM_DN_LIST &list) {
    const std::string label = SessionTokenLabel();
    for (int i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; ++i) {
        const HSM_DN_ITEM &it = list.items[i];
        // The policy identifiers, joined by ',' in the record, as an array.
        std::string policies;
        const std::string joined(it.policyOid, strnlen(it.policyOid, sizeof it.policyOid));
        for (size_t start = 0; start < joined.size();) {
            size_t end = joined.find(',', start);
            if (end == std::string::npos) end = joined.size();
            if (end > start) {
                if (!policies.empty()) policies += ',';
                policies += JsonString(joined.substr(start, end - start));
            }
            start = end + 1;
        }
        const char *alg = AlgName(it.signAlg);
        const std::string uri = CertUriOf(it, label);
        std::printf(
            "{\"name\":%s,\"notBefore\":%s,\"notAfter\":%s,\"uri\":%s,\"policy\":[%s],\"algorithm\":%s,\"kind\":%d}\n",
            JsonString(EucKrToUtf8(std::string(it.name, strnlen(it.name, sizeof it.name)))).c_str(),
            JsonString(std::string(it.notBefore, strnlen(it.notBefore, sizeof it.notBefore))).c_str(),
            JsonString(std::string(it.notAfter, strnlen(it.notAfter, sizeof it.notAfter))).c_str(),
            uri.empty() ? "null" : JsonString(uri).c_str(), policies.c_str(),
            std::strcmp(alg, "-") ? JsonString(alg).c_str() : "null", it.kind);
    }
}
