#include "token/cert_directory.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cert/cert_info.h"
#include "platform/trace.h"
#include "token/attribute_read.h"
#include "token/noted_calls.h"
#include "token/object_search.h"
#include "token/templates.h"

namespace {

constexpr char kKeyState[] = "exist";
// Room for "-NN" after the subject in a display name.
constexpr int kNameSuffix = 3;
constexpr int kNameBaseMax = static_cast<int>(sizeof(HSM_DN_ITEM::name)) - 1 - kNameSuffix;

// Copies src (at most M bytes, NUL-terminated or not) into dst, cut to fit.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
    const size_t n = std::min(strnlen(src, M), N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A subject text longer than the name field allows keeps its start, so that the
// item number and with it the uniqueness of names survive.
void MakeName(char (&name)[sizeof(HSM_DN_ITEM::name)], const char *subject, int number) {
    // Item numbers stay below the table size, so the suffix is always 3 characters.
    std::snprintf(name, sizeof name, "%.*s-%02u", kNameBaseMax, subject, static_cast<unsigned>(number) % 100u);
}

// The entry a signing certificate of subject joins: the first recorded for the
// same whole subject text. A name that merely begins the subject is another
// subject's. subjects[i] is the subject text of entry i, which a long one's
// name holds only the start of.
HSM_DN_ENTRY *FindPairEntry(HSM_DN_TABLE *table, const std::string *subjects, std::string_view subject) {
    for (int i = 0; i < table->count; ++i) {
        HSM_DN_ENTRY &entry = table->entries[i];
        if (entry.name[0] != '\0' && subjects[i] == subject) return &entry;
    }
    return nullptr;
}

HSM_DN_ENTRY *NewEntry(HSM_DN_TABLE *table, const char *name) {
    if (table->count < 0) table->count = 0;
    if (table->count >= HSM_DN_TABLE_SIZE) return nullptr;
    HSM_DN_ENTRY &entry = table->entries[table->count++];
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    return &entry;
}

void StageItem(HSM_DN_LIST *staging, int number, const char *name, const ASN_CERT_INFO &info) {
    HSM_DN_ITEM &item = staging->items[number];
    std::memset(&item, 0, sizeof item);
    std::snprintf(item.name, sizeof item.name, "%s", name);
    CopyText(item.notBefore, info.szNotBefore);
    CopyText(item.notAfter, info.szNotAfter);
    CopyText(item.keyState, kKeyState);
    CopyText(item.policyOid, info.szPolicyOID);
    item.signAlg = HSM_SignAlgToCode(info.szSignAlg);
    item.kind = HSM_ITEM_KIND;
    ++staging->count;
}

}  // namespace

int HSM_SignAlgToCode(const char *name) {
    static constexpr struct {
        const char *text;
        int code;
    } kCodes[] = {
        {"sha1WithRSAEncryption", 0x50000},
        {"sha256WithRSAEncryption", 0x50001},
        {"sha384WithRSAEncryption", 0x50002},
        {"sha512WithRSAEncryption", 0x50003},
    };
    if (name == nullptr) return HSM_SIGN_ALG_UNKNOWN;
    for (const auto &c : kCodes)
        if (strcasecmp(name, c.text) == 0) return c.code;
    return HSM_SIGN_ALG_UNKNOWN;
}

int PXCK_HSM_GetDnList(CK_SESSION_HANDLE *session, HSM_DN_LIST *staging, HSM_DN_TABLE *table) {
    HSM_Template tmpl = HSM_AnyCertificateSearch();
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
    CK_ULONG found = 0;
    const int rc = PXCK_HSM_FindObject(*session, tmpl, handles, &found);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_FindObject fail(%d)\n", rc);
        return rc;
    }

