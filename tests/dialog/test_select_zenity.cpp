// The driver selection dialog of a process without a terminal, shown by
// zenity: on an X server of the test's own (Xvfb) the row chosen with the
// keyboard is the path Check returns, and a picture of the list goes to the
// build tree (screenshots/select-LANG.png); with a zenity that plays a
// script, the install button, the file dialog, the desktop's opener and the
// information box go the way the dialog procedure says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/fake_drivers.h"
#include "api/session.h"
#include "desktop_child.h"
#include "dialog/dialog.h"
#include "platform/messages.h"
#include "platform/spawn.h"
#include "reviv.h"
#include "support/seams.h"
#include "support/wait.h"
#include "xvfb.h"

namespace {

const char kSafeNet[] = "SafeNet iKey 2032:6.1.6.0011";
const char kEToken[] = "eToken PRO 32K:4.55.32.0";

// Check over the drivers in dir and no registered modules: "rc path".
std::string CheckIn(const std::string &dir) {
    PLT_SetSystemDirectory(dir.c_str());
    PLT_SetModuleRegistryDir(dir.c_str());
    char path[256] = {};
    const int rc = PXAPI_HSM_Check(path, nullptr);
    HSM_UnloadDriver();
    return std::to_string(rc) + " " + path;
}

std::string Read(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct XCase {
    const char *name;
    const char *lang;
    const char *keys;  // xdotool key arguments (Home first: the list may have no cursor row yet)
    bool chooses;      // the second row is chosen, else the dialog is cancelled
    const char *screenshot;
};

void PrintTo(const XCase &c, std::ostream *os) { *os << c.name; }

class SelectZenityX : public ::testing::TestWithParam<XCase> {};

TEST_P(SelectZenityX, TheRowChosenIsThePathChecked) {
    const XCase &c = GetParam();
    if (!Xvfb::Installed() || PLT_FindProgram("zenity").empty() || PLT_FindProgram("xdotool").empty())
        GTEST_SKIP() << "needs Xvfb, zenity and xdotool";
    FakeDriverDir drivers;
    drivers.Add("dkck201.so", FakeDriver::Usable);
    const std::string eToken = drivers.Add("eTPKCS11.so", FakeDriver::Usable);
    // zenity reads its arguments in the locale's encoding: the locale must be there.
    TempDir locales;
    ASSERT_EQ(
        Xvfb::Run({"localedef", "-i", std::string(c.lang).substr(0, 5), "-f", "UTF-8", locales.path() + "/" + c.lang},
                  ""),
        0);
    Xvfb x;
    ASSERT_TRUE(x.Running());
    const StillGtk gtk;
    DesktopChild child(gtk.With(DesktopChild::Env{{"DISPLAY", x.display()},
                                                  {"WAYLAND_DISPLAY", std::nullopt},
                                                  {"LC_ALL", std::nullopt},
                                                  {"LC_MESSAGES", std::nullopt},
                                                  {"LANG", c.lang},
                                                  {"LOCPATH", locales.path()}}),
                       [&] { return CheckIn(drivers.dir()); });
    const auto over = [&] { return child.Done(); };
    const std::string window = x.WaitForWindow("zenity", over);
    ASSERT_FALSE(window.empty()) << "no zenity window appeared; Check gave " << child.Wait();
    // zenity shows its window first and reads the rows after; it closes its
    // standard input once it has them all.
    std::string pid;
    ASSERT_EQ(x.Run({"xdotool", "getwindowpid", window}, &pid), 0);
    const std::string input = "/proc/" + pid.substr(0, pid.find('\n')) + "/fd/0";
    ASSERT_TRUE(
        support::WaitUntilOver([&] { return access(input.c_str(), F_OK) != 0; }, over, "zenity to read all rows"))
        << "zenity did not read all rows";
    ASSERT_EQ(x.Run({"xdotool", "windowfocus", "--sync", window}), 0);
    if (c.screenshot != nullptr) {
        const std::string dir = std::string(REVIV_TEST_BINARY_DIR) + "/screenshots";
        std::filesystem::create_directories(dir);
        EXPECT_EQ(x.PictureWhenDrawn(window, dir + "/" + c.screenshot), "");
    }
    ASSERT_EQ(x.Run({"sh", "-c", std::string("xdotool key ") + c.keys}), 0);
    EXPECT_EQ(child.Wait(), c.chooses ? "0 " + eToken : "-1 ");
}

INSTANTIATE_TEST_SUITE_P(Zenity, SelectZenityX,
                         ::testing::Values(XCase{"English", "en_US.UTF-8", "Home Down Return", true, "select-en.png"},
                                           XCase{"Korean", "ko_KR.UTF-8", "Home Down Return", true, "select-ko.png"},
                                           XCase{"Escape", "en_US.UTF-8", "Escape", false, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// Whether the process pid has ended; it is left to be reaped.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// Pictures the window of the zenity pid once it is drawn, into png, and
// closes it with the keyboard as a user would; what went wrong, empty when
// nothing did (over() holds once that zenity has ended).
template <class Over>
std::string PictureAndClose(const Xvfb &x, const std::string &png, Over over, pid_t pid) {
    const std::string window = x.WaitForWindow("zenity", over, pid);
    if (window.empty()) return "zenity ended without showing its window";
    const std::string fault = x.PictureWhenDrawn(window, png);
    x.Run({"xdotool", "windowfocus", "--sync", window, "key", "Return"});
    return fault;
}

// The picture of a plain zenity box with text, as zenity draws it by itself.
std::string PictureOfZenity(const Xvfb &x, const StillGtk &gtk, const std::string &text, const std::string &png) {
    const std::string errors = png + ".stderr";
    std::vector<std::string> argv{
        "sh", "-c", "exec \"$@\" 2>\"$0\"", errors, "env", "DISPLAY=" + x.display(), "LC_ALL=C.UTF-8"};
    for (const std::string &v : gtk.Variables()) argv.push_back(v);
    argv.insert(argv.end(), {"zenity", "--info", "--no-markup", "--title=Information", "--text=" + text});
    const pid_t pid = PLT_Spawn(PLT_FindProgram("sh"), argv, -1, -1);
    if (pid <= 0) return "zenity did not start";
    std::string fault = PictureAndClose(
        x, png, [&] { return Ended(pid); }, pid);
    if (!Ended(pid)) kill(pid, SIGTERM);
    const int status = PLT_WaitExit(pid);
    if (!fault.empty()) fault += " (exit status " + std::to_string(status) + "): " + Read(errors) + x.State();
    return fault;
}

struct TextCase {
    const char *name;
    const char *text;     // a driver's description, say
    const char *escaped;  // what the box showed when its markup escapes were taken as text
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class ZenityTextX : public ::testing::TestWithParam<TextCase> {};

// A box's text shows as itself: its picture is that of zenity given the same
// text as plain text, not that of the escaped text.
TEST_P(ZenityTextX, ABoxShowsItsTextAsItIs) {
    const TextCase &c = GetParam();
    if (!Xvfb::Installed() || PLT_FindProgram("zenity").empty() || PLT_FindProgram("xdotool").empty() ||
        PLT_FindProgram("import").empty())
        GTEST_SKIP() << "needs Xvfb, zenity, xdotool and ImageMagick";
    Xvfb x;
    ASSERT_TRUE(x.Running());
    // Out of the way of the boxes, which a pointer over their button would light up.
    ASSERT_EQ(x.Run({"xdotool", "mousemove", "799", "599"}), 0);
    TempDir pictures;
    const std::string shown = pictures.path() + "/shown.png", plain = pictures.path() + "/plain.png",
                      escaped = pictures.path() + "/escaped.png";
    const StillGtk gtk;
    DesktopChild child(
        gtk.With(DesktopChild::Env{{"DISPLAY", x.display()},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"LC_ALL", "C.UTF-8"},
                                   {"LC_MESSAGES", std::nullopt}}),
        [&] { return std::to_string(Dlg_MessageBox(nullptr, c.text, "Information", DLG_MB_ICONINFORMATION)); });
    // The box's zenity is the only one on this display.
    const std::string fault = PictureAndClose(
        x, shown, [&] { return child.Done(); }, 0);
    ASSERT_EQ(fault, "") << "the box gave " << child.Wait() << "; " << x.State();
    EXPECT_EQ(child.Wait(), std::to_string(DLG_IDOK));
    ASSERT_EQ(PictureOfZenity(x, gtk, c.text, plain), "");
    ASSERT_EQ(PictureOfZenity(x, gtk, c.escaped, escaped), "");
    EXPECT_EQ(x.Run({"compare", "-metric", "AE", shown, plain, "null:"}), 0) << "not the text as it is";
    EXPECT_NE(x.Run({"compare", "-metric", "AE", shown, escaped, "null:"}), 0) << "the escaped text";
}

INSTANTIATE_TEST_SUITE_P(Zenity, ZenityTextX,
                         ::testing::Values(TextCase{"Ampersand", "Smith & Co token", "Smith &amp; Co token"},
                                           TextCase{"AngleBrackets", "<Smith & Co> token",
                                                    "&lt;Smith &amp; Co&gt; token"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A zenity that records each call (N.args, N.in) and answers from the test's
// script (N.status, N.out), and an opener that records what it opens.
class ScriptedZenity {
public:
    ScriptedZenity() {
        bin_.Script("zenity", "d='" + bin_.path() +
                                  "'\n"
                                  "n=$(($(cat \"$d/count\" 2>/dev/null || echo 0) + 1)); echo $n > \"$d/count\"\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/$n.args\"\n"
                                  "cat > \"$d/$n.in\"\n"
                                  "[ -f \"$d/$n.hold\" ] && { echo $$ > \"$d/$n.pid\"; exec sleep infinity; }\n"
                                  "[ -f \"$d/$n.out\" ] && cat \"$d/$n.out\"\n"
                                  "exit $(cat \"$d/$n.status\" 2>/dev/null || echo 1)\n");
        bin_.Script("xdg-open", "printf '%s\\n' \"$@\" > '" + bin_.path() + "/opened'\n");
    }
    // The nth call stays until it is ended, its pid in N.pid.
    void Hold(int n) const { std::ofstream(file(n, "hold")) << 1; }
    // The answer of the nth call.
    void Answer(int n, int status, const std::string &out) const {
        std::ofstream(file(n, "status")) << status;
        std::ofstream(file(n, "out")) << out;
    }
    std::string file(int n, const char *what) const { return bin_.path() + "/" + std::to_string(n) + "." + what; }
    std::string Args(int n) const { return Read(file(n, "args")); }
    std::string In(int n) const { return Read(file(n, "in")); }
    std::string Opened() const { return Read(bin_.path() + "/opened"); }
    int Calls() const { return std::atoi(Read(bin_.path() + "/count").c_str()); }
    // What fn returns in a desktop process with this zenity.
    std::string Run(const std::function<std::string()> &fn) const {
        DesktopChild child({{"DISPLAY", ":97"},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"PATH", bin_.path() + ":/usr/bin:/bin"},
                            {"LC_ALL", std::nullopt},
                            {"LC_MESSAGES", std::nullopt},
                            {"LANG", "en_US.UTF-8"}},
                           fn);
        return child.Wait();
    }
    std::string Check(const std::string &driverDir) const {
        return Run([&] { return CheckIn(driverDir); });
    }

private:
    TempDir bin_;
};

// Install S/W, a file picked, the opener started, then the second row with OK.
// The rows go to zenity on its standard input, one value a line, never as arguments.
TEST(SelectZenity, InstallThenChoose) {
    FakeDriverDir drivers;
    const std::string safeNet = drivers.Add("dkck201.so", FakeDriver::Usable);
    const std::string eToken = drivers.Add("eTPKCS11.so", FakeDriver::Usable);
    ScriptedZenity zenity;
    zenity.Answer(1, 1, "Install S/W\n");
    zenity.Answer(2, 0, "/tmp/vendor driver.deb\n");
    zenity.Answer(3, 0, "2\n");
    EXPECT_EQ(zenity.Check(drivers.dir()), "0 " + eToken);
    ASSERT_EQ(zenity.Calls(), 3);
    const std::string rows = std::string("1\n") + kSafeNet + "\n" + safeNet + "\n2\n" + kEToken + "\n" + eToken + "\n";
    EXPECT_EQ(zenity.In(1), rows);
    EXPECT_EQ(zenity.Args(1),
              "--list\n--title=Secure token S/W install information\n"
              "--text=Please select secure token module \nIf you want to use another but not install push\n.\n"
              "--width=560\n--height=360\n--ok-label=OK\n--cancel-label=CANCEL\n--extra-button=Install S/W\n"
              "--print-column=1\n--hide-column=1\n--column=#\n--column=Secure token\n--column=Path\n");
    EXPECT_EQ(zenity.Args(2),
              "--file-selection\n"
              "--file-filter=Installer packages (*.deb;*.rpm;*.run;*.sh) | *.deb *.rpm *.run *.sh\n"
              "--file-filter=All files (*) | *\n");
    EXPECT_EQ(zenity.Opened(), "/tmp/vendor driver.deb\n");
    EXPECT_EQ(zenity.In(3), rows);
}

// OK on an empty list shows the information box and keeps the dialog; Cancel then ends it.
TEST(SelectZenity, OkOnAnEmptyListInformsThenCancel) {
    FakeDriverDir drivers;
    ScriptedZenity zenity;
    zenity.Answer(1, 0, "");
    zenity.Answer(2, 0, "");
    zenity.Answer(3, 1, "");
    EXPECT_EQ(zenity.Check(drivers.dir()), "-1 ");
    ASSERT_EQ(zenity.Calls(), 3);
    EXPECT_EQ(zenity.In(1), "");
    EXPECT_EQ(zenity.Args(2), "--info\n--title=Information\n--text=Please select a secure token module.\n");
}

// A zenity that fails (no display it can open) is a cancel.
TEST(SelectZenity, AFailingZenityCancels) {
    FakeDriverDir drivers;
    drivers.Add("dkck201.so", FakeDriver::Usable);
    ScriptedZenity zenity;
    zenity.Answer(1, 255, "");
    EXPECT_EQ(zenity.Check(drivers.dir()), "-1 ");
    EXPECT_EQ(zenity.Calls(), 1);
}

// The notice (a token that takes the PIN itself says so while it does): zenity
// shows it without anyone waiting for it, and the end of the notice ends that zenity.
TEST(SelectZenity, TheNoticeStaysUntilItsEnd) {
    ScriptedZenity zenity;
    zenity.Hold(1);
    const std::string result = zenity.Run([&] {
        Dlg_BeginNotice(MEDIA_MSG(2013), MEDIA_MSG(2005));
        const std::string pidFile = zenity.file(1, "pid");
        support::WaitUntil([&] { return !Read(pidFile).empty(); }, "the notice's pid file");
        const pid_t notice = std::atoi(Read(pidFile).c_str());
        const bool shown = notice > 0 && kill(notice, 0) == 0;
        Dlg_EndNotice();
        // Ended and reaped.
        const bool gone = notice > 0 && kill(notice, 0) != 0 && errno == ESRCH;
        return std::string(shown ? "shown" : "not shown") + (gone ? ", gone" : ", still there");
    });
    EXPECT_EQ(result, "shown, gone");
    EXPECT_EQ(zenity.Args(1),
              "--info\n--title=Secure token\n"
              "--text=Authenticate on the token (PIN pad or fingerprint reader).\n");
}

}  // namespace
