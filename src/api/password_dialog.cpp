// The password dialog: what the user types lands in the question's text, the
// PIN in g_pinBuffer.
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/messages.h"

// Shared by the PIN and the tool's other secrets: only the question differs. Cancelling leaves
// question.text as it was, so wiping it falls to whoever opened the dialog.
intptr_t HSM_AnswerPasswordDialog(const HSM_PASSWORD_QUESTION &question, HDLG dlg, unsigned message, uintptr_t wParam) {
    switch (message) {
        case DLG_WM_INITDIALOG:
            Dlg_LimitText(dlg, DLG_PASSWORD_EDIT, question.limit);
            Dlg_SetItemText(dlg, DLG_PASSWORD_PROMPT, question.prompt);
            Dlg_SetTitle(dlg, question.title);
            return 0;
        case DLG_WM_COMMAND:
            // The low 16 bits of wParam hold the control's identifier; the rest is masked off.
            if ((wParam & 0xFFFF) == DLG_IDOK) {
                // The text has to be fetched before the dialog is ended.
                Dlg_GetItemText(dlg, DLG_PASSWORD_EDIT, question.text, static_cast<int>(question.size));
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

intptr_t HSM_PasswordDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t) {
    // Rebuilt for every message, which is harmless as it holds no typed text itself: that stays in
    // g_pinBuffer until PXCK_HSM_Login wipes it.
    const HSM_PASSWORD_QUESTION pin{MEDIA_MSG(2003), MEDIA_MSG(2002), g_pinBuffer, sizeof g_pinBuffer, 128};
    return HSM_AnswerPasswordDialog(pin, dlg, message, wParam);
}
