// The password dialog: the PIN typed by the user lands in g_pinBuffer.
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/messages.h"

intptr_t HSM_PasswordDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case DLG_WM_INITDIALOG:
            Dlg_LimitText(dlg, DLG_PASSWORD_EDIT, 128);
            Dlg_SetItemText(dlg, DLG_PASSWORD_PROMPT, MEDIA_MSG(2002));
            Dlg_SetTitle(dlg, MEDIA_MSG(2003));
            return 0;
        case DLG_WM_COMMAND:
            // The low 16 bits of wParam carry the control's identifier.
            if ((wParam & 0xFFFF) == DLG_IDOK) {
                // Copied before the dialog ends: PXCK_HSM_Login reads g_pinBuffer once it sees
                // DLG_IDOK, then wipes it.
                Dlg_GetItemText(dlg, DLG_PASSWORD_EDIT, g_pinBuffer, sizeof g_pinBuffer);
                Dlg_EndDialog(dlg, DLG_IDOK);
                return 1;
            }
            if ((wParam & 0xFFFF) == DLG_IDCANCEL) {
                // The buffer is not filled here; the login takes any result but DLG_IDOK as a
                // cancel and returns -1.
                Dlg_EndDialog(dlg, DLG_IDCANCEL);
                return 1;
            }
            return 0;
        case DLG_WM_ENTERIDLE: Dlg_ActivateLastPopup(dlg); return 0;
        default: return 0;
    }
}
