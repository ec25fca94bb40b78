/*
 * Turns the text given for a token into a list of attribute pairs, tests slots against that list,
 * and builds URIs in the same syntax. ParseTokenChoice fills a TokenChoice, which MatchesToken
 * then relies on: it expects names and slot-id values that have passed the parser's checks. In the
 * other direction TokenUri and CertUri percent-encode their values so that the parser can split
 * and decode them again. No state is kept between calls.
 */
#include "token_uri.h"

#include <cstring>

namespace {

constexpr char kScheme[] = "pkcs11:";

// The attributes that choose a token; id, object and type name objects on it
// (a certificate's URI from `reviv list`), so they choose nothing.
constexpr const char *kTokenAttributes[] = {"token", "manufacturer", "serial", "model", "slot-id"};
constexpr const char *kObjectAttributes[] = {"id", "object", "type"};

bool OneOf(const std::string &name, const auto &names) {
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool PercentDecode(const std::string &text, std::string &out, std::string &error) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A digit past the end counts as -1, like a wrong one, so a text ending in '%4' is refused
        // rather than read beyond its end.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            error = "'%' not followed by two hexadecimal digits in '" + text + "'";
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        // With the loop's own step this passes the whole triple: '%41b' gives 'A', then 'b'.
        i += 2;
    }
    return true;
}

const std::string *Find(const TokenChoice &choice, const char *name) {
    for (const auto &[n, v] : choice.attributes)
        if (n == name) return &v;
    return nullptr;
}

}  // namespace

bool ParseTokenChoice(const std::string &text, TokenChoice &choice, std::string &error) {
    choice = {};
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Text without the prefix is taken as a label just as it stands, '%' and ';' included.
    if (text.rfind(kScheme, 0) != 0) {
        if (text.empty()) {
            error = "an empty token label";
            return false;
        }
        choice.attributes.emplace_back("token", text);
        return true;
    }
    const std::string rest = text.substr(std::strlen(kScheme));
    const size_t query = rest.find('?');
    if (query != std::string::npos) {
        error = "the query part of a PKCS#11 URI ('" + rest.substr(query) + "') is not taken here";
        return false;
    }
    for (size_t start = 0; start < rest.size();) {
        size_t end = rest.find(';', start);
        if (end == std::string::npos) end = rest.size();
        const std::string item = rest.substr(start, end - start);
        start = end + 1;
        // Doubled or trailing semicolons are allowed, and 'pkcs11:' alone gives a choice without
        // attributes, which fits every readable token.
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            error = "'" + item + "' is not an attribute=value pair";
            return false;
        }
        const std::string name = item.substr(0, equals);
        std::string value;
        // Decoding comes after the split, so an encoded '%3B' in a value stays a semicolon of that
        // value. It also comes before object attributes are dropped: a bad escape in an id is
        // still an error.
        if (!PercentDecode(item.substr(equals + 1), value, error)) return false;
        if (OneOf(name, kObjectAttributes)) continue;
        if (!OneOf(name, kTokenAttributes)) {
            error = "the attribute '" + name +
                    "' does not choose a token (token, manufacturer, serial, model, slot-id do)";
            return false;
        }
        if (Find(choice, name.c_str())) {
            error = "the attribute '" + name + "' is given twice";
            return false;
        }
        if (name == "slot-id" && (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)) {
            error = "slot-id takes a decimal number, not '" + value + "'";
            return false;
        }
        choice.attributes.emplace_back(name, value);
    }
    return true;
}

bool MatchesToken(const TokenChoice &choice, const REVIV_SLOT_INFO &slot) {
    if (!slot.tokenPresent || slot.tokenResult != 0) return false;
    for (const auto &[name, value] : choice.attributes) {
        if (name == "slot-id") {
            // Leading zeros give the same number.
            const size_t digits = value.find_first_not_of('0');
            // All zeros leave the last one, so '000' compares as '0' and '007' as '7'. The size
            // minus one needs a value that is not empty, which ParseTokenChoice ensures.
            if (value.substr(digits == std::string::npos ? value.size() - 1 : digits) != std::to_string(slot.slotId))
                return false;
            continue;
        }
        const char *actual = name == "token"          ? slot.label
                             : name == "manufacturer" ? slot.manufacturer
                             : name == "serial"       ? slot.serial
                                                      : slot.model;
        if (value != actual) return false;
    }
    return true;
}

namespace {

void AppendPercent(std::string &out, unsigned char b) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
}

}  // namespace

std::string PercentEncode(const std::string &bytes) {
    static const char kKept[] = "-._~:[]@!$'()*+,=";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed a UTF-8 byte would be negative; unsigned, 0xEA falls to
        // AppendPercent and becomes %EA.
        const auto b = static_cast<unsigned char>(c);
        // strchr would find the list's terminating zero for a zero byte, so that byte is ruled out
        // first and encoded.
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            (b != 0 && std::strchr(kKept, b) != nullptr))
            out += c;
        else
            AppendPercent(out, b);
    }
    return out;
}

std::string TokenUri(const REVIV_SLOT_INFO &slot) {
    return std::string(kScheme) + "token=" + PercentEncode(slot.label) +
           ";manufacturer=" + PercentEncode(slot.manufacturer) + ";serial=" + PercentEncode(slot.serial) +
           ";model=" + PercentEncode(slot.model);
}

std::string CertUri(const std::string &tokenLabel, const unsigned char *id, size_t idLength) {
    std::string encodedId;
    for (size_t i = 0; i < idLength; ++i) AppendPercent(encodedId, id[i]);
    return std::string(kScheme) + "token=" + PercentEncode(tokenLabel) + ";id=" + encodedId + ";type=cert";
}
