#include "dialog/dialog_desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "dialog/dialog_pinentry.h"
#include "dialog/dialog_zenity.h"
#include "platform/messages.h"
#include "platform/spawn.h"

namespace {

// The backend of the dialog being shown: its boxes and file dialogs go the same way.
const DLG_BACKEND *g_showing = nullptr;

bool HasDisplay() {
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *v = std::getenv(var);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

bool IsListDialog(const DLG_TEMPLATE *t) {
    for (int i = 0; t != nullptr && i < t->controlCount; ++i)
        if (t->controls[i].kind == DLG_CTL_LISTVIEW) return true;
    return false;
}

// The terminal serves both the user at standard input and, failing a
// desktop program, the controlling terminal; without one it reports that
// the dialog cannot be shown.
const DLG_BACKEND *Choose(bool list) {
    if (isatty(STDIN_FILENO)) return Dlg_TerminalBackend();
    if (HasDisplay()) {
        if (list && !PLT_FindProgram("zenity").empty()) return Dlg_ZenityBackend();
        if (!list && Dlg_PinentryAvailable()) return Dlg_PinentryBackend();
    }
    return Dlg_TerminalBackend();
}

// Outside a dialog a box or a file dialog goes where a list dialog would.
const DLG_BACKEND &Current() { return g_showing ? *g_showing : *Choose(true); }

intptr_t DesktopRun(HDLG dlg) {
    const DLG_BACKEND *outer = g_showing;
    g_showing = Choose(IsListDialog(Dlg_Template(dlg)));
    const intptr_t shown = g_showing->run(dlg);
    g_showing = outer;
    return shown;
}

int DesktopMessageBox(HDLG owner, const char *text, const char *caption, unsigned flags) {
    return Current().messageBox(owner, text, caption, flags);
}
int DesktopGetOpenFileName(const char *filter, const char *extension, char *file, unsigned size) {
    return Current().getOpenFileName(filter, extension, file, size);
}
int DesktopShellOpen(const char *path) { return Current().shellOpen(path); }

const DLG_BACKEND *g_notice = nullptr;  // the backend showing the notice

// Each backend chosen here shows a notice of its own.
void DesktopBeginNotice(const char *text, const char *caption) {
    g_notice = &Current();
    g_notice->beginNotice(text, caption);
}

void DesktopEndNotice() {
    if (g_notice == nullptr) return;
    const DLG_BACKEND *shown = g_notice;
    g_notice = nullptr;
    shown->endNotice();
}

constexpr DLG_BACKEND kDesktop = {DesktopRun,       DesktopMessageBox,  DesktopGetOpenFileName,
                                  DesktopShellOpen, DesktopBeginNotice, DesktopEndNotice};

}  // namespace

const DLG_BACKEND *Dlg_DesktopBackend() { return &kDesktop; }

std::string Dlg_TitleUtf8(HDLG dlg) {
    const std::string &title = Dlg_Title(dlg);
    const DLG_TEMPLATE *t = Dlg_Template(dlg);
    if (t != nullptr && title == t->title) return title;
    return PLT_LocaleToUtf8(title.c_str());
}

std::string Dlg_StaticTextUtf8(HDLG dlg, const DLG_CONTROL &control) {
    if (control.id == -1) return control.text;
    return PLT_LocaleToUtf8(Dlg_ItemText(dlg, control.id).c_str());
}
