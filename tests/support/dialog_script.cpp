/*
 * Plays the user's part for dialogs under test. The DlgScript functions queue steps and answers in
 * one global script, and the callbacks in kScript use them up when the tested code shows a dialog
 * or asks for a file. ScriptRun drives a dialog from initialisation to its end, and what was shown
 * goes to the log in the same global. Both DlgScript_Begin and DlgScript_End empty that global, so
 * queue steps after the first and read the log before the second.
 */
#include "support/dialog_script.h"

#include <cstring>
#include <deque>
#include <functional>

#include "dialog/dialog.h"
#include "platform/wipe.h"
#include "res/dialogs.h"
#include "support/seams.h"

namespace {

struct Script {
    std::deque<std::function<void(HDLG)>> steps;
    std::deque<std::string> files;
    bool unavailable = false;
    bool noOpener = false;
    std::function<void()> onNotice;
    DLG_SCRIPT_LOG log;
};
Script g_script;

intptr_t ScriptRun(HDLG dlg) {
    // Holds for one dialog: the flag is cleared as it is used, nothing is logged, and the queued
    // steps stay for the next dialog.
    if (g_script.unavailable) {
        g_script.unavailable = false;
        return -1;
    }
    const DLG_TEMPLATE *t = Dlg_Template(dlg);
    g_script.log.dialogs.push_back(t->id);
    Dlg_Send(dlg, DLG_WM_INITDIALOG, 0, 0);
    g_script.log.titles.push_back(Dlg_Title(dlg));
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind == DLG_CTL_STATIC && c.id != -1) g_script.log.prompts.push_back(Dlg_ItemText(dlg, c.id));
    }
    auto recordRows = [&] {
        g_script.log.rows.clear();
        g_script.log.headers.clear();
        for (int i = 0; i < t->controlCount; ++i) {
            if (t->controls[i].kind != DLG_CTL_LISTVIEW) continue;
            const int id = t->controls[i].id;
            for (int c = 0; c < 2; ++c) g_script.log.headers.push_back(Dlg_ListHeader(dlg, id, c));
            for (int r = 0; r < Dlg_ListRowCount(dlg, id); ++r)
                g_script.log.rows.push_back({Dlg_ListCell(dlg, id, r, 0), Dlg_ListCell(dlg, id, r, 1)});
        }
    };
    // Taken once, before the first step, so rows that a step changes later do not reach the log.
    recordRows();
    while (!Dlg_Ended(dlg) && !g_script.steps.empty()) {
        // Taken off the queue before it runs: if the step opens another dialog, the nested
        // ScriptRun goes on with the step after it instead of playing this one again.
        auto step = std::move(g_script.steps.front());
        g_script.steps.pop_front();
        step(dlg);
        if (!Dlg_Ended(dlg)) Dlg_Send(dlg, DLG_WM_ENTERIDLE, 0, 0);
    }
    // A script that runs out leaves the user walking away: the dialog is cancelled.
    if (!Dlg_Ended(dlg)) Dlg_Command(dlg, DLG_IDCANCEL);
    // A dialog may handle the cancel command without closing, so it is ended here and never
    // outlasts the script.
    if (!Dlg_Ended(dlg)) Dlg_EndDialog(dlg, DLG_IDCANCEL);
    return 0;
}

int ScriptMessageBox(HDLG owner, const char *text, const char *caption, unsigned flags) {
    g_script.log.boxes.push_back({owner != nullptr, text, caption, flags});
    return DLG_IDOK;
}

int ScriptGetOpenFileName(const char *, const char *, char *file, unsigned size) {
    if (g_script.files.empty()) return 0;
    const std::string path = std::move(g_script.files.front());
    g_script.files.pop_front();
    // The terminating zero needs room too: with a size of 260 a path of 259 characters fits, and
    // one of 260 counts as no choice. The queued answer is used up either way.
    if (path.empty() || path.size() >= size) return 0;
    std::memcpy(file, path.c_str(), path.size() + 1);
    return 1;
}

int ScriptShellOpen(const char *path) {
    // Unlike the unavailable flag, this one stays set until the script is reset.
    if (g_script.noOpener) return -1;
    g_script.log.opened.push_back(path ? path : "");
    return 0;
}

void ScriptBeginNotice(const char *text, const char *caption) {
    g_script.log.notices.push_back({text, caption, false});
    // Runs after the entry is logged, so the observer already finds this notice, not yet ended, at
    // the back of the log.
    if (g_script.onNotice) g_script.onNotice();
}

void ScriptEndNotice() {
    if (!g_script.log.notices.empty()) g_script.log.notices.back().ended = true;
    if (g_script.onNotice) g_script.onNotice();
}

constexpr DLG_BACKEND kScript = {ScriptRun,       ScriptMessageBox,  ScriptGetOpenFileName,
                                 ScriptShellOpen, ScriptBeginNotice, ScriptEndNotice};

}  // namespace

void DlgScript_Begin() {
    g_script = Script{};
    Dlg_SetBackend(&kScript);
}

void DlgScript_End() {
    Dlg_SetBackend(nullptr);
    g_script = Script{};
}

void DlgScript_Type(int id, const std::string &text) {
    // The text may be a PIN: the script's own copy is wiped once typed.
    g_script.steps.push_back([id, copy = text](HDLG dlg) mutable {
        Dlg_TypeText(dlg, id, copy);
        PLT_WipeString(copy);
    });
}

void DlgScript_Command(int id) {
    g_script.steps.push_back([id](HDLG dlg) { Dlg_Command(dlg, id); });
}

void DlgScript_Notify(int id, int code) {
    g_script.steps.push_back([id, code](HDLG dlg) { Dlg_Notify(dlg, id, code); });
}

void DlgScript_Mark(int id, int row) {
    g_script.steps.push_back([id, row](HDLG dlg) { Dlg_ListSetSelectionMark(dlg, id, row); });
}

void DlgScript_PickFile(const std::string &path) { g_script.files.push_back(path); }
void DlgScript_NoOpener() { g_script.noOpener = true; }
void DlgScript_Unavailable() { g_script.unavailable = true; }
void DlgScript_OnNotice(std::function<void()> observer) { g_script.onNotice = std::move(observer); }
// A reference to the live log: later dialogs change it and DlgScript_End empties it, so copy what
// must last longer.
const DLG_SCRIPT_LOG &DlgScript_Log() { return g_script.log; }
