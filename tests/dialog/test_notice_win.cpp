// The Win32 notice: a window of its own thread that stays, whatever the user
// does to it, until the library ends it.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "dialog/dialog.h"
#include "platform/messages.h"
#include "support/seams.h"

namespace {

// This process's notice with the caption: tests run side by side on one desktop.
HWND FindNotice(const char *caption) {
    HWND found = nullptr;
    while ((found = FindWindowExA(nullptr, found, "RevivNotice", caption)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(found, &process);
        if (process == GetCurrentProcessId()) return found;
    }
    return nullptr;
}

std::string Text(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string LabelText(HWND notice) { return Text(GetWindow(notice, GW_CHILD)); }

TEST(NoticeWindow, ShowsTheTextUntilEnded) {
    Dlg_BeginNotice(MEDIA_MSG(2013), MEDIA_MSG(2005));
    HWND notice = FindNotice(MEDIA_MSG(2005));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(IsWindowVisible(notice));
    EXPECT_EQ(LabelText(notice), MEDIA_MSG(2013));
    // Shown by a thread of its own: the caller goes on, and is not that thread.
    EXPECT_NE(GetWindowThreadProcessId(notice, nullptr), GetCurrentThreadId());
    // The user cannot take it away while the token waits for them.
    SendMessageA(notice, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(notice));
    Dlg_EndNotice();
    EXPECT_FALSE(IsWindow(notice));
    EXPECT_EQ(FindNotice(MEDIA_MSG(2005)), nullptr);
    Dlg_EndNotice();  // a second end is harmless
}

TEST(NoticeWindow, OneAtATime) {
    Dlg_BeginNotice("first", "Notice one");
    HWND first = FindNotice("Notice one");
    ASSERT_NE(first, nullptr);
    Dlg_BeginNotice("second", "Notice two");
    EXPECT_FALSE(IsWindow(first));
    HWND second = FindNotice("Notice two");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(LabelText(second), "second");
    Dlg_EndNotice();
    EXPECT_FALSE(IsWindow(second));
}

// A backend without a notice of its own (a caller's, say) gets this window.
TEST(NoticeWindow, ShownForABackendWithoutANotice) {
    const DLG_BACKEND &windows = *Dlg_WindowsBackend();
    const DLG_BACKEND bare = {windows.run, windows.messageBox, windows.getOpenFileName, windows.shellOpen, nullptr,
                              nullptr};
    Dlg_SetBackend(&bare);
    Dlg_BeginNotice(MEDIA_MSG(2013), MEDIA_MSG(2005));
    HWND notice = FindNotice(MEDIA_MSG(2005));
    EXPECT_NE(notice, nullptr);
    Dlg_EndNotice();
    EXPECT_FALSE(IsWindow(notice));
    Dlg_SetBackend(nullptr);
}

}  // namespace
