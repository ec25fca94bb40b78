#include "api/secret_prompt.h"

#include <cstdint>

#include "dialog/dialog.h"
#include "platform/wipe.h"

namespace {

struct SecretPrompt {
    const char *title, *prompt;
    char *text;
    size_t size;
};

// The dialog's question while it runs; one at a time, under the library's lock.
const SecretPrompt *g_asked = nullptr;

intptr_t SecretDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t) {
    const SecretPrompt *asked = g_asked;
    switch (message) {
        case DLG_WM_INITDIALOG:
            Dlg_LimitText(dlg, DLG_PASSWORD_EDIT, static_cast<int>(asked->size - 1));
            Dlg_SetItemText(dlg, DLG_PASSWORD_PROMPT, asked->prompt);
            Dlg_SetTitle(dlg, asked->title);
            return 0;
        case DLG_WM_COMMAND:
            if ((wParam & 0xFFFF) == DLG_IDOK) {
                Dlg_GetItemText(dlg, DLG_PASSWORD_EDIT, asked->text, static_cast<int>(asked->size));
                Dlg_EndDialog(dlg, DLG_IDOK);
                return 1;
            }
            if ((wParam & 0xFFFF) == DLG_IDCANCEL) {
                Dlg_EndDialog(dlg, DLG_IDCANCEL);
                return 1;
            }
            return 0;
        case DLG_WM_ENTERIDLE: Dlg_ActivateLastPopup(dlg); return 0;
        default: return 0;
    }
}

}  // namespace

int HSM_AskSecret(const char *title, const char *prompt, char *text, size_t size) {
    if (title == nullptr || prompt == nullptr || text == nullptr || size < 2 || size > 4096) return -1;
    text[0] = '\0';
    const SecretPrompt asked{title, prompt, text, size};
    g_asked = &asked;
    const intptr_t ended = Dlg_DialogBox(DLG_PASSWORD, SecretDlgProc, 0);
    g_asked = nullptr;
    if (ended == DLG_IDOK) return 0;
    PLT_Wipe(text, size);
    return ended == DLG_IDCANCEL ? 1 : -1;
}
