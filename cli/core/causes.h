// The tool's words for why something failed or was set aside: one table of
// causes, read from what the library noted of one call: the module's answers,
// the password dialog and the Open.
#pragma once

#include <string>
#include <vector>

#include "api/reviv_private.h"
#include "library_call.h"

// The causes of a failed call, read from its answer, each a line after
// "reviv: ", most telling first; none when the result says all that is known.
// keyIdHex is the key identifier the command looked for (empty: none).
std::vector<std::string> CausesOf(const LibraryCall &call, const std::string &keyIdHex);

// Why the certificate list sets a certificate aside. keyUsage is the
// certificate's szKeyUsage (empty when it was not read); usedName the display
// name whose entry uses another certificate of the subject.
std::string SetAsideReason(const REVIV_SKIPPED_CERT &cert, const std::string &keyUsage, const std::string &usedName);

// Why a PIN prompt gave no PIN: REVIV_AskSecret's 1 (cancelled) or -1 (no
// terminal or display to ask on).
const char *PinPromptCause(int asked);
