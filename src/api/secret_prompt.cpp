/*
 * Asks for a secret through the password dialog: HSM_AskSecret parks its question in a file-level
 * pointer, SecretDlgProc passes it on with each message, and the pointer is cleared once the
 * dialog ends.
 */
#include "api/secret_prompt.h"

#include <cstdint>

#include "api/session.h"
#include "dialog/dialog.h"
#include "platform/wipe.h"

namespace {

// The dialog's question while it runs; one at a time, under the library's lock.
const HSM_PASSWORD_QUESTION *g_asked = nullptr;

intptr_t SecretDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t) {
    return HSM_AnswerPasswordDialog(*g_asked, dlg, message, wParam);
}

}  // namespace

int HSM_AskSecret(const char *title, const char *prompt, char *text, size_t size) {
    if (title == nullptr || prompt == nullptr || text == nullptr || size < 2 || size > 4096) return -1;
    text[0] = '\0';
    // One byte is kept for the NUL: a size of 16 limits the typing to 15.
    const HSM_PASSWORD_QUESTION asked{title, prompt, text, size, static_cast<int>(size - 1)};
    g_asked = &asked;
    const intptr_t ended = Dlg_DialogBox(DLG_PASSWORD, SecretDlgProc, 0);
    g_asked = nullptr;
    if (ended == DLG_IDOK) return 0;
    PLT_Wipe(text, size);
    return ended == DLG_IDCANCEL ? 1 : -1;
}
