// The pinentry backend: a password dialog shown by the desktop's pinentry
// program, driven over the Assuan protocol.
#include "dialog/dialog_pinentry.h"

#include <assuan.h>
#include <fcntl.h>
#include <gpg-error.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog/dialog.h"
#include "dialog/dialog_desktop.h"
#include "dialog/dialog_pinentry_tty.h"
#include "platform/messages.h"
#include "platform/optional_library.h"
#include "platform/spawn.h"
#include "platform/wipe.h"
#include "res/dialogs.h"

PLT_PATH_OVERRIDE g_pinentryTtyOverride;

namespace {

// libassuan keeps every line it reads (the PIN among them) in blocks of its
// own: they are wiped before they go back.
void WipingFree(void *p) {
    if (p == nullptr) return;
    PLT_Wipe(p, malloc_usable_size(p));
    std::free(p);
}

void *WipingRealloc(void *p, size_t size) {
    if (p == nullptr) return std::malloc(size);
    if (size == 0) {
        WipingFree(p);
        return nullptr;
    }
    void *q = std::malloc(size);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, std::min(size, malloc_usable_size(p)));
    WipingFree(p);
    return q;
}

assuan_malloc_hooks kMallocHooks = {std::malloc, WipingRealloc, WipingFree};

// Nothing of the conversation is logged.
int NoLog(assuan_context_t, void *, unsigned int, const char *) { return 0; }

int Pipe(assuan_context_t, assuan_fd_t fd[2], int) { return pipe2(fd, O_CLOEXEC); }

// A pinentry that went away must not end the caller with SIGPIPE.
ssize_t Write(assuan_context_t, assuan_fd_t fd, const void *buffer, size_t size) {
    return PLT_WritePipe(fd, buffer, size);
}

