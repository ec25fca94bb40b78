/*
 * Checks an identity number and a random value against the virtual IDs inside a certificate.
 * NPKI_CheckIdentity encodes the two inputs once as DER, finds the identification data among the
 * subject alternative names and passes it down: CheckIdentifyData walks its entries, and
 * CheckEntry hashes the encoding twice and compares. The nested structures are read by Next and
 * Expect, which hand out spans into the certificate's bytes, so the parsed names must stay alive
 * until the check returns. Damage is told apart from a missing virtual ID and from one that does
 * not match.
 */
#include "npki_identity.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "npki_context.h"
#include "npki_key.h"
#include "npki_secret.h"
#include "openssl_der.h"
#include "openssl_free.h"

namespace {

using MdPtr = std::unique_ptr<EVP_MD, OpenSslFree<EVP_MD, EVP_MD_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT, ASN1_OBJECT_free>>;
void FreeNames(GENERAL_NAMES *names) { GENERAL_NAMES_free(names); }
using NamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES, FreeNames>>;

// The otherName of the identification data, and the entry of its virtual ID.
const char *kIdentifyDataOid = "1.2.410.200004.10.1.1";
const char *kVirtualIdOid = "1.2.410.200004.10.1.1.1";

// One DER element within a span: its tag, its contents, and what follows it.
struct Element {
    // The spans borrow from the input and copy nothing. whole is header and contents together,
    // which a decoder that expects the tag needs.
    unsigned tag = 0;
    std::span<const unsigned char> contents, whole, rest;
};

// The octets of a DER header for contents of this length: the shortest form.
size_t HeaderLength(size_t length) {
    // Below 0x80 the tag and one length octet do. A length of 300 needs two octets more, 0x01 and
    // 0x2c, so its header is 4 long.
    size_t header = 2;
    if (length >= 0x80)
        for (; length != 0; length >>= 8) ++header;
    return header;
}

// DER only: one identifier octet, a definite length in its shortest form.
// OpenSSL reads the header; what it lets pass of BER is refused here.
bool Next(std::span<const unsigned char> in, Element &element) {
    // An empty input is a failure here, so a loop over elements has to test for the end before it
    // calls.
    if (in.empty()) return false;
    const unsigned char *p = in.data();
    long length = 0;
    int tag = 0, tagClass = 0;
    // A damaged header leaves its reason on OpenSSL's queue: none of the caller's business.
    ERR_set_mark();
    // Moves p past the header, so the distance from in.data() is the header's length.
    const int read = ASN1_get_object(&p, &length, &tag, &tagClass, static_cast<long>(in.size()));
    ERR_pop_to_mark();
    // 0x80: damaged or longer than in; V_ASN1_CONSTRUCTED | 1: an indefinite length.
    if ((read & 0x80) != 0 || read == (V_ASN1_CONSTRUCTED | 1) || tag >= 0x1f) return false;
    const size_t header = static_cast<size_t>(p - in.data()), size = static_cast<size_t>(length);
    // Refuses a longer length form than needed: 30 81 05 has a header of 3 octets, where a length
    // of 5 takes 2.
    if (header != HeaderLength(size)) return false;
    // Puts the identifier octet together again: a SEQUENCE is 0x20 | 0x10 = 0x30, and a
    // constructed [0] is 0x80 | 0x20 = 0xa0. Expect's callers give their tags in this form.
    element.tag = static_cast<unsigned>(tagClass | (read & V_ASN1_CONSTRUCTED) | tag);
    element.contents = in.subspan(header, size);
    element.whole = in.first(header + size);
    element.rest = in.subspan(header + size);
    return true;
}

bool Expect(std::span<const unsigned char> in, unsigned tag, Element &element) {
    return Next(in, element) && element.tag == tag;
}

// Takes the element with its header. An OID that does not read gives an empty string, which equals
// none of the OIDs looked for.
std::string OidOf(std::span<const unsigned char> whole) {
    const ObjectPtr oid = ParseDer<ASN1_OBJECT, d2i_ASN1_OBJECT, ASN1_OBJECT_free>(whole);
    return oid ? NpkiOidText(oid.get()) : std::string();
}

// Writes at offset at and moves it past the header. The room must be there already: HashContent
// sizes out with HeaderLength, so both functions have to choose the same length form.
void AppendHeader(NpkiSecret &out, size_t &at, unsigned char tag, size_t length) {
    unsigned char *p = out.data() + at;
    *p++ = tag;
    if (length < 0x80) {
        *p++ = static_cast<unsigned char>(length);
    } else if (length < 0x100) {
        *p++ = 0x81;
        *p++ = static_cast<unsigned char>(length);
    } else {
        *p++ = 0x82;
        *p++ = static_cast<unsigned char>(length >> 8);
        *p++ = static_cast<unsigned char>(length);
    }
    at = static_cast<size_t>(p - out.data());
}

// DER of HashContent ::= SEQUENCE { idn PrintableString, randomNum BIT STRING }.
void HashContent(std::span<const unsigned char> idn, std::span<const unsigned char> random, NpkiSecret &out) {
    // A BIT STRING starts with an octet that counts its unused bits, hence one more. With 13
    // digits and 20 random octets, bits is 21, inner is 2 + 13 + 2 + 21 = 38, and the whole
    // encoding is 40 octets.
    const size_t bits = random.size() + 1;
    const size_t inner = HeaderLength(idn.size()) + idn.size() + HeaderLength(bits) + bits;
    out.Allocate(HeaderLength(inner) + inner);
    size_t at = 0;
    AppendHeader(out, at, 0x30, inner);
    AppendHeader(out, at, 0x13, idn.size());
    if (!idn.empty()) std::memcpy(out.data() + at, idn.data(), idn.size());
    at += idn.size();
    AppendHeader(out, at, 0x03, bits);
    out.data()[at++] = 0;  // no unused bits: the value is whole octets
    if (!random.empty()) std::memcpy(out.data() + at, random.data(), random.size());
}

bool Printable(std::span<const unsigned char> text) {
    // The marks that PrintableString allows besides letters and digits. strchr would also find the
    // terminating zero, which is why c is tested for 0 first.
    static const char kExtra[] = " '()+,-./:=?";
    for (unsigned char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        (c != 0 && std::strchr(kExtra, c) != nullptr);
        if (!ok) return false;
    }
    return !text.empty();
}

// Compares one virtual ID: the contents of SEQUENCE { hashAlg AlgorithmIdentifier, [0] EXPLICIT OCTET STRING }.
NpkiIdentity CheckEntry(OSSL_LIB_CTX *ctx, std::span<const unsigned char> entry, const NpkiSecret &content,
                        std::string &error) {
    // Each step reads inside the element before it or right after it, and nothing may follow the
    // tagged value. Parameters after the hash OID are not looked at.
    Element algorithm, oid, tagged, virtualId;
    if (!Expect(entry, 0x30, algorithm) || !Expect(algorithm.contents, 0x06, oid) ||
        !Expect(algorithm.rest, 0xa0, tagged) || !tagged.rest.empty() || !Expect(tagged.contents, 0x04, virtualId) ||
        !virtualId.rest.empty()) {
        error = "the certificate's virtual ID is damaged";
        return NPKI_ID_ERROR;
    }
    const std::string hashOid = OidOf(oid.whole);
    // Goes from dotted text to OpenSSL's own number and from there to a name that ctx can fetch.
    // An OID without a number skips the fetch and ends as an unknown hash.
    ObjectPtr object(OBJ_txt2obj(hashOid.c_str(), 1));
    const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
    MdPtr md(nid == NID_undef ? nullptr : EVP_MD_fetch(ctx, OBJ_nid2sn(nid), nullptr));
    if (!md) {
        error = "the certificate's virtual ID uses an unknown hash " + (hashOid.empty() ? "(unreadable)" : hashOid);
        return NPKI_ID_ERROR;
    }
    unsigned char once[EVP_MAX_MD_SIZE], twice[EVP_MAX_MD_SIZE];
    unsigned int onceLength = 0, twiceLength = 0;
    const bool hashed = EVP_Digest(content.data(), content.size(), once, &onceLength, md.get(), nullptr) == 1 &&
                        EVP_Digest(once, onceLength, twice, &twiceLength, md.get(), nullptr) == 1;
    // The second hash is what the certificate shows openly; the first is not, and hashing it once
    // more gives the virtual ID.
    OPENSSL_cleanse(once, sizeof once);
    if (!hashed) {
        error = "the hash " + hashOid + " failed";
        return NPKI_ID_ERROR;
    }
    // The sizes are compared first because CRYPTO_memcmp reads twiceLength octets from both sides.
    const bool same = virtualId.contents.size() == twiceLength &&
                      CRYPTO_memcmp(virtualId.contents.data(), twice, twiceLength) == 0;
    return same ? NPKI_ID_MATCH : NPKI_ID_NO_MATCH;
}

// Checks each virtual ID of the identification data SEQUENCE { realName, SEQUENCE OF entry }.
NpkiIdentity CheckIdentifyData(OSSL_LIB_CTX *ctx, std::span<const unsigned char> data, const NpkiSecret &content,
                               std::string &error) {
    Element outer, realName, entries;
    // The real name may have any tag, as only its end matters here: the entries start right after
    // it.
    if (!Expect(data, 0x30, outer) || !Next(outer.contents, realName) || !Expect(realName.rest, 0x30, entries)) {
        error = "the certificate's identification data is damaged";
        return NPKI_ID_ERROR;
    }
    bool any = false, matched = false;
    for (std::span<const unsigned char> rest = entries.contents; !rest.empty();) {
        Element entry, oid, value;
        if (!Expect(rest, 0x30, entry) || !Expect(entry.contents, 0x06, oid) || !Expect(oid.rest, 0x30, value)) {
            error = "the certificate's identification data is damaged";
            return NPKI_ID_ERROR;
        }
        // Moved on before the OID test, so that continue cannot read the same entry again.
        rest = entry.rest;
        if (OidOf(oid.whole) != kVirtualIdOid) continue;
        any = true;
        const NpkiIdentity result = CheckEntry(ctx, value.contents, content, error);
        // An entry that cannot be checked decides the result, even after an earlier one matched.
        // For the same reason a match does not end the loop.
        if (result == NPKI_ID_ERROR) return result;
        matched = matched || result == NPKI_ID_MATCH;
    }
    if (!any) {
        error = "the certificate holds no virtual ID";
        return NPKI_ID_NO_VIRTUAL_ID;
    }
    return matched ? NPKI_ID_MATCH : NPKI_ID_NO_MATCH;
}

}  // namespace

