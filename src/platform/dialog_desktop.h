// The default backend on Linux: each dialog goes to whoever can show it, in
// this order: the terminal the user types at (standard input); the desktop's
// dialog program when there is a display (pinentry for a password, zenity for
// a list); the process's controlling terminal; else the dialog cannot be shown.
#pragma once

#include <string>

#include "platform/dialog.h"
#include "res/dialogs.h"

const DLG_BACKEND *Dlg_DesktopBackend();

// The texts of a dialog in UTF-8, as desktop programs take them: what the
// dialog procedure set is in the locale's encoding, the template's own in UTF-8.
std::string Dlg_TitleUtf8(HDLG dlg);
std::string Dlg_StaticTextUtf8(HDLG dlg, const DLG_CONTROL &control);
