// A small modal dialog layer: a dialog procedure receives the events of a
// dialog template, and a backend (the terminal, the Windows dialog manager, or
// a script in tests) plays the user's part.
#pragma once

#include <cstdint>
#include <string>

#include "res/dialog_ids.h"

struct DLG_TEMPLATE;
struct DLG_WINDOW;
using HDLG = DLG_WINDOW *;
using DLG_PROC = intptr_t (*)(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam);

enum : unsigned {
    DLG_WM_NOTIFY = 0x004E,
    DLG_WM_INITDIALOG = 0x0110,
    DLG_WM_COMMAND = 0x0111,
    DLG_WM_ENTERIDLE = 0x0121,
};
enum { DLG_IDOK = 1, DLG_IDCANCEL = 2 };
enum { DLG_NM_CLICK = -2, DLG_NM_DBLCLK = -3, DLG_LVN_ITEMCHANGED = -101 };
enum : unsigned { DLG_MB_ICONWARNING = 0x30, DLG_MB_ICONINFORMATION = 0x40, DLG_MB_SYSTEMMODAL = 0x1000 };

// The lParam of DLG_WM_NOTIFY points at one of these.
struct DLG_NMHDR {
    int idFrom;
    int code;
};

// The user's side of a dialog.
struct DLG_BACKEND {
    // Shows the dialog and feeds the procedure until it ends; -1 when it cannot be shown.
    intptr_t (*run)(HDLG dlg);
    int (*messageBox)(HDLG owner, const char *text, const char *caption, unsigned flags);
    // Asks for a file; 1 with the path in file, 0 when the user chose none.
    int (*getOpenFileName)(const char *filter, const char *defaultExtension, char *file, unsigned size);
    // Opens a file with the desktop's opener; 0, or -1 when there is no opener.
    int (*shellOpen)(const char *path);
    // A notice that asks for no answer and stays while the user acts elsewhere
    // (on the token's PIN pad, say): beginNotice shows it and returns at once,
    // endNotice takes it away. The caller blocks in between, so a window must
    // live on a thread of its own (Win32: a modeless box with its own message
    // loop, closed by endNotice), and pinentry's MESSAGE, which waits for OK,
    // must run in a child that endNotice ends. A backend that leaves both null
    // gets the system's notice: the terminal's, on Windows a notice window.
    void (*beginNotice)(const char *text, const char *caption);
    void (*endNotice)();
};

// The backend dialogs use in place of the system's own when set: on Linux the
// system's is the terminal or the desktop's dialog programs, on Windows its
// dialogs. The library never sets it: only the tests' seams
// (tests/support/seams.cpp) do, so no setter ships.
extern const DLG_BACKEND *g_dialogBackendOverride;
#ifdef _WIN32
const DLG_BACKEND *Dlg_WindowsBackend();
#else
const DLG_BACKEND *Dlg_TerminalBackend();
// The system's own on Linux: each dialog goes to whoever can show it, in this
// order: the terminal the user types at (standard input); the desktop's
// dialog program when there is a display (pinentry for a password, zenity for
// a list); the process's controlling terminal; else the dialog cannot be shown.
const DLG_BACKEND *Dlg_DesktopBackend();
#endif

// A real window behind a dialog. A backend that shows one attaches it while the
// dialog runs; what the procedure does to its dialog then goes to the window.
struct DLG_WINDOW_OPS {
    void (*endDialog)(HDLG dlg, intptr_t result);
    void (*setTitle)(HDLG dlg, const char *text);
    void (*setItemText)(HDLG dlg, int id, const char *text);
    unsigned (*getItemText)(HDLG dlg, int id, char *buf, int size);
    void (*limitText)(HDLG dlg, int id, int limit);
    void (*activateLastPopup)(HDLG dlg);
    void (*bringToTop)(HDLG dlg);
    void (*listSetColumn)(HDLG dlg, int id, int column, const char *header, int width);
    int (*listAppendRow)(HDLG dlg, int id, const char *text);
    void (*listSetCell)(HDLG dlg, int id, int row, int column, const char *text);
    int (*listGetSelectionMark)(HDLG dlg, int id);
    void (*listSetSelectionMark)(HDLG dlg, int id, int row);
};
// Null ops detach the window.
void Dlg_AttachWindow(HDLG dlg, const DLG_WINDOW_OPS *ops, void *window);
void *Dlg_Window(HDLG dlg);

// Runs a modal dialog of template id with proc; the value given to
// Dlg_EndDialog, or -1 when the dialog cannot be shown.
intptr_t Dlg_DialogBox(int templateId, DLG_PROC proc, intptr_t param);

// What a dialog procedure does with its dialog.
void Dlg_EndDialog(HDLG dlg, intptr_t result);
void Dlg_SetTitle(HDLG dlg, const char *text);
void Dlg_SetItemText(HDLG dlg, int id, const char *text);
// Copies at most size - 1 characters and a terminator; returns the count copied.
unsigned Dlg_GetItemText(HDLG dlg, int id, char *buf, int size);
void Dlg_LimitText(HDLG dlg, int id, int limit);
void Dlg_ActivateLastPopup(HDLG dlg);
int Dlg_MessageBox(HDLG owner, const char *text, const char *caption, unsigned flags);
int Dlg_GetOpenFileName(const char *filter, const char *defaultExtension, char *file, unsigned size);
int Dlg_ShellOpen(const char *path);
// Shows the notice of the backend (one at a time) until Dlg_EndNotice.
void Dlg_BeginNotice(const char *text, const char *caption);
void Dlg_EndNotice();
void Dlg_BringToTop(HDLG dlg);
void Dlg_ListSetColumn(HDLG dlg, int id, int column, const char *header, int width);
int Dlg_ListAppendRow(HDLG dlg, int id, const char *text);
void Dlg_ListSetCell(HDLG dlg, int id, int row, int column, const char *text);
int Dlg_ListGetSelectionMark(HDLG dlg, int id);
void Dlg_ListSetSelectionMark(HDLG dlg, int id, int row);

// What a backend reads and does.
intptr_t Dlg_Send(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam);
void Dlg_Command(HDLG dlg, int id);
void Dlg_Notify(HDLG dlg, int id, int code);
bool Dlg_Ended(HDLG dlg);
const DLG_TEMPLATE *Dlg_Template(HDLG dlg);
const std::string &Dlg_Title(HDLG dlg);
std::string Dlg_ItemText(HDLG dlg, int id);
int Dlg_TextLimit(HDLG dlg, int id);  // 0 when none was set
int Dlg_ListRowCount(HDLG dlg, int id);
std::string Dlg_ListCell(HDLG dlg, int id, int row, int column);
std::string Dlg_ListHeader(HDLG dlg, int id, int column);
// Sets a control's text as typed by the user: cut at the control's limit.
void Dlg_TypeText(HDLG dlg, int id, const std::string &text);
