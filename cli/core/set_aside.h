// The certificates on the token that the certificate list does not show, and
// why: what `list --all` adds and what `put` warns of.
#pragma once

#include <string>
#include <vector>

#include "cli_files.h"
#include "reviv.h"

struct SetAsideCert {
    Bytes value;               // empty when it could not be read
    std::string subject;       // the library's text (EUC-KR); empty when it does not decode
    std::string notAfter;      // empty when it does not decode
    std::string subjectKeyId;  // hex; empty when none
    std::string reason;        // in words (causes.h)
};

// The certificates the last GetDnList of the open session set aside, each
// read back from the token; list is that listing. 0, or REVIV_ListSkipped's
// result (nothing printed).
int SetAsideCerts(const HSM_DN_LIST &list, std::vector<SetAsideCert> &certs);
// As a table after the list, names in the terminal's encoding.
void PrintSetAside(const std::vector<SetAsideCert> &certs);
// One JSON object a line: "setAside" (the reason), "subject", "notAfter" and
// "subjectKeyId", texts in UTF-8, null when unknown.
void PrintSetAsideJson(const std::vector<SetAsideCert> &certs);
