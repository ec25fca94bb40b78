// Text between the terminal's encoding and the library's Korean code page.
#pragma once

#include <cstdio>
#include <string>

// Library text (EUC-KR) for the terminal; bytes that do not convert become U+FFFD
// on a UTF-8 terminal.
std::string ToTerminal(const std::string &eucKr);
// UTF-8 to EUC-KR; false when a character has no EUC-KR form.
bool Utf8ToEucKr(const std::string &utf8, std::string &eucKr);
// Terminal text to EUC-KR; false when a character has no EUC-KR form.
bool FromTerminal(const std::string &text, std::string &eucKr);
// Library text (EUC-KR) as UTF-8, whatever the terminal; bytes that do not convert become U+FFFD.
std::string EucKrToUtf8(const std::string &eucKr);

// Control characters (C0, DEL, and C1 as UTF-8) shown as \xHH, as ls shows
// them on a terminal, so that a name cannot move the cursor or clear the screen.
std::string EscapeControls(const std::string &text);
// The text as it goes to stream: escaped when the stream is a terminal.
std::string ForTerminal(const std::string &text, FILE *stream);
// A JSON string literal of UTF-8 text, control characters as \u00XX.
std::string JsonString(const std::string &utf8);

// The user's language for the tool's questions, as the library's dialogs
// choose theirs: Korean when LC_ALL, LC_MESSAGES or LANG (the first one set)
// names a Korean locale.
bool UserWantsKorean();
// english or korean (UTF-8), whichever the user's language is, in the
// terminal's encoding.
std::string InUserLanguage(const std::string &english, const std::string &korean);

// The columns terminal text takes: a Hangul syllable, a CJK ideograph or a
// fullwidth form two, other characters one.
size_t DisplayWidth(const std::string &text);
// text and the spaces that make it width columns wide.
std::string PadToWidth(const std::string &text, size_t width);

// "1 certificate", "2 certificates", "0 certificates".
std::string Counted(long long count, const char *singular, const char *plural);
