// The zenity backend: list dialogs, message boxes and file dialogs shown by
// GTK's dialog program. Every text goes to it as an argument of its own.
#include "dialog/dialog_zenity.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog/dialog_desktop.h"
#include "platform/messages.h"
#include "platform/spawn.h"
#include "res/dialogs.h"

namespace {

constexpr int kCancelled = 1;  // zenity's status for Cancel, a closed window or an extra button

// Writes all of text to fd, then closes it.
void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = PLT_WritePipe(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Runs zenity with args and input on its standard input; its exit status
// (-1 when it did not run or end normally), what it printed in out.
int Zenity(const std::vector<std::string> &args, std::string &out, const std::string &input = "") {
    out.clear();
    const std::string program = PLT_FindProgram("zenity");
    if (program.empty()) return -1;
    int fds[2], in[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    std::vector<std::string> argv{"zenity"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = PLT_Spawn(program, argv, in[0], fds[1]);
    close(in[0]);
    close(fds[1]);
    WriteAll(in[1], input);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return pid < 0 ? -1 : PLT_WaitExit(pid);
}

// zenity reads a dialog's text as Pango markup with C escapes: every text
// given with --text goes through here, and none with --no-markup, which
// would show the escapes themselves.
std::string Markup(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string ButtonText(const DLG_TEMPLATE *t, int id) {
    for (int i = 0; i < t->controlCount; ++i)
        if (t->controls[i].kind == DLG_CTL_BUTTON && t->controls[i].id == id) return t->controls[i].text;
    return {};
}

// One value a line: a line break inside a value would start the next.
void AddValue(std::string &values, const std::string &value) {
    std::string v = value;
    for (char &c : v)
        if (c == '\n' || c == '\r') c = ' ';
    values += v + "\n";
}

// The rows for zenity --list on its standard input: never read as options,
// whatever they begin with. The hidden first column numbers them.
std::string ListValues(HDLG dlg, int listId) {
    std::string values;
    for (int r = 0; r < Dlg_ListRowCount(dlg, listId); ++r) {
        AddValue(values, std::to_string(r + 1));
        AddValue(values, Dlg_ListCell(dlg, listId, r, 0));
        AddValue(values, Dlg_ListCell(dlg, listId, r, 1));
    }
    return values;
}

// One showing of the list: the arguments for zenity --list.
std::vector<std::string> ListArguments(HDLG dlg, const DLG_TEMPLATE *t, int listId) {
    std::string text;
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind != DLG_CTL_STATIC) continue;
        if (!text.empty()) text += "\n";
        text += Dlg_StaticTextUtf8(dlg, c);
    }
    std::vector<std::string> args{"--list",
                                  "--title=" + Dlg_TitleUtf8(dlg),
                                  "--text=" + Markup(text),
                                  "--width=560",
                                  "--height=360",
                                  "--ok-label=" + ButtonText(t, DLG_IDOK),
                                  "--cancel-label=" + ButtonText(t, DLG_IDCANCEL),
                                  "--extra-button=" + ButtonText(t, DLG_SELECT_INSTALL),
                                  "--print-column=1",
                                  "--hide-column=1",
                                  "--column=#",
                                  "--column=" + PLT_LocaleToUtf8(Dlg_ListHeader(dlg, listId, 0).c_str()),
                                  "--column=" + PLT_LocaleToUtf8(Dlg_ListHeader(dlg, listId, 1).c_str())};
    return args;
}

intptr_t RunList(HDLG dlg, const DLG_TEMPLATE *t, int listId) {
    const std::string install = ButtonText(t, DLG_SELECT_INSTALL);
    while (!Dlg_Ended(dlg)) {
        std::string out;
        const int status = Zenity(ListArguments(dlg, t, listId), out, ListValues(dlg, listId));
        if (status == 0) {
            // The hidden first column numbers the rows; none chosen keeps the mark.
            char *end = nullptr;
            const long row = std::strtol(out.c_str(), &end, 10);
            if (!out.empty() && *end == '\0' && row >= 1 && row <= Dlg_ListRowCount(dlg, listId)) {
                Dlg_ListSetSelectionMark(dlg, listId, static_cast<int>(row - 1));
                Dlg_Notify(dlg, listId, DLG_NM_CLICK);
            }
            Dlg_Command(dlg, DLG_IDOK);
        } else if (status == kCancelled && !install.empty() && out == install) {
            Dlg_Command(dlg, DLG_SELECT_INSTALL);
        } else {
            Dlg_Command(dlg, DLG_IDCANCEL);  // Cancel, a closed window, or zenity failed
        }
        if (!Dlg_Ended(dlg)) Dlg_Send(dlg, DLG_WM_ENTERIDLE, 0, 0);
    }
    return 0;
}

intptr_t ZenityRun(HDLG dlg) {
    if (PLT_FindProgram("zenity").empty()) return -1;
    Dlg_Send(dlg, DLG_WM_INITDIALOG, 0, 0);
    if (Dlg_Ended(dlg)) return 0;
    const DLG_TEMPLATE *t = Dlg_Template(dlg);
    for (int i = 0; i < t->controlCount; ++i)
        if (t->controls[i].kind == DLG_CTL_LISTVIEW) return RunList(dlg, t, t->controls[i].id);
    // Other dialogs have their own backends.
    Dlg_Command(dlg, DLG_IDCANCEL);
    return 0;
}

int ZenityMessageBox(HDLG, const char *text, const char *caption, unsigned flags) {
    const char *kind = (flags & DLG_MB_ICONWARNING) == DLG_MB_ICONWARNING ? "--warning" : "--info";
    std::string out;
    Zenity({kind, "--title=" + PLT_LocaleToUtf8(caption), "--text=" + Markup(PLT_LocaleToUtf8(text))}, out);
    return DLG_IDOK;
}

// A filter of pairs "description\0pattern;pattern\0...\0" as zenity's
// --file-filter=description | pattern pattern.
std::vector<std::string> FileFilters(const char *filter) {
    std::vector<std::string> args;
    while (filter != nullptr && *filter != '\0') {
        const char *description = filter;
        const char *patterns = description + std::strlen(description) + 1;
        if (*patterns == '\0') break;
        std::string list = patterns;
        for (char &c : list)
            if (c == ';') c = ' ';
        args.push_back("--file-filter=" + PLT_LocaleToUtf8(description) + " | " + list);
        filter = patterns + std::strlen(patterns) + 1;
    }
    return args;
}

int ZenityGetOpenFileName(const char *filter, const char *, char *file, unsigned size) {
    std::vector<std::string> args{"--file-selection"};
    for (std::string &f : FileFilters(filter)) args.push_back(std::move(f));
    std::string path;
    if (Zenity(args, path) != 0 || path.empty() || path.size() >= size) return 0;
    std::memcpy(file, path.c_str(), path.size() + 1);
    return 1;
}

// The desktop's opener is the same whoever asks.
int ZenityShellOpen(const char *path) { return Dlg_TerminalBackend()->shellOpen(path); }

pid_t g_notice = -1;  // the zenity that shows the notice

// A box that waits for nobody: zenity runs on its own while the caller
// blocks, and the end of the notice ends it.
void ZenityBeginNotice(const char *text, const char *caption) {
    const std::string program = PLT_FindProgram("zenity");
    if (program.empty()) return;
    g_notice = PLT_Spawn(
        program,
        {"zenity", "--info", "--title=" + PLT_LocaleToUtf8(caption), "--text=" + Markup(PLT_LocaleToUtf8(text))}, -1,
        -1);
}

void ZenityEndNotice() {
    if (g_notice <= 0) return;
    kill(g_notice, SIGTERM);
    PLT_WaitExit(g_notice);
    g_notice = -1;
}

constexpr DLG_BACKEND kZenity = {ZenityRun,       ZenityMessageBox,  ZenityGetOpenFileName,
                                 ZenityShellOpen, ZenityBeginNotice, ZenityEndNotice};

}  // namespace

const DLG_BACKEND *Dlg_ZenityBackend() { return &kZenity; }
