/*
 * Explains the certificates that a listing left out. SetAsideCerts reads each one back from the
 * token, decodes it and words the reason; the two printers then work from those records alone,
 * without asking the token again.
 */
#include "set_aside.h"

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/reviv_private.h"
#include "causes.h"
#include "cert/cert_info.h"
#include "cli_text.h"
#include "result_names.h"

namespace {

// Bounded by the array's size, so a field filled to its last byte without a NUL is not read past
// its end.
std::string Field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string JsonOrNull(const std::string &text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

std::vector<SetAsideCert> SetAsideCerts(const HSM_DN_LIST &list, const std::vector<REVIV_SKIPPED_CERT> &skipped) {
    std::vector<SetAsideCert> certs;
    for (const REVIV_SKIPPED_CERT &r : skipped) {
        SetAsideCert cert;
        PX_BIN value{};
        // A certificate that cannot be read keeps its place in the result with empty texts, and
        // still gets a reason. The bytes are copied out before the block is given back below.
        if (REVIV_ObjectAttribute(r.object, CKA_VALUE, &value) == 0 && value.data != nullptr)
            cert.value.assign(value.data, value.data + value.length);
        PXAPI_BIN_Reset(&value);
        std::string keyUsage;
        if (!cert.value.empty()) {
            ASN_CERT_INFO info{};
            PX_BIN der{static_cast<int>(cert.value.size()), cert.value.data()};
            if (REVIV_GetCertInfo(&info, &der) == 0) {
                cert.subject = Field(info.szSubjectDN, sizeof info.szSubjectDN);
                cert.notAfter = Field(info.szNotAfter, sizeof info.szNotAfter);
                cert.subjectKeyId = Field(info.szSubjectKeyId, sizeof info.szSubjectKeyId);
                keyUsage = Field(info.szKeyUsage, sizeof info.szKeyUsage);
            }
        }
        // item is checked against both the count and the array's size before it indexes the list:
        // with a count of 3, item 3 or -1 gives an empty name.
        const std::string used = r.item >= 0 && r.item < list.count && r.item < HSM_DN_MAX_ITEMS
                                     ? ToTerminal(list.items[r.item].name)
                                     : "";
        cert.reason = SetAsideReason(r, keyUsage, used);
        certs.push_back(std::move(cert));
    }
    return certs;
}

void PrintSetAside(const std::vector<SetAsideCert> &certs) {
    std::printf("%s set aside, not in the list:\n",
                Counted(static_cast<long long>(certs.size()), "certificate", "certificates").c_str());
    for (const SetAsideCert &c : certs) {
        std::printf("  %s\n",
                    c.subject.empty() ? "(no subject read)" : ForTerminal(ToTerminal(c.subject), stdout).c_str());
        // The line is left out when both values are unknown; when one is, a dash stands for it.
        if (!c.notAfter.empty() || !c.subjectKeyId.empty())
            std::printf("      not after %s, subject key identifier %s\n",
                        c.notAfter.empty() ? "-" : c.notAfter.c_str(),
                        c.subjectKeyId.empty() ? "-" : c.subjectKeyId.c_str());
        std::printf("      %s\n", ForTerminal(c.reason, stdout).c_str());
    }
}

// An empty vector prints nothing here, whereas the table still prints its "0 certificates"
// heading.
void PrintSetAsideJson(const std::vector<SetAsideCert> &certs) {
    for (const SetAsideCert &c : certs)
        std::printf("{\"setAside\":%s,\"subject\":%s,\"notAfter\":%s,\"subjectKeyId\":%s}\n",
                    JsonString(c.reason).c_str(),
                    c.subject.empty() ? "null" : JsonString(EucKrToUtf8(c.subject)).c_str(),
                    JsonOrNull(c.notAfter).c_str(), JsonOrNull(c.subjectKeyId).c_str());
}