int Spawn(assuan_context_t, pid_t *pid, const char *name, const char **argv, assuan_fd_t fdIn, assuan_fd_t fdOut,
          assuan_fd_t *, void (*)(void *, int), void *, unsigned int) {
    if (name == nullptr || argv == nullptr) {  // a fork without a program: not used here
        errno = EINVAL;
        return -1;
    }
    // Called from libassuan's C code: no exception may pass.
    pid_t child = -1;
    try {
        std::vector<std::string> args;
        for (const char **a = argv; *a != nullptr; ++a) args.emplace_back(*a);
        child = PLT_Spawn(name, args, fdIn, fdOut);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    if (child < 0) {
        errno = ECHILD;
        return -1;
    }
    *pid = child;
    return 0;
}

struct Assuan {
    decltype(&assuan_new_ext) new_ext;
    decltype(&assuan_release) release;
    decltype(&assuan_ctx_set_system_hooks) ctx_set_system_hooks;
    decltype(&assuan_set_flag) set_flag;
    decltype(&assuan_pipe_connect) pipe_connect;
    decltype(&assuan_transact) transact;
    decltype(&assuan_begin_confidential) begin_confidential;
    decltype(&assuan_end_confidential) end_confidential;
    assuan_system_hooks hooks;  // libassuan's own, but for Pipe, Write and Spawn
};

// libassuan, or null when it is not installed.
const Assuan *AssuanLibrary() {
    static const Assuan *api = []() -> const Assuan * {
        static PLT_OptionalLibrary library("libassuan.so.0");
        static Assuan a{};
        library.Bind(a.new_ext, "assuan_new_ext");
        library.Bind(a.release, "assuan_release");
        library.Bind(a.ctx_set_system_hooks, "assuan_ctx_set_system_hooks");
        library.Bind(a.set_flag, "assuan_set_flag");
        library.Bind(a.pipe_connect, "assuan_pipe_connect");
        library.Bind(a.transact, "assuan_transact");
        library.Bind(a.begin_confidential, "assuan_begin_confidential");
        library.Bind(a.end_confidential, "assuan_end_confidential");
        assuan_system_hooks &h = a.hooks;
        h.version = ASSUAN_SYSTEM_HOOKS_VERSION;
        h.pipe = Pipe;
        h.write = Write;
        h.spawn = Spawn;
        library.Bind(h.usleep, "__assuan_usleep");
        library.Bind(h.close, "__assuan_close");
        library.Bind(h.read, "__assuan_read");
        library.Bind(h.recvmsg, "__assuan_recvmsg");
        library.Bind(h.sendmsg, "__assuan_sendmsg");
        library.Bind(h.waitpid, "__assuan_waitpid");
        library.Bind(h.socketpair, "__assuan_socketpair");
        library.Bind(h.socket, "__assuan_socket");
        library.Bind(h.connect, "__assuan_connect");
        return library.usable() ? &a : nullptr;
    }();
    return api;
}

// Assuan's escaping of a command argument: '%' and control characters as %XX.
std::string Escape(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '%' || c < 0x20) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The PIN as it arrives, into room reserved up front: the string never grows,
// so no released block keeps a part of it. Bytes past the limit are counted, not kept.
struct PinSink {
    std::string *pin;
    size_t limit;
    size_t received;
};

gpg_error_t Collect(void *arg, const void *data, size_t length) {
    auto *sink = static_cast<PinSink *>(arg);
    sink->received += length;
    const size_t room = sink->limit - std::min(sink->limit, sink->pin->size());
    sink->pin->append(static_cast<const char *>(data), std::min(room, length));
    return 0;
}

// One pinentry process for the life of a dialog.
class Pinentry {
public:
    Pinentry() = default;
    ~Pinentry() {
        if (ctx_ != nullptr) api_->release(ctx_);
    }
    Pinentry(const Pinentry &) = delete;
    Pinentry &operator=(const Pinentry &) = delete;

    bool Start(const std::string &program) {
        if (api_ == nullptr) return false;
        if (api_->new_ext(&ctx_, GPG_ERR_SOURCE_DEFAULT, &kMallocHooks, NoLog, nullptr) != 0) {
            ctx_ = nullptr;
            return false;
        }
        api_->ctx_set_system_hooks(ctx_, const_cast<assuan_system_hooks *>(&api_->hooks));
        // Signals are the caller's business (see Write).
        api_->set_flag(ctx_, ASSUAN_NO_FIXSIGNALS, 1);
        const char *argv[] = {"pinentry", nullptr};
        return api_->pipe_connect(ctx_, program.c_str(), argv, nullptr, nullptr, nullptr, 0) == 0;
    }

    gpg_error_t Command(const std::string &line) {
        return api_->transact(ctx_, line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Sets one text of the window; a text the pinentry does not take leaves its own.
    void Set(const char *command, const std::string &text) {
        if (!text.empty()) Command(std::string(command) + " " + Escape(text));
    }

    gpg_error_t GetPin(PinSink &sink) {
        api_->begin_confidential(ctx_);
        const gpg_error_t rc = api_->transact(ctx_, "GETPIN", Collect, &sink, nullptr, nullptr, nullptr, nullptr);
        api_->end_confidential(ctx_);
        return rc;
    }

private:
    const Assuan *api_ = AssuanLibrary();
    assuan_context_t ctx_ = nullptr;
};

// The terminal a text-mode pinentry uses: the one that stands in for the
// controlling terminal, else the controlling terminal when there is one.
std::string TtyName() {
    if (g_pinentryTtyOverride.set) return g_pinentryTtyOverride.path;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    close(fd);
    return "/dev/tty";
}

void SetTexts(Pinentry &pinentry, HDLG dlg, const DLG_TEMPLATE *t) {
    const std::string tty = TtyName();
    if (!tty.empty()) {
        pinentry.Command("OPTION ttyname=" + Escape(tty));
        if (const char *term = std::getenv("TERM"); term != nullptr && *term != '\0')
            pinentry.Command("OPTION ttytype=" + Escape(term));
    }
    // Texts the dialog procedure set are in the locale's encoding, the
    // template's own in UTF-8; pinentry takes UTF-8.
    const std::string title = Dlg_TitleUtf8(dlg);
    std::string description;
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind != DLG_CTL_STATIC) continue;
        if (!description.empty()) description += "\n";
        description += Dlg_StaticTextUtf8(dlg, c);
    }
    pinentry.Set("SETTITLE", title);
    pinentry.Set("SETDESC", description);
    // The dialog has no label beside its field; its title names what goes in.
    pinentry.Set("SETPROMPT", title);
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind != DLG_CTL_BUTTON) continue;
        if (c.id == DLG_IDOK) pinentry.Set("SETOK", c.text);
        if (c.id == DLG_IDCANCEL) pinentry.Set("SETCANCEL", c.text);
    }
}

