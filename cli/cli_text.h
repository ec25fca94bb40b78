// Text between the terminal's encoding and the library's Korean code page.
#pragma once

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
// UTF-8 text as a JSON string, quotes included.
std::string JsonString(const std::string &utf8);
