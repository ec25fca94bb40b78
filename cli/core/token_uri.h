// The token a person names with --token: a label, or a PKCS#11 URI (RFC 7512)
// of its token, manufacturer, serial, model and slot-id; and the URIs the
// tool prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/reviv_private.h"

struct TokenChoice {
    // Attribute names ("token", "serial", ...) and their decoded values; a
    // plain label is one "token" attribute.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Reads --token's value; false with the reason in error.
bool ParseTokenChoice(const std::string &text, TokenChoice &choice, std::string &error);
// Whether the slot holds a readable token with every attribute of the choice.
bool MatchesToken(const TokenChoice &choice, const REVIV_SLOT_INFO &slot);
// Bytes percent-encoded as a URI attribute value: what is not a letter, a
// digit or one of "-._~:[]@!$'()*+,=" becomes %XX.
std::string PercentEncode(const std::string &bytes);
// pkcs11:token=...;manufacturer=...;serial=...;model=... of a slot's token.
std::string TokenUri(const REVIV_SLOT_INFO &slot);
// pkcs11:token=LABEL;id=%XX...;type=cert of a certificate on a token; the
// id is encoded byte by byte.
std::string CertUri(const std::string &tokenLabel, const unsigned char *id, size_t idLength);
