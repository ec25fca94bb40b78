// What the desktop's dialog programs (pinentry, zenity) share.
#pragma once

#include <string>

#include "dialog/dialog.h"
#include "res/dialogs.h"

// The texts of a dialog in UTF-8, as desktop programs take them: what the
// dialog procedure set is in the locale's encoding, the template's own in UTF-8.
std::string Dlg_TitleUtf8(HDLG dlg);
std::string Dlg_StaticTextUtf8(HDLG dlg, const DLG_CONTROL &control);
