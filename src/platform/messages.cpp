/*
 * Looks up user texts by number, in English or, when PLT_LocaleIsKorean says so, in Korean
 * converted to the locale's encoding. MEDIA_MSG searches the table; DLG_MSG answers 2012 with the
 * installer filter and leaves other numbers to MEDIA_MSG. Converted texts are kept in one shared
 * map that is never emptied, which is what keeps the returned pointers valid.
 */
#include "platform/messages.h"

#include <map>
#include <string>
#include <string_view>

namespace {

// The English text is returned without conversion, so characters outside ASCII belong in the
// Korean one, which goes through PLT_ToLocale.
struct MessageText {
    int number;
    const char *english;
    const char *korean;  // UTF-8
};

// File-type filter of the installer dialog: pairs of description and pattern,
// each NUL-terminated, ending in an empty string. Korean texts in UTF-8.
#ifdef _WIN32
constexpr char kInstallerFilterEn[] = "Installer packages (*.msi;*.exe)\0*.msi;*.exe\0All files (*.*)\0*.*\0";
// The last written NUL ends the final pattern; the terminator the compiler adds to the literal is
// the empty string that closes the list.
constexpr char kInstallerFilterKo[] =
    "\xec\x84\xa4\xec\xb9\x98 \xed\x8c\xa8\xed\x82\xa4\xec\xa7\x80 (*.msi;*.exe)\0"  // 설치 패키지
    "*.msi;*.exe\0\xeb\xaa\xa8\xeb\x93\xa0 \xed\x8c\x8c\xec\x9d\xbc (*.*)\0*.*\0";   // 모든 파일
#else
constexpr char kInstallerFilterEn[] =
    "Installer packages (*.deb;*.rpm;*.run;*.sh)\0*.deb;*.rpm;*.run;*.sh\0All files (*)\0*\0";
constexpr char kInstallerFilterKo[] =
    "\xec\x84\xa4\xec\xb9\x98 \xed\x8c\xa8\xed\x82\xa4\xec\xa7\x80 (*.deb;*.rpm;*.run;*.sh)\0"  // 설치 패키지
    "*.deb;*.rpm;*.run;*.sh\0\xeb\xaa\xa8\xeb\x93\xa0 \xed\x8c\x8c\xec\x9d\xbc (*)\0*\0";       // 모든 파일
#endif

// Searched from the top, so a repeated number would hide the later entry.
constexpr MessageText kMessages[] = {
    // 인증서 암호를 입력하십시오.
    {2002, "Input the password of digital signature",
     "\xec\x9d\xb8\xec\xa6\x9d\xec\x84\x9c \xec\x95\x94\xed\x98\xb8\xeb\xa5\xbc "
     "\xec\x9e\x85\xeb\xa0\xa5\xed\x95\x98\xec\x8b\xad\xec\x8b\x9c\xec\x98\xa4."},
    // 인증서 암호 입력
    {2003, "Input Password", "\xec\x9d\xb8\xec\xa6\x9d\xec\x84\x9c \xec\x95\x94\xed\x98\xb8 \xec\x9e\x85\xeb\xa0\xa5"},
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
    // 보안토큰에서 인증하십시오 (PIN 입력기 또는 지문 인식기).
    {2013, "Authenticate on the token (PIN pad or fingerprint reader).",
     "\xeb\xb3\xb4\xec\x95\x88\xed\x86\xa0\xed\x81\xb0\xec\x97\x90\xec\x84\x9c "
     "\xec\x9d\xb8\xec\xa6\x9d\xed\x95\x98\xec\x8b\xad\xec\x8b\x9c\xec\x98\xa4 (PIN "
     "\xec\x9e\x85\xeb\xa0\xa5\xea\xb8\xb0 \xeb\x98\x90\xeb\x8a\x94 "
     "\xec\xa7\x80\xeb\xac\xb8 \xec\x9d\xb8\xec\x8b\x9d\xea\xb8\xb0)."},
    // 암호가 너무 깁니다.
    {2014, "The password is too long.",
     "\xec\x95\x94\xed\x98\xb8\xea\xb0\x80 \xeb\x84\x88\xeb\xac\xb4 "
     "\xea\xb9\x81\xeb\x8b\x88\xeb\x8b\xa4."},
};

// Map nodes do not move when others are inserted, so c_str() of an entry stays good as long as
// that entry is neither changed nor erased.
std::map<std::string, std::string> &ConvertedTexts() {
    static std::map<std::string, std::string> texts;
    return texts;
}

}  // namespace

// The source text is the key, so a repeated call gives the same pointer. It must not be null,
// since it is made into a std::string.
const char *PLT_ToLocale(const char *utf8) {
    auto &texts = ConvertedTexts();
    if (auto it = texts.find(utf8); it != texts.end()) return it->second.c_str();
    std::string out;
    // Text that does not convert is stored as it is, so the conversion is not tried again for it.
    if (!PLT_FromUtf8(utf8, out)) out = utf8;
    return texts.emplace(utf8, std::move(out)).first->second.c_str();
}

const char *MEDIA_MSG(int number) {
    for (const auto &m : kMessages) {
        if (m.number == number) return PLT_LocaleIsKorean() ? PLT_ToLocale(m.korean) : m.english;
    }
    // An unknown number gives an empty string, not null.
    return "";
}

const char *DLG_MSG(int number) {
    if (number == 2012) {
        if (!PLT_LocaleIsKorean()) return kInstallerFilterEn;
        // Piece by piece: a plain conversion would stop at the first terminator.
        const std::string_view filter(kInstallerFilterKo, sizeof kInstallerFilterKo - 1);
        auto &texts = ConvertedTexts();
        // The key holds the whole filter with its inner NULs, so it differs from the first piece,
        // which PLT_ToLocale stores under its own key.
        const std::string key(filter);
        if (auto it = texts.find(key); it != texts.end()) return it->second.c_str();
        std::string out;
        for (size_t start = 0; start < filter.size();) {
            // Takes the text up to the next NUL: for "ab\0cd\0" the pieces start at 0 and 3, and
            // the loop ends at 6.
            const std::string piece(filter.substr(start, filter.find('\0', start) - start));
            out += PLT_ToLocale(piece.c_str());
            out += '\0';
            start += piece.size() + 1;
        }
        // The string's own terminator follows the NUL of the last piece and closes the list.
        return texts.emplace(key, std::move(out)).first->second.c_str();
    }
    return MEDIA_MSG(number);
}
