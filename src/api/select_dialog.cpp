// The driver selection dialog: the probed drivers in a list, one of them taken
// into g_selectedPath.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "api/driver_select.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "platform/messages.h"

namespace {

constexpr unsigned kBoxFlagsInfo = DLG_MB_SYSTEMMODAL | DLG_MB_ICONINFORMATION;
constexpr unsigned kBoxFlagsWarning = DLG_MB_SYSTEMMODAL | DLG_MB_ICONWARNING;

// The record behind a list row; null for a row outside the table.
const HSM_DRIVER_INFO *RowRecord(int row) {
    if (row < 0 || row >= static_cast<int>(std::size(g_driverTable))) return nullptr;
    return &g_driverTable[row];
}

// Takes the marked row: its path becomes the selection, its description sets the
// biometric flag. Returns the row, or -1 when none is marked.
int TakeMarkedRow(HDLG dlg) {
    const int row = Dlg_ListGetSelectionMark(dlg, DLG_SELECT_LIST);
    const HSM_DRIVER_INFO *info = RowRecord(row);
    if (info == nullptr) return -1;
    const size_t length = strnlen(info->path, sizeof info->path - 1);
    std::memcpy(g_selectedPath, info->path, length);
    g_selectedPath[length] = '\0';
    g_bioSelected = std::strncmp(info->description, "BIO", 3) == 0 ? 1 : 0;
    return row;
}

void Finish(HDLG dlg, int row) {
    const HSM_DRIVER_INFO *info = RowRecord(row);
    if (info == nullptr || info->installed == 0)
        Dlg_MessageBox(nullptr, MEDIA_MSG(2007), MEDIA_MSG(2008), kBoxFlagsWarning);
    Dlg_EndDialog(dlg, DLG_IDOK);
}

void InitList(HDLG dlg) {
    // A terminal shows no images, so the image list of the window system has no counterpart.
    Dlg_ListSetColumn(dlg, DLG_SELECT_LIST, 0, MEDIA_MSG(2005), 160);
    Dlg_ListSetColumn(dlg, DLG_SELECT_LIST, 1, MEDIA_MSG(2006), 200);
    std::memset(g_selectedPath, 0, sizeof g_selectedPath);
    const int count = g_driverCount < 0 ? 0 : std::min<int>(g_driverCount, std::size(g_driverTable));
    for (int i = 0; i < count; ++i) {
        const int row = Dlg_ListAppendRow(dlg, DLG_SELECT_LIST, g_driverTable[i].description);
        Dlg_ListSetCell(dlg, DLG_SELECT_LIST, row, 1, g_driverTable[i].path);
    }
    Dlg_ListSetSelectionMark(dlg, DLG_SELECT_LIST, 0);
}

void InstallSoftware(HDLG dlg) {
    char file[260] = {};
    // Installer packages of this platform; the extension completes a bare name.
    if (Dlg_GetOpenFileName(DLG_MSG(2012), PLT_INSTALLER_EXTENSION, file, sizeof file) == 0) return;
    if (Dlg_ShellOpen(file) != 0) Dlg_MessageBox(dlg, MEDIA_MSG(2011), MEDIA_MSG(2008), kBoxFlagsWarning);
    Dlg_BringToTop(dlg);
}

}  // namespace

intptr_t HSM_SelectDlgProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case DLG_WM_INITDIALOG: InitList(dlg); return 0;
        case DLG_WM_NOTIFY: {
            const auto *header = reinterpret_cast<const DLG_NMHDR *>(lParam);
            if (header == nullptr || header->idFrom != DLG_SELECT_LIST) return 0;
            if (header->code == DLG_LVN_ITEMCHANGED || header->code == DLG_NM_CLICK) {
                TakeMarkedRow(dlg);
            } else if (header->code == DLG_NM_DBLCLK) {
                const int row = TakeMarkedRow(dlg);
                if (row >= 0) Finish(dlg, row);
            }
            return 0;
        }
        case DLG_WM_COMMAND:
            switch (static_cast<int>(wParam & 0xFFFF)) {
                case DLG_IDOK: {
                    TakeMarkedRow(dlg);
                    if (g_selectedPath[0] == '\0') {
                        Dlg_MessageBox(dlg, MEDIA_MSG(2007), MEDIA_MSG(2010), kBoxFlagsInfo);
                        return 1;
                    }
                    Finish(dlg, Dlg_ListGetSelectionMark(dlg, DLG_SELECT_LIST));
                    return 1;
                }
                case DLG_IDCANCEL: Dlg_EndDialog(dlg, DLG_IDCANCEL); return 1;
                case DLG_SELECT_INSTALL: InstallSoftware(dlg); return 1;
                default: return 0;
            }
        case DLG_WM_ENTERIDLE: Dlg_ActivateLastPopup(dlg); return 0;
        default: return 0;
    }
}
