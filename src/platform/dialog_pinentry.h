// The desktop's pinentry program as the backend of password dialogs: `pinentry`
// from PATH, spoken to over Assuan.
#pragma once

#include "platform/dialog.h"

const DLG_BACKEND *Dlg_PinentryBackend();
// A pinentry program is on PATH and libassuan can be loaded to speak to it.
bool Dlg_PinentryAvailable();

// The terminal a text-mode pinentry is to use (OPTION ttyname); null restores
// the default, the process's controlling terminal. Tests hand it a pty.
void Dlg_SetPinentryTty(const char *ttyName);
