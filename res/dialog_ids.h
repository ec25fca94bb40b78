// Identifiers of the dialogs and of the controls the code addresses.
#pragma once

enum {
    DLG_PASSWORD = 102,
    DLG_PASSWORD_PROMPT = 313,
    DLG_PASSWORD_EDIT = 314,
    DLG_SELECT_DRIVER = 103,
    DLG_SELECT_LIST = 1000,
    DLG_SELECT_INSTALL = 1002,
};
