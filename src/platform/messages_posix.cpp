/*
 * Finds the language and encoding from the program's locale or the environment, and converts text
 * with iconv. Both conversions ask LocaleCodeset anew on each call and close their converter
 * before returning. On failure PLT_FromUtf8 returns false, while PLT_LocaleToUtf8 returns the text
 * unchanged.
 */
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/messages.h"

namespace {

// LC_ALL overrides the category, which overrides LANG; an empty variable counts as unset.
const char *LocaleName(const char *category) {
    for (const char *var : {"LC_ALL", category, "LANG"}) {
        const char *v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return "C";
}

std::string LocaleCodeset() {
    // A program that set its locale knows best; otherwise read the name.
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    if (current != nullptr && std::strcmp(current, "C") != 0 && std::strcmp(current, "POSIX") != 0)
        return nl_langinfo(CODESET);
    std::string name = LocaleName("LC_CTYPE");
    const auto dot = name.find('.');
    // A name without a codeset, such as "ko_KR" or "C", is taken as UTF-8.
    if (dot == std::string::npos) return "UTF-8";
    std::string codeset = name.substr(dot + 1);
    // Cuts the modifier: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
    if (const auto at = codeset.find('@'); at != std::string::npos) codeset.resize(at);
    return codeset;
}

}  // namespace

bool PLT_LocaleIsKorean() {
    const char *name = LocaleName("LC_MESSAGES");
    // The character after "ko" is checked too, so that "kok_IN" does not pass for Korean.
    return std::strncmp(name, "ko", 2) == 0 && (name[2] == '\0' || name[2] == '_' || name[2] == '.');
}

bool PLT_FromUtf8(const char *utf8, std::string &out) {
    const std::string codeset = LocaleCodeset();
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four octets of room for each input octet: iconv reports an error when the buffer fills up,
    // and the text would then count as not convertible.
    std::string buf(std::strlen(utf8) * 4 + 4, '\0');
    char *in = const_cast<char *>(utf8);
    size_t inLeft = std::strlen(utf8);
    char *o = buf.data();
    size_t outLeft = buf.size();
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (ok) out.assign(buf.data(), buf.size() - outLeft);
    return ok;
}

std::string PLT_LocaleToUtf8(const char *text) {
    std::string out = text ? text : "";
    const std::string codeset = LocaleCodeset();
    if (codeset == "UTF-8" || codeset == "utf8" || out.empty()) return out;
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::string buf(out.size() * 4 + 4, '\0');
    char *in = out.data();
    size_t inLeft = out.size();
    char *o = buf.data();
    size_t outLeft = buf.size();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) out.assign(buf.data(), buf.size() - outLeft);
    iconv_close(cd);
    return out;
}
