/*
 * Converts UTF-8 to the ANSI code page by way of UTF-16 and takes the language from the user
 * interface setting. Each conversion step is called once for the size and once to fill a buffer of
 * that size.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/messages.h"

bool PLT_LocaleIsKorean() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_KOREAN; }

// The A functions read text in the ANSI code page, so that is where the texts go.
bool PLT_FromUtf8(const char *utf8, std::string &out) {
    const int length = static_cast<int>(std::strlen(utf8));
    // Handled apart because MultiByteToWideChar fails for a length of 0, and empty text would
    // count as not convertible.
    if (length == 0) {
        out.clear();
        return true;
    }
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, text.data(), wide);
    BOOL lossy = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), wide, nullptr, 0, nullptr, &lossy);
    if (bytes <= 0 || lossy) return false;
    std::string converted(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), wide, converted.data(), bytes, nullptr, nullptr);
    out = std::move(converted);
    return true;
}
