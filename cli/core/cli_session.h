// One token session of a subcommand: load the module, open, log in, and
// always log out and unload at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "api/reviv_private.h"
#include "cli_args.h"
#include "reviv.h"

class TokenSession {
public:
    TokenSession() = default;
    ~TokenSession();
    TokenSession(const TokenSession &) = delete;
    TokenSession &operator=(const TokenSession &) = delete;

    // Loads the module of --module or $REVIV_MODULE, and chooses the token of
    // --token for Open; once. 0, or the exit status after the error line.
    int Load(const CommandSpec &spec, const Args &args);
    // Load, Open and Login (the PIN from standard input with --pin-stdin,
    // else asked through the library's password dialog with the tool's prompt
    // naming the token; none on a token that takes its PIN itself), and
    // GetDnList when asked.
    int Start(const CommandSpec &spec, const Args &args, bool dnList);
    // For a command that writes to the token, before it asks anything: Load,
    // and without --token a refusal with the list of tokens when the module
    // has more than one initialised. 0, or the exit status after the error lines.
    int PrepareToWrite(const CommandSpec &spec, const Args &args);
    // PrepareToWrite, then Start.
    int StartToWrite(const CommandSpec &spec, const Args &args, bool dnList);
    // Logs out and unloads; the command's exit status: status, or 1 after the
    // error line when the Logout after work that succeeded failed (the card
    // pulled at the end). A session not ended so goes quietly.
    int End(int status);
    // "token 'LABEL'" of the open session, for the lines that say what was done where.
    std::string OnToken(FILE *stream) const;
    // The label of the open session's token (UTF-8, as the token has it).
    const std::string &tokenLabel() const { return tokenLabel_; }

    // After an Open or GetSpaceInfo that found no initialised token: says so,
    // with every slot seen.
    void ReportNoInitialisedToken() const;

    const HSM_DN_LIST &list() const { return list_; }
    // The certificates the session's GetDnList set aside.
    const std::vector<REVIV_SKIPPED_CERT> &setAside() const { return setAside_; }
    // Whether the list holds this display name (EUC-KR).
    bool Listed(const std::string &eucKr) const;

private:
    // Ends a session in which nobody logged in.
    void CloseEarly();
    // The slot of --token's value for Open; 0, or the exit status after the error lines.
    int ChooseToken(const CommandSpec &spec, const std::string &text);
    // 0 unless the module has several initialised tokens: then 1 after the list.
    int RefuseSeveralTokens(const CommandSpec &spec);
    // The PIN typed at the tool's prompt, which names the token; false after an error line.
    bool AskPin(const CommandSpec &spec, char *pin, size_t size) const;

    bool loaded_ = false, opened_ = false;
    std::string module_;
    std::string chosenToken_;  // the label of --token's token
    std::string tokenLabel_;   // the label of the open session's token
    HSM_DN_LIST list_{};
    std::vector<REVIV_SKIPPED_CERT> setAside_;
};

// The library's trace lines: to standard error with -v, else nowhere, unless
// REVIV_TRACE says where.
void ChooseLibraryTrace(bool verbose);
// Every slot of the loaded module, the count then the list, asked again while
// slots come and go between the two; false (slots empty) after an error line,
// or without one unless report.
bool ListSlots(std::vector<REVIV_SLOT_INFO> &slots, bool report = true);

// Takes a display name typed in the terminal's encoding into the library's
// code page; false after an error line.
bool DisplayNameArg(const CommandSpec &spec, const std::string &text, std::string &eucKr);
// After a refusal for a name: points at `reviv list` when it is not listed.
void HintUnlisted(const HSM_DN_LIST &list, const std::string &eucKr);
// The key identifier (hex, 20 bytes) of a listed display name's signing pair,
// or of its key-management pair with km; empty when the name is not listed.
std::string KeyIdOfName(const std::string &eucKr, bool km);
// The certificate list as a table, names in the terminal's encoding, each
// with the URI of its certificate on the open session's token.
void PrintDnList(const HSM_DN_LIST &list);
// The certificate list for scripts: one JSON object a line, texts in UTF-8,
// the URI in "uri".
void PrintDnListJson(const HSM_DN_LIST &list);
