// The selection dialog on a real terminal: a helper runs Check in a tmux pane
// and the test types into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dialog/dialog.h"
#include "fake_drivers.h"
#include "support/wait.h"

#ifndef SELECT_HELPER_PATH
#error "SELECT_HELPER_PATH is not defined"
#endif

namespace {

// The selection dialog's prompt; each line it reads is answered on the lines
// before the next one.
constexpr char kPrompt[] = "[number: choose";

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The lines of text that are exactly line.
size_t CountLines(const std::string &text, const std::string &line) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// A tmux server on a socket of its own, killed with everything in it at the
// end. Its one pane runs the helper and stays after the helper ends.
class Tmux {
public:
    explicit Tmux(const std::string &socket) : socket_(socket) {}
    ~Tmux() { Run("kill-server"); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    int Run(const std::string &args) const {
        return std::system(("env -u TMUX tmux -S " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }
    std::string Output(const std::string &args) const {
        std::string out;
        FILE *p = popen(("env -u TMUX tmux -S " + socket_ + " " + args + " 2>/dev/null").c_str(), "r");
        if (p == nullptr) return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    std::string Screen() const { return Output("capture-pane -p -t t"); }
    // Whether the helper in the pane ended (or the pane is gone).
    bool HelperEnded() const { return Output("display-message -p -t t '#{pane_dead}'") != "0\n"; }

    // The screen once holds(screen), or once the helper ended without it.
    std::string ScreenWhen(const std::function<bool(const std::string &)> &holds, const std::string &what) const {
        std::string screen;
        support::WaitUntil(
            [&] {
                const bool ended = HelperEnded();  // before the picture: a dead pane's screen is its last
                screen = Screen();
                return holds(screen) || ended;
            },
            what, [&] { return screen; });
        return screen;
    }
    bool WaitFor(const std::string &text) const {
        return ScreenWhen([&](const std::string &s) { return s.find(text) != std::string::npos; }, "\"" + text + "\"")
                   .find(text) != std::string::npos;
    }
    // The screen once the prompt shows for the nth time (or the helper ended).
    std::string Asked(size_t n) const {
        return ScreenWhen([&](const std::string &s) { return Count(s, kPrompt) >= n; }, "prompt " + std::to_string(n));
    }
    // Whether the file is there once it is or once the helper ended.
    bool WaitForFile(const std::string &path) const {
        support::WaitUntil([&] { return HelperEnded() || access(path.c_str(), F_OK) == 0; }, path,
                           [&] { return Screen(); });
        return access(path.c_str(), F_OK) == 0;
    }

private:
    std::string socket_;
};

bool TmuxInstalled() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the helper on drivers in a pane of tmux; false if tmux did not start.
bool StartHelper(const Tmux &tmux, const FakeDriverDir &drivers, const std::string &result) {
    const std::string command = "env -u LC_ALL -u LC_MESSAGES LANG=C " + std::string(SELECT_HELPER_PATH) + " " +
                                drivers.dir() + " " + result;
    // The pane stays after the helper ends, to read its last lines.
    return tmux.Run("new-session -d -s t -x 200 -y 50 '" + command + "' \\; set-option -t t remain-on-exit on") == 0;
}

TEST(SelectTerminal, TypingARowNumberAndEnterChoosesThatDriver) {
    if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    FakeDriverDir drivers;
    const std::string safeNet = drivers.Add("dkck201.so", FakeDriver::Usable);
    const std::string eToken = drivers.Add("eTPKCS11.so", FakeDriver::Usable);
    const std::string result = drivers.path("result");

    Tmux tmux(drivers.path("tmux.sock"));  // goes with the directory
    ASSERT_TRUE(StartHelper(tmux, drivers, result));

    std::string screen = tmux.Asked(1);
    ASSERT_EQ(Count(screen, kPrompt), 1u) << screen;
    EXPECT_NE(screen.find("== Secure token S/W install information =="), std::string::npos) << screen;
    EXPECT_NE(screen.find(" 1) SafeNet iKey 2032:6.1.6.0011 | " + safeNet), std::string::npos) << screen;
    EXPECT_NE(screen.find(" 2) eToken PRO 32K:4.55.32.0 | " + eToken), std::string::npos) << screen;

    ASSERT_EQ(tmux.Run("send-keys -t t 2 Enter"), 0);
    screen = tmux.Asked(2);
    ASSERT_EQ(Count(screen, kPrompt), 2u) << screen;
    ASSERT_NE(screen.find("*  2) eToken"), std::string::npos) << screen;
    ASSERT_EQ(tmux.Run("send-keys -t t Enter"), 0);

    ASSERT_TRUE(tmux.WaitForFile(result)) << tmux.Screen();
    EXPECT_EQ(ReadFile(result), "0 " + eToken + "\n");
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
    ASSERT_TRUE(StartHelper(tmux, drivers, result));
    ASSERT_EQ(Count(tmux.Asked(1), kPrompt), 1u) << tmux.Screen();

    // "2\0junk", "+2", " 2", "2 ", each then Enter (hex bytes as typed), each
    // once the prompt it answers is on the screen. Each is refused with "?"
    // and asked again.
    size_t asked = 1;
    for (const char *line : {"32 00 6a 75 6e 6b 0d", "2b 32 0d", "20 32 0d", "32 20 0d"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(tmux.Run(std::string("send-keys -t t -H ") + line), 0);
        const std::string screen = tmux.Asked(++asked);
        ASSERT_EQ(Count(screen, kPrompt), asked) << screen;
        EXPECT_EQ(CountLines(screen, "?"), asked - 1) << screen;
        EXPECT_EQ(screen.find("*  2) eToken"), std::string::npos) << screen;
    }

    ASSERT_EQ(tmux.Run("send-keys -t t 2 Enter"), 0);
    const std::string screen = tmux.Asked(++asked);
    ASSERT_NE(screen.find("*  2) eToken"), std::string::npos) << screen;
    ASSERT_EQ(tmux.Run("send-keys -t t Enter"), 0);
    ASSERT_TRUE(tmux.WaitForFile(result)) << tmux.Screen();
    EXPECT_EQ(ReadFile(result), "0 " + eToken + "\n");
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