// Asks for the secret of one field. False when the user cancels or the
// pinentry goes away; a secret longer than the field takes is refused and
// asked for again, never cut.
bool AskSecret(Pinentry &pinentry, std::string &secret, size_t limit) {
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        PLT_WipeString(secret);
        secret.reserve(limit);
        PinSink sink{&secret, limit, 0};
        if (pinentry.GetPin(sink) != 0) return false;  // Cancel, or the pinentry closed
        if (sink.received <= limit) return true;
        pinentry.Set("SETERROR", PLT_LocaleToUtf8(MEDIA_MSG(2014)));
    }
    PLT_WipeString(secret);
    return false;
}

intptr_t PinentryRun(HDLG dlg) {
    const std::string program = PLT_FindProgram("pinentry");
    if (program.empty()) return -1;
    Pinentry pinentry;
    if (!pinentry.Start(program)) return -1;
    Dlg_Send(dlg, DLG_WM_INITDIALOG, 0, 0);
    if (Dlg_Ended(dlg)) return 0;
    const DLG_TEMPLATE *t = Dlg_Template(dlg);
    SetTexts(pinentry, dlg, t);
    for (int i = 0; i < t->controlCount; ++i) {
        const DLG_CONTROL &c = t->controls[i];
        if (c.kind != DLG_CTL_PASSWORD && c.kind != DLG_CTL_EDIT) continue;
        const int limit = Dlg_TextLimit(dlg, c.id);
        std::string secret;
        const bool ok = AskSecret(pinentry, secret, limit > 0 ? static_cast<size_t>(limit) : 4096);
        if (ok) Dlg_TypeText(dlg, c.id, secret);
        PLT_WipeString(secret);
        if (!ok) {
            Dlg_Command(dlg, DLG_IDCANCEL);
            return 0;
        }
    }
    Dlg_Command(dlg, DLG_IDOK);
    return 0;
}

// A password dialog opens no boxes or files of its own: the terminal's serve.
int PinentryMessageBox(HDLG owner, const char *text, const char *caption, unsigned flags) {
    return Dlg_TerminalBackend()->messageBox(owner, text, caption, flags);
}
int PinentryGetOpenFileName(const char *filter, const char *extension, char *file, unsigned size) {
    return Dlg_TerminalBackend()->getOpenFileName(filter, extension, file, size);
}
int PinentryShellOpen(const char *path) { return Dlg_TerminalBackend()->shellOpen(path); }
// pinentry's MESSAGE waits for OK: the notice is the terminal's too.
void PinentryBeginNotice(const char *text, const char *caption) { Dlg_TerminalBackend()->beginNotice(text, caption); }
void PinentryEndNotice() { Dlg_TerminalBackend()->endNotice(); }

constexpr DLG_BACKEND kPinentry = {PinentryRun,       PinentryMessageBox,  PinentryGetOpenFileName,
                                   PinentryShellOpen, PinentryBeginNotice, PinentryEndNotice};

}  // namespace

const DLG_BACKEND *Dlg_PinentryBackend() { return &kPinentry; }

bool Dlg_PinentryAvailable() { return !PLT_FindProgram("pinentry").empty() && AssuanLibrary() != nullptr; }
