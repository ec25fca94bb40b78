// Shows one of the library's dialogs for a picture: "show_dialog 102 READY DONE"
// writes the dialog's screen rectangle ("x y width height") into READY once it
// is up, and cancels it when the file DONE appears. Dialog 103 lists the two
// known drivers, the first row selected.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api/driver_select.h"
#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/system_dir.h"
#include "res/dialogs.h"

namespace {

constexpr const char *kDescriptions[] = {"SafeNet iKey 2032:6.1.6.0011", "eToken PRO 32K:4.55.32.0"};

void FillDriverTable() {
    const std::string dir = PLT_NativeSystemDirectory();
    for (int i = 0; i < 2; ++i) {
        HSM_DRIVER_INFO &info = g_driverTable[i];
        std::snprintf(info.path, sizeof info.path, PLT_PATH_FORMAT, dir.c_str(), PLT_DRIVER_FILES[i]);
        std::snprintf(info.description, sizeof info.description, "%s", kDescriptions[i]);
        info.installed = 1;
    }
    g_driverCount = 2;
}

bool Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void Pose(int id, const char *ready, const char *done) {
    HWND dialog = nullptr;
    for (int i = 0; i < 6000 && dialog == nullptr; ++i) {
        dialog = FindWindowA("#32770", nullptr);
        if (dialog != nullptr && !IsWindowVisible(dialog)) dialog = nullptr;
        if (dialog == nullptr) Sleep(10);
    }
    if (dialog == nullptr) return;
    if (id == DLG_SELECT_DRIVER) {
        LVITEMA state = {};
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendDlgItemMessageA(dialog, DLG_SELECT_LIST, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    } else {
        SetDlgItemTextA(dialog, DLG_PASSWORD_EDIT, "secret");
    }
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);  // let the window system put the pixels on the screen
    RECT r;
    GetWindowRect(dialog, &r);
    if (FILE *f = std::fopen(ready, "w")) {
        std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        std::fclose(f);
    }
    for (int i = 0; i < 6000 && !Exists(done); ++i) Sleep(10);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: show_dialog 102|103 READY DONE\n");
        return 2;
    }
    const int id = std::atoi(argv[1]);
    if (id != DLG_PASSWORD && id != DLG_SELECT_DRIVER) return 2;
    FillDriverTable();
    std::thread poser(Pose, id, argv[2], argv[3]);
    const intptr_t ended = Dlg_DialogBox(id, id == DLG_PASSWORD ? HSM_PasswordDlgProc : HSM_SelectDlgProc, 0);
    poser.join();
    return ended == -1 ? 1 : 0;
}
