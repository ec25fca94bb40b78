// A secret the tool asks of the user besides the PIN (a certificate's
// password, an identity number), through the password dialog and its
// backends, as Login asks the PIN.
#pragma once

#include <cstddef>

// Shows the password dialog with title and prompt; what is typed lands in
// text (size bytes, NUL-terminated, cut to fit). 0, 1 when the user
// cancelled, -1 when no dialog can be shown or for bad arguments. text is
// wiped unless 0.
int HSM_AskSecret(const char *title, const char *prompt, char *text, size_t size);
