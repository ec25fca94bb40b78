// What a person types before a terminal dialog asks, or after they answered
// it, on a real terminal (a pty): a secret prompt discards what came before it
// appeared, as getpass does; the other dialogs keep it; and nothing typed
// after an answer is lost to whoever reads the terminal next.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "fake_drivers.h"
#include "fake_token.h"
#include "reviv.h"
#include "support/pty_typing.h"
#include "support/seams.h"

namespace {

enum class Dialog { Password, Selection, Notice };

struct Case {
    const char *name;
    Dialog dialog;
    const char *ahead;     // typed before the dialog starts
    const char *prompt;    // where the dialog asks (nullptr: it does not)
    const char *atPrompt;  // typed once the prompt shows (a secret's once echo is off)
    const char *result;    // what the child reports ("eToken": the path of that driver)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The program that reads the terminal after the dialog, as a shell would.
constexpr char kNext[] = "next> ";

// One line of the terminal (standard input), without its end.
std::string ReadLine() {
    std::string line;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// In the child, on the pty: waits until what was typed ahead is there to be
// read, runs the dialog, then reads the next line as the next program would.
std::string RunOnTerminal(Dialog dialog, const FakeDriverDir &drivers) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, -1) < 0) {
    }
    setenv("LC_ALL", "C", 1);
    Dlg_SetBackend(nullptr);
    // The traces go elsewhere: the terminal shows only the dialogs.
    if (!freopen("/dev/null", "w", stderr)) return "no stderr";
    std::string out;
    if (dialog == Dialog::Password) {
        const intptr_t r = Dlg_DialogBox(DLG_PASSWORD, HSM_PasswordDlgProc, 0);
        out = r == DLG_IDOK ? "pin=" + std::string(g_pinBuffer) : "cancelled";
    } else if (dialog == Dialog::Selection) {
        PLT_SetSystemDirectory(drivers.dir().c_str());
        PLT_SetModuleRegistryDir(drivers.dir().c_str());
        char path[256] = {};
        const int rc = PXAPI_HSM_Check(path, nullptr);
        out = "rc=" + std::to_string(rc) + " path=" + path;
    } else {
        FakeToken fake;
        fake.clear_slots();
        auto c = fake.slot_config(1);
        c.protected_auth_path = 1;
        fake.add_slot(c);
        const int rc = PXAPI_HSM_LoadHSM(FakeToken::path()) || PXAPI_HSM_Open() || PXAPI_HSM_Login(nullptr);
        out = "rc=" + std::to_string(rc);
    }
    const ssize_t shown = write(STDOUT_FILENO, kNext, sizeof kNext - 1);
    return out + (shown > 0 ? " next=" + ReadLine() : " no next prompt");
}

class TypeAhead : public ::testing::TestWithParam<Case> {};

TEST_P(TypeAhead, IsKeptOrDiscardedAsATerminalProgramWould) {
    const Case &c = GetParam();
    FakeDriverDir drivers;
    drivers.Add("dkck201.so", FakeDriver::Usable);
    const std::string eToken = drivers.Add("eTPKCS11.so", FakeDriver::Usable);
    int result[2];
    ASSERT_EQ(pipe(result), 0);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(result[0]);
        const std::string out = RunOnTerminal(c.dialog, drivers);
        _exit(write(result[1], out.data(), out.size()) == ssize_t(out.size()) ? 0 : 2);
    }
    close(result[1]);
    ASSERT_EQ(write(master, c.ahead, strlen(c.ahead)), ssize_t(strlen(c.ahead)));
    // Each answer once its question is on the screen; "end" answers the next
    // program when the dialog lost what it should have left for it.
    std::string seen;
    bool answered = c.prompt == nullptr, ended = false;
    while (support::ReadSome(master, &seen)) {
        if (!answered && seen.find(c.prompt) != std::string::npos) {
            if (c.dialog == Dialog::Password)
                support::WaitUntil([&] { return support::EchoOff(master) || support::Hungup(master); },
                                   "echo to go off", [&] { return seen; });
            ASSERT_EQ(write(master, c.atPrompt, strlen(c.atPrompt)), ssize_t(strlen(c.atPrompt)));
            answered = true;
        }
        if (!ended && seen.find(kNext) != std::string::npos) {
            if (write(master, "end\r", 4) != 4) break;  // the child may be gone already
            ended = true;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(result[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;

    std::string expected = c.result;
    if (const size_t at = expected.find("eToken"); at != std::string::npos) expected.replace(at, 6, eToken);
    EXPECT_EQ(out, expected) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, TypeAhead,
    ::testing::Values(
        // The line before the prompt is not the PIN; the one after the PIN's Enter is the next program's.
        Case{"SecretDiscardsWhatCameBeforeAndKeepsWhatCameAfter", Dialog::Password, "early\r", "> ", "1234\rlater\r",
             "pin=1234 next=later"},
        // Row 2 and Enter, typed before the list is shown, choose; the "q" typed at the
        // prompt is left for the next program.
        Case{"SelectionKeepsWhatCameBefore", Dialog::Selection, "2\r\r", "[number: choose", "q\r",
             "rc=0 path=eToken next=q"},
        // The notice of a token with a PIN pad reads nothing and discards nothing.
        Case{"NoticeKeepsWhatCameBefore", Dialog::Notice, "early\r", nullptr, "", "rc=0 next=early"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
