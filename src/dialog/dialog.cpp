/*
 * Runs modal dialogs by keeping their state in memory and letting a replaceable backend play the
 * user. Dlg_DialogBox builds the state from a template and hands it to the backend, which feeds
 * events to the dialog procedure through Dlg_Send, Dlg_Command and Dlg_Notify. What the procedure
 * then does to its dialog changes the stored state, or goes to a real window while one is
 * attached. The backend's own readers at the end look at the stored state only. The notice is
 * tracked apart from any dialog, in one file-wide pointer.
 */
#include "dialog/dialog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/messages.h"
#include "platform/wipe.h"
#include "res/dialogs.h"

// The state behind an HDLG. It is a local of Dlg_DialogBox, so a handle, and any reference taken
// from it, is dead once that call returns.
struct DLG_WINDOW {
    const DLG_TEMPLATE *tmpl = nullptr;
    DLG_PROC proc = nullptr;
    std::string title;
    std::map<int, std::string> texts;
    std::map<int, int> limits;
    struct List {
        std::vector<std::string> headers;
        std::vector<std::vector<std::string>> rows;
        // Stays -1, no row, until Dlg_ListSetSelectionMark stores one.
        int mark = -1;
    };
    std::map<int, List> lists;
    bool ended = false;
    intptr_t result = 0;
    const DLG_WINDOW_OPS *ops = nullptr;  // set while a real window shows the dialog
    void *window = nullptr;

    ~DLG_WINDOW() {
        // Edit controls may have held a password.
        for (auto &[id, text] : texts) PLT_WipeString(text);
    }
};

const DLG_BACKEND *g_dialogBackendOverride = nullptr;

namespace {
const DLG_BACKEND *g_noticeShownBy = nullptr;  // the backend whose notice is up

// The system's own backend, and the one whose notice stands in for a backend
// without one.
#ifdef _WIN32
const DLG_BACKEND &SystemBackend() { return *Dlg_WindowsBackend(); }
const DLG_BACKEND &NoticeBackend() { return SystemBackend(); }
#else
const DLG_BACKEND &SystemBackend() { return *Dlg_DesktopBackend(); }
const DLG_BACKEND &NoticeBackend() { return *Dlg_TerminalBackend(); }
#endif
// The override is looked up at each call, so a change takes effect with the next operation, even
// while a dialog is running.
const DLG_BACKEND &Backend() { return g_dialogBackendOverride ? *g_dialogBackendOverride : SystemBackend(); }

// The template in the user's language (Korean when the locale is Korean).
const DLG_TEMPLATE *FindTemplate(int id) {
    // Each entry holds the same dialog twice, the Korean variant second. Only the first variant's
    // id is compared, so both must describe the same controls.
    for (const auto &variants : kDlgTemplates) {
        if (variants[0].id == id) return &variants[PLT_LocaleIsKorean() ? 1 : 0];
    }
    return nullptr;
}
}  // namespace

intptr_t Dlg_DialogBox(int templateId, DLG_PROC proc, intptr_t param) {
    const DLG_TEMPLATE *tmpl = FindTemplate(templateId);
    if (tmpl == nullptr || proc == nullptr) return -1;
    DLG_WINDOW window;
    window.tmpl = tmpl;
    window.proc = proc;
    window.title = tmpl->title;
    for (int i = 0; i < tmpl->controlCount; ++i) {
        const DLG_CONTROL &c = tmpl->controls[i];
        // Controls with id -1 get no stored text; a backend can still read theirs through
        // Dlg_Template.
        if (c.id != -1) window.texts[c.id] = c.text;
    }
    (void)param;  // no dialog of the library reads its parameter
    const intptr_t shown = Backend().run(&window);
    // A -1 from the backend counts as failure only if the procedure never ended the dialog. After
    // Dlg_EndDialog(dlg, 1) the caller gets 1 whatever run returned; a run that returns 0 without
    // an end gives the initial result, 0.
    if (shown == -1 && !window.ended) return -1;
    return window.result;
}

