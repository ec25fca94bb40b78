// The certificates on the token that the certificate list does not show, and
// why: what `list --all` adds and what `put` warns of.
#pragma once

#include <string>
#include <vector>

#include "api/reviv_private.h"
#include "cli_files.h"
#include "reviv.h"

struct SetAsideCert {
    Bytes value;               // empty when it could not be read
    std::string subject;       // the library's text (EUC-KR); empty when it does not decode
    std::string notAfter;      // empty when it does not decode
    std::string subjectKeyId;  // hex; empty when none
    std::string reason;        // in words (causes.h)
};

// The certificates a GetDnList of the open session set aside (skipped, from
// its answer), each read back from the token; list is that listing.
std::vector<SetAsideCert> SetAsideCerts(const HSM_DN_LIST &list, const std::vector<REVIV_SKIPPED_CERT> &skipped);
// As a table after the list, names in the terminal's encoding.
void PrintSetAside(const std::vector<SetAsideCert> &certs);
// One JSON object a line: "setAside" (the reason), "subject", "notAfter" and
// "subjectKeyId", texts in UTF-8, null when unknown.
void PrintSetAsideJson(const std::vector<SetAsideCert> &certs);
