// The selection dialog on a real terminal: a helper runs Check in a tmux pane
// and the test types into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "dialog/dialog.h"
#include "fake_drivers.h"

#ifndef SELECT_HELPER_PATH
#error "SELECT_HELPER_PATH is not defined"
#endif

namespace {

// A tmux server on a socket of its own, killed with everything in it at the end.
class Tmux {
public:
    explicit Tmux(const std::string &socket) : socket_(socket) {}
    ~Tmux() { Run("kill-server"); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    int Run(const std::string &args) const {
        return std::system(("env -u TMUX tmux -S " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }
    std::string Screen() const {
        std::string out;
        FILE *p = popen(("env -u TMUX tmux -S " + socket_ + " capture-pane -p -t t 2>/dev/null").c_str(), "r");
        if (p == nullptr) return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    // Polls the screen until it shows text; false if it never does.
    bool WaitFor(const std::string &text) const {
        for (int i = 0; i < 300; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            usleep(50 * 1000);
        }
        return false;
    }

private:
    std::string socket_;
};

bool TmuxInstalled() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

bool WaitForFile(const std::string &path) {
    for (int i = 0; i < 300; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(50 * 1000);
    }
    return false;
}

TEST(SelectTerminal, TypingARowNumberAndEnterChoosesThatDriver) {
    if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    FakeDriverDir drivers;
    const std::string safeNet = drivers.Add("dkck201.so", FakeDriver::Usable);
    const std::string eToken = drivers.Add("eTPKCS11.so", FakeDriver::Usable);
    const std::string result = drivers.path("result");

    Tmux tmux(drivers.path("tmux.sock"));  // goes with the directory
    const std::string command = "env -u LC_ALL -u LC_MESSAGES LANG=C " + std::string(SELECT_HELPER_PATH) + " " +
                                drivers.dir() + " " + result;
    ASSERT_EQ(tmux.Run("new-session -d -s t -x 200 -y 50 '" + command + "'"), 0);
    // The pane stays after the helper ends, to read its last lines.
    tmux.Run("set-option -t t remain-on-exit on");

    ASSERT_TRUE(tmux.WaitFor("[number: choose")) << tmux.Screen();
    const std::string screen = tmux.Screen();
    EXPECT_NE(screen.find("== Secure token S/W install information =="), std::string::npos) << screen;
    EXPECT_NE(screen.find(" 1) SafeNet iKey 2032:6.1.6.0011 | " + safeNet), std::string::npos) << screen;
    EXPECT_NE(screen.find(" 2) eToken PRO 32K:4.55.32.0 | " + eToken), std::string::npos) << screen;

    ASSERT_EQ(tmux.Run("send-keys -t t 2 Enter"), 0);
    ASSERT_TRUE(tmux.WaitFor("*  2) eToken")) << tmux.Screen();
    ASSERT_EQ(tmux.Run("send-keys -t t Enter"), 0);

    ASSERT_TRUE(WaitForFile(result)) << tmux.Screen();
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "0 " + eToken + "\n");
    EXPECT_TRUE(tmux.WaitFor("SelectHSM : " + eToken)) << tmux.Screen();
}

// A row number counts only as the whole line: "2" followed by a NUL and more,
// a sign or a space is no choice.
TEST(SelectTerminal, ALineThatIsMoreThanARowNumberChoosesNothing) {
    if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    FakeDriverDir drivers;
    drivers.Add("dkck201.so", FakeDriver::Usable);
    const std::string eToken = drivers.Add("eTPKCS11.so", FakeDriver::Usable);
    const std::string result = drivers.path("result");

    Tmux tmux(drivers.path("tmux.sock"));
    const std::string command = "env -u LC_ALL -u LC_MESSAGES LANG=C " + std::string(SELECT_HELPER_PATH) + " " +
                                drivers.dir() + " " + result;
    ASSERT_EQ(tmux.Run("new-session -d -s t -x 200 -y 50 '" + command + "'"), 0);
    tmux.Run("set-option -t t remain-on-exit on");
    ASSERT_TRUE(tmux.WaitFor("[number: choose")) << tmux.Screen();

    // "2\0junk", "+2", " 2", "2 ", each then Enter (hex bytes as typed).
    for (const char *line : {"32 00 6a 75 6e 6b 0d", "2b 32 0d", "20 32 0d", "32 20 0d"}) {
        ASSERT_EQ(tmux.Run(std::string("send-keys -t t -H ") + line), 0);
    }
    // Each refused line prints "?" and asks again; none marks row 2.
    bool fourRefusals = false;
    for (int i = 0; i < 300 && !fourRefusals; ++i) {
        const std::string screen = tmux.Screen();
        size_t n = 0;
        for (size_t at = screen.find("\n?\n"); at != std::string::npos; at = screen.find("\n?\n", at + 1)) ++n;
        fourRefusals = n >= 4;
        if (!fourRefusals) usleep(50 * 1000);
    }
    ASSERT_TRUE(fourRefusals) << tmux.Screen();
    EXPECT_EQ(tmux.Screen().find("*  2) eToken"), std::string::npos) << tmux.Screen();

    ASSERT_EQ(tmux.Run("send-keys -t t 2 Enter"), 0);
    ASSERT_TRUE(tmux.WaitFor("*  2) eToken")) << tmux.Screen();
    ASSERT_EQ(tmux.Run("send-keys -t t Enter"), 0);
    ASSERT_TRUE(WaitForFile(result)) << tmux.Screen();
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "0 " + eToken + "\n");
}

// The installer is handed to xdg-open as a file, whatever its name looks like.
TEST(TerminalShellOpen, ThePathReachesTheOpenerAsAFile) {
    FakeDriverDir dir;
    // An opener that records its arguments and succeeds only for a file that exists.
    {
        std::ofstream script(dir.path("xdg-open"));
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n[ -f \"$1\" ]\n";
    }
    ASSERT_EQ(chmod(dir.path("xdg-open").c_str(), 0755), 0);
    setenv("PATH", (dir.dir() + ":" + std::getenv("PATH")).c_str(), 1);
    ASSERT_EQ(chdir(dir.dir().c_str()), 0);
    std::ofstream(dir.path("-setup.run")) << "installer\n";
    std::ofstream(dir.path("--version")) << "installer\n";
    const struct {
        const char *path, *argument;
        int result;
    } rows[] = {
        {"setup.run", "setup.run\n", -1},
        {"-setup.run", "./-setup.run\n", 0},
        {"--version", "./--version\n", 0},
    };
    for (const auto &row : rows) {
        std::remove(dir.path("args").c_str());
        EXPECT_EQ(Dlg_TerminalBackend()->shellOpen(row.path), row.result) << row.path;
        std::ifstream in(dir.path("args"));
        std::stringstream args;
        args << in.rdbuf();
        EXPECT_EQ(args.str(), row.argument) << row.path;
    }
}

// A caller that ignores SIGCHLD gets no exit status back: the opening is not
// reported as done.
TEST(TerminalShellOpen, AnUnknownOutcomeIsNoSuccess) {
    FakeDriverDir dir;
    {
        std::ofstream script(dir.path("xdg-open"));
        script << "#!/bin/sh\nexit 3\n";
    }
    ASSERT_EQ(chmod(dir.path("xdg-open").c_str(), 0755), 0);
    setenv("PATH", (dir.dir() + ":" + std::getenv("PATH")).c_str(), 1);
    std::ofstream(dir.path("setup.run")) << "installer\n";
    signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(Dlg_TerminalBackend()->shellOpen(dir.path("setup.run").c_str()), -1);
    signal(SIGCHLD, SIG_DFL);
}

}  // namespace