    int last = 0;  // the result of the last value read
    int number = 0;
    std::string subjects[HSM_DN_TABLE_SIZE];  // of the entries recorded
    for (CK_ULONG h = 0; h < found; ++h) {
        HSM_PxBlock<unsigned char> value;
        CK_ULONG length = 0;
        last = HSM_ReadAttribute(*session, handles[h], CKA_VALUE, ASN_CERT_MAX_LENGTH, &value, &length);
        // One object the list cannot show must not hide the others.
        if (last == HSM_ATTR_TOO_LARGE) {
            HSM_Trace("certificate object %lu skipped: its value of %lu octets is larger than %d\n", handles[h], length,
                      static_cast<int>(ASN_CERT_MAX_LENGTH));
            last = 0;
            continue;
        }
        if (last != 0) continue;

        ASN_CERT_INFO info = {};
        const PX_BIN cert = {static_cast<int>(length), value.get()};
        const int decoded = ASN_GetCertInfo(&info, &cert);
        if (decoded != 0) {
            HSM_Trace("PXAPI_CSP_GetCertInfo fail(%d)\n", decoded);
            HSM_Trace("certificate object %lu skipped: its value does not decode\n", handles[h]);
            continue;
        }

        const std::string_view subject(info.szSubjectDN, strnlen(info.szSubjectDN, sizeof info.szSubjectDN));
        const bool signing = std::strstr(info.szKeyUsage, "digitalSignature") != nullptr;
        if (!signing && std::strstr(info.szKeyUsage, "keyEncipherment") == nullptr) continue;

        // Identifiers longer than the entry's field keep their first bytes.
        unsigned char skid[sizeof info.szSubjectKeyId / 2] = {};
        int skidLength = 0;
        HSM_HexToBin(info.szSubjectKeyId, skid, &skidLength);
        const size_t keep = std::min<size_t>(skidLength, HSM_KEY_ID_AREA);

        if (signing) {
            if (HSM_DN_ENTRY *pair = FindPairEntry(table, subjects, subject)) {
                std::memcpy(pair->signKeyId, skid, keep);
                continue;
            }
        }
        char name[sizeof(HSM_DN_ITEM::name)];
        MakeName(name, info.szSubjectDN, number);
        HSM_DN_ENTRY *entry = NewEntry(table, name);
        if (entry == nullptr) continue;
        subjects[table->count - 1] = subject;
        std::memcpy(signing ? entry->signKeyId : entry->kmKeyId, skid, keep);
        StageItem(staging, number, name, info);
        ++number;
    }
    return last;
}

void HSM_ForgetDnList() {
    std::memset(&g_dnTable, 0, sizeof g_dnTable);
    std::memset(&g_dnStaging, 0, sizeof g_dnStaging);
}

int HSM_GetDnList(HSM_DN_LIST *list) {
    HSM_ForgetDnList();
    // Without a session or a driver there is no module to ask.
    // A session the module no longer knows would list what it remembers of a token gone.
    int rc = HSM_HaveSession() ? HSM_CheckSession(g_hSession) : -1;
    if (rc == 0) rc = PXCK_HSM_GetDnList(&g_hSession, &g_dnStaging, &g_dnTable);
    if (rc != 0) {
        HSM_Trace("PXCK_HSM_GetDnList fail(%d)\n", rc);
        return rc;
    }
    for (int i = 0; i < g_dnStaging.count; ++i) {
        const HSM_DN_ITEM &from = g_dnStaging.items[i];
        HSM_DN_ITEM &to = list->items[i];
        CopyText(to.name, from.name);
        CopyText(to.reserved1, from.reserved1);
        CopyText(to.notBefore, from.notBefore);
        CopyText(to.notAfter, from.notAfter);
        CopyText(to.keyState, from.keyState);
        CopyText(to.policyOid, from.policyOid);
        to.reserved2 = from.reserved2;
        to.kind = from.kind;
        std::memcpy(to.reserved3, from.reserved3, sizeof to.reserved3);
        to.signAlg = from.signAlg;
    }
    // A record used before counts on from what it held, but never past its items.
    const long long count = static_cast<long long>(list->count) + g_dnStaging.count;
    list->count = static_cast<int>(std::min<long long>(count, HSM_DN_MAX_ITEMS));
    return 0;
}
