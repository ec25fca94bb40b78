// The Windows backend: the dialogs of the library's resources, shown by the
// dialog manager, with the procedure's calls made on the real window.
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <thread>

#include "dialog/dialog.h"
#include "platform/instance_win.h"
#include "res/dialogs.h"

namespace {

// Bitmap 249: twelve 16 by 16 images; every driver row shows image 4, a USB plug.
constexpr int kImageBitmap = 249;
constexpr int kImageSize = 16;
constexpr int kDriverImage = 4;
constexpr COLORREF kImageMask = RGB(255, 255, 255);
constexpr COLORREF kListTextColour = RGB(0, 0, 160);

HIMAGELIST g_hImageList = nullptr;  // the list view's images while a dialog shows them

HWND Window(HDLG dlg) { return static_cast<HWND>(Dlg_Window(dlg)); }
HWND Item(HDLG dlg, int id) { return GetDlgItem(Window(dlg), id); }

void WinEndDialog(HDLG dlg, intptr_t result) { EndDialog(Window(dlg), result); }
void WinSetTitle(HDLG dlg, const char *text) { SetWindowTextA(Window(dlg), text); }
void WinSetItemText(HDLG dlg, int id, const char *text) { SetDlgItemTextA(Window(dlg), id, text); }

unsigned WinGetItemText(HDLG dlg, int id, char *buf, int size) { return GetDlgItemTextA(Window(dlg), id, buf, size); }

void WinLimitText(HDLG dlg, int id, int limit) { SendMessageA(Item(dlg, id), EM_LIMITTEXT, limit, 0); }
void WinActivateLastPopup(HDLG dlg) { SetActiveWindow(GetLastActivePopup(Window(dlg))); }
void WinBringToTop(HDLG dlg) { BringWindowToTop(Window(dlg)); }

void WinListSetColumn(HDLG dlg, int id, int column, const char *header, int width) {
    LVCOLUMNA col = {};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = width;
    col.pszText = const_cast<char *>(header);
    col.iSubItem = column;
    SendMessageA(Item(dlg, id), LVM_INSERTCOLUMNA, column, reinterpret_cast<LPARAM>(&col));
}

int WinListAppendRow(HDLG dlg, int id, const char *text) {
    HWND list = Item(dlg, id);
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(g_hImageList));
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char *>(text);
    item.iImage = kDriverImage;
    return static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

void WinListSetCell(HDLG dlg, int id, int row, int column, const char *text) {
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = const_cast<char *>(text);
    item.iImage = -1;
    SendMessageA(Item(dlg, id), LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

int WinListGetSelectionMark(HDLG dlg, int id) {
    return static_cast<int>(SendMessageA(Item(dlg, id), LVM_GETSELECTIONMARK, 0, 0));
}

void WinListSetSelectionMark(HDLG dlg, int id, int row) { SendMessageA(Item(dlg, id), LVM_SETSELECTIONMARK, 0, row); }

constexpr DLG_WINDOW_OPS kWindowOps = {
    WinEndDialog,     WinSetTitle,          WinSetItemText,          WinGetItemText,
    WinLimitText,     WinActivateLastPopup, WinBringToTop,           WinListSetColumn,
    WinListAppendRow, WinListSetCell,       WinListGetSelectionMark, WinListSetSelectionMark,
};

// The list views of the template get the token images, blue text and whole-row selection.
void PrepareLists(HDLG dlg, HWND window) {
    const DLG_TEMPLATE *t = Dlg_Template(dlg);
    for (int i = 0; i < t->controlCount; ++i) {
        if (t->controls[i].kind != DLG_CTL_LISTVIEW) continue;
        if (g_hImageList == nullptr)
            g_hImageList = ImageList_LoadImageA(PLT_ResourceInstance(), MAKEINTRESOURCEA(kImageBitmap), kImageSize, 1,
                                                kImageMask, IMAGE_BITMAP, LR_DEFAULTCOLOR);
        HWND list = GetDlgItem(window, t->controls[i].id);
        SendMessageA(list, LVM_SETTEXTCOLOR, 0, kListTextColour);
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
    }
}

INT_PTR DispatchMessageToProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        HDLG dlg = reinterpret_cast<HDLG>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        Dlg_AttachWindow(dlg, &kWindowOps, window);
        PrepareLists(dlg, window);
        return Dlg_Send(dlg, DLG_WM_INITDIALOG, wParam, 0);
    }
    HDLG dlg = reinterpret_cast<HDLG>(GetWindowLongPtrA(window, DWLP_USER));
    if (dlg == nullptr) return FALSE;
    switch (message) {
        case WM_COMMAND: return Dlg_Send(dlg, DLG_WM_COMMAND, wParam, lParam);
        case WM_NOTIFY: {
            const auto *header = reinterpret_cast<const NMHDR *>(lParam);
            if (header == nullptr) return FALSE;
            DLG_NMHDR notify{static_cast<int>(header->idFrom), static_cast<int>(header->code)};
            return Dlg_Send(dlg, DLG_WM_NOTIFY, wParam, reinterpret_cast<intptr_t>(&notify));
        }
        case WM_ENTERIDLE: return Dlg_Send(dlg, DLG_WM_ENTERIDLE, wParam, lParam);
        default: return FALSE;
    }
}

// No C++ exception may leave here: it cannot unwind through the window
// system's frames. One that is caught ends the dialog, unshown or cancelled.
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return DispatchMessageToProc(window, message, wParam, lParam);
    } catch (...) {
        HDLG dlg = message == WM_INITDIALOG ? reinterpret_cast<HDLG>(lParam)
                                            : reinterpret_cast<HDLG>(GetWindowLongPtrA(window, DWLP_USER));
        const intptr_t result = message == WM_INITDIALOG ? -1 : IDCANCEL;
        if (dlg != nullptr && Dlg_Window(dlg) != nullptr)
            Dlg_EndDialog(dlg, result);
        else
            EndDialog(window, result);
        return FALSE;
    }
}

