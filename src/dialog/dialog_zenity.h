// GTK's dialog program zenity as the backend of list dialogs, their message
// boxes and file dialogs.
#pragma once

#include "dialog/dialog.h"

const DLG_BACKEND *Dlg_ZenityBackend();
