// The desktop's pinentry program as the backend of password dialogs: `pinentry`
// from PATH, spoken to over Assuan.
#pragma once

#include "dialog/dialog.h"

const DLG_BACKEND *Dlg_PinentryBackend();
// A pinentry program is on PATH and libassuan can be loaded to speak to it.
bool Dlg_PinentryAvailable();
