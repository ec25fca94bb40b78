// A PIN typed into a dialog leaves no copy in a released block, whatever the
// dialog procedure does with its field: the dialog layer's own strings, here
// played by the scripted backend. (The terminal's and pinentry's reading of a
// PIN are watched in their own tests; zenity is never asked for one.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/session.h"
#include "api/state.h"
#include "dialog/dialog.h"
#include "res/dialog_ids.h"
#include "support/dialog_script.h"
#include "support/freed_block_watch.h"

namespace {

// Searched for in every block released while the dialog runs: the end of the
// PIN (its start may have been overwritten by a terminator, the rest would
// still be there).
constexpr char kMarker[] = "Zq8TailMarker-0123456789ABCDEF";

// Takes the PIN, then empties its field before it ends, as a procedure that
// asks again would.
intptr_t ClearingProc(HDLG dlg, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == DLG_WM_COMMAND && (wParam & 0xFFFF) == DLG_IDOK) {
        HSM_PasswordDlgProc(dlg, message, wParam, lParam);
        Dlg_SetItemText(dlg, DLG_PASSWORD_EDIT, "");
        return 1;
    }
    return HSM_PasswordDlgProc(dlg, message, wParam, lParam);
}

struct WipeCase {
    const char *name;
    DLG_PROC proc;
};

void PrintTo(const WipeCase &c, std::ostream *os) { *os << c.name; }

class PinWipe : public ::testing::TestWithParam<WipeCase> {};

TEST_P(PinWipe, NoReleasedBlockKeepsThePin) {
    // Longer than any small-string buffer, so that copies of it would live on the heap.
    const std::string pin = "Zq8-0123456789abcdefghijklmnopqrstuvwxyz-" + std::string(kMarker);
    DlgScript_Begin();
    DlgScript_Type(DLG_PASSWORD_EDIT, pin);
    DlgScript_Command(DLG_IDOK);
    freed_block_watch::Start(kMarker, sizeof kMarker - 1);
    const intptr_t result = Dlg_DialogBox(DLG_PASSWORD, GetParam().proc, 0);
    freed_block_watch::Stop();
    DlgScript_End();
    EXPECT_EQ(result, DLG_IDOK);
    EXPECT_EQ(std::string(g_pinBuffer), pin);
    EXPECT_FALSE(freed_block_watch::MarkerFreed());
}

INSTANTIATE_TEST_SUITE_P(Dialog, PinWipe,
                         ::testing::Values(WipeCase{"Taken", HSM_PasswordDlgProc},
                                           WipeCase{"TakenThenCleared", ClearingProc}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
