// The terminal backend: dialogs on the controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog/dialog.h"
#include "platform/messages.h"
#include "platform/spawn.h"
#include "platform/wipe.h"
#include "res/dialogs.h"

namespace {

// The controlling terminal, open for the life of one dialog.
class Tty {
public:
    Tty() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Tty() {
        if (fd_ >= 0) close(fd_);
    }
    Tty(const Tty &) = delete;
    Tty &operator=(const Tty &) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void write(const std::string &s) const {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // One byte; -1 at end of input or on error.
    int readByte() const {
        unsigned char c;
        for (;;) {
            ssize_t n = ::read(fd_, &c, 1);
            if (n == 1) return c;
            if (n < 0 && errno == EINTR) continue;
            return -1;
        }
    }
    // One byte if it comes within ms milliseconds; kNone if none does, -1 at
    // end of input or on error.
    static constexpr int kNone = -2;
    int readByteWithin(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const int n = poll(&p, 1, ms);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            return n == 0 ? kNone : readByte();
        }
    }
    // A line without its newline; false at end of input.
    bool readLine(std::string &line) const {
        line.clear();
        for (;;) {
            int c = readByte();
            if (c < 0) return !line.empty();
            if (c == '\n' || c == '\r') return true;
            line.push_back(static_cast<char>(c));
        }
    }

private:
    int fd_;
};

// Echo, line editing and signals off while a secret is typed; restored on every path.
// As getpass does, what was typed before the prompt is discarded: a line meant
// for something else never becomes the secret. What is typed after the
// secret's Enter stays for whoever reads the terminal next.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd), ok_(tcgetattr(fd, &saved_) == 0) {
        if (!ok_) return;
        termios raw = saved_;
        raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSAFLUSH, &raw);
    }
    ~RawMode() {
        if (ok_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawMode(const RawMode &) = delete;
    RawMode &operator=(const RawMode &) = delete;

private:
    int fd_;
    termios saved_{};
    bool ok_;
};

std::string ControlText(HDLG dlg, const DLG_CONTROL &c) {
    return c.id != -1 ? Dlg_ItemText(dlg, c.id) : std::string(PLT_ToLocale(c.text));
}

// The keys of a terminal send Escape and more at once; a byte that follows
// Escape this soon belongs to it.
constexpr int kEscapeFollowMs = 100;

// After Escape: true when it was a lone Escape (nothing followed); otherwise the
// sequence it began is read and dropped: CSI (arrow keys, function keys: ESC [
// parameters, a final byte in 0x40-0x7e), SS3 (ESC O and one byte), or Alt
// with a key (ESC and one byte).
bool LoneEscape(const Tty &tty) {
    int c = tty.readByteWithin(kEscapeFollowMs);
    if (c == Tty::kNone || c < 0) return true;
    if (c == 'O') {
        tty.readByteWithin(kEscapeFollowMs);
    } else if (c == '[') {
        // A sequence cut short ends where the bytes stop coming.
        for (int n = 0; n < 32; ++n) {
            c = tty.readByteWithin(kEscapeFollowMs);
            if (c < 0 || (c >= 0x40 && c <= 0x7e)) break;
        }
    }
    return false;
}

// Reads a secret byte by byte; false when the user cancels (Ctrl-C, Ctrl-D,
// Escape, end of input). Ctrl-U clears what was typed; the keys that send
// escape sequences type nothing.
bool ReadSecret(const Tty &tty, std::string &secret, size_t limit) {
    RawMode raw(tty.fd());
    secret.clear();
    // All the room up front: a growing string would release copies of the secret.
    secret.reserve(limit);
    for (;;) {
        const int c = tty.readByte();
        if (c < 0 || c == 0x03 || c == 0x04) return false;
        if (c == 0x1b) {
            if (LoneEscape(tty)) return false;
            continue;
        }
        if (c == '\n' || c == '\r') return true;
        if (c == 0x7f || c == 0x08) {
            if (!secret.empty()) secret.pop_back();
            continue;
        }
        if (c == 0x15) {
            PLT_WipeString(secret);
            continue;
        }
        if (secret.size() < limit) secret.push_back(static_cast<char>(c));
    }
}

intptr_t RunEditDialog(const Tty &tty, HDLG dlg, const DLG_TEMPLATE *t) {
    tty.write("\n== " + Dlg_Title(dlg) + " ==\n");
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind == DLG_CTL_STATIC) tty.write(ControlText(dlg, c) + "\n");
    }
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind != DLG_CTL_EDIT && c.kind != DLG_CTL_PASSWORD) continue;
        const int limit = Dlg_TextLimit(dlg, c.id);
        std::string text;
        tty.write("> ");
        bool ok;
        if (c.kind == DLG_CTL_PASSWORD) {
            ok = ReadSecret(tty, text, limit > 0 ? static_cast<size_t>(limit) : 4096);
            tty.write("\n");
        } else {
            ok = tty.readLine(text);
        }
        if (!ok) {
            PLT_WipeString(text);
            Dlg_Command(dlg, DLG_IDCANCEL);
            return 0;
        }
        Dlg_TypeText(dlg, c.id, text);
        PLT_WipeString(text);
    }
    Dlg_Command(dlg, DLG_IDOK);
    return 0;
}

