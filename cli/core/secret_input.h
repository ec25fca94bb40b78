// Secret lines the user types or pipes in: the certificate password and the
// identity number. Never an argument, never echoed, kept in wiped bytes.
#pragma once

#include <string>

#include "npki/npki_secret.h"

// One line of standard input without its line end, read byte by byte past
// stdio so that no buffer keeps it and the lines after it (the PIN) stay
// unread. false at end of input before any character, or for a line over 1024 bytes.
bool NPKI_ReadSecretLine(int fd, NpkiSecret &line);

// The line from standard input (fromStdin), else asked with prompt the way the
// tool asks the PIN. false with the reason in error ("cancelled", or no
// terminal to ask on: use option).
bool NPKI_ReadSecret(bool fromStdin, const char *prompt, const char *option, NpkiSecret &line, std::string &error);
