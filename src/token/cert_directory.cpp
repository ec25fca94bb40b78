#include "token/cert_directory.h"

#include <strings.h>

#include <algorithm>
#include <climits>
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

// What the listing knows of an entry it recorded.
struct EntryNotes {
    std::string subject;                              // the whole text, of which a long one's name holds only the start
    int item;                                         // the item the entry opened
    bool itemIsSigning;                               // that item describes the entry's signing certificate
    CK_OBJECT_HANDLE signObject = CK_INVALID_HANDLE;  // the signing certificate the entry uses
    long long signNotAfter = 0;
};

// The entry a signing certificate of subject joins: the first recorded for the
// same whole subject text. A name that merely begins the subject is another
// subject's. -1 for none.
int FindPairEntry(const HSM_DN_TABLE *table, const EntryNotes *notes, std::string_view subject) {
    for (int i = 0; i < table->count; ++i)
        if (table->entries[i].name[0] != '\0' && notes[i].subject == subject) return i;
    return -1;
}

// The end of a certificate's validity as a number that orders like the time:
// the local time text read as digits. Earlier than any when it is empty.
long long NotAfterOrder(const char *text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return LLONG_MIN;
    return ((((y * 100LL + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + sec;
}

void Skip(CK_OBJECT_HANDLE object, HSM_SKIP_REASON reason, int item = -1) {
    if (g_dnSkipped.count < 0 || g_dnSkipped.count >= HSM_DN_TABLE_SIZE) return;
    g_dnSkipped.certs[g_dnSkipped.count++] = {object, reason, item};
}

HSM_DN_ENTRY *NewEntry(HSM_DN_TABLE *table, const char *name) {
    if (table->count < 0) table->count = 0;
    if (table->count >= HSM_DN_TABLE_SIZE) return nullptr;
    HSM_DN_ENTRY &entry = table->entries[table->count++];
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    return &entry;
}

// Fills item number of staging; the caller counts it.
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
}

}  // namespace

int HSM_SignAlgToCode(const char *name) {
    static constexpr struct {
        const char *text;
        int code;
    } kCodes[] = {
        {"sha1WithRSAEncryption", HSM_SIGN_ALG_SHA1_RSA},
        {"sha256WithRSAEncryption", HSM_SIGN_ALG_SHA256_RSA},
        {"sha384WithRSAEncryption", HSM_SIGN_ALG_SHA384_RSA},
        {"sha512WithRSAEncryption", HSM_SIGN_ALG_SHA512_RSA},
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
    EntryNotes notes[HSM_DN_TABLE_SIZE];  // of the entries recorded
    std::memset(&g_dnSkipped, 0, sizeof g_dnSkipped);
    for (CK_ULONG h = 0; h < found; ++h) {
        HSM_SecretBin value;
        CK_ULONG length = 0;
        last = HSM_ReadAttribute(*session, handles[h], CKA_VALUE, ASN_CERT_MAX_LENGTH, &value, &length);
        // One object the list cannot show must not hide the others.
        if (last == HSM_ATTR_TOO_LARGE) {
            HSM_Trace("certificate object %lu skipped: its value of %lu octets is larger than %d\n", handles[h], length,
                      static_cast<int>(ASN_CERT_MAX_LENGTH));
            last = 0;
            Skip(handles[h], HSM_SKIP_TOO_LARGE);
            continue;
        }
        if (last != 0) {
            Skip(handles[h], HSM_SKIP_UNREADABLE);
            continue;
        }

        ASN_CERT_INFO info = {};
        const PX_BIN cert = {static_cast<int>(length), value.data()};
        const int decoded = ASN_GetCertInfo(&info, &cert);
        if (decoded != 0) {
            HSM_Trace("PXAPI_CSP_GetCertInfo fail(%d)\n", decoded);
            HSM_Trace("certificate object %lu skipped: its value does not decode\n", handles[h]);
            Skip(handles[h], HSM_SKIP_UNDECODABLE);
            continue;
        }

        const std::string_view subject(info.szSubjectDN, strnlen(info.szSubjectDN, sizeof info.szSubjectDN));
        const bool signing = std::strstr(info.szKeyUsage, "digitalSignature") != nullptr;
        if (!signing && std::strstr(info.szKeyUsage, "keyEncipherment") == nullptr) {
            Skip(handles[h], HSM_SKIP_NO_USAGE);
            continue;
        }
        const long long notAfter = NotAfterOrder(info.szNotAfter);

        // Identifiers longer than the entry's field keep their first bytes.
        unsigned char skid[sizeof info.szSubjectKeyId / 2] = {};
        int skidLength = 0;
        HSM_HexToBin(info.szSubjectKeyId, skid, &skidLength);
        const size_t keep = std::min<size_t>(skidLength, HSM_KEY_ID_AREA);

        if (const int pair = signing ? FindPairEntry(table, notes, subject) : -1; pair >= 0) {
            // Of two signing certificates of one subject (a renewal) the entry
            // uses the one valid longer, the later found on a tie; an item
            // that describes the entry's signing certificate describes it.
            EntryNotes &n = notes[pair];
            if (n.signObject != CK_INVALID_HANDLE && n.signNotAfter > notAfter) {
                Skip(handles[h], HSM_SKIP_SUPERSEDED, n.item);
                continue;
            }
            if (n.signObject != CK_INVALID_HANDLE) Skip(n.signObject, HSM_SKIP_SUPERSEDED, n.item);
            n.signObject = handles[h];
            n.signNotAfter = notAfter;
            std::memcpy(table->entries[pair].signKeyId, skid, keep);
            if (n.itemIsSigning) StageItem(staging, n.item, table->entries[pair].name, info);
            continue;
        }
        char name[sizeof(HSM_DN_ITEM::name)];
        MakeName(name, info.szSubjectDN, number);
        HSM_DN_ENTRY *entry = NewEntry(table, name);
        if (entry == nullptr) {
            Skip(handles[h], HSM_SKIP_TABLE_FULL);
            continue;
        }
        EntryNotes &n = notes[table->count - 1];
        n.subject = subject;
        n.item = number;
        n.itemIsSigning = signing;
        if (signing) {
            n.signObject = handles[h];
            n.signNotAfter = notAfter;
        }
        std::memcpy(signing ? entry->signKeyId : entry->kmKeyId, skid, keep);
        StageItem(staging, number, name, info);
        ++staging->count;
        ++number;
    }
    return last;
}

void HSM_ForgetDnList() {
    std::memset(&g_dnTable, 0, sizeof g_dnTable);
    std::memset(&g_dnStaging, 0, sizeof g_dnStaging);
    std::memset(&g_dnSkipped, 0, sizeof g_dnSkipped);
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
