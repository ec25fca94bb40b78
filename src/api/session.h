// Loading the token driver, the session and the login.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "dialog/dialog.h"
#include "platform/module_loader.h"

int PXCK_HSM_LoadDLL(const char *path, PLT_MODULE *module);
int PXCK_HSM_Open(CK_SESSION_HANDLE *session);
// Takes the function list (once per load) and initialises the module unless the
// library has already, as Open does first.
int PXCK_HSM_Initialize();
void PXCK_HSM_Finalize();
int PXCK_HSM_GetTokenSpace(CK_ULONG *totalPrivate, CK_ULONG *freePrivate, CK_ULONG *totalPublic, CK_ULONG *freePublic);
int PXCK_HSM_Close(CK_SESSION_HANDLE session);
int PXCK_HSM_Login(CK_SESSION_HANDLE session, const char *pin, CK_ULONG pinLength);
int PXCK_HSM_Logout(CK_SESSION_HANDLE session);
// The work of the driver and session exports, which the driver probe shares:
// LoadHSM (0, or -1 after the load's trace lines; 0 when a driver is loaded),
// Open (0 with a session, else -1 with the module finalised; forgets the
// generated pair first) and Close (the CK_RV of closing or finalising; 0
// without a session).
int HSM_LoadDriver(const char *path);
int HSM_OpenSession();
int HSM_CloseSession();
// After a failed export: finalises the module and forgets the session.
void HSM_DropSession();
// After a login cut short by an exception: wipes the PIN the dialog took and drops the session.
void HSM_ForgetLogin();
// At the end of every export: acts on what its token calls noted (token/state.h).
void HSM_FinishExport() noexcept;
// Ends whatever session and initialisation the loaded driver has, then unloads it.
void HSM_UnloadDriver();

// A question of the password dialog: its title and prompt, where the typed
// text lands (size bytes) and how many characters the field takes.
struct HSM_PASSWORD_QUESTION {
    const char *title, *prompt;
    char *text;
    size_t size;
    int limit;
};
// The password dialog's procedure for question.
intptr_t HSM_AnswerPasswordDialog(const HSM_PASSWORD_QUESTION &question, HDLG dlg, unsigned message, uintptr_t wParam);
// The PIN's: what is typed lands in g_pinBuffer.
intptr_t HSM_PasswordDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam);
