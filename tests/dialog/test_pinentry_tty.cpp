// The password dialog of a process without a terminal, shown by pinentry-tty
// on a pseudo-terminal that is not the process's controlling terminal: what
// is typed there is the PIN the token gets; Cancel, a pinentry that goes away
// and a process with neither terminal nor display log nobody in.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/session.h"
#include "api/state.h"
#include "desktop_child.h"
#include "dialog/dialog.h"
#include "fake_token.h"
#include "reviv.h"
#include "support/freed_block_watch.h"
#include "support/seams.h"
#include "support/wait.h"

namespace {

// Searched for in every block released while the dialog runs: the end of a
// PIN one case types (its start may have been overwritten by a terminator,
// the rest would still be there).
constexpr char kMarker[] = "Zq8TailMarker-0123456789ABCDEF";

constexpr char kPinentryTty[] = "/usr/bin/pinentry-tty";

// Logs in on the fake token with the dialog; the result, the number of
// C_Login calls and the PIN of the last.
std::string LoginOnFakeToken(const std::string &ttyName) {
    FakeToken fake;
    if (!ttyName.empty()) Dlg_SetPinentryTty(ttyName.c_str());
    if (PXAPI_HSM_LoadHSM(FakeToken::path()) != 0 || PXAPI_HSM_Open() != 0) return "no session";
    const int rc = PXAPI_HSM_Login(nullptr);
    const auto logins = fake.calls_of("C_Login");
    std::string out = "rc=" + std::to_string(rc) + " logins=" + std::to_string(logins.size());
    if (!logins.empty()) out += " pin=" + std::string(logins.back().data.begin(), logins.back().data.end());
    return out;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Whether the child is done (its result is there to read).
bool Done(const DesktopChild &child) {
    pollfd p{child.resultFd(), POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Types keys[i] once the prompt showed for the (i+1)th time and echo is off;
// returns what the terminal showed by the time the child is done. No deadline
// of its own: CTest's timeout ends a dialog that hangs.
std::string Converse(const Pty &pty, DesktopChild &child, const std::string &prompt,
                     const std::vector<std::string> &keys) {
    std::string seen;
    size_t typed = 0;
    for (;;) {
        pollfd p[2] = {{pty.master(), POLLIN, 0}, {child.resultFd(), POLLIN, 0}};
        const int ready = poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (p[0].revents & POLLIN) {
            char buf[1024];
            const ssize_t n = read(pty.master(), buf, sizeof buf);
            if (n > 0) seen.append(buf, size_t(n));
        }
        if (typed < keys.size() && Count(seen, prompt) > typed) {
            // pinentry turns echo off once it asks; a child that ends first gets nothing typed.
            support::WaitUntil([&] { return pty.EchoOff() || Done(child); }, "pinentry to turn echo off",
                               [&] { return seen; });
            if (pty.EchoOff()) pty.Type(keys[typed++]);
        }
        if (p[1].revents & (POLLIN | POLLHUP)) break;
    }
    return seen;
}

std::string PathWith(const TempDir &bin) { return bin.path() + ":/usr/bin:/bin"; }

struct TtyCase {
    const char *name;
    const char *lang;
    std::vector<std::string> keys;   // typed at each prompt in turn
    std::string result;              // what the child reports
    std::vector<std::string> shown;  // texts the terminal showed
};

void PrintTo(const TtyCase &c, std::ostream *os) { *os << c.name; }

class PinentryTty : public ::testing::TestWithParam<TtyCase> {};

TEST_P(PinentryTty, TheTypedPinIsThePinLoggedInWith) {
    if (access(kPinentryTty, X_OK) != 0) GTEST_SKIP() << "pinentry-tty is not installed";
    const TtyCase &c = GetParam();
    TempDir bin;
    bin.Link("pinentry", kPinentryTty);
    Pty pty;
    // Any display will do: pinentry-tty does not open it.
    DesktopChild child({{"DISPLAY", ":97"},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"PATH", PathWith(bin)},
                        {"LC_ALL", std::nullopt},
                        {"LC_MESSAGES", std::nullopt},
                        {"LANG", c.lang}},
                       [&] { return LoginOnFakeToken(pty.name()); });
    const std::string prompt = std::string(c.lang).starts_with("ko") ? "인증서 암호 입력" : "Input Password";
    const std::string seen = Converse(pty, child, prompt, c.keys);
    EXPECT_EQ(child.Wait(), c.result) << seen;
    for (const std::string &text : c.shown) EXPECT_NE(seen.find(text), std::string::npos) << text << " in " << seen;
    EXPECT_EQ(seen.find("Zq8"), std::string::npos) << "the PIN was echoed: " << seen;
}

const std::string kTooLong = "Zq8" + std::string(126, 'x');  // 129 characters: one past the field

INSTANTIATE_TEST_SUITE_P(
    Pinentry, PinentryTty,
    ::testing::Values(
        TtyCase{"English",
                "en_US.UTF-8",
                {"1234\n"},
                "rc=0 logins=1 pin=1234",
                {"Input the password of digital signature", "Input Password"}},
        TtyCase{"Korean",
                "ko_KR.UTF-8",
                {"1234\n"},
                "rc=0 logins=1 pin=1234",
                {"인증서 암호를 입력하십시오.", "인증서 암호 입력"}},
        TtyCase{"WrongPinReachesTheToken", "en_US.UTF-8", {"Zq8-wrong\n"}, "rc=-1 logins=1 pin=Zq8-wrong", {}},
        // 128 characters fit the field, and the dialog keeps 127 of them as it always did.
        TtyCase{"FullField",
                "en_US.UTF-8",
                {"Zq8" + std::string(125, 'y') + "\n"},
                "rc=-1 logins=1 pin=Zq8" + std::string(124, 'y'),
                {}},
        TtyCase{"TooLongIsRefusedAndAskedAgain",
                "en_US.UTF-8",
                {kTooLong + "\n", "1234\n"},
                "rc=0 logins=1 pin=1234",
                {"The password is too long."}},
        TtyCase{"Cancel", "en_US.UTF-8", {"\x04"}, "rc=-1 logins=0", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The PIN pinentry sends reaches the PIN buffer, and no block released while
// the dialog ran still holds it.
TEST(PinentryTtyWipe, NoReleasedBlockKeepsThePin) {
    if (access(kPinentryTty, X_OK) != 0) GTEST_SKIP() << "pinentry-tty is not installed";
    // Longer than any small-string buffer, so that copies of it would live on the heap.
    const std::string pin = "Zq8-0123456789abcdefghijklmnopqrstuvwxyz-" + std::string(kMarker);
    TempDir bin;
    bin.Link("pinentry", kPinentryTty);
    Pty pty;
    DesktopChild child({{"DISPLAY", ":97"}, {"PATH", PathWith(bin)}, {"LC_ALL", std::nullopt}, {"LANG", "C"}}, [&] {
        Dlg_SetPinentryTty(pty.name().c_str());
        freed_block_watch::Start(kMarker, sizeof kMarker - 1);
        const intptr_t r = Dlg_DialogBox(DLG_PASSWORD, HSM_PasswordDlgProc, 0);
        freed_block_watch::Stop();
        return std::string(r == DLG_IDOK ? "ok" : "cancelled") + (g_pinBuffer == pin ? "" : " another PIN") +
               (freed_block_watch::MarkerFreed() ? " a released block held it" : "");
    });
    const std::string seen = Converse(pty, child, "Input Password", {pin + "\n"});
    EXPECT_EQ(child.Wait(), "ok") << seen;
}

// Without a terminal the process asks pinentry only when there is a display
// and a pinentry to ask; otherwise the dialog cannot be shown: a cancel.
struct NoTtyCase {
    const char *name;
    const char *display;   // nullptr: none
    const char *pinentry;  // script body of the pinentry on PATH; nullptr: none
    const char *result;
    bool pinentryRan;
};

void PrintTo(const NoTtyCase &c, std::ostream *os) { *os << c.name; }

class PinentryAbsent : public ::testing::TestWithParam<NoTtyCase> {};

TEST_P(PinentryAbsent, NobodyIsLoggedIn) {
    const NoTtyCase &c = GetParam();
    TempDir bin;
    const std::string marker = bin.path() + "/ran";
    if (c.pinentry != nullptr) bin.Script("pinentry", "touch '" + marker + "'\n" + c.pinentry);
    DesktopChild::Env env{{"WAYLAND_DISPLAY", std::nullopt}, {"PATH", PathWith(bin)}};
    env["DISPLAY"] = c.display ? std::optional<std::string>(c.display) : std::nullopt;
    // /usr/bin/pinentry must not stand in for the missing one.
    if (c.pinentry == nullptr) env["PATH"] = bin.path();
    DesktopChild child(env, [] { return LoginOnFakeToken(""); });
    EXPECT_EQ(child.Wait(), c.result);
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.pinentryRan);
}

INSTANTIATE_TEST_SUITE_P(
    Pinentry, PinentryAbsent,
    ::testing::Values(
        NoTtyCase{"NeitherTerminalNorDisplay", nullptr, "echo 'OK ready'\nread x\n", "rc=-1 logins=0", false},
        NoTtyCase{"DisplayWithoutPinentry", ":97", nullptr, "rc=-1 logins=0", false},
        NoTtyCase{"PinentryClosesAtOnce", ":97", "exit 0\n", "rc=-1 logins=0", true},
        NoTtyCase{"PinentryClosesAtGetpin", ":97",
                  "echo 'OK ready'\nwhile read cmd; do case \"$cmd\" in GETPIN) exit 0;; *) echo OK;; esac; done\n",
                  "rc=-1 logins=0", true},
        NoTtyCase{"PinentryAnswersWithAnError", ":97",
                  "echo 'OK ready'\nwhile read cmd; do case \"$cmd\" in GETPIN) echo 'ERR 83886179 Operation "
                  "cancelled';; *) echo OK;; esac; done\n",
                  "rc=-1 logins=0", true},
        // A script pinentry that answers: the PIN it sends, escaped, is the PIN logged in with.
        NoTtyCase{"PinentryAnswersEscaped", ":97",
                  "echo 'OK ready'\nwhile read cmd; do case \"$cmd\" in GETPIN) echo 'D 12%334'; echo OK;; BYE) "
                  "echo OK; exit 0;; *) echo OK;; esac; done\n",
                  "rc=0 logins=1 pin=1234", true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