NpkiIdentity NPKI_CheckIdentity(OSSL_LIB_CTX *ctx, std::span<const unsigned char> certificate,
                                std::span<const unsigned char> idn, std::span<const unsigned char> random,
                                std::string &error) {
    // The number is encoded as a PrintableString, so other characters, or none at all, cannot be
    // checked.
    if (!Printable(idn)) {
        error = "the identity number holds characters other than letters and digits";
        return NPKI_ID_ERROR;
    }
    // What follows the certificate is left alone, as the token's list does.
    const X509Ptr cert = ParseCertificate(ctx, certificate, false);
    if (!cert) {
        error = "the certificate is damaged (" + NpkiOpensslError("not a DER certificate") + ")";
        return NPKI_ID_ERROR;
    }
    int critical = 0;
    NamesPtr names(
        static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr)));
    if (!names) {
        // OpenSSL sets critical to -1 when the extension is absent. Other values with a null
        // result mean that it is there more than once or does not decode.
        if (critical == -1) {
            error = "the certificate holds no virtual ID (it has no subject alternative name)";
            return NPKI_ID_NO_VIRTUAL_ID;
        }
        error = "the certificate's subject alternative name is damaged";
        return NPKI_ID_ERROR;
    }
    NpkiSecret content;
    HashContent(idn, random, content);
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        ASN1_OBJECT *type = nullptr;
        ASN1_TYPE *value = nullptr;
        // Names of other kinds, such as an e-mail address, are passed over.
        if (GENERAL_NAME_get0_otherName(sk_GENERAL_NAME_value(names.get(), i), &type, &value) != 1) continue;
        if (NpkiOidText(type) != kIdentifyDataOid) continue;
        if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
            error = "the certificate's identification data is damaged";
            return NPKI_ID_ERROR;
        }
        // For a SEQUENCE, ASN1_TYPE keeps the full encoding with its header, which is why
        // CheckIdentifyData expects 0x30 first. The first identification data found gives the
        // result; later names are not read.
        const ASN1_STRING *seq = value->value.sequence;
        return CheckIdentifyData(ctx, {ASN1_STRING_get0_data(seq), static_cast<size_t>(ASN1_STRING_length(seq))},
                                 content, error);
    }
    error = "the certificate holds no virtual ID";
    return NPKI_ID_NO_VIRTUAL_ID;
}