intptr_t WinRun(HDLG dlg) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    const INT_PTR ended = DialogBoxParamA(PLT_ResourceInstance(), MAKEINTRESOURCEA(Dlg_Template(dlg)->id), nullptr,
                                          DialogProc, reinterpret_cast<LPARAM>(dlg));
    Dlg_AttachWindow(dlg, nullptr, nullptr);
    if (g_hImageList != nullptr) {
        ImageList_Destroy(g_hImageList);
        g_hImageList = nullptr;
    }
    return ended == -1 ? -1 : 0;
}

int WinMessageBox(HDLG owner, const char *text, const char *caption, unsigned flags) {
    return MessageBoxA(owner != nullptr ? Window(owner) : nullptr, text, caption, flags);
}

int WinGetOpenFileName(const char *filter, const char *defaultExtension, char *file, unsigned size) {
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.lpstrDefExt = defaultExtension;
    ofn.Flags = OFN_CREATEPROMPT | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&ofn) ? 1 : 0;
}

int WinShellOpen(const char *path) {
    if (path == nullptr || *path == '\0') return -1;
    // Values above 32 mean the file was handed to its program.
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, nullptr, path, nullptr, nullptr, SW_SHOWNORMAL));
    return started > 32 ? 0 : -1;
}

// The notice: a modeless window with the text and no button, on a thread of
// its own with its own message loop, since the thread that shows it blocks in
// the token until endNotice closes it.
constexpr char kNoticeClass[] = "RevivNotice";
constexpr UINT kNoticeClose = WM_APP + 1;
constexpr int kNoticeTextWidth = 320;
constexpr int kNoticeMargin = 16;

struct Notice {
    std::thread thread;
    HWND window = nullptr;
};
Notice g_notice;  // the notice that is up

LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kNoticeClose: DestroyWindow(window); return 0;
        case WM_CLOSE:  // only endNotice takes it away
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND CreateNoticeWindow(const std::string &text, const std::string &caption) {
    WNDCLASSA cls = {};
    cls.lpfnWndProc = NoticeProc;
    cls.hInstance = PLT_ResourceInstance();
    cls.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = kNoticeClass;
    RegisterClassA(&cls);  // fails harmlessly when already registered

    // The text's height at the chosen width, in the dialog font.
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    RECT textRect = {0, 0, kNoticeTextWidth, 0};
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    DrawTextA(dc, text.c_str(), -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);

    const DWORD style = WS_POPUP | WS_CAPTION | WS_BORDER;
    const DWORD exStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
    RECT frame = {0, 0, kNoticeTextWidth + 2 * kNoticeMargin, textRect.bottom + 2 * kNoticeMargin};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HWND window = CreateWindowExA(
        exStyle, kNoticeClass, caption.c_str(), style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
        (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr, PLT_ResourceInstance(), nullptr);
    if (window == nullptr) return nullptr;
    HWND label = CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                 kNoticeMargin, kNoticeMargin, kNoticeTextWidth, textRect.bottom, window, nullptr,
                                 PLT_ResourceInstance(), nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    return window;
}

// Runs on the notice's thread: the window, then its messages until it is destroyed.
void NoticeThread(std::string text, std::string caption, HANDLE shown, HWND *window) {
    *window = CreateNoticeWindow(text, caption);
    HWND created = *window;
    SetEvent(shown);  // window and shown belong to the caller from here on
    if (created == nullptr) return;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void WinEndNotice() {
    if (!g_notice.thread.joinable()) return;
    if (g_notice.window != nullptr) PostMessageA(g_notice.window, kNoticeClose, 0, 0);
    g_notice.thread.join();
    g_notice.window = nullptr;
}

// Returns once the window shows (or could not be made), so that endNotice
// always finds it.
void WinBeginNotice(const char *text, const char *caption) {
    WinEndNotice();
    HANDLE shown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (shown == nullptr) return;
    try {
        g_notice.thread = std::thread(NoticeThread, std::string(text), std::string(caption), shown, &g_notice.window);
        WaitForSingleObject(shown, INFINITE);
    } catch (...) {
        // No thread, no notice: the token asks the user all the same.
    }
    CloseHandle(shown);
}

constexpr DLG_BACKEND kWindows = {WinRun,       WinMessageBox,  WinGetOpenFileName,
                                  WinShellOpen, WinBeginNotice, WinEndNotice};

}  // namespace

const DLG_BACKEND *Dlg_WindowsBackend() { return &kWindows; }
