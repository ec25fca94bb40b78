// Message and dialog texts by number, in the user's language.
#pragma once

#include <string>

// Texts are in the encoding of the user's locale. The pointers stay valid for
// the life of the process.
const char *MEDIA_MSG(int number);
const char *DLG_MSG(int number);
// The extension the installer dialog adds to a bare name: the kind of package
// the filter of DLG_MSG(2012) lists first.
#ifdef _WIN32
inline constexpr char PLT_INSTALLER_EXTENSION[] = "msi";
#else
inline constexpr char PLT_INSTALLER_EXTENSION[] = "deb";
#endif

// True when the user asks for Korean: the locale (LC_ALL, LC_MESSAGES, LANG),
// on Windows the user interface language.
bool PLT_LocaleIsKorean();
// Converts UTF-8 text to the locale's encoding (on Windows the ANSI code page);
// text that does not convert is kept.
const char *PLT_ToLocale(const char *utf8);
// Converts text in the locale's encoding to UTF-8; text that does not convert
// is kept (POSIX: the desktop's dialog programs take UTF-8).
std::string PLT_LocaleToUtf8(const char *text);

// The platform's conversion behind PLT_ToLocale: false when the text does not
// convert.
bool PLT_FromUtf8(const char *utf8, std::string &out);