// Only redirects later calls: no text, limit or list row is copied between the stored state and
// the window, in either direction.
void Dlg_AttachWindow(HDLG dlg, const DLG_WINDOW_OPS *ops, void *window) {
    dlg->ops = ops;
    dlg->window = ops ? window : nullptr;
}

void *Dlg_Window(HDLG dlg) { return dlg->window; }

void Dlg_EndDialog(HDLG dlg, intptr_t result) {
    // Recorded before the window is told, so Dlg_Ended and the result already hold when endDialog
    // runs.
    dlg->ended = true;
    dlg->result = result;
    if (dlg->ops) dlg->ops->endDialog(dlg, result);
}

void Dlg_SetTitle(HDLG dlg, const char *text) {
    if (dlg->ops) return dlg->ops->setTitle(dlg, text ? text : "");
    dlg->title = text ? text : "";
}

void Dlg_SetItemText(HDLG dlg, int id, const char *text) {
    if (dlg->ops) return dlg->ops->setItemText(dlg, id, text ? text : "");
    // The text it replaces may have been a password.
    std::string &dest = dlg->texts[id];
    // A caller may pass the control's own stored text back; wiping first would destroy the source
    // before it is copied.
    if (text == dest.c_str()) return;
    PLT_WipeString(dest);
    dest = text ? text : "";
}

unsigned Dlg_GetItemText(HDLG dlg, int id, char *buf, int size) {
    if (buf == nullptr || size <= 0) return 0;
    if (dlg->ops) return dlg->ops->getItemText(dlg, id, buf, size);
    const std::string &text = dlg->texts[id];
    // One octet is kept for the terminator: with size 8 a text of 10 gives 7 characters, buf[7] =
    // 0 and a return of 7.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<unsigned>(n);
}

void Dlg_LimitText(HDLG dlg, int id, int limit) {
    if (dlg->ops) return dlg->ops->limitText(dlg, id, limit);
    dlg->limits[id] = limit;
}

// Without a window there is one place to type in: nothing to activate.
void Dlg_ActivateLastPopup(HDLG dlg) {
    if (dlg->ops) dlg->ops->activateLastPopup(dlg);
}

void Dlg_BringToTop(HDLG dlg) {
    if (dlg->ops) dlg->ops->bringToTop(dlg);
}

int Dlg_MessageBox(HDLG owner, const char *text, const char *caption, unsigned flags) {
    return Backend().messageBox(owner, text ? text : "", caption ? caption : "", flags);
}

int Dlg_GetOpenFileName(const char *filter, const char *defaultExtension, char *file, unsigned size) {
    if (file == nullptr || size == 0) return 0;
    // Emptied first, so file is a valid empty string even if the backend writes nothing.
    file[0] = '\0';
    return Backend().getOpenFileName(filter, defaultExtension, file, size);
}

int Dlg_ShellOpen(const char *path) { return Backend().shellOpen(path); }

void Dlg_BeginNotice(const char *text, const char *caption) {
    Dlg_EndNotice();
    // Chosen by beginNotice alone, which is why Dlg_EndNotice tests endNotice separately.
    const DLG_BACKEND *backend = Backend().beginNotice ? &Backend() : &NoticeBackend();
    backend->beginNotice(text ? text : "", caption ? caption : "");
    g_noticeShownBy = backend;
}

void Dlg_EndNotice() {
    if (g_noticeShownBy == nullptr) return;
    const DLG_BACKEND *backend = g_noticeShownBy;
    // The remembered backend, not the current one, takes the notice down, so a changed override
    // cannot misdirect the call. Clearing the pointer first makes a nested or repeated call do
    // nothing.
    g_noticeShownBy = nullptr;
    if (backend->endNotice) backend->endNotice();
}

void Dlg_ListSetColumn(HDLG dlg, int id, int column, const char *header, int width) {
    if (dlg->ops) return dlg->ops->listSetColumn(dlg, id, column, header ? header : "", width);
    auto &headers = dlg->lists[id].headers;
    if (column < 0) return;
    // Columns may be set in any order: column 2 on an empty list makes three headers, the first
    // two empty. The width matters only to a window.
    if (headers.size() <= static_cast<size_t>(column)) headers.resize(column + 1);
    headers[column] = header ? header : "";
}

