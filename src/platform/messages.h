// Message and dialog texts by number, in the user's language.
#pragma once

#include <string>

// Texts are in the encoding of the user's locale. The pointers stay valid for
// the life of the process.
const char *MEDIA_MSG(int number);
const char *DLG_MSG(int number);

// True when the user's locale asks for Korean (LC_ALL, LC_MESSAGES, LANG).
bool PLT_LocaleIsKorean();
// Converts UTF-8 text to the locale's encoding; text that does not convert is kept.
const char *PLT_ToLocale(const char *utf8);
// Converts text in the locale's encoding to UTF-8; text that does not convert is kept.
std::string PLT_LocaleToUtf8(const char *text);
