// Dialog templates: the controls of each dialog, in English and Korean.
// Data only; the dialog layer in platform/ picks the language.
#pragma once

#include <iterator>

#include "res/dialog_ids.h"

enum DLG_CONTROL_KIND { DLG_CTL_STATIC, DLG_CTL_EDIT, DLG_CTL_PASSWORD, DLG_CTL_BUTTON, DLG_CTL_LISTVIEW, DLG_CTL_GROUP };

// The tables fill this by position, so a field inserted in the middle would shift the values after
// it in each row. Since -1 repeats within a dialog, it cannot serve to look a control up.
struct DLG_CONTROL {
    int id;  // -1 for controls the code never addresses
    DLG_CONTROL_KIND kind;
    const char *text;  // UTF-8
    int x, y, width, height;  // dialog units
};

// A template borrows its control array and owns nothing; controlCount must equal the array's
// length, which the tables ensure by taking it from std::size.
struct DLG_TEMPLATE {
    int id;
    const char *title;  // UTF-8
    int width, height;
    const DLG_CONTROL *controls;
    int controlCount;
};

// The same values as IDOK and IDCANCEL in the Windows API.
enum { RES_IDOK = 1, RES_IDCANCEL = 2 };

inline constexpr DLG_CONTROL kDlgPasswordEn[] = {
    {DLG_PASSWORD_PROMPT, DLG_CTL_STATIC, "Input the password of digital signature", 6, 7, 145, 13},
    {DLG_PASSWORD_EDIT, DLG_CTL_PASSWORD, "", 7, 24, 133, 13},
    {RES_IDOK, DLG_CTL_BUTTON, "OK", 21, 43, 50, 14},
    {RES_IDCANCEL, DLG_CTL_BUTTON, "Cancel", 79, 43, 50, 14},
};
// The Korean prompt is 17 units high against 13 in English, so the edit field moves from 24 to 28,
// the buttons from 43 to 46, and the template's height from 63 to 66.
inline constexpr DLG_CONTROL kDlgPasswordKo[] = {
    {DLG_PASSWORD_PROMPT, DLG_CTL_STATIC, "인증서 암호를 입력하십시오.", 4, 7, 143, 17},
    {DLG_PASSWORD_EDIT, DLG_CTL_PASSWORD, "", 7, 28, 133, 13},
    {RES_IDOK, DLG_CTL_BUTTON, "확 인", 21, 46, 50, 14},
    {RES_IDCANCEL, DLG_CTL_BUTTON, "취 소", 79, 46, 50, 14},
};

// Controls have to stay inside the template's size: the group ends at 7 + 217 = 224 of 231 units
// across, and the buttons at 157 + 15 = 172 of 179 down.
inline constexpr DLG_CONTROL kDlgSelectEn[] = {
    {-1, DLG_CTL_GROUP, "Secure token S/W install information", 7, 8, 217, 146},
    {DLG_SELECT_LIST, DLG_CTL_LISTVIEW, "", 11, 20, 208, 89},
    {-1, DLG_CTL_STATIC, "Please select secure token module ", 12, 116, 184, 9},
    {-1, DLG_CTL_STATIC, "If you want to use another but not install push", 12, 129, 155, 9},
    {DLG_SELECT_INSTALL, DLG_CTL_BUTTON, "Install S/W", 167, 127, 54, 12},
    {-1, DLG_CTL_STATIC, ".", 12, 141, 54, 9},
    {RES_IDOK, DLG_CTL_BUTTON, "OK", 56, 157, 50, 15},
    {RES_IDCANCEL, DLG_CTL_BUTTON, "CANCEL", 125, 157, 50, 15},
};
// The Korean hint reads through the install button's caption to the text below it, so a change to
// that caption also changes the sentence.
inline constexpr DLG_CONTROL kDlgSelectKo[] = {
    {-1, DLG_CTL_GROUP, "보안토큰 구동 프로그램 설치 정보", 7, 7, 217, 134},
    {DLG_SELECT_LIST, DLG_CTL_LISTVIEW, "", 11, 18, 208, 82},
    {-1, DLG_CTL_STATIC, "보안토큰을 선택 하시고 확인 버튼을 눌러 주시기 바랍니다.", 12, 106, 184, 8},
    {-1, DLG_CTL_STATIC, "만약 사용하실 보안토큰이 선택항목에 없다면", 12, 118, 140, 8},
    {DLG_SELECT_INSTALL, DLG_CTL_BUTTON, "구동프로그램 설치", 154, 115, 65, 14},
    {-1, DLG_CTL_STATIC, "를 눌러 주십시오", 12, 129, 54, 8},
    {RES_IDOK, DLG_CTL_BUTTON, "확 인", 56, 143, 50, 14},
    {RES_IDCANCEL, DLG_CTL_BUTTON, "취 소", 125, 143, 50, 14},
};

// Each dialog in English, then in Korean.
inline constexpr DLG_TEMPLATE kDlgTemplates[][2] = {
    {{DLG_PASSWORD, "Input Password", 152, 63, kDlgPasswordEn, int(std::size(kDlgPasswordEn))},
     {DLG_PASSWORD, "인증서 암호 입력", 151, 66, kDlgPasswordKo, int(std::size(kDlgPasswordKo))}},
    {{DLG_SELECT_DRIVER, "Secure token S/W install information", 231, 179, kDlgSelectEn, int(std::size(kDlgSelectEn))},
     {DLG_SELECT_DRIVER, "보안토큰 구동 프로그램 설치 정보", 231, 163, kDlgSelectKo, int(std::size(kDlgSelectKo))}},
};
