#include "platform/messages.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

struct MessageText {
    int number;
    const char *english;
    const char *korean;  // UTF-8
};

// File-type filter of the installer dialog: pairs of description and pattern,
// each NUL-terminated, ending in an empty string.
constexpr char kInstallerFilterEn[] =
    "Installer packages (*.deb;*.rpm;*.run;*.sh)\0*.deb;*.rpm;*.run;*.sh\0All files (*)\0*\0";
constexpr char kInstallerFilterKo[] =
    "\xec\x84\xa4\xec\xb9\x98 \xed\x8c\xa8\xed\x82\xa4\xec\xa7\x80 (*.deb;*.rpm;*.run;*.sh)\0"  // 설치 패키지
    "*.deb;*.rpm;*.run;*.sh\0\xeb\xaa\xa8\xeb\x93\xa0 \xed\x8c\x8c\xec\x9d\xbc (*)\0*\0";        // 모든 파일

constexpr MessageText kMessages[] = {
    // 인증서 암호를 입력하십시오.
    {2002, "Input the password of digital signature",
     "\xec\x9d\xb8\xec\xa6\x9d\xec\x84\x9c \xec\x95\x94\xed\x98\xb8\xeb\xa5\xbc "
     "\xec\x9e\x85\xeb\xa0\xa5\xed\x95\x98\xec\x8b\xad\xec\x8b\x9c\xec\x98\xa4."},
    // 인증서 암호 입력
    {2003, "Input Password",
     "\xec\x9d\xb8\xec\xa6\x9d\xec\x84\x9c \xec\x95\x94\xed\x98\xb8 \xec\x9e\x85\xeb\xa0\xa5"},
    // 보안토큰
    {2005, "Secure token", "\xeb\xb3\xb4\xec\x95\x88\xed\x86\xa0\xed\x81\xb0"},
    // 경로
    {2006, "Path", "\xea\xb2\xbd\xeb\xa1\x9c"},
    // 보안토큰 구동 프로그램을 선택하십시오.
    {2007, "Please select a secure token module.",
     "\xeb\xb3\xb4\xec\x95\x88\xed\x86\xa0\xed\x81\xb0 \xea\xb5\xac\xeb\x8f\x99 "
     "\xed\x94\x84\xeb\xa1\x9c\xea\xb7\xb8\xeb\x9e\xa8\xec\x9d\x84 "
     "\xec\x84\xa0\xed\x83\x9d\xed\x95\x98\xec\x8b\xad\xec\x8b\x9c\xec\x98\xa4."},
    // 경고
    {2008, "Warning", "\xea\xb2\xbd\xea\xb3\xa0"},
    // 알림
    {2010, "Information", "\xec\x95\x8c\xeb\xa6\xbc"},
    // 파일을 여는 프로그램이 없습니다.
    {2011, "No program to open the file was found.",
     "\xed\x8c\x8c\xec\x9d\xbc\xec\x9d\x84 \xec\x97\xac\xeb\x8a\x94 "
     "\xed\x94\x84\xeb\xa1\x9c\xea\xb7\xb8\xeb\x9e\xa8\xec\x9d\xb4 "
     "\xec\x97\x86\xec\x8a\xb5\xeb\x8b\x88\xeb\x8b\xa4."},
    // 암호가 너무 깁니다.
    {2013, "The password is too long.",
     "\xec\x95\x94\xed\x98\xb8\xea\xb0\x80 \xeb\x84\x88\xeb\xac\xb4 "
     "\xea\xb9\x81\xeb\x8b\x88\xeb\x8b\xa4."},
};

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
    if (dot == std::string::npos) return "UTF-8";
    std::string codeset = name.substr(dot + 1);
    if (const auto at = codeset.find('@'); at != std::string::npos) codeset.resize(at);
    return codeset;
}

std::map<std::string, std::string> &ConvertedTexts() {
    static std::map<std::string, std::string> texts;
    return texts;
}

}  // namespace

bool PLT_LocaleIsKorean() {
    const char *name = LocaleName("LC_MESSAGES");
    return std::strncmp(name, "ko", 2) == 0 && (name[2] == '\0' || name[2] == '_' || name[2] == '.');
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

const char *PLT_ToLocale(const char *utf8) {
    auto &texts = ConvertedTexts();
    if (auto it = texts.find(utf8); it != texts.end()) return it->second.c_str();
    std::string out = utf8;
    const std::string codeset = LocaleCodeset();
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        std::string buf(std::strlen(utf8) * 4 + 4, '\0');
        char *in = const_cast<char *>(utf8);
        size_t inLeft = std::strlen(utf8);
        char *o = buf.data();
        size_t outLeft = buf.size();
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1))
            out.assign(buf.data(), buf.size() - outLeft);
        iconv_close(cd);
    }
    return texts.emplace(utf8, std::move(out)).first->second.c_str();
}

const char *MEDIA_MSG(int number) {
    for (const auto &m : kMessages) {
        if (m.number == number) return PLT_LocaleIsKorean() ? PLT_ToLocale(m.korean) : m.english;
    }
    return "";
}

const char *DLG_MSG(int number) {
    // The filter keeps its embedded terminators, so it is returned as it is.
    if (number == 2012) return PLT_LocaleIsKorean() ? kInstallerFilterKo : kInstallerFilterEn;
    return MEDIA_MSG(number);
}