int Dlg_ListAppendRow(HDLG dlg, int id, const char *text) {
    if (dlg->ops) return dlg->ops->listAppendRow(dlg, id, text ? text : "");
    auto &rows = dlg->lists[id].rows;
    // The new row has just column 0; Dlg_ListSetCell widens it as needed. The index returned is
    // the row to pass there.
    rows.push_back({text ? text : ""});
    return static_cast<int>(rows.size() - 1);
}

void Dlg_ListSetCell(HDLG dlg, int id, int row, int column, const char *text) {
    if (dlg->ops) return dlg->ops->listSetCell(dlg, id, row, column, text ? text : "");
    auto &rows = dlg->lists[id].rows;
    // Rows must exist already, while missing columns are added below.
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows.size()) return;
    auto &cells = rows[row];
    if (cells.size() <= static_cast<size_t>(column)) cells.resize(column + 1);
    cells[column] = text ? text : "";
}

int Dlg_ListGetSelectionMark(HDLG dlg, int id) {
    if (dlg->ops) return dlg->ops->listGetSelectionMark(dlg, id);
    return dlg->lists[id].mark;
}

void Dlg_ListSetSelectionMark(HDLG dlg, int id, int row) {
    if (dlg->ops) return dlg->ops->listSetSelectionMark(dlg, id, row);
    // Stored unchecked; Dlg_ListCell answers an out-of-range row with an empty string.
    dlg->lists[id].mark = row;
}

intptr_t Dlg_Send(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return dlg->proc(dlg, message, wParam, lParam);
}

void Dlg_Command(HDLG dlg, int id) { Dlg_Send(dlg, DLG_WM_COMMAND, static_cast<uintptr_t>(id), 0); }

void Dlg_Notify(HDLG dlg, int id, int code) {
    // The header lives on this stack frame, so the procedure must not keep the pointer after it
    // returns.
    DLG_NMHDR header{id, code};
    Dlg_Send(dlg, DLG_WM_NOTIFY, static_cast<uintptr_t>(id), reinterpret_cast<intptr_t>(&header));
}

bool Dlg_Ended(HDLG dlg) { return dlg->ended; }
const DLG_TEMPLATE *Dlg_Template(HDLG dlg) { return dlg->tmpl; }
const std::string &Dlg_Title(HDLG dlg) { return dlg->title; }
std::string Dlg_ItemText(HDLG dlg, int id) { return dlg->texts[id]; }

int Dlg_TextLimit(HDLG dlg, int id) {
    // Uses find, so asking about a control without a limit adds no entry.
    auto it = dlg->limits.find(id);
    return it == dlg->limits.end() ? 0 : it->second;
}

int Dlg_ListRowCount(HDLG dlg, int id) { return static_cast<int>(dlg->lists[id].rows.size()); }

std::string Dlg_ListCell(HDLG dlg, int id, int row, int column) {
    const auto &rows = dlg->lists[id].rows;
    if (row < 0 || static_cast<size_t>(row) >= rows.size() || column < 0 ||
        static_cast<size_t>(column) >= rows[row].size())
        return {};
    return rows[row][column];
}

std::string Dlg_ListHeader(HDLG dlg, int id, int column) {
    const auto &headers = dlg->lists[id].headers;
    return column >= 0 && static_cast<size_t>(column) < headers.size() ? headers[column] : std::string();
}

void Dlg_TypeText(HDLG dlg, int id, const std::string &text) {
    const int limit = Dlg_TextLimit(dlg, id);
    std::string &dest = dlg->texts[id];
    // Wiped to its capacity and filled in place: no copy of a password is left
    // in a released block.
    PLT_WipeString(dest);
    // A limit of 8 keeps the first 8 octets of a longer text; 0 or less keeps it all.
    // Dlg_SetItemText applies no such cut to the stored text.
    dest.assign(text, 0, limit > 0 ? static_cast<size_t>(limit) : std::string::npos);
}
