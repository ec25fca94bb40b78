/*
 * Holds the layouts of two dialogs and hands out the one for an id in the user's language. The
 * control arrays feed the rows of kTemplates; RES_FindDialog searches those rows and picks a
 * column by PLT_LocaleIsKorean. The tables are constant and live as long as the program, so a
 * caller can keep the returned pointer and must not free it.
 */
#include "dialogs.h"

#include <iterator>

#include "platform/messages.h"

namespace {

constexpr int IDOK_ = 1, IDCANCEL_ = 2;

constexpr DLG_CONTROL kPasswordEn[] = {
    {DLG_PASSWORD_PROMPT, DLG_CTL_STATIC, "Input the password of digital signature", 6, 7, 145, 13},
    {DLG_PASSWORD_EDIT, DLG_CTL_PASSWORD, "", 7, 24, 133, 13},
    {IDOK_, DLG_CTL_BUTTON, "OK", 21, 43, 50, 14},
    {IDCANCEL_, DLG_CTL_BUTTON, "Cancel", 79, 43, 50, 14},
};
constexpr DLG_CONTROL kPasswordKo[] = {
    {DLG_PASSWORD_PROMPT, DLG_CTL_STATIC, "인증서 암호를 입력하십시오.", 4, 7, 143, 17},
    {DLG_PASSWORD_EDIT, DLG_CTL_PASSWORD, "", 7, 28, 133, 13},
    {IDOK_, DLG_CTL_BUTTON, "확 인", 21, 46, 50, 14},
    {IDCANCEL_, DLG_CTL_BUTTON, "취 소", 79, 46, 50, 14},
};

// The install hint is one sentence spread over three controls: its text starts at x 12 and is 155
// wide, so it ends at 167 where the button begins, and the "." below closes it.
constexpr DLG_CONTROL kSelectEn[] = {
    {-1, DLG_CTL_GROUP, "Secure token S/W install information", 7, 8, 217, 146},
    {DLG_SELECT_LIST, DLG_CTL_LISTVIEW, "", 11, 20, 208, 89},
    {-1, DLG_CTL_STATIC, "Please select secure token module ", 12, 116, 184, 9},
    {-1, DLG_CTL_STATIC, "If you want to use another but not install push", 12, 129, 155, 9},
    {DLG_SELECT_INSTALL, DLG_CTL_BUTTON, "Install S/W", 167, 127, 54, 12},
    {-1, DLG_CTL_STATIC, ".", 12, 141, 54, 9},
    {IDOK_, DLG_CTL_BUTTON, "OK", 56, 157, 50, 15},
    {IDCANCEL_, DLG_CTL_BUTTON, "CANCEL", 125, 157, 50, 15},
};
constexpr DLG_CONTROL kSelectKo[] = {
    {-1, DLG_CTL_GROUP, "보안토큰 구동 프로그램 설치 정보", 7, 7, 217, 134},
    {DLG_SELECT_LIST, DLG_CTL_LISTVIEW, "", 11, 18, 208, 82},
    {-1, DLG_CTL_STATIC, "보안토큰을 선택 하시고 확인 버튼을 눌러 주시기 바랍니다.", 12, 106, 184, 8},
    {-1, DLG_CTL_STATIC, "만약 사용하실 보안토큰이 선택항목에 없다면", 12, 118, 140, 8},
    {DLG_SELECT_INSTALL, DLG_CTL_BUTTON, "구동프로그램 설치", 154, 115, 65, 14},
    {-1, DLG_CTL_STATIC, "를 눌러 주십시오", 12, 129, 54, 8},
    {IDOK_, DLG_CTL_BUTTON, "확 인", 56, 143, 50, 14},
    {IDCANCEL_, DLG_CTL_BUTTON, "취 소", 125, 143, 50, 14},
};

// Column 0 is English and column 1 Korean; RES_FindDialog indexes by that order.
constexpr DLG_TEMPLATE kTemplates[][2] = {
    {{DLG_PASSWORD, "Input Password", 152, 63, kPasswordEn, int(std::size(kPasswordEn))},
     {DLG_PASSWORD, "인증서 암호 입력", 151, 66, kPasswordKo, int(std::size(kPasswordKo))}},
    {{DLG_SELECT_DRIVER, "Secure token S/W install information", 231, 179, kSelectEn, int(std::size(kSelectEn))},
     {DLG_SELECT_DRIVER, "보안토큰 구동 프로그램 설치 정보", 231, 163, kSelectKo, int(std::size(kSelectKo))}},
};

}  // namespace

const DLG_TEMPLATE *RES_FindDialog(int id) {
    for (const auto &variants : kTemplates) {
        // Only the English entry's id is compared, so both entries of a row must carry the same
        // id.
        if (variants[0].id == id) return &variants[PLT_LocaleIsKorean() ? 1 : 0];
    }
    // An id without a row gives null.
    return nullptr;
}
