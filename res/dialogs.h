// Dialog templates: the controls of each dialog, in English and Korean.
#pragma once

enum DLG_CONTROL_KIND { DLG_CTL_STATIC, DLG_CTL_EDIT, DLG_CTL_PASSWORD, DLG_CTL_BUTTON, DLG_CTL_LISTVIEW, DLG_CTL_GROUP };

struct DLG_CONTROL {
    int id;  // -1 for controls the code never addresses
    DLG_CONTROL_KIND kind;
    const char *text;  // UTF-8
    int x, y, width, height;  // dialog units
};

struct DLG_TEMPLATE {
    int id;
    const char *title;  // UTF-8
    int width, height;
    const DLG_CONTROL *controls;
    int controlCount;
};

enum {
    DLG_PASSWORD = 102,
    DLG_PASSWORD_PROMPT = 313,
    DLG_PASSWORD_EDIT = 314,
    DLG_SELECT_DRIVER = 103,
    DLG_SELECT_LIST = 1000,
    DLG_SELECT_INSTALL = 1002,
};

// The template in the user's language (Korean when the locale is Korean).
const DLG_TEMPLATE *RES_FindDialog(int id);
