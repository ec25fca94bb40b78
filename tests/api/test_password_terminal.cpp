// The password dialog on a real terminal (a pty): what is typed reaches the
// PIN buffer, and no freed block of the process still holds it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "support/freed_block_watch.h"
#include "support/pty_typing.h"
#include "support/seams.h"

namespace {

// Longer than any small-string buffer, so that it lives on the heap.
constexpr char kPin[] = "Zq8PinMarker-0123456789abcdefghijklmnopqrstuvwxyz-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-end";
// Searched for in every block released while the dialog runs.
constexpr size_t kMarkerLength = 12;  // "Zq8PinMarker"

struct Dialog {
    int status = -1;  // 0: the PIN arrived; 3: cancelled, 4: another PIN arrived, 5: a released block held the PIN
    bool typed = false;
    std::string seen;  // what the terminal showed
};

// Runs the password dialog on a pty and types keys once echo is off.
Dialog TypeIntoDialog(const std::string &keys, const char *expectedPin) {
    Dialog d;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return d;
    if (pid == 0) {
        Dlg_SetBackend(nullptr);
        freed_block_watch::Start(kPin, kMarkerLength);
        const intptr_t r = Dlg_DialogBox(DLG_PASSWORD, HSM_PasswordDlgProc, 0);
        freed_block_watch::Stop();
        _exit(r != DLG_IDOK                                ? 3
              : std::strcmp(g_pinBuffer, expectedPin) != 0 ? 4
              : freed_block_watch::MarkerFreed()           ? 5
                                                           : 0);
    }
    d.typed = support::TypeAtPrompt(master, keys, &d.seen);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    d.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return d;
}

TEST(PasswordTerminal, ALongPinReachesTheBufferAndNoFreedBlockKeepsIt) {
    const Dialog d = TypeIntoDialog(std::string(kPin) + "\r", kPin);
    ASSERT_TRUE(d.typed) << d.seen;
    EXPECT_EQ(d.status, 0) << d.seen;
    EXPECT_EQ(d.seen.find("Zq8PinMarker"), std::string::npos) << "the PIN was echoed: " << d.seen;
}

// Line editing keys, and keys that send escape sequences: what reaches the PIN buffer.
TEST(PasswordTerminal, CtrlUClearsEscapeSequencesTypeNothingALoneEscapeCancels) {
    const std::string pin(kPin);
    struct Case {
        const char *what;
        std::string keys;
        std::string pin;
        int status;
    };
    const Case cases[] = {
        {"Ctrl-U clears the text typed before it", "wrong\x15" + pin + "\r", pin, 0},
        {"Ctrl-U, then backspace on nothing", "ab\x15\x7f" + pin + "\r", pin, 0},
        {"arrow keys (CSI) and F1 (SS3)", "\x1b[A" + pin.substr(0, 5) + "\x1b[D\x1bOP" + pin.substr(5) + "\r", pin, 0},
        {"a CSI sequence with parameters (Ctrl-Right, F5)", "ab\x1b[1;5C\x1b[15~cd\r", "abcd", 0},
        {"a lone Escape cancels", "ab\x1b", "", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Dialog d = TypeIntoDialog(c.keys, c.pin.c_str());
        ASSERT_TRUE(d.typed) << d.seen;
        EXPECT_EQ(d.status, c.status) << d.seen;
    }
}

}  // namespace