void PrintList(const Tty &tty, HDLG dlg, int id) {
    const std::string h0 = Dlg_ListHeader(dlg, id, 0), h1 = Dlg_ListHeader(dlg, id, 1);
    tty.write("     " + h0 + " | " + h1 + "\n");
    const int rows = Dlg_ListRowCount(dlg, id);
    if (rows == 0) tty.write("     -\n");
    for (int r = 0; r < rows; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%c %2d) ", Dlg_ListGetSelectionMark(dlg, id) == r ? '*' : ' ', r + 1);
        tty.write(num + Dlg_ListCell(dlg, id, r, 0) + " | " + Dlg_ListCell(dlg, id, r, 1) + "\n");
    }
}

intptr_t RunListDialog(const Tty &tty, HDLG dlg, const DLG_TEMPLATE *t, int listId) {
    tty.write("\n== " + Dlg_Title(dlg) + " ==\n");
    PrintList(tty, dlg, listId);
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind == DLG_CTL_STATIC) tty.write(ControlText(dlg, c) + "\n");
    }
    while (!Dlg_Ended(dlg)) {
        tty.write("[number: choose, Enter: OK, i: install S/W, q: cancel] > ");
        std::string line;
        if (!tty.readLine(line)) {
            Dlg_Command(dlg, DLG_IDCANCEL);
            break;
        }
        if (line.empty()) {
            Dlg_Command(dlg, DLG_IDOK);
        } else if (line == "q" || line == "Q") {
            Dlg_Command(dlg, DLG_IDCANCEL);
        } else if (line == "i" || line == "I") {
            Dlg_Command(dlg, DLG_SELECT_INSTALL);
        } else {
            // Only a line that is a row number, whole: no sign, no spaces, nothing after it.
            int n = 0;
            const char *end = line.data() + line.size();
            const auto [stop, err] = std::from_chars(line.data(), end, n);
            if (err != std::errc() || stop != end || n < 1 || n > Dlg_ListRowCount(dlg, listId)) {
                tty.write("?\n");
                continue;
            }
            Dlg_ListSetSelectionMark(dlg, listId, n - 1);
            Dlg_Notify(dlg, listId, DLG_NM_CLICK);
            PrintList(tty, dlg, listId);
        }
        if (!Dlg_Ended(dlg)) Dlg_Send(dlg, DLG_WM_ENTERIDLE, 0, 0);
    }
    return 0;
}

intptr_t TerminalRun(HDLG dlg) {
    Tty tty;
    if (!tty.ok()) return -1;
    Dlg_Send(dlg, DLG_WM_INITDIALOG, 0, 0);
    if (Dlg_Ended(dlg)) return 0;
    const DLG_TEMPLATE *t = Dlg_Template(dlg);
    for (int i = 0; i < t->controlCount; ++i) {
        if (t->controls[i].kind == DLG_CTL_LISTVIEW) return RunListDialog(tty, dlg, t, t->controls[i].id);
    }
    return RunEditDialog(tty, dlg, t);
}

int TerminalMessageBox(HDLG, const char *text, const char *caption, unsigned) {
    Tty tty;
    const std::string line = std::string("[") + caption + "] " + text + "\n";
    if (tty.ok())
        tty.write(line);
    else
        std::fputs(line.c_str(), stderr);
    return DLG_IDOK;
}

int TerminalGetOpenFileName(const char *, const char *, char *file, unsigned size) {
    Tty tty;
    if (!tty.ok()) return 0;
    tty.write("File: ");
    std::string path;
    if (!tty.readLine(path) || path.empty() || path.size() >= size) return 0;
    std::memcpy(file, path.c_str(), path.size() + 1);
    return 1;
}

// Starts xdg-open without a shell, the path as its one argument; a path
// that begins with '-' is given as ./path so that it cannot read as an option.
int TerminalShellOpen(const char *path) {
    if (path == nullptr || *path == '\0') return -1;
    const std::string program = PLT_FindProgram("xdg-open");
    if (program.empty()) return -1;
    const std::string arg = path[0] == '-' ? std::string("./") + path : std::string(path);
    // xdg-open reports a desktop without a program for the file by its exit
    // status; no status to read (SIGCHLD ignored, say) is no success either.
    return PLT_WaitExit(PLT_Spawn(program, {"xdg-open", arg}, -1, -1)) == 0 ? 0 : -1;
}

bool g_noticeOnTty = false;  // the notice line is on the terminal, its line unended

// One line without its end on the terminal, erased again by the end of the
// notice; without a terminal a plain line on the standard error stream.
void TerminalBeginNotice(const char *text, const char *caption) {
    const std::string line = std::string("[") + caption + "] " + text;
    Tty tty;
    if (!tty.ok()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    tty.write(line);
    g_noticeOnTty = true;
}

void TerminalEndNotice() {
    if (!g_noticeOnTty) return;
    g_noticeOnTty = false;
    Tty tty;
    if (!tty.ok()) return;
    // A terminal that knows no erase sequence gets the line ended instead.
    const char *term = std::getenv("TERM");
    const bool dumb = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
    tty.write(dumb ? "\n" : "\r\033[K");
}

constexpr DLG_BACKEND kTerminal = {TerminalRun,       TerminalMessageBox,  TerminalGetOpenFileName,
                                   TerminalShellOpen, TerminalBeginNotice, TerminalEndNotice};

}  // namespace

const DLG_BACKEND *Dlg_TerminalBackend() { return &kTerminal; }
