// The Win32 dialogs, shown on the test's thread and used from a second thread
// the way a user would: find the window, type, press a button.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/driver_select.h"
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/messages.h"
#include "res/dialogs.h"
#include "support/wait.h"

namespace {

bool OfThisProcess(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId();
}

// A visible dialog-class window of this process (tests run side by side on
// one desktop) with this title, other than skip, once one shows; null when
// over() holds first (what would show it is over).
template <class Over>
HWND WaitForDialog(const char *title, HWND skip, Over over) {
    HWND dialog = nullptr;
    support::WaitUntilOver(
        [&] {
            HWND found = nullptr;
            while ((found = FindWindowExA(nullptr, found, "#32770", title)) != nullptr) {
                if (found != skip && IsWindowVisible(found) && OfThisProcess(found)) break;
            }
            dialog = found;
            return dialog != nullptr;
        },
        over, std::string("a dialog titled ") + (title != nullptr ? title : "anything"));
    return dialog;
}

// A window that a dialog owns (a box, the file dialog): it comes while the dialog is open.
HWND WaitForOwned(const char *title, HWND dialog) {
    return WaitForDialog(title, dialog, [&] { return IsWindow(dialog) == FALSE; });
}

// Waits for a window to close.
void WaitGone(HWND window) {
    support::WaitUntil([&] { return IsWindow(window) == FALSE; }, "a window to close");
}

void Press(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Keystrokes into a control: the edit control applies its limit as it does to a user's typing.
void Type(HWND dialog, int id, const std::string &text) {
    HWND edit = GetDlgItem(dialog, id);
    for (unsigned char c : text) SendMessageA(edit, WM_CHAR, c, 0);
}

std::string Text(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// The text of a message box: its first static control that is not an icon.
std::string BoxText(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            return Text(child);
    }
    return {};
}

// Runs the dialog here and the user's part on a second thread; the user
// cancels whatever dialog is still open when the part is over.
intptr_t RunWithUser(int dialogId, DLG_PROC proc, const char *title, const std::function<void(HWND)> &user) {
    std::atomic<bool> over{false};
    std::thread thread([&] {
        HWND dialog = WaitForDialog(title, nullptr, [&] { return over.load(); });
        if (dialog == nullptr) return;
        user(dialog);
        if (IsWindow(dialog)) Press(dialog, IDCANCEL);
    });
    const intptr_t result = Dlg_DialogBox(dialogId, proc, 0);
    over = true;
    thread.join();
    return result;
}

intptr_t ThrowsOnInit(HDLG, unsigned message, uintptr_t, intptr_t) {
    if (message == DLG_WM_INITDIALOG) throw std::runtime_error("init");
    return 0;
}

intptr_t ThrowsOnCommand(HDLG, unsigned message, uintptr_t, intptr_t) {
    if (message == DLG_WM_COMMAND) throw std::bad_alloc();
    return 0;
}

// An exception cannot unwind through the window system's frames: it ends the
// dialog, as not shown when it came from the initialisation, else as cancelled.
TEST(DialogProcedure, ExceptionsEndTheDialog) {
    EXPECT_EQ(Dlg_DialogBox(DLG_PASSWORD, ThrowsOnInit, 0), -1);
    EXPECT_EQ(RunWithUser(DLG_PASSWORD, ThrowsOnCommand, nullptr,
                          [](HWND dialog) {
                              Press(dialog, IDOK);
                              WaitGone(dialog);
                          }),
              IDCANCEL);
}

class PasswordDialog : public testing::Test {
protected:
    void SetUp() override { std::memset(g_pinBuffer, 0, sizeof g_pinBuffer); }
};

TEST_F(PasswordDialog, ShowsTheMessageTextsAndAMaskedLimitedField) {
    std::string title, prompt;
    bool masked = false;
    LRESULT limit = 0;
    const intptr_t result = RunWithUser(DLG_PASSWORD, HSM_PasswordDlgProc, MEDIA_MSG(2003), [&](HWND dialog) {
        title = Text(dialog);
        prompt = Text(GetDlgItem(dialog, DLG_PASSWORD_PROMPT));
        HWND edit = GetDlgItem(dialog, DLG_PASSWORD_EDIT);
        masked = (GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD) != 0;
        limit = SendMessageA(edit, EM_GETLIMITTEXT, 0, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(title, MEDIA_MSG(2003));
    EXPECT_EQ(prompt, MEDIA_MSG(2002));
    EXPECT_TRUE(masked);
    EXPECT_EQ(limit, 128);
}

struct PinCase {
    const char *name;
    std::string typed;
    int button;  // 0: the window's close box
    intptr_t result;
    std::string pin;
};

TEST_F(PasswordDialog, ReturnsTheTypedPinOrCancel) {
    const PinCase cases[] = {
        {"ok", "1234", IDOK, IDOK, "1234"},
        {"empty ok", "", IDOK, IDOK, ""},
        {"128 typed, 127 kept", std::string(130, '7'), IDOK, IDOK, std::string(127, '7')},
        {"cancel", "1234", IDCANCEL, IDCANCEL, ""},
        {"close box", "1234", 0, IDCANCEL, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(g_pinBuffer, 0, sizeof g_pinBuffer);
        const intptr_t result = RunWithUser(DLG_PASSWORD, HSM_PasswordDlgProc, MEDIA_MSG(2003), [&](HWND dialog) {
            Type(dialog, DLG_PASSWORD_EDIT, c.typed);
            if (c.button != 0)
                Press(dialog, c.button);
            else
                PostMessageA(dialog, WM_CLOSE, 0, 0);
            WaitGone(dialog);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(g_pinBuffer), c.pin);
    }
}

// The dialog's list and what the user does to it.
class SelectDialog : public testing::Test {
protected:
    void SetUp() override {
        std::memset(g_driverTable, 0, sizeof g_driverTable);
        std::memset(g_selectedPath, 0, sizeof g_selectedPath);
        g_driverCount = 0;
        g_bioSelected = 0;
    }
    void AddDriver(const char *path, const char *description) {
        HSM_DRIVER_INFO &info = g_driverTable[g_driverCount++];
        std::strcpy(info.path, path);
        std::strcpy(info.description, description);
        info.installed = 1;
    }
    intptr_t Run(const std::function<void(HWND, HWND)> &user) {
        // The caption comes from the resource: any dialog of this test will do.
        return RunWithUser(DLG_SELECT_DRIVER, HSM_SelectDlgProc, nullptr,
                           [&](HWND dialog) { user(dialog, GetDlgItem(dialog, DLG_SELECT_LIST)); });
    }
    static std::string Cell(HWND list, int row, int column) {
        char text[300] = {};
        LVITEMA item = {};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
        return text;
    }
    static std::string Header(HWND list, int column) {
        char text[100] = {};
        LVCOLUMNA col = {};
        col.mask = LVCF_TEXT;
        col.pszText = text;
        col.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETCOLUMNA, column, reinterpret_cast<LPARAM>(&col));
        return text;
    }
    // The list's own events for a click on a row: the mark moves, the row is selected.
    static void Select(HWND list, int row) {
        SendMessageA(list, LVM_SETSELECTIONMARK, 0, row);
        LVITEMA state = {};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    }
    static void Notify(HWND dialog, HWND list, int code, int row) {
        NMITEMACTIVATE event = {};
        event.hdr.hwndFrom = list;
        event.hdr.idFrom = DLG_SELECT_LIST;
        event.hdr.code = static_cast<UINT>(code);
        event.iItem = row;
        SendMessageA(dialog, WM_NOTIFY, DLG_SELECT_LIST, reinterpret_cast<LPARAM>(&event));
    }
};

TEST_F(SelectDialog, ListsTheDriversWithTheTokenImageInBlue) {
    AddDriver("C:\\windows\\system32\\dkck201.dll", "SafeNet iKey 2032:6.1.6.0011");
    AddDriver("C:\\windows\\system32\\eTPKCS11.dll", "eToken PRO 32K:4.55.32.0");
    struct Seen {
        int rows = 0, mark = -2, image = -2, images = 0;
        std::vector<std::string> cells, headers;
        COLORREF colour = 0;
        DWORD extended = 0;
    } seen;
    const intptr_t result = Run([&](HWND, HWND list) {
        seen.rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int r = 0; r < seen.rows; ++r)
            for (int c = 0; c < 2; ++c) seen.cells.push_back(Cell(list, r, c));
        for (int c = 0; c < 2; ++c) seen.headers.push_back(Header(list, c));
        seen.mark = static_cast<int>(SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0));
        LVITEMA item = {};
        item.mask = LVIF_IMAGE;
        SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        seen.image = item.iImage;
        auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
        seen.images = images ? ImageList_GetImageCount(images) : 0;
        seen.colour = static_cast<COLORREF>(SendMessageA(list, LVM_GETTEXTCOLOR, 0, 0));
        seen.extended = static_cast<DWORD>(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(seen.rows, 2);
    EXPECT_EQ(seen.cells,
              (std::vector<std::string>{"SafeNet iKey 2032:6.1.6.0011", "C:\\windows\\system32\\dkck201.dll",
                                        "eToken PRO 32K:4.55.32.0", "C:\\windows\\system32\\eTPKCS11.dll"}));
    EXPECT_EQ(seen.headers, (std::vector<std::string>{MEDIA_MSG(2005), MEDIA_MSG(2006)}));
    EXPECT_EQ(seen.mark, 0);
    EXPECT_EQ(seen.image, 4);
    EXPECT_EQ(seen.images, 12);
    EXPECT_EQ(seen.colour, RGB(0, 0, 160));
    EXPECT_EQ(seen.extended, static_cast<DWORD>(LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES));
}

struct ChoiceCase {
    const char *name;
    int row;
    enum { kSelectThenOk, kDoubleClick, kClickThenCancel, kSelectThenCancel } action;
    intptr_t result;
    const char *path;
    int bio;
};

TEST_F(SelectDialog, TakesTheChosenRow) {
    const ChoiceCase cases[] = {
        {"OK on the first row", 0, ChoiceCase::kSelectThenOk, IDOK, "C:\\drivers\\ikey.dll", 0},
        {"OK on the second row", 1, ChoiceCase::kSelectThenOk, IDOK, "C:\\drivers\\bio.dll", 1},
        {"double click", 1, ChoiceCase::kDoubleClick, IDOK, "C:\\drivers\\bio.dll", 1},
        // A row taken stays taken when the dialog is cancelled.
        {"click, cancel", 1, ChoiceCase::kClickThenCancel, IDCANCEL, "C:\\drivers\\bio.dll", 1},
        {"select, cancel", 1, ChoiceCase::kSelectThenCancel, IDCANCEL, "C:\\drivers\\bio.dll", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        AddDriver("C:\\drivers\\ikey.dll", "SafeNet iKey 2032:6.1.6.0011");
        AddDriver("C:\\drivers\\bio.dll", "BIO token:1.0");
        const intptr_t result = Run([&](HWND dialog, HWND list) {
            switch (c.action) {
                case ChoiceCase::kSelectThenOk:
                    Select(list, c.row);
                    Press(dialog, IDOK);
                    break;
                case ChoiceCase::kDoubleClick:
                    SendMessageA(list, LVM_SETSELECTIONMARK, 0, c.row);
                    Notify(dialog, list, NM_DBLCLK, c.row);
                    break;
                case ChoiceCase::kClickThenCancel:
                    SendMessageA(list, LVM_SETSELECTIONMARK, 0, c.row);
                    Notify(dialog, list, NM_CLICK, c.row);
                    Press(dialog, IDCANCEL);
                    break;
                case ChoiceCase::kSelectThenCancel:
                    Select(list, c.row);
                    Press(dialog, IDCANCEL);
                    break;
            }
            WaitGone(dialog);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(g_selectedPath, c.path);
        EXPECT_EQ(g_bioSelected, c.bio);
    }
}

// With nothing listed, OK explains itself in a box owned by the dialog, which stays open.
TEST_F(SelectDialog, OkOnAnEmptyListShowsTheInformationBox) {
    HWND owner = nullptr, dialogSeen = nullptr;
    std::string text;
    bool stayedOpen = false;
    const intptr_t result = Run([&](HWND dialog, HWND) {
        dialogSeen = dialog;
        Press(dialog, IDOK);
        HWND box = WaitForOwned(MEDIA_MSG(2010), dialog);
        if (box == nullptr) return;
        owner = GetWindow(box, GW_OWNER);
        text = BoxText(box);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        WaitGone(box);
        stayedOpen = IsWindow(dialog) != FALSE;
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(owner, dialogSeen);
    EXPECT_EQ(text, MEDIA_MSG(2007));
    EXPECT_TRUE(stayedOpen);
    EXPECT_STREQ(g_selectedPath, "");
}

// Install S/W: the file dialog picks a file and the shell is asked to open it.
// A file of a type nothing opens brings the warning box, owned by the dialog,
// which stays open.
TEST_F(SelectDialog, InstallerThatNothingOpensIsReported) {
    char dir[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    const std::string installer = std::string(dir) + "reviv-installer.no-such-type";
    HANDLE file = CreateFileA(installer.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    AddDriver("C:\\drivers\\ikey.dll", "SafeNet iKey 2032:6.1.6.0011");
    bool picked = false, stayedOpen = false;
    HWND owner = nullptr, dialogSeen = nullptr;
    std::string text;
    const intptr_t result = Run([&](HWND dialog, HWND) {
        dialogSeen = dialog;
        Press(dialog, DLG_SELECT_INSTALL);
        HWND chooser = WaitForOwned(nullptr, dialog);
        if (chooser == nullptr) return;
        // The name field: a combo box in the newer file dialog, an edit in the older.
        const int field = GetDlgItem(chooser, cmb13) != nullptr ? cmb13 : edt1;
        picked = SetDlgItemTextA(chooser, field, installer.c_str()) != FALSE;
        Press(chooser, IDOK);
        HWND box = WaitForOwned(MEDIA_MSG(2008), dialog);
        if (box == nullptr) return;
        owner = GetWindow(box, GW_OWNER);
        text = BoxText(box);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        WaitGone(box);
        stayedOpen = IsWindow(dialog) != FALSE;
    });
    DeleteFileA(installer.c_str());
    EXPECT_TRUE(picked);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(owner, dialogSeen);
    EXPECT_EQ(text, MEDIA_MSG(2011));
    EXPECT_TRUE(stayedOpen);
}

// A double click on the empty list takes the marked row 0, an empty record: a
// warning box without owner, then the dialog ends with OK and an empty path.
// Wine's list view keeps no mark past its last row, so there the click is
// ignored and the dialog stays open.
TEST_F(SelectDialog, DoubleClickOnAnEmptyListWarnsAndEndsOrIsIgnored) {
    int mark = -2;
    HWND owner = reinterpret_cast<HWND>(1);
    std::string text;
    bool stayedOpen = false;
    const intptr_t result = Run([&](HWND dialog, HWND list) {
        mark = static_cast<int>(SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0));
        if (mark != 0) {
            Notify(dialog, list, NM_DBLCLK, -1);
            stayedOpen = IsWindow(dialog) != FALSE;
            return;
        }
        // The notification returns only once the box is closed: it is sent from a
        // third thread (a notification cannot be posted, it carries a pointer).
        std::atomic<bool> clicked{false};
        std::thread clicker([&] {
            Notify(dialog, list, NM_DBLCLK, -1);
            clicked = true;
        });
        HWND box = WaitForDialog(MEDIA_MSG(2008), dialog, [&] { return clicked.load(); });
        if (box != nullptr) {
            owner = GetWindow(box, GW_OWNER);
            text = BoxText(box);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        clicker.join();
        WaitGone(dialog);
    });
    if (mark == 0) {
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(text, MEDIA_MSG(2007));
    } else {
        EXPECT_EQ(mark, -1);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(result, IDCANCEL);
    }
    EXPECT_STREQ(g_selectedPath, "");
}

}  // namespace
