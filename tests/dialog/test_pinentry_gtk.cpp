// A desktop process with no terminal logs in on SoftHSM2 through pinentry-gtk2
// on an X server of the test's own (Xvfb): the keys typed into the window
// (xdotool) are the PIN the token checks. A picture of the window goes to
// the build tree, screenshots/pinentry-LANG.png, for people to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "desktop_child.h"
#include "platform/spawn.h"
#include "reviv.h"
#include "support/softhsm_fixture.h"
#include "xvfb.h"

namespace {

constexpr char kPinentryGtk[] = "/usr/bin/pinentry-gtk-2";

std::string LoginOnSoftHsm() {
    if (PXAPI_HSM_LoadHSM(softhsm::kModule) != 0 || PXAPI_HSM_Open() != 0) return "no session";
    return "rc=" + std::to_string(PXAPI_HSM_Login(nullptr));
}

struct GtkCase {
    const char *name;
    const char *lang;
    const char *typed;
    const char *result;
    const char *screenshot;  // nullptr: none
};

void PrintTo(const GtkCase &c, std::ostream *os) { *os << c.name; }

class PinentryGtk : public softhsm::SoftHsmTest, public ::testing::WithParamInterface<GtkCase> {};

TEST_P(PinentryGtk, KeysTypedInTheWindowReachTheToken) {
    const GtkCase &c = GetParam();
    if (access(kPinentryGtk, X_OK) != 0 || !Xvfb::Installed() || PLT_FindProgram("xdotool").empty())
        GTEST_SKIP() << "needs pinentry-gtk2, Xvfb and xdotool";
    Xvfb x;
    ASSERT_TRUE(x.Running());
    TempDir bin;
    bin.Link("pinentry", kPinentryGtk);
    const StillGtk gtk;
    DesktopChild child(gtk.With(DesktopChild::Env{{"DISPLAY", x.display()},
                                                  {"WAYLAND_DISPLAY", std::nullopt},
                                                  {"PATH", bin.path() + ":/usr/bin:/bin"},
                                                  {"LC_ALL", std::nullopt},
                                                  {"LC_MESSAGES", std::nullopt},
                                                  {"LANG", c.lang}}),
                       LoginOnSoftHsm);

    const std::string window = x.WaitForWindow("pinentry", [&] { return child.Done(); });
    ASSERT_FALSE(window.empty()) << "no pinentry window appeared; the login gave " << child.Wait();
    // Keys go to the window that has the focus; pinentry's own grab may come a moment after it shows.
    ASSERT_EQ(x.Run({"xdotool", "windowfocus", "--sync", window}), 0);
    ASSERT_EQ(x.Run({"xdotool", "type", "--delay", "20", c.typed}), 0);
    if (c.screenshot != nullptr) {
        const std::string dir = std::string(REVIV_TEST_BINARY_DIR) + "/screenshots";
        std::filesystem::create_directories(dir);
        EXPECT_EQ(x.PictureWhenDrawn(window, dir + "/" + c.screenshot), "");
    }
    ASSERT_EQ(x.Run({"xdotool", "key", "Return"}), 0);
    EXPECT_EQ(child.Wait(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Pinentry, PinentryGtk,
                         ::testing::Values(GtkCase{"English", "en_US.UTF-8", "1234", "rc=0", "pinentry-en.png"},
                                           GtkCase{"Korean", "ko_KR.UTF-8", "1234", "rc=0", "pinentry-ko.png"},
                                           GtkCase{"WrongPin", "en_US.UTF-8", "4321", "rc=-1", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
