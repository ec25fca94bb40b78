// Logging in on a token with a PIN pad on a real terminal (a pty): the notice
// line comes, no PIN is asked for, and the line goes when the token answered;
// a backend without a notice of its own leaves it to the terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "dialog/dialog.h"
#include "fake_token.h"
#include "platform/messages.h"
#include "reviv.h"
#include "support/pty_typing.h"
#include "support/seams.h"

namespace {

struct Terminal {
    const char *name;
    const char *term;
    bool hookless;      // the backend in use shows no notice of its own
    const char *after;  // what takes the notice away
};

void PrintTo(const Terminal &t, std::ostream *os) { *os << t.name; }

// The terminal's dialogs without its notice, as a backend that has none yet.
DLG_BACKEND Hookless() {
    const DLG_BACKEND &t = *Dlg_TerminalBackend();
    return {t.run, t.messageBox, t.getOpenFileName, t.shellOpen, nullptr, nullptr};
}

class NoticeTerminal : public ::testing::TestWithParam<Terminal> {};

TEST_P(NoticeTerminal, TheLineGoesWhenTheTokenAnswered) {
    FakeToken fake;
    fake.clear_slots();
    auto c = fake.slot_config(1);
    c.protected_auth_path = 1;
    fake.add_slot(c);
    setenv("LC_ALL", "C", 1);
    setenv("TERM", GetParam().term, 1);
    const std::string notice = std::string("[") + MEDIA_MSG(2005) + "] " + MEDIA_MSG(2013);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        static const DLG_BACKEND hookless = Hookless();
        Dlg_SetBackend(GetParam().hookless ? &hookless : nullptr);
        // The traces of loading go elsewhere: the terminal shows only the dialogs.
        if (!freopen("/dev/null", "w", stderr)) _exit(2);
        const int rc = PXAPI_HSM_LoadHSM(FakeToken::path()) || PXAPI_HSM_Open() || PXAPI_HSM_Login(nullptr);
        _exit(rc != 0 ? 3 : fake.logged_in(1) ? 0 : 4);
    }
    const std::string seen = support::ReadAll(master);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_EQ(seen, notice + GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Terms, NoticeTerminal,
                         ::testing::Values(Terminal{"Xterm", "xterm", false, "\r\033[K"},
                                           Terminal{"Dumb", "dumb", false, "\r\n"},
                                           Terminal{"BackendWithoutNotice", "xterm", true, "\r\033[K"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
